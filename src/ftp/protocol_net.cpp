// The network connector: TCP streams, TLS over any stream, and the per-session store of TLS sessions.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include "core/stop.hpp"
#include "ftp/protocol.hpp"
#include "platform/os_error.hpp"

namespace tovrel::ftp::protocol {

namespace {

// Opens TCP connections, wraps any stream in TLS, and remembers TLS sessions so that later
// connections to the same host can resume them. A caller gets a connected stream from connect and
// may pass it to secure, which returns it as the inner stream of a TlsStream once the handshake
// has succeeded. The sockets are non-blocking: each operation is tried first and waits in
// wait_ready only when the kernel would block, so one deadline and one stop token bound it.
// Connectors made by fork share the TLS configuration but have a session store of their own.
constexpr std::size_t kTlsChunk = 16 * 1024;
constexpr std::size_t kStoredSessions = 32;

// Waits until `fd` is ready for `events`, the deadline passes or the token is stopped.
Result<void> wait_ready(int fd, short events, const core::Deadline& deadline, const std::stop_token& stop) {
  // The wake descriptor makes a stop interrupt poll. It is made only for a token that can be
  // stopped; otherwise poll watches the socket alone.
  std::optional<core::WakeFd> wake;
  if (stop.stop_possible()) wake.emplace(stop);
  for (;;) {
    if (stop.stop_requested()) return fail(Error::cancelled());
    const auto left = deadline.at - Clock::now();
    if (left <= Clock::duration::zero()) return fail(Error(deadline.error));
    // Rounding up keeps a short remainder from becoming a zero timeout: 0.4 ms left gives 1 ms,
    // where rounding down would give 0 and make the loop spin until the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd fds[2] = {{fd, events, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
    // One poll lasts at most 60 seconds, which also keeps the count within an int. With 150
    // seconds left the loop polls for 60, 60 and then about 30, working out the remainder anew
    // each time.
    const int n = ::poll(fds, wake ? 2 : 1, static_cast<int>(std::min<long long>(ms, 60'000)));
    if (n < 0 && errno != EINTR) return fail(Error(network_error(errno), errno));
    // Any event counts as ready, error and hang-up included, because the caller's next system call
    // then reports the actual failure. A wake-up by the token leaves this field at 0, so the loop
    // goes round and the check at its top returns the cancellation.
    if (n > 0 && fds[0].revents != 0) return {};
  }
}

// Owns the socket and closes it on destruction. The descriptor must be non-blocking, or recv and
// send would wait in the kernel, out of reach of the deadline and the token.
class TcpStream : public Stream {
 public:
  explicit TcpStream(int fd) : fd_(fd) {}
  ~TcpStream() override { ::close(fd_); }
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  Result<std::size_t> read(std::span<std::byte> into, const core::Deadline& deadline, std::stop_token stop) override {
    for (;;) {
      // Receiving comes before waiting, so bytes that have already arrived are returned even when
      // the deadline has passed. A result of 0 for a non-empty buffer is the end of the stream.
      const ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(Error(network_error(errno), errno));
      TRY(wait_ready(fd_, POLLIN, deadline, stop));
    }
  }

  Result<std::size_t> write(std::span<const std::byte> bytes, const core::Deadline& deadline,
                            std::stop_token stop) override {
    for (;;) {
      // May take only part of the bytes; the caller has to send the rest. MSG_NOSIGNAL turns a
      // write to a closed connection into an EPIPE error instead of a SIGPIPE that could end the
      // process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(Error(network_error(errno), errno));
      TRY(wait_ready(fd_, POLLOUT, deadline, stop));
    }
  }

  Result<void> flush(const core::Deadline&, std::stop_token) override { return {}; }

  Result<void> shutdown(const core::Deadline&, std::stop_token) override {
    // Closes the sending direction only: the peer sees the end of the data, while this side can
    // still read.
    if (::shutdown(fd_, SHUT_WR) != 0) return fail(Error(network_error(errno), errno));
    return {};
  }

  Result<std::optional<std::size_t>> send_file(int fd, std::size_t most, const core::Deadline& deadline,
                                               std::stop_token stop) override {
    for (;;) {
      // With a null offset, sendfile reads from the file's own position and moves it on by the
      // number of bytes sent. A caller that changes to ordinary reads therefore continues at the
      // right place. A result of 0 means the end of the file.
      const ssize_t n = ::sendfile(fd_, fd, nullptr, most);
      if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
      if (errno == EINTR) continue;
      // An empty optional tells the caller to send the bytes through a buffer, and is distinct
      // from an optional holding 0.
      if (errno == EINVAL || errno == ENOSYS) return std::optional<std::size_t>();  // a file it cannot map
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(Error(network_error(errno), errno));
      TRY(wait_ready(fd_, POLLOUT, deadline, stop));
    }
  }

 private:
  int fd_;
};

// The reason of the TLS library's last error, or `otherwise`.
std::string tls_reason(const char* otherwise) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return otherwise;
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : otherwise;
}

// The server name of a TLS connection: an IP address or a DNS name.
enum class NameKind { ip, dns, invalid };

// Addresses are tested first, because a dotted IPv4 address would also pass the DNS rules below.
// The result decides in secure how the certificate is matched.
NameKind name_kind(const std::string& host) {
  in6_addr v6;
  in_addr v4;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    return NameKind::ip;
  std::string_view name = host;
  // One final dot marks a fully qualified name and is not counted as an empty label.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return NameKind::invalid;
  std::size_t label = 0;
  // The index runs one past the end so that the last label is checked like those followed by a
  // dot.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      // Here label is the length of the label just ended, so name[i - label] is its first
      // character and name[i - 1] its last. For "-a.b" the dot is at 2 with label 2, so name[0] is
      // the hyphen and the name is refused. The test for 0 must come first: it keeps a leading dot
      // from reading before the string.
      if (label == 0 || label > 63 || name[i - 1] == '-' || name[i - label] == '-') return NameKind::invalid;
      label = 0;
      continue;
    }
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return NameKind::invalid;
    ++label;
  }
  return NameKind::dns;
}

}  // namespace

// The shared TLS client configuration.
struct Network::Config {
  SSL_CTX* ctx = nullptr;
  ~Config() { SSL_CTX_free(ctx); }
};

// TLS sessions a connector keeps for resumption: the newest ones, at most 32, by server name.
struct Network::SessionStore {
  std::mutex mu;
  std::deque<std::pair<std::string, SSL_SESSION*>> sessions;  // newest first

  ~SessionStore() {
    for (auto& [name, session] : sessions) SSL_SESSION_free(session);
  }
  // Takes over the caller's reference to the session. A name may have several entries; the 33rd
  // entry pushes out the oldest one, whatever its name.
  void put(const std::string& name, SSL_SESSION* session) {
    std::lock_guard lock(mu);
    sessions.emplace_front(name, session);
    if (sessions.size() > kStoredSessions) {
      SSL_SESSION_free(sessions.back().second);
      sessions.pop_back();
    }
  }
  // The newest resumable session for `name` (a new reference), or null.
  SSL_SESSION* get(const std::string& name) {
    std::lock_guard lock(mu);
    for (auto& [stored, session] : sessions)
      if (stored == name && SSL_SESSION_is_resumable(session)) {
        // The extra reference keeps the session alive for the caller even if another thread's put
        // drops it from the store right after the lock is released. The caller must free it.
        SSL_SESSION_up_ref(session);
        return session;
      }
    return nullptr;
  }
};

namespace {

// The slot of an SSL object that names the store its new sessions go to, and that store's server name.
struct Destination {
  // Shared ownership keeps the store alive for as long as a connection may still deliver sessions
  // to it, even after its connector is gone.
  std::shared_ptr<Network::SessionStore> store;
  std::string name;
};

int destination_slot() {
  // The index is reserved once for the whole process, on first use, so the callback and every
  // TlsStream use the same slot.
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

// The TLS library calls this for each new session. Under TLS 1.3 sessions come after the
// handshake, while application data is being read, so the destination must stay set for the
// connection's whole life.
int keep_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* to = static_cast<Destination*>(SSL_get_ex_data(ssl, destination_slot()));
  // Returning 0 leaves the reference with the TLS library, which releases it.
  if (!to) return 0;
  to->store->put(to->name, session);
  return 1;  // the store owns the reference now
}

// TLS over another stream: the TLS library works on memory buffers, and this class moves their bytes
// to and from the stream below within the caller's deadline.
class TlsStream : public Stream {
 public:
  TlsStream(StreamBox inner, SSL* ssl, std::unique_ptr<Destination> destination)
      : inner_(std::move(inner)), ssl_(ssl), destination_(std::move(destination)) {
    incoming_ = BIO_new(BIO_s_mem());
    outgoing_ = BIO_new(BIO_s_mem());
    // An empty buffer has to read as "try again" and not as the end of the connection, so that
    // SSL_get_error answers with SSL_ERROR_WANT_READ and the loops below fetch more bytes.
    BIO_set_mem_eof_return(incoming_, -1);
    // The SSL object owns both buffers from here on and SSL_free releases them; the members are
    // borrowed pointers.
    SSL_set_bio(ssl_, incoming_, outgoing_);
    SSL_set_ex_data(ssl_, destination_slot(), destination_.get());
  }
  ~TlsStream() override {
    // A connection dropped after its handshake still ends cleanly: servers keep a TLS session for
    // resumption only when its connection ended with close_notify. The alert is sent only if the socket
    // takes it at once; nothing waits here.
    if (SSL_is_init_finished(ssl_)) {
      ERR_clear_error();
      (void)SSL_shutdown(ssl_);  // the peer's reply is not waited for
      ERR_clear_error();
      (void)push(core::Deadline{Clock::now()}, {});  // best effort: the connection is going away
    }
    // The slot is cleared before the SSL object is freed, so no callback can reach the destination
    // during the teardown.
    SSL_set_ex_data(ssl_, destination_slot(), nullptr);
    SSL_free(ssl_);
  }
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  Result<void> handshake(const core::Deadline& deadline, const std::stop_token& stop) {
    for (;;) {
      // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
      // could make a plain wait look like a failure. The queue is emptied before each TLS
      // operation for that reason.
      ERR_clear_error();
      const int rc = SSL_connect(ssl_);
      // The last handshake message may still be in the outgoing buffer when SSL_connect succeeds,
      // and the server needs it to finish its side.
      if (rc == 1) return push(deadline, stop);
      const int error = SSL_get_error(ssl_, rc);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // Sending comes before receiving: the server answers only what it has been sent, so
        // waiting first would leave both sides waiting until the deadline.
        if (auto sent = push(deadline, stop); !sent) return fail(handshake_error(sent.error()));
        if (error == SSL_ERROR_WANT_READ) {
          auto more = pull(deadline, stop);
          if (!more) return fail(handshake_error(more.error()));
          if (!*more) return fail(Error("FTP: TLS certificate or handshake failed: tls handshake eof"));
        }
        continue;
      }
      std::string reason;
      const long verified = SSL_get_verify_result(ssl_);
      // A failed certificate check is reported by its own text, which says more than the general
      // handshake error in the queue.
      if (verified != X509_V_OK)
        reason = X509_verify_cert_error_string(verified);
      else
        reason = tls_reason("handshake failed");
      ERR_clear_error();
      return fail(Error("FTP: TLS certificate or handshake failed: " + reason));
    }
  }

  // A socket failure during the handshake is a handshake failure with the system's reason; a passed
  // deadline and a stop keep their own texts.
  static Error handshake_error(Error error) {
    if (error.os_code == 0) return error;
    return Error("FTP: TLS certificate or handshake failed: " + platform::os_error_text(error.os_code), error.os_code);
  }

  Result<std::size_t> read(std::span<std::byte> into, const core::Deadline& deadline, std::stop_token stop) override {
    // An empty buffer is answered here, without touching the connection. From a non-empty buffer,
    // 0 means that the peer ended the stream.
    if (into.empty()) return 0;
    for (;;) {
      ERR_clear_error();
      std::size_t got = 0;
      const int rc = SSL_read_ex(ssl_, into.data(), into.size(), &got);
      if (rc == 1) return got;
      const int error = SSL_get_error(ssl_, rc);
      // Only the peer's close_notify counts as a proper end. If the stream below ends without it,
      // the pull further down yields an error, so a cut connection is not mistaken for a complete
      // file.
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // Reading can itself produce messages for the peer, and these must leave before this side
        // waits for an answer.
        TRY(push(deadline, stop));
        if (error == SSL_ERROR_WANT_READ && !TRY(pull(deadline, stop)))
          return fail(Error(network_error("peer closed connection without sending TLS close_notify")));
        continue;
      }
      return fail(Error(network_error(tls_reason("TLS error"))));
    }
  }

  Result<std::size_t> write(std::span<const std::byte> bytes, const core::Deadline& deadline,
                            std::stop_token stop) override {
    if (bytes.empty()) return 0;
    for (;;) {
      ERR_clear_error();
      std::size_t put = 0;
      // The outgoing buffer grows as needed, so the encrypted form of the whole span is held in
      // memory until the push. A retry repeats the call with the same bytes, as the TLS library
      // requires.
      const int rc = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put);
      if (rc == 1) {
        TRY(push(deadline, stop));
        return put;
      }
      const int error = SSL_get_error(ssl_, rc);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        TRY(push(deadline, stop));
        if (error == SSL_ERROR_WANT_READ && !TRY(pull(deadline, stop)))
          return fail(Error(network_error("peer closed connection during a TLS write")));
        continue;
      }
      return fail(Error(network_error(tls_reason("TLS error"))));
    }
  }

  Result<void> flush(const core::Deadline& deadline, std::stop_token stop) override {
    TRY(push(deadline, stop));
    return inner_->flush(deadline, stop);
  }

  Result<void> shutdown(const core::Deadline& deadline, std::stop_token stop) override {
    ERR_clear_error();
    (void)SSL_shutdown(ssl_);  // sends close_notify; the peer's own is not waited for
    ERR_clear_error();
    // The order matters: close_notify has to pass through the stream below before that stream's
    // sending side is closed, or it could no longer be sent.
    TRY(push(deadline, stop));
    TRY(inner_->flush(deadline, stop));
    return inner_->shutdown(deadline, stop);
  }

 private:
  // Sends what the TLS library has written.
  Result<void> push(const core::Deadline& deadline, const std::stop_token& stop) {
    for (;;) {
      // Bytes read here have left the outgoing buffer. If sending them fails, they are lost and
      // the TLS stream cannot go on. With 20,000 bytes waiting, the loop sends 16,384, then 3,616,
      // and ends when the third read finds nothing.
      const int n = BIO_read(outgoing_, chunk_, sizeof chunk_);
      if (n <= 0) return {};
      TRY(write_all(*inner_, std::as_bytes(std::span(chunk_, static_cast<std::size_t>(n))), deadline, stop));
    }
  }
  // Hands received bytes to the TLS library; false at the end of the stream below.
  Result<bool> pull(const core::Deadline& deadline, const std::stop_token& stop) {
    const std::size_t n = TRY(inner_->read(std::as_writable_bytes(std::span(chunk_)), deadline, stop));
    if (n == 0) return false;
    BIO_write(incoming_, chunk_, static_cast<int>(n));
    return true;
  }

  StreamBox inner_;
  SSL* ssl_;
  // The SSL object's slot holds a plain pointer to this, so it must exist until the destructor has
  // cleared the slot.
  std::unique_ptr<Destination> destination_;
  BIO* incoming_ = nullptr;  // owned by ssl_
  BIO* outgoing_ = nullptr;  // owned by ssl_
  // Scratch space shared by push and pull. Neither leaves anything in it between calls, but the
  // two must not run at the same time, so one TlsStream cannot be read and written from two
  // threads at once.
  char chunk_[kTlsChunk];
};

}  // namespace

bool PeerAddress::is_ipv4() const { return address.ss_family == AF_INET; }

// Gives an empty string for an address that is neither IPv4 nor IPv6.
std::string PeerAddress::ip() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  else if (address.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  return text;
}

// Ports are not compared, so two connections to different ports of one machine match. Families
// must be equal: an IPv4 address and its IPv4-mapped IPv6 form count as different, and two
// addresses of another family never match.
bool PeerAddress::same_ip(const PeerAddress& other) const {
  if (address.ss_family != other.address.ss_family) return false;
  if (address.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(other.address).sin_addr.s_addr;
  if (address.ss_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(other.address).sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

Network::Network(std::shared_ptr<const Config> config, std::shared_ptr<SessionStore> store)
    : config_(std::move(config)), store_(std::move(store)) {}

Result<std::shared_ptr<Network>> Network::create() {
  auto config = std::make_shared<Config>();
  ERR_clear_error();
  config->ctx = SSL_CTX_new(TLS_client_method());
  if (!config->ctx) return fail(Error("FTP: TLS configuration failed: " + tls_reason("no TLS context")));
  SSL_CTX* ctx = config->ctx;
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
    return fail(Error("FTP: TLS configuration failed: " + tls_reason("no usable protocol version")));
  if (SSL_CTX_set_default_verify_paths(ctx) != 1)
    return fail(Error("FTP: certificate verification is unavailable: " + tls_reason("no trust store")));
  // A client with this mode breaks off the handshake when the certificate chain does not verify.
  // Matching the certificate to the host is set up for each connection in secure.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The client mode is needed for the new-session callback to be called. The library's own cache
  // stays unused, because sessions belong to the store of one connector and not to the shared
  // context.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, keep_new_session);
  return std::make_shared<Network>(std::move(config), std::make_shared<SessionStore>());
}

// The empty store keeps sessions of one connector from being offered by another. Sharing the
// context does not mix them, since the callback finds the store through the connection.
std::shared_ptr<Connector> Network::fork() const {
  return std::make_shared<Network>(config_, std::make_shared<SessionStore>());
}

Result<Connected> Network::connect(const std::string& host, std::uint16_t port, const core::Deadline& limit,
                                   std::stop_token stop) {
  // The attempt has its own limit too; callers put a shorter one around it.
  core::Deadline own = core::Deadline::after(std::chrono::seconds(60), "FTP: connection timed out");
  // The earlier limit wins and brings its own error text: a caller's 10 seconds are kept, while 90
  // seconds are cut to 60.
  const core::Deadline& deadline = own.at < limit.at ? own : limit;
  // Name resolution may hang: it runs on the runtime while this call keeps its deadline.
  using Addresses = std::vector<std::pair<sockaddr_storage, socklen_t>>;
  const std::string service = std::to_string(port);
  Addresses addresses = TRY(core::run_blocking(
      [host, service]() -> Result<Addresses> {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        // An unknown name is returned as an empty list, which the check after the lookup turns
        // into an error; other lookup failures keep the resolver's text.
        if (rc == EAI_NONAME || rc == EAI_NODATA) return Addresses{};
        if (rc != 0)
          return fail(
              Error(network_error(std::string("failed to look up address information: ") + ::gai_strerror(rc))));
        Addresses out;
        for (addrinfo* a = found; a; a = a->ai_next) {
          sockaddr_storage s{};
          std::memcpy(&s, a->ai_addr, a->ai_addrlen);
          out.emplace_back(s, a->ai_addrlen);
        }
        ::freeaddrinfo(found);
        return out;
      },
      stop, deadline));
  if (addresses.empty()) return fail(Error(network_error("could not resolve to any address")));
  Error last;
  // Addresses are tried one after another in the resolver's order under one shared deadline, and
  // the first that connects is used.
  for (const auto& [address, length] : addresses) {
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
      last = Error(network_error(errno), errno);
      continue;
    }
    // The stream takes the descriptor at once, so each later continue or return closes the socket.
    auto stream = std::make_unique<TcpStream>(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      if (errno != EINPROGRESS) {
        last = Error(network_error(errno), errno);
        continue;
      }
      if (auto ready = wait_ready(fd, POLLOUT, deadline, stop); !ready) {
        // A stop or a passed deadline ends the whole attempt, as the remaining addresses would
        // meet it too. Other failures move on to the next address.
        if (ready.error().is_cancelled() || deadline.passed()) return fail(ready.error());
        last = ready.error();
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
      // A writable socket only means that the connection attempt is over. SO_ERROR tells how it
      // ended, with 0 for success.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      if (error != 0) {
        last = Error(network_error(error), error);
        continue;
      }
    }
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // commands are short lines
    PeerAddress peer;
    peer.length = sizeof peer.address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer.address), &peer.length) != 0) {
      last = Error(network_error(errno), errno);
      continue;
    }
    return Connected{std::move(stream), peer};
  }
  // The list is not empty and each failed address has set this, so it holds the error of the last
  // one tried.
  return fail(last);
}

Result<StreamBox> Network::secure(StreamBox stream, const std::string& host, const core::Deadline& deadline,
                                  std::stop_token stop) {
  const NameKind kind = name_kind(host);
  if (kind == NameKind::invalid) return fail(Error("FTP: invalid TLS host name"));
  ERR_clear_error();
  SSL* ssl = SSL_new(config_->ctx);
  if (!ssl) return fail(Error("FTP: TLS certificate or handshake failed: " + tls_reason("no TLS connection")));
  // The TLS stream owns both the connection and the SSL object from here, so a failed handshake
  // releases them on return. The plain pointer stays usable below while the stream lives.
  auto tls =
      std::make_unique<TlsStream>(std::move(stream), ssl, std::make_unique<Destination>(Destination{store_, host}));
  if (kind == NameKind::ip) {
    // An address is matched against the certificate's IP entries. No server name is sent, because
    // that TLS extension carries DNS names only.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    // Chain verification alone would accept a valid certificate issued for another host; this ties
    // the certificate to the requested name.
    SSL_set1_host(ssl, host.c_str());
  }
  // Sessions are looked up by host without the port, so a data connection can resume the session
  // of the control connection when both are secured under the same host.
  if (SSL_SESSION* resumed = store_->get(host)) {
    SSL_set_session(ssl, resumed);
    // SSL_set_session takes a reference of its own, so the one returned by the store is released
    // here.
    SSL_SESSION_free(resumed);
  }
  TRY(tls->handshake(deadline, stop));
  return StreamBox(std::move(tls));
}

}  // namespace tovrel::ftp::protocol

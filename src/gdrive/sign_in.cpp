/*
 * Runs one browser sign-in from listening socket to tokens. sign_in binds the listener first,
 * because the redirect address needs its port, then makes the verifier and state, hands the
 * authorization URL to the caller's open function and polls for connections. Each connection
 * passes through serve, which reads one request line, checks it and either ends the wait with a
 * code or a refusal or lets the loop go on. The verifier and redirect address live through the
 * whole call, since the token request must repeat what the URL announced.
 */
#include "gdrive/sign_in.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/percent.hpp"
#include "core/sha256.hpp"
#include "core/stop.hpp"
#include "core/text.hpp"

namespace tovrel::gdrive::auth {

namespace {

constexpr std::string_view kRefusal = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Three bytes become four characters and no padding is written, so the output goes into a URL
// unchanged: 32 bytes give 43 characters, 16 bytes give 22.
std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // A single leftover byte needs two characters, six bits and then two bits filled up with zeros;
  // two leftover bytes need three.
  if (size - i == 1) {
    const unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string form_decode(std::string_view text) {
  // Plus signs are replaced before the escapes are decoded, so an escaped plus survives: "a+b%2Bc"
  // gives "a b+c".
  std::string plus(text);
  for (char& c : plus)
    if (c == '+') c = ' ';
  return text::percent_decode(plus);
}

// Owns one descriptor and closes it on every return path. Copying is deleted so that no descriptor
// is closed twice; a negative one stands for nothing to close.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string os_text(int code) { return std::strerror(code); }

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return instead of a SIGPIPE, which by default ends the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went; nothing more to tell it
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The request line of a connection: up to and including the first line feed, or what came before the
// connection ended; none when nothing complete came in time. Bytes that are not UTF-8 give an empty line.
std::optional<std::string> request_line(int fd, std::chrono::steady_clock::time_point deadline, int wake) {
  std::string line;
  char buf[1024];
  while (true) {
    // Recomputed on every round, so a peer that trickles single bytes cannot stretch the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN)) return std::nullopt;
    if (ready == 0) continue;
    // The accepted socket is blocking; polling first keeps this call from waiting past the
    // deadline or a cancellation.
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
    if (auto lf = line.find('\n'); lf != std::string::npos) {
      line.resize(lf + 1);
      break;
    }
    // Tested after the search for a line feed, so at most 65536 + 1024 bytes are ever held. The
    // cut line is still returned and judged like a complete one.
    if (line.size() > 65536) break;  // no browser sends a request line this long
  }
  // An empty line, unlike none, still gets the 404 answer from serve.
  if (!text::is_valid_utf8(line)) return std::string();
  return line;
}

// What one connection gave: nothing usable (the listener goes on), a code, or a refusal by the user.
struct Outcome {
  enum class Kind { none, code, refused } kind = Kind::none;
  std::string code;
};

// For "GET /?state=S&code=C HTTP/1.1" the target is "/?state=S&code=C" and the query
// "state=S&code=C". The query is a view into the line, which therefore has to outlive it.
Outcome serve(int fd, std::string_view state, std::chrono::steady_clock::time_point deadline, int wake) {
  auto line = request_line(fd, deadline, wake);
  if (!line) return {};  // closed without an answer
  std::optional<std::string_view> query;
  if (std::string_view l = *line; l.starts_with("GET ")) {
    l.remove_prefix(4);
    const auto space = l.find(' ');
    std::string_view target = space == std::string_view::npos ? l : l.substr(0, space);
    // Only the root path with a query counts; a browser's request for "/favicon.ico" leaves the
    // query unset and is refused below.
    if (target.starts_with("/?")) query = target.substr(2);
  }
  std::optional<std::string> given;
  if (query) given = callback(*query, "state");
  // The state ties the request to the URL this sign-in opened. It is checked before code or error
  // is looked at, so an unrelated local request can neither supply a code nor cancel the wait.
  if (!query || !given || *given != state) {
    send_all(fd, kRefusal);
    return {};
  }
  if (auto code = callback(*query, "code")) {
    send_all(fd, page("Signed in to Google Drive", "You can close this tab and return to Tovrel."));
    return {Outcome::Kind::code, std::move(*code)};
  }
  if (callback(*query, "error")) {
    send_all(fd, page("Sign-in cancelled", "Tovrel was not given access to Google Drive. You can close this tab."));
    return {Outcome::Kind::refused, {}};
  }
  send_all(fd, kRefusal);
  return {};
}

}  // namespace

Result<std::string> random(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  std::size_t got = 0;
  while (got < n) {
    // getrandom may return fewer bytes than asked or be interrupted, so the loop goes on from what
    // it already has.
    const ssize_t r = ::getrandom(bytes.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(Error("no secure random numbers: " + os_text(errno)));
    got += static_cast<std::size_t>(r);
  }
  return base64url(bytes.data(), bytes.size());
}

std::string challenge(std::string_view verifier) {
  const auto digest = core::sha256(verifier);
  return base64url(digest.data(), digest.size());
}

std::string authorization_url(const ClientConfig& config, std::string_view redirect_uri, std::string_view challenge,
                              std::string_view state) {
  // "offline" asks for a refresh token, and the forced consent makes Google issue one even if the
  // user agreed before; sign_in fails without it.
  const std::pair<std::string_view, std::string_view> params[] = {
      {"client_id", config.id}, {"redirect_uri", redirect_uri}, {"response_type", "code"},
      {"scope", kDriveScope},   {"code_challenge", challenge},  {"code_challenge_method", "S256"},
      {"state", state},         {"access_type", "offline"},     {"prompt", "consent select_account"},
  };
  std::string url(kAuthorizationEndpoint);
  char separator = '?';
  for (const auto& [name, value] : params) {
    url += separator;
    url += name;
    url += '=';
    url += api::percent_escape(value);
    separator = '&';
  }
  return url;
}

// A parameter without "=" gives an empty string, which differs from none for an absent one. Empty
// pairs are skipped: in "a=1&&b", the name "b" is found with an empty value.
std::optional<std::string> callback(std::string_view query, std::string_view name) {
  while (true) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      const std::string key = form_decode(pair.substr(0, eq));
      if (key == name) return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    // Must come before the prefix is removed: npos + 1 wraps to 0, and the same pair would be read
    // for ever.
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// Title and message go into the HTML unescaped, so callers must pass text without markup
// characters. The body is finished first because Content-Length counts its bytes.
std::string page(std::string_view title, std::string_view message) {
  std::string body =
      "<!doctype html><meta charset=utf-8><title>Tovrel</title><body style=\"font:16px system-ui;margin:15vh "
      "auto;max-width:28em;text-align:center\"><h1 style=\"font-size:20px\">";
  body += title;
  body += "</h1><p>";
  body += message;
  body += "</p>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

Result<Grant> sign_in(const api::Client& client, const ClientConfig& config,
                      const std::function<Result<void>(const std::string& url)>& open, std::stop_token cancelled,
                      SignInLimits limits) {
  // Non-blocking, so that accept4 returns EAGAIN instead of hanging when a connection vanishes
  // after poll reported it.
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.fd() < 0) return fail(Error("cannot listen for the sign-in: " + os_text(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Loopback keeps other machines out. The port stays 0 from the initialisation, so the system
  // picks a free one, which getsockname then reports.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd(), 128) != 0)
    return fail(Error("cannot listen for the sign-in: " + os_text(errno)));
  socklen_t length = sizeof address;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(Error(os_text(errno)));
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  const std::string verifier = TRY(random(32));
  const std::string state = TRY(random(16));
  // The listener already accepts here, so even an immediate redirect finds it.
  TRY(open(authorization_url(config, redirect_uri, challenge(verifier), state)));

  // Wait for the browser, the cancellation or the limit, whichever comes first.
  const auto deadline = std::chrono::steady_clock::now() + limits.wait;
  core::WakeFd wake(cancelled);
  std::string code;
  while (true) {
    if (cancelled.stop_requested()) return fail(Error("Sign-in cancelled"));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(Error("Sign-in timed out. Try again and finish in the browser"));
    pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    // The cast above rounds down, so one millisecond is added to avoid waking just short of the
    // deadline. The cap, about 12 days, keeps the value within an int.
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    if (ready < 0 && errno != EINTR) return fail(Error("cannot receive the sign-in: " + os_text(errno)));
    // Timeouts, interruptions and wake-ups all return to the top of the loop, which alone decides
    // between cancelled and timed out.
    if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
    Socket connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.fd() < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      return fail(Error("cannot receive the sign-in: " + os_text(errno)));
    }
    // The line's own limit, cut short by the cancellation and the overall limit.
    const auto line_deadline = std::min(std::chrono::steady_clock::now() + limits.line, deadline);
    auto outcome = serve(connection.fd(), state, line_deadline, wake.fd());
    if (outcome.kind == Outcome::Kind::code) {
      code = std::move(outcome.code);
      break;
    }
    if (outcome.kind == Outcome::Kind::refused) return fail(Error("Google Drive access was not granted"));
  }

  // The exchange runs to its end: neither the limit nor the cancellation applies to it.
  auto answer = token_request(client, config,
                              {{"grant_type", "authorization_code"},
                               {"code", code},
                               {"code_verifier", verifier},
                               {"redirect_uri", redirect_uri}},
                              {});
  if (!answer) return fail(Error(answer.error().message));
  bool full = false;
  std::string_view scopes = answer->scope;
  while (true) {
    const auto space = scopes.find(' ');
    full = full || scopes.substr(0, space) == kDriveScope;
    if (space == std::string_view::npos) break;
    scopes.remove_prefix(space + 1);
  }
  if (!full)
    return fail(Error("Tovrel needs permission to see and manage your Google Drive files. Sign in again and allow it"));
  // An access token alone expires and could not be renewed, so an answer without a refresh token
  // counts as a failure.
  if (!answer->refresh_token) return fail(Error("Google did not return a lasting sign-in. Try again"));
  return Grant{std::move(*answer->refresh_token), std::move(answer->access_token),
               expiry_after(Tokens::Clock::now(), answer->expires_in)};
}

}  // namespace tovrel::gdrive::auth

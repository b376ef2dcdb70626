// The HTTP transport over libcurl: one easy handle per request, performed on the runtime, with its
// events (the answer head, the body's pieces, the end or a failure) passed to the caller through a
// bounded channel. The time limits are ours, checked in the progress callback; curl's own messages are
// used without the error buffer, which names the host.
#include "remote/http.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "core/shared_library.hpp"

namespace tovrel::remote {

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " milliseconds";
}

// What the transfer thread tells the caller.
struct Head {
  int status;
  std::vector<HttpHeader> headers;
};
struct Piece {
  std::string bytes;
};
struct End {};
struct Failure {
  std::string text;
};
using Event = std::variant<Head, Piece, End, Failure>;

// Pieces of up to 64 KiB; sixteen of them may wait for a slow reader.
constexpr std::size_t kEventQueue = 16;
constexpr long kPieceSize = 64 * 1024;
// Bytes a connection's socket holds at most that it has not sent yet (see Transfer::on_socket).
constexpr int kUnsentBytes = 128 * 1024;

class ChannelBody final : public ResponseBody {
 public:
  explicit ChannelBody(core::Receiver<Event> rx) : rx_(std::move(rx)) {}
  Result<std::string> next(std::stop_token stop) override {
    while (!ended_) {
      auto event = rx_.recv(stop);
      if (!event) {
        if (stop.stop_requested()) return fail(Error::cancelled());
        ended_ = true;
        return fail(Error("the transfer ended without finishing the answer"));
      }
      if (auto* piece = std::get_if<Piece>(&*event)) {
        if (piece->bytes.empty()) continue;
        return std::move(piece->bytes);
      }
      ended_ = true;
      if (auto* failure = std::get_if<Failure>(&*event)) return fail(Error(std::move(failure->text)));
    }
    return std::string();
  }

 private:
  core::Receiver<Event> rx_;
  bool ended_ = false;
};

class TextBody final : public ResponseBody {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  Result<std::string> next(std::stop_token) override { return std::exchange(text_, std::string()); }

 private:
  std::string text_;
};

// libcurl and what it needs (TLS, name resolution, compression) are loaded when the first client is
// made, not when the program starts.
core::SharedLibrary& curl_library() {
  static core::SharedLibrary library(TOVREL_CURL_SONAME);
  return library;
}

struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// The library's functions, found and initialised once.
const Result<Curl>& loaded_curl() {
  static const Result<Curl> loaded = []() -> Result<Curl> {
    core::SharedLibrary& library = curl_library();
    Curl c{};
#define TOVREL_CURL_FUNCTION(name) c.name = TRY(library.function<decltype(&curl_##name)>("curl_" #name))
    TOVREL_CURL_FUNCTION(global_init);
    TOVREL_CURL_FUNCTION(share_init);
    TOVREL_CURL_FUNCTION(share_setopt);
    TOVREL_CURL_FUNCTION(share_cleanup);
    TOVREL_CURL_FUNCTION(easy_init);
    TOVREL_CURL_FUNCTION(easy_setopt);
    TOVREL_CURL_FUNCTION(easy_getinfo);
    TOVREL_CURL_FUNCTION(easy_perform);
    TOVREL_CURL_FUNCTION(easy_cleanup);
    TOVREL_CURL_FUNCTION(easy_strerror);
    TOVREL_CURL_FUNCTION(slist_append);
    TOVREL_CURL_FUNCTION(slist_free_all);
#undef TOVREL_CURL_FUNCTION
    c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  return loaded;
}

// The loaded library: every caller runs after a client was made, which loaded it.
const Curl& curl() { return *loaded_curl(); }

}  // namespace

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool valid_method(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method)
    if (!is_tchar(c)) return false;
  return true;
}

bool valid_header(std::string_view name, std::string_view value) {
  if (!valid_method(name)) return false;
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

Result<void> check_request(const HttpRequest& request) {
  if (!valid_method(request.method)) return fail(Error("invalid HTTP method"));
  for (const auto& h : request.headers)
    if (!valid_header(h.name, h.value)) return fail(Error("invalid HTTP header field"));
  if (request.url.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string::npos)
    return fail(Error("invalid request address"));
  return {};
}

bool unreachable(std::string_view text) {
  if (text.starts_with(kHttpFailed)) text.remove_prefix(kHttpFailed.size());
  for (std::string_view limit :
       {"could not connect within ", "no answer from the server within ", "the server sent nothing for "})
    if (text.starts_with(limit)) return true;
  // The library's own texts are asked of the library, which is opened here if no request opened it yet.
  if (!loaded_curl()) return false;
  for (CURLcode code : {CURLE_COULDNT_CONNECT, CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_RESOLVE_PROXY,
                        CURLE_OPERATION_TIMEDOUT, CURLE_SSL_CONNECT_ERROR})
    if (text.starts_with(curl().easy_strerror(code))) return true;
  return false;
}

HttpResponse HttpResponse::of_text(int status, std::vector<HttpHeader> headers, std::string body) {
  return HttpResponse(status, std::move(headers), std::make_unique<TextBody>(std::move(body)));
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers_)
    if (ascii_iequal(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

Result<std::string> HttpResponse::next(std::stop_token stop) {
  if (!body_) return std::string();
  return body_->next(std::move(stop));
}

// The client's connection pool, name cache and TLS sessions, shared by its easy handles.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(HttpSettings settings, std::unique_ptr<Shared> shared)
    : settings_(std::move(settings)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() {
  if (shared_ && shared_->share) curl().share_cleanup(shared_->share);
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpSettings settings) {
  if (const Result<Curl>& loaded = loaded_curl(); !loaded)
    return fail(Error("could not set up the HTTP client: " + loaded.error().message));
  auto shared = std::make_unique<Shared>();
  shared->share = curl().share_init();
  if (!shared->share) return fail(Error("could not set up the HTTP client"));
  curl().share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl().share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl().share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
    if (curl().share_setopt(shared->share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      curl().share_cleanup(shared->share);
      return fail(Error("could not set up the HTTP client"));
    }
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(settings), std::move(shared)));
}

namespace {

// One request in flight, owned by the thread that performs it.
struct Transfer {
  std::shared_ptr<HttpClient> client;  // keeps the shared pool alive while the handle uses it
  HttpRequest request;
  core::Sender<Event> tx;
  CURL* easy = nullptr;
  curl_slist* fields = nullptr;

  std::chrono::milliseconds read_limit{};
  std::chrono::steady_clock::time_point deadline;
  bool head_sent = false;
  bool timed_out = false;
  bool abandoned = false;
  std::optional<std::string> body_error;
  std::vector<HttpHeader> headers;
  std::size_t sent = 0;     // of an in-memory body
  curl_off_t uploaded = 0;  // bytes of the request body sent, as last seen
  curl_off_t received = 0;  // bytes of the answer body received, as last seen
  curl_off_t told = 0;      // bytes of the request body sent, as the body's `sent` was last told

  ~Transfer() {
    if (easy) curl().easy_cleanup(easy);
    if (fields) curl().slist_free_all(fields);
  }

  void send_head() {
    long status = 0;
    curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head_sent = true;
    if (!tx.send(Head{static_cast<int>(status), std::move(headers)})) abandoned = true;
    deadline = std::chrono::steady_clock::now() + read_limit;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      t->headers.clear();  // a new answer head (after 100 Continue or a followed redirect)
    } else if ((line.starts_with(" ") || line.starts_with("\t")) && !t->headers.empty()) {
      auto more = trim_ows(line);
      if (!more.empty()) t->headers.back().value.append(" ").append(more);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.push_back(
          HttpHeader{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (!t->head_sent) t->send_head();
    if (t->abandoned || !t->tx.send(Piece{std::string(data, size * count)})) {
      t->abandoned = true;
      return 0;
    }
    t->deadline = std::chrono::steady_clock::now() + t->read_limit;
    return size * count;
  }

  static std::size_t on_read(char* into, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t room = size * count;
    if (auto* bytes = std::get_if<std::string>(&t->request.body.data)) {
      const std::size_t n = std::min(room, bytes->size() - t->sent);
      std::memcpy(into, bytes->data() + t->sent, n);
      t->sent += n;
      return n;
    }
    auto& stream = std::get<BodyStream>(t->request.body.data);
    auto n = stream(std::span<std::byte>(reinterpret_cast<std::byte*>(into), room));
    if (!n) {
      t->body_error = n.error().message;
      return CURL_READFUNC_ABORT;
    }
    return *n;
  }

  // The time limit is one on silence: it runs again from every moment bytes of the request went out
  // or bytes of the answer came in, so a long upload that keeps moving is never cut off.
  static int on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent_now) {
    auto* t = static_cast<Transfer*>(self);
    if (t->tx.receiver_gone()) {
      t->abandoned = true;
      return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= t->deadline) {
      t->timed_out = true;
      return 1;
    }
    if (received != t->received || sent_now != t->uploaded) {
      t->received = received;
      t->uploaded = sent_now;
      t->deadline = now + t->read_limit;
    }
    if (sent_now > t->told && t->request.body.sent) {
      t->told = sent_now;
      t->request.body.sent(static_cast<std::uint64_t>(sent_now));
    }
    return 0;
  }

  // What curl counts as sent is what it handed its socket. The socket holds at most kUnsentBytes of
  // that not yet sent (the kernel's send buffer would hold megabytes), so that the count stays close
  // to what the server took, at no cost to the speed.
  static int on_socket(void*, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
      const int most = kUnsentBytes;
      (void)::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &most, sizeof most);
    }
    return CURL_SOCKOPT_OK;
  }

  std::string describe(CURLcode code) const {
    if (timed_out)
      return head_sent ? "the server sent nothing for " + limit_text(read_limit)
                       : "no answer from the server within " + limit_text(read_limit);
    if (body_error) return "could not read the request body: " + *body_error;
    if (code == CURLE_OPERATION_TIMEDOUT) {
      long connect = 0;
      curl().easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect);
      if (connect == 0) return "could not connect within " + limit_text(client->settings().connect_limit);
    }
    std::string text = curl().easy_strerror(code);
    long os = 0;
    curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &os);
    if (os != 0) text += std::string(" (") + std::strerror(static_cast<int>(os)) + ")";
    return text;
  }

  Result<void> setup() {
    easy = curl().easy_init();
    if (!easy) return fail(Error("could not start an HTTP request"));
    const auto& s = client->settings();
    read_limit = s.read_limit;
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl().easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_SHARE, client->shared_handle());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (!s.user_agent.empty()) set(CURLOPT_USERAGENT, s.user_agent.c_str());
    set(CURLOPT_FOLLOWLOCATION, s.follow_redirects ? 1L : 0L);
    if (s.follow_redirects) set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_limit.count()));
    set(CURLOPT_BUFFERSIZE, kPieceSize);
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_SOCKOPTFUNCTION, &Transfer::on_socket);

    const bool has_body = !std::holds_alternative<std::monostate>(request.body.data);
    if (request.method == "HEAD")
      set(CURLOPT_NOBODY, 1L);
    else if (request.method != "GET" || has_body)
      set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (has_body) {
      set(CURLOPT_UPLOAD, 1L);
      set(CURLOPT_READFUNCTION, &Transfer::on_read);
      set(CURLOPT_READDATA, this);
      curl_off_t size = -1;
      if (auto* bytes = std::get_if<std::string>(&request.body.data))
        size = static_cast<curl_off_t>(bytes->size());
      else if (request.body.stream_size)
        size = static_cast<curl_off_t>(*request.body.stream_size);
      set(CURLOPT_INFILESIZE_LARGE, size);
    }

    bool expect = false;
    for (const auto& h : request.headers) {
      // curl sends "Name;" as a field with an empty value ("Name:" would remove the field).
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      expect = expect || ascii_iequal(h.name, "Expect");
      auto* grown = curl().slist_append(fields, line.c_str());
      if (!grown) return fail(Error("could not start an HTTP request"));
      fields = grown;
    }
    // No "Expect: 100-continue" pause before a body unless the caller asks for one.
    if (!expect && has_body) {
      auto* grown = curl().slist_append(fields, "Expect:");
      if (!grown) return fail(Error("could not start an HTTP request"));
      fields = grown;
    }
    if (fields) set(CURLOPT_HTTPHEADER, fields);
    if (!ok) return fail(Error("could not start an HTTP request"));
    return {};
  }

  void run() {
    deadline = std::chrono::steady_clock::now() + read_limit;
    const CURLcode code = curl().easy_perform(easy);
    if (abandoned) return;
    if (code == CURLE_OK) {
      if (!head_sent) send_head();
      (void)tx.send(End{});  // a reader that left does not need the end
      return;
    }
    (void)tx.send(Failure{describe(code)});  // nor the failure
  }
};

}  // namespace

void* HttpClient::shared_handle() const { return shared_->share; }

Result<HttpResponse> HttpTransport::execute(HttpRequest request, std::stop_token stop) {
  if (auto checked = check_request(request); !checked)
    return fail(Error(std::string(kHttpFailed) + checked.error().message));
  if (stop.stop_requested()) return fail(Error::cancelled());
  auto [tx, rx] = core::channel<Event>(kEventQueue);
  auto transfer = std::make_unique<Transfer>();
  transfer->client = client_;
  std::string url = request.url;
  transfer->request = std::move(request);
  transfer->tx = std::move(tx);
  if (auto ready = transfer->setup(); !ready) return fail(Error(std::string(kHttpFailed) + ready.error().message));
  try {
    core::spawn([t = std::shared_ptr<Transfer>(std::move(transfer))] { t->run(); });
  } catch (...) {
    return fail(Error(std::string(kHttpFailed) + "could not start an HTTP request"));
  }

  auto event = rx.recv(stop);
  if (!event) {
    if (stop.stop_requested()) return fail(Error::cancelled());
    return fail(Error(std::string(kHttpFailed) + "the transfer ended without an answer"));
  }
  if (auto* failure = std::get_if<Failure>(&*event)) return fail(Error(std::string(kHttpFailed) + failure->text));
  auto* head = std::get_if<Head>(&*event);
  if (!head) return fail(Error(std::string(kHttpFailed) + "the transfer ended without an answer"));
  HttpResponse response(head->status, std::move(head->headers), std::make_unique<ChannelBody>(std::move(rx)));
  response.set_url(std::move(url));
  return response;
}

}  // namespace tovrel::remote

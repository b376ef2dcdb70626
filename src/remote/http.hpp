#pragma once
// The one way the HTTP back ends (WebDAV, S3) talk to their servers: a request goes out through a
// Transport and comes back as a response whose body the caller reads chunk by chunk. Every status is a
// response; only a failure to send the request or to receive the answer head is an error, worded
// "HTTP connection failed: " and the client's description, never with any part of the URL in it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace tovrel::remote {

inline constexpr std::string_view kHttpFailed = "HTTP connection failed: ";

struct HttpHeader {
  std::string name;
  std::string value;
  // A field that must never reach logs or debug output (Authorization).
  bool sensitive = false;
};

// A request body read while the request is sent: fills the front of `into` and answers how many bytes
// it wrote, 0 at the end.
using BodyStream = std::function<Result<std::size_t>(std::span<std::byte> into)>;

struct HttpBody {
  // Nothing (no body, no Content-Length), bytes in memory (even none: Content-Length 0), or a stream.
  std::variant<std::monostate, std::string, BodyStream> data;
  // The length of a streamed body when known; without it the body is sent chunked.
  std::optional<std::uint64_t> stream_size;
  // Told, on the transport's thread, how many bytes of the body the server has taken so far: sent and
  // acknowledged by its end of the connection (not read from the stream, which runs ahead of that).
  std::function<void(std::uint64_t)> sent;

  static HttpBody bytes(std::string b) { return HttpBody{std::move(b), std::nullopt, {}}; }
  static HttpBody stream(BodyStream s, std::optional<std::uint64_t> size,
                         std::function<void(std::uint64_t)> sent = {}) {
    return HttpBody{std::move(s), size, std::move(sent)};
  }
};

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;  // a field may repeat
  HttpBody body;

  void add(std::string name, std::string value, bool sensitive = false) {
    headers.push_back(HttpHeader{std::move(name), std::move(value), sensitive});
  }
};

// Whether a failure text of the transport (with or without the kHttpFailed prefix, or the text of a
// body that stopped) says that the server could not be reached: no connection, no address for the
// name, a failed secure handshake, or one of the time limits passed. Other failures (a refused
// certificate, a broken answer, a request body that could not be read) say something else.
bool unreachable(std::string_view text);

// Whether two texts are equal with ASCII letters compared without case (field names, protocol words).
bool ascii_iequal(std::string_view a, std::string_view b);
// Whether a text is a method token (RFC 9110 tchar+).
bool valid_method(std::string_view method);
// Whether a header field can be sent as given: a token name, a value without CR, LF or NUL.
bool valid_header(std::string_view name, std::string_view value);
// The first problem that keeps the request from being sent as it stands, if any.
Result<void> check_request(const HttpRequest& request);

// The body of a response, read as far as the caller wants. `next` answers the next piece, an empty one
// at the end; a failure is the client's description (no prefix, no URL). Dropping the body stops the
// transfer.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;
  virtual Result<std::string> next(std::stop_token stop) = 0;
};

class HttpResponse {
 public:
  HttpResponse() = default;
  HttpResponse(int status, std::vector<HttpHeader> headers, std::unique_ptr<ResponseBody> body)
      : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}
  // A response held in memory (fakes in tests, answers already read).
  static HttpResponse of_text(int status, std::vector<HttpHeader> headers, std::string body);

  int status() const { return status_; }
  const std::vector<HttpHeader>& headers() const { return headers_; }
  // The first field of that name (names compare without ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;
  // The next piece of the body; empty at the end (also when the response has no body).
  Result<std::string> next(std::stop_token stop);
  // The URL of the request that produced this response.
  const std::string& url() const { return url_; }
  void set_url(std::string url) { url_ = std::move(url); }

 private:
  int status_ = 0;
  std::vector<HttpHeader> headers_;
  std::unique_ptr<ResponseBody> body_;
  std::string url_;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and waits for the answer head. Stopping `stop` ends the wait with "cancelled".
  virtual Result<HttpResponse> execute(HttpRequest request, std::stop_token stop) = 0;
};

// How the client of one back end behaves; the transport adds nothing of its own.
struct HttpSettings {
  std::string user_agent;
  bool follow_redirects = false;
  std::chrono::milliseconds connect_limit = std::chrono::seconds(15);
  // The longest silence: from the start of a request, or from the last bytes of its body sent, to its
  // answer head, then between two pieces of the answer body. No limit on the whole transfer, so an
  // upload that keeps moving runs as long as it needs.
  std::chrono::milliseconds read_limit = std::chrono::seconds(60);
};

// One HTTP client: its settings and a connection pool shared by all its requests. Thread-safe.
class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(HttpSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpSettings& settings() const { return settings_; }
  // The libcurl share handle of the pool, for the transport's easy handles.
  void* shared_handle() const;

  struct Shared;

 private:
  HttpClient(HttpSettings settings, std::unique_ptr<Shared> shared);
  friend class HttpTransport;
  HttpSettings settings_;
  std::unique_ptr<Shared> shared_;
};

// The transport over one HTTP client (libcurl, one easy handle per request, on the runtime).
class HttpTransport final : public Transport {
 public:
  explicit HttpTransport(std::shared_ptr<HttpClient> client) : client_(std::move(client)) {}
  Result<HttpResponse> execute(HttpRequest request, std::stop_token stop) override;
  const std::shared_ptr<HttpClient>& client() const { return client_; }

 private:
  std::shared_ptr<HttpClient> client_;
};

}  // namespace tovrel::remote

/*
 * Builds the requests for paths below one configured server address, sends them, and sorts the
 * answers into responses and errors. endpoint() checks the typed address once, at creation, and
 * leaves its path ending in a slash; url() appends percent-encoded path pieces to it, request()
 * adds the method and credentials, and send() passes the result through execute() to the
 * transport. A failing HTTP status stays in the Error, where the removal code reads it to tell a
 * missing entry from a changed one. The shared live_ flag follows the traffic: a 2xx answer sets
 * it, a failed exchange or a 401 clears it, and cancellation leaves it alone.
 */
#include <openssl/evp.h>

#include <utility>

#include "core/percent.hpp"
#include "core/text.hpp"
#include "vfs/posix.hpp"
#include "webdav/webdav_fs.hpp"

namespace tovrel::webdav {

namespace {

constexpr const char* kAddressNotHttp =
    "WebDAV: use an HTTP(S) address without a query, fragment or embedded credentials";

// Takes a decoded code point, not a byte: 0x80 to 0x9F also occur as continuation bytes inside
// ordinary UTF-8 characters.
bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool has_control(std::string_view utf8) {
  // There is no increment because next_code_point moves the position itself. decode_path checks
  // that the text is valid UTF-8 before it calls this.
  for (std::size_t at = 0; at < utf8.size();)
    if (is_control(text::next_code_point(utf8, at))) return true;
  return false;
}

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a terminating NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Works byte by byte, so a name that is not UTF-8 can be encoded too: a space becomes %20 and the
// bytes C3 A9 become %C3%A9. A slash would turn into %2F, so url() splits the path before calling
// this.
std::string encode_piece(std::string_view piece) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : piece) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The default returns text rather than null because status_line appends the result to a string.
const char* reason_phrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// Whether a Location value may be used: visible ASCII and tabs only.
bool usable_location(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

// Removes the whole run, so "/dav//" gives "/dav" and "/" gives an empty string. Callers that
// append "/" to the result therefore end with exactly one.
std::string without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

std::string status_line(int code) { return std::to_string(code) + " " + reason_phrase(code); }

// Splits at the slashes first and decodes each piece afterwards, so an encoded slash cannot pass
// as a separator. Empty pieces are dropped: "/a//b%20c/" becomes "/a/b c", and an empty path
// becomes "/".
Result<std::string> decode_path(std::string_view url_path) {
  std::string out;
  std::size_t start = 0;
  // After a trailing slash, start equals the size; that last piece is empty and is skipped. The
  // next start is one past the size and ends the loop.
  while (start <= url_path.size()) {
    auto end = url_path.find('/', start);
    if (end == std::string_view::npos) end = url_path.size();
    const auto raw = url_path.substr(start, end - start);
    start = end + 1;
    if (raw.empty()) continue;
    const std::string piece = text::percent_decode(raw);
    if (!text::is_valid_utf8(piece)) return fail(Error("WebDAV: invalid UTF-8 in resource address"));
    // Tested on the decoded text, since "%2E%2E" only shows itself as ".." here and "%2F" as a
    // slash.
    if (piece == "." || piece == ".." || piece.find('/') != std::string::npos || has_control(piece))
      return fail(Error("WebDAV: invalid resource address"));
    out += "/" + piece;
  }
  return out.empty() ? std::string("/") : out;
}

Result<std::string> clean_path(std::string_view path) {
  if (!path.starts_with("/")) return fail(Error("WebDAV: invalid path"));
  // Bytes that are not UTF-8 pass; the controls are the single bytes and the two-byte C1 forms.
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c <= 0x1F || c == 0x7F) return fail(Error("WebDAV: invalid path"));
    // C2 80 to C2 9F are the UTF-8 forms of U+0080 to U+009F: C2 85 is refused, while C2 A0, a
    // no-break space, passes. The bound keeps a C2 at the very end from reading past the path.
    if (c == 0xC2 && i + 1 < path.size()) {
      const auto next = static_cast<unsigned char>(path[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return fail(Error("WebDAV: invalid path"));
    }
  }
  return vfs::posix::normalize(path);
}

Result<remote::HttpUrl> endpoint(std::string_view typed) {
  std::string text(text::trim(typed));
  for (auto [alias, scheme] : {std::pair{"davs://", "https://"}, std::pair{"webdavs://", "https://"},
                               std::pair{"dav://", "http://"}, std::pair{"webdav://", "http://"}}) {
    if (text.starts_with(alias)) {
      text = scheme + text.substr(std::string_view(alias).size());
      break;
    }
  }
  auto parsed = remote::HttpUrl::parse(text);
  if (!parsed) return fail(Error("WebDAV: enter an HTTP or HTTPS address"));
  remote::HttpUrl url = std::move(*parsed);
  // url() copies this address and changes only its path, so a query, fragment or user name let
  // through here would travel in each request address.
  if (url.opaque || (url.scheme != "http" && url.scheme != "https") || url.host.empty() || !url.username.empty() ||
      !url.password.empty() || url.query || url.fragment)
    return fail(Error(kAddressNotHttp));
  // url() appends pieces directly to this path and relies on the closing slash: both "/dav" and
  // "/dav//" become "/dav/".
  url.path = without_trailing_slashes(url.path) + "/";
  // Only the check matters; the decoded path is dropped and the encoded one stays in use.
  TRY(decode_path(url.path));
  return url;
}

// live_ starts out true, before any request has been made. client_ is null when the object comes
// from with_transport().
WebDavFS::WebDavFS(Credentials credentials, remote::HttpUrl endpoint, std::shared_ptr<remote::HttpClient> client,
                   std::shared_ptr<remote::Transport> transport)
    : credentials_(std::move(credentials)),
      endpoint_(std::move(endpoint)),
      client_(std::move(client)),
      transport_(std::move(transport)),
      live_(std::make_shared<std::atomic<bool>>(true)) {}

Result<std::shared_ptr<WebDavFS>> WebDavFS::create(Credentials credentials, Limits limits) {
  auto url = TRY(endpoint(credentials.connection.endpoint));
  // Redirects are left unfollowed so that send() receives the 3xx answer and decides for itself
  // which one to accept.
  auto client = remote::HttpClient::create(remote::HttpSettings{
      .user_agent = kUserAgent, .follow_redirects = false, .connect_limit = limits.connect, .read_limit = limits.read});
  if (!client) return fail(Error("WebDAV connection failed: " + client.error().message));
  // Must come before the return statement, which moves the client away.
  auto transport = std::make_shared<remote::HttpTransport>(*client);
  return std::shared_ptr<WebDavFS>(
      new WebDavFS(std::move(credentials), std::move(url), std::move(*client), std::move(transport)));
}

Result<std::shared_ptr<WebDavFS>> WebDavFS::with_transport(Credentials credentials,
                                                           std::shared_ptr<remote::Transport> transport) {
  auto url = TRY(endpoint(credentials.connection.endpoint));
  return std::shared_ptr<WebDavFS>(new WebDavFS(std::move(credentials), std::move(url), nullptr, std::move(transport)));
}

std::string WebDavFS::label() const { return endpoint_.host.empty() ? std::string("WebDAV") : endpoint_.host; }

// Example: with an endpoint path of "/dav/", "/a b/" gives "/dav/a%20b/". The root adds no piece
// and yields the endpoint itself.
Result<std::string> WebDavFS::url(std::string_view path) const {
  // Noted before cleaning, so that the slash marking a collection is put back at the end whether
  // or not normalizing keeps it.
  const bool trailing = !path.empty() && path.back() == '/';
  const std::string cleaned = TRY(clean_path(path));
  std::string joined;
  std::size_t start = 1;
  while (start < cleaned.size()) {
    auto end = cleaned.find('/', start);
    if (end == std::string::npos) end = cleaned.size();
    if (!joined.empty()) joined += "/";
    joined += encode_piece(std::string_view(cleaned).substr(start, end - start));
    start = end + 1;
  }
  remote::HttpUrl url = endpoint_;
  url.path += joined;
  if (trailing && !url.path.ends_with("/")) url.path += "/";
  return url.serialize();
}

Result<remote::HttpRequest> WebDavFS::request(std::string_view method, std::string_view path) const {
  if (!remote::valid_method(method)) return fail(Error("invalid HTTP method"));
  remote::HttpRequest request;
  request.method = std::string(method);
  request.url = TRY(url(path));
  const auto& user = credentials_.connection.username;
  const auto& password = credentials_.password;
  // Credentials go out with the first request instead of waiting for a 401 challenge. When both
  // are empty, no header is added and access is anonymous.
  if (!user.empty() || !password.empty()) request.add("Authorization", "Basic " + base64(user + ":" + password), true);
  return request;
}

// Unlike execute(), this does not look for cancellation, so a cancelled error passed here would be
// reported as an unreachable server.
Error WebDavFS::network(const Error& error) const {
  live_->store(false, std::memory_order_relaxed);
  return Error("WebDAV connection failed: " + error.message, FailureKind::unreachable);
}

Result<remote::HttpResponse> WebDavFS::execute(remote::HttpRequest request, std::stop_token stop) const {
  auto response = transport_->execute(std::move(request), std::move(stop));
  if (!response) {
    // Cancelling says nothing about the server, so the error passes through unchanged and live_
    // keeps its value.
    if (response.error().is_cancelled()) return fail(response.error());
    live_->store(false, std::memory_order_relaxed);
    return fail(Error("WebDAV connection failed: " + response.error().message, FailureKind::unreachable));
  }
  return response;
}

// Returns a response for 2xx only. That includes 207, whose body may report failures for single
// members, so callers such as lock_folder have to look at it themselves.
Result<remote::HttpResponse> WebDavFS::send(remote::HttpRequest request, std::stop_token stop) const {
  if (auto finished = remote::check_request(request); !finished) return fail(network(finished.error()));
  std::optional<remote::HttpRequest> kept;
  // execute() consumes the request, so a copy is needed to repeat it. Only these two reading
  // methods are repeated; a redirected DELETE or LOCK ends as an error.
  if (request.method == "PROPFIND" || request.method == "GET") kept = request;
  const std::string sent_url = request.url;
  auto response = TRY(execute(std::move(request), stop));

  if (response.status() >= 300 && response.status() <= 399 && kept) {
    const auto location = response.header("Location");
    auto from = remote::HttpUrl::parse(sent_url);
    if (location && usable_location(*location) && from) {
      auto target = remote::HttpUrl::parse(*location, &*from);
      // Accepts only the redirect that adds the missing slash to a collection: "/dav/a" to
      // "/dav/a/", but not to "/login". The copy carries the Authorization header, so the
      // same-origin test keeps the credentials from going to another host.
      if (target && target->same_origin(*from) && !from->path.ends_with("/") &&
          target->path == without_trailing_slashes(from->path) + "/" && !target->query && !target->fragment &&
          target->username.empty() && target->password.empty()) {
        kept->url = target->serialize();
        // Done once: a second redirect is not followed but falls through to the status handling
        // below, so there can be no loop.
        response = TRY(execute(std::move(*kept), stop));
      }
    }
  }

  const int status = response.status();
  if (status >= 200 && status <= 299) {
    live_->store(true, std::memory_order_relaxed);
    return response;
  }
  switch (status) {
    case 401:
      live_->store(false, std::memory_order_relaxed);
      return fail(Error("WebDAV: authentication failed (401). Edit Server to check your username and app password",
                        FailureKind::authentication, status));
    case 403: return fail(Error("WebDAV: permission denied (403)", FailureKind::permission, status));
    // Given for files as well as folders, whatever the kind says; callers that care test the
    // status.
    case 404: return fail(Error(kNotFound, FailureKind::missing_folder, status));
    // The request's condition did not hold. Its sentence names no kind, so it is what every other
    // unnamed status is: an address problem.
    case 412: return fail(Error(kRefused412, FailureKind::address, status));
    case 423: return fail(Error("WebDAV: the resource is locked (423)", FailureKind::permission, status));
    default: break;
  }
  if (status >= 300 && status <= 399)
    return fail(Error("WebDAV: the address redirects. Enter the final WebDAV collection address in Edit Server",
                      FailureKind::address, status));
  // The status goes along here too: offers_locks takes 405 and 501 from this error to mean that
  // the server has no locks.
  return fail(Error("WebDAV: server returned HTTP " + status_line(status), std::nullopt, status));
}

}  // namespace tovrel::webdav

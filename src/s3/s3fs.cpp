/*
 * Turns folder-view paths into object keys and URLs, and sends signed requests for them.
 * `head_tagged` shows the usual course: `key` validates the path and adds the connection prefix,
 * `url` builds the address, `send` signs and executes, and the response headers become a record.
 * `send` turns an answer outside 2xx into an error with advice, reading a bounded part of the body
 * for the S3 error code. The shared health flag follows these outcomes: connection and credential
 * failures clear it, and a 2xx answer sets it.
 */
#include "s3/s3fs.hpp"

#include <chrono>
#include <utility>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "remote/http_url.hpp"
#include "remote/xml_tree.hpp"
#include "s3/header_text.hpp"
#include "s3/paths.hpp"
#include "s3/values.hpp"
#include "vfs/posix.hpp"

namespace tovrel::s3 {

namespace {

constexpr std::string_view kS3Namespace = "http://s3.amazonaws.com/doc/2006-03-01/";

bool letters_digits_or(std::string_view text, bool hyphen) {
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (hyphen && c == '-');
    if (!ok) return false;
  }
  return true;
}

// The error code of an S3 error document, when it has a short alphanumeric one.
std::optional<std::string> error_code(std::string_view body) {
  if (!text::is_valid_utf8(body)) return std::nullopt;
  auto tree = remote::xml_tree(body, kS3Namespace, "Error", true);
  if (!tree) return std::nullopt;
  auto code = tree->text("Code");
  // The code ends up in a message shown to the user, so anything long or with other characters is
  // dropped and the message carries the status alone.
  if (!code || code->size() >= 64 || !letters_digits_or(*code, false)) return std::nullopt;
  return code;
}

// The error code is tested before the status because it is more precise: S3 answers a wrong
// signature with 403, which would otherwise read as missing permissions.
std::string_view advice(int status, const std::optional<std::string>& code) {
  if (code == "ExpiredToken" || code == "InvalidToken")
    return "The session token expired or is invalid. Update credentials in Edit Server.";
  if (code == "InvalidAccessKeyId" || code == "SignatureDoesNotMatch")
    return "Authentication failed. Check the access key, secret key, region and system clock.";
  if (status == 401 || status == 403) return "Access denied. Check credentials and bucket permissions.";
  if (status == 404) return "Bucket or object not found.";
  if (status == 409 || status == 412)
    return "Destination already exists or the object changed. No overwrite was attempted.";
  if (status >= 300 && status <= 399)
    return "The endpoint redirects. Enter the bucket's final regional endpoint; redirects are not followed.";
  return "Check the S3 endpoint, region and permissions.";
}

bool refused_credentials(const std::optional<std::string>& code) {
  return code == "SignatureDoesNotMatch" || code == "InvalidAccessKeyId" || code == "ExpiredToken" ||
         code == "InvalidToken";
}

// Code before status here as well: a 403 with "InvalidAccessKeyId" is an authentication failure,
// while a 403 with another code or none is a permission failure. Statuses such as 409 or 500 get
// no kind.
std::optional<FailureKind> kind_of(int status, const std::optional<std::string>& code) {
  if (refused_credentials(code)) return FailureKind::authentication;
  if (status == 401 || status == 403) return FailureKind::permission;
  if (status == 404) return FailureKind::missing_folder;
  return std::nullopt;
}

}  // namespace

vfs::Identity etag_identity(std::string_view etag) {
  auto digest = core::sha256(etag);
  vfs::Identity identity;
  for (int i = 0; i < 8; ++i) {
    // Each step shifts the earlier bytes up, so digest bytes 0 to 7 fill `device` and bytes 8 to
    // 15 fill `inode`, the first byte ending up highest.
    identity.device = (identity.device << 8) | digest[static_cast<std::size_t>(i)];
    identity.inode = (identity.inode << 8) | digest[static_cast<std::size_t>(i + 8)];
  }
  return identity;
}

bool strong_etag(std::string_view etag) { return !etag.empty() && !etag.starts_with("W/"); }

vfs::FileMeta meta(std::string_view path, bool is_dir, std::uint64_t size, std::optional<std::int64_t> modified,
                   const std::optional<std::string>& etag) {
  vfs::FileMeta m;
  auto name = vfs::posix::file_name(path);
  // A path without a file name, such as the root, is shown as "/".
  m.name = name ? std::move(*name) : std::string("/");
  m.path = std::string(path);
  m.is_dir = is_dir;
  m.size = size;
  m.modified = modified;
  m.hidden = m.name.starts_with('.');
  // Without an entity tag the identity keeps its default, so a replaced object then shows only
  // through size or time.
  if (etag) m.identity = etag_identity(*etag);
  return m;
}

Result<S3FS> S3FS::create(auth::Credentials credentials) {
  remote::HttpSettings settings;
  settings.user_agent = kUserAgent;
  // A 3xx answer thus comes back to `send` as it is and becomes the advice to enter the final
  // endpoint.
  settings.follow_redirects = false;
  settings.connect_limit = std::chrono::seconds(15);
  settings.read_limit = std::chrono::seconds(60);
  auto client = remote::HttpClient::create(settings);
  if (!client) return fail(Error("S3 connection failed: " + client.error().message));
  // The transport has to be built before the next statement moves the client out of the result.
  auto transport = std::make_shared<remote::HttpTransport>(*client);
  return S3FS(std::move(credentials), std::move(*client), std::move(transport));
}

S3FS::S3FS(auth::Credentials credentials, std::shared_ptr<remote::HttpClient> client,
           std::shared_ptr<remote::Transport> transport)
    : credentials_(std::move(credentials)),
      client_(std::move(client)),
      transport_(std::move(transport)),
      healthy_(std::make_shared<std::atomic<bool>>(true)),
      created_(std::make_shared<Created>()) {}

Result<std::string> S3FS::key(std::string_view path) const {
  TRY(s3::path(path));
  // `substr(1)` is in range because the check above refuses a path without a leading "/". With the
  // prefix "p/", "/a/b" becomes "p/a/b" and "/" becomes "p/" itself.
  return credentials_.connection.prefix + std::string(path.substr(1));
}

Result<std::string> S3FS::native(std::string_view key) const {
  const std::string& prefix = credentials_.connection.prefix;
  if (!key.starts_with(prefix)) return fail(Error("S3: object is outside the connection prefix"));
  std::string path = "/" + std::string(key.substr(prefix.size()));
  // The reverse of `key` needs the check again, since S3 allows keys such as "a//b" or "a/../b"
  // that no folder-view path can name.
  TRY(s3::path(path));
  return path;
}

Result<std::string> S3FS::url(std::optional<std::string_view> key) const {
  auto endpoint = remote::HttpUrl::parse(credentials_.connection.endpoint);
  if (!endpoint || endpoint->opaque) return fail(Error("S3: invalid endpoint"));
  std::string path = endpoint->path;
  if (!path.ends_with('/')) path.push_back('/');
  path += auth::encode(credentials_.connection.bucket);
  if (key) {
    std::size_t start = 0;
    // Segments are encoded one by one so that the "/" between them stays a separator. The `<=`
    // keeps a trailing slash: "a/b/" yields "a", "b" and an empty segment, giving "/a/b/" after
    // the bucket.
    while (start <= key->size()) {
      std::size_t end = key->find('/', start);
      if (end == std::string_view::npos) end = key->size();
      path += "/" + auth::encode(key->substr(start, end - start));
      start = end + 1;
    }
  }
  endpoint->path = std::move(path);
  // Only the path built here may follow the host, so a query or fragment in the configured
  // endpoint is dropped.
  endpoint->query.reset();
  endpoint->fragment.reset();
  return endpoint->serialize();
}

Error S3FS::connection_failed(const Error& cause) const {
  // A cancellation says nothing about the server, so it passes through unchanged and leaves the
  // health flag alone.
  if (cause.is_cancelled()) return cause;
  healthy_->store(false);
  return Error("S3 connection failed: " + cause.message, FailureKind::unreachable);
}

Result<remote::HttpResponse> S3FS::send(remote::HttpRequest request, std::string_view payload_hash,
                                        std::stop_token stop) const {
  if (auto built = remote::check_request(request); !built)
    return fail(Error("S3: invalid request: " + built.error().message));
  auth::Signable signable{request.method, request.url, {}};
  // Signing works on its own structure and may change both URL and headers, so the headers are
  // moved into it and the request is refilled from the result. Nothing may alter the request
  // between signing and execution, or the signature would no longer match.
  for (auto& h : request.headers) signable.headers.emplace_back(std::move(h.name), std::move(h.value));
  TRY(auth::sign(signable, credentials_, payload_hash));
  request.url = std::move(signable.url);
  request.headers.clear();
  for (auto& [name, value] : signable.headers) {
    // The match is exact, so it relies on lower-case header names.
    bool secret = name == "authorization" || name == "x-amz-security-token";
    request.add(std::move(name), std::move(value), secret);
  }

  auto answered = transport_->execute(std::move(request), stop);
  if (!answered) return fail(connection_failed(answered.error()));
  remote::HttpResponse response = std::move(*answered);
  const int status = response.status();
  if (status >= 200 && status <= 299) {
    // Set as soon as the status arrives; if reading the body breaks off later, `bytes` clears the
    // flag again.
    healthy_->store(true);
    return response;
  }

  std::optional<std::string> region;
  if (auto hint = response.header("x-amz-bucket-region"); hint && hint->size() < 64 && letters_digits_or(*hint, true))
    region = std::string(*hint);
  auto body = bytes(response, kErrorBodyLimit, stop);
  // Only a cancellation ends the work here. If the error body is too large or breaks off, the
  // status is still reported, just without a code.
  if (!body && body.error().is_cancelled()) return fail(body.error());
  std::optional<std::string> code = body ? error_code(*body) : std::nullopt;
  // Other failures, such as 404 or 412, leave the flag as it was, because the server did answer
  // and did not reject the credentials.
  if (status == 401 || status == 403 || refused_credentials(code)) healthy_->store(false);
  std::string message = "S3: HTTP " + std::to_string(status);
  if (code) message += " (" + *code + ")";
  message += ": ";
  message += advice(status, code);
  if (region) message += " Bucket region: " + *region + ".";
  return fail(Error(std::move(message), kind_of(status, code), status));
}

Result<std::string> S3FS::bytes(remote::HttpResponse& response, std::size_t limit, std::stop_token stop) const {
  std::string out;
  while (true) {
    auto chunk = response.next(stop);
    if (!chunk) return fail(connection_failed(chunk.error()));
    // An empty chunk marks the end of the body.
    if (chunk->empty()) return out;
    // `out` never exceeds `limit`, so the subtraction cannot wrap, whereas adding the sizes could.
    // With a limit of 10 and 8 bytes read, a chunk of 2 fits and a chunk of 3 fails.
    if (chunk->size() > limit - out.size()) return fail(Error("S3: server response is too large"));
    out += *chunk;
  }
}

Result<vfs::FileMeta> S3FS::head(std::string_view path, std::stop_token stop) const {
  return TRY(head_tagged(path, std::move(stop))).meta;
}

Result<Tagged> S3FS::head_tagged(std::string_view path, std::stop_token stop) const {
  std::string object = TRY(key(path));
  remote::HttpRequest request;
  request.method = "HEAD";
  request.url = TRY(url(object));
  remote::HttpResponse response = TRY(send(std::move(request), auth::kEmptyPayloadHash, stop));
  auto length = response.header("content-length");
  std::optional<std::uint64_t> size;
  if (length && printable_ascii(*length)) size = unsigned_number(*length);
  // A missing or malformed length is an error rather than a size of 0, which would pass for an
  // empty object. A bad date or tag merely leaves its field empty.
  if (!size) return fail(Error("S3: object response has no valid size"));
  std::optional<std::int64_t> modified;
  if (auto date = response.header("last-modified")) modified = rfc2822_millis(*date);
  std::optional<std::string> etag;
  if (auto tag = response.header("etag"); tag && printable_ascii(*tag)) etag = std::string(*tag);
  // `meta` must read the tag before the next line moves it away.
  vfs::FileMeta record = meta(path, path.ends_with('/'), *size, modified, etag);
  return Tagged{std::move(record), std::move(etag)};
}

}  // namespace tovrel::s3

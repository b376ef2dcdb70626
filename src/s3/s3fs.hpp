#pragma once
// The client of one saved S3 connection (one bucket of an S3-compatible service under an optional key
// prefix): folder-view paths and object keys, request URLs (always path-style), the one send function
// every request passes through (signing, the error sentences, the health flag), bounded reading of
// answers, object metadata and the listing of keys.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "remote/http.hpp"
#include "s3/auth.hpp"
#include "vfs/records.hpp"

namespace tovrel::s3 {

inline constexpr const char* kUserAgent = "Tovrel/0.9.6";
inline constexpr std::size_t kErrorBodyLimit = 64 * 1024;
inline constexpr std::size_t kListingBodyLimit = 16 * 1024 * 1024;
inline constexpr std::uint32_t kPageKeys = 1000;

// One entry of a listing page.
struct Object {
  std::string key;                       // the full key, connection prefix included, decoded
  std::uint64_t size = 0;                // 0 for a common prefix
  std::optional<std::string> etag;       // as sent, quotes kept
  std::optional<std::int64_t> modified;  // milliseconds since the Unix epoch
  bool prefix = false;                   // a common prefix: a folder implied by the delimiter

  bool operator==(const Object&) const = default;
};

struct Page {
  std::vector<Object> objects;      // in the order of the page
  std::optional<std::string> next;  // the continuation token; nothing on the last page
};

// Reads one ListObjectsV2 page; `requested_prefix` is the key that was listed.
Result<Page> parse_page(std::string_view text, std::string_view requested_prefix);

// The record of an object or folder at `path` (a folder-view path).
vfs::FileMeta meta(std::string_view path, bool is_dir, std::uint64_t size, std::optional<std::int64_t> modified,
                   std::optional<std::string> etag);

class S3FS {
 public:
  // Builds the HTTP client (no redirects, the S3 time limits) and the object; no network traffic.
  static Result<S3FS> create(auth::Credentials credentials);
  // A connection over a given client and transport (the transport executes every request).
  S3FS(auth::Credentials credentials, std::shared_ptr<remote::HttpClient> client,
       std::shared_ptr<remote::Transport> transport);

  const auth::Credentials& credentials() const { return credentials_; }
  // Cleared by connection and credential failures, set again by the next successful answer; copies
  // share it.
  bool healthy() const { return healthy_->load(); }

  Result<std::string> key(std::string_view path) const;
  Result<std::string> native(std::string_view key) const;
  // The URL of the bucket (no key) or of an object.
  Result<std::string> url(std::optional<std::string_view> key) const;

  // Signs and sends the request; answers a 2xx response with its body unread, or the sentence for
  // every other answer and failure.
  Result<remote::HttpResponse> send(remote::HttpRequest request, std::string_view payload_hash,
                                    std::stop_token stop) const;
  // A whole response body, at most `limit` bytes.
  Result<std::string> bytes(remote::HttpResponse& response, std::size_t limit, std::stop_token stop) const;
  // The metadata of one object by a HEAD request.
  Result<vfs::FileMeta> head(std::string_view path, std::stop_token stop) const;

  // One ListObjectsV2 page of the keys under the key of `path`.
  Result<Page> list_page(std::string_view path, std::optional<std::string_view> delimiter,
                         std::optional<std::string_view> token, std::uint32_t max_keys, std::stop_token stop) const;
  // Every entry under `path` over all pages, in key order (an object before a common prefix of the same
  // key); a listing fails whole or answers everything.
  Result<std::vector<Object>> objects(std::string_view path, std::optional<std::string_view> delimiter,
                                      std::stop_token stop) const;
  // The connection test: one page of at most one key at the root.
  Result<void> check(std::stop_token stop) const;

 private:
  Error connection_failed(const Error& cause) const;

  auth::Credentials credentials_;
  std::shared_ptr<remote::HttpClient> client_;
  std::shared_ptr<remote::Transport> transport_;
  std::shared_ptr<std::atomic<bool>> healthy_;
};

}  // namespace tovrel::s3

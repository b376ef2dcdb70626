#pragma once
// The client of one saved S3 connection (one bucket of an S3-compatible service under an optional key
// prefix): folder-view paths and object keys, request URLs (always path-style), the one send function
// every request passes through (signing, the error sentences, the health flag), bounded reading of
// answers, object metadata and the listing of keys.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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
// The largest object one upload writes: 5 GiB.
inline constexpr std::uint64_t kUploadLimit = 5ull * 1024 * 1024 * 1024;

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

// The record of an object or folder at `path` (a folder-view path). The entity tag becomes the record's
// identity (`etag_identity`), so that stamps taken of the record see a replaced object.
vfs::FileMeta meta(std::string_view path, bool is_dir, std::uint64_t size, std::optional<std::int64_t> modified,
                   const std::optional<std::string>& etag);
// The identity of an object with that entity tag: the first 128 bits of the tag's SHA-256.
vfs::Identity etag_identity(std::string_view etag);

// A record together with its entity tag exactly as the server sent it (none for folders and objects
// the server gave none).
struct Tagged {
  vfs::FileMeta meta;
  std::optional<std::string> etag;
};

// Whether an entity tag may condition a deletion: not empty and not weak ("W/...").
bool strong_etag(std::string_view etag);

// The objects one connection created itself, by path, with the entity tag each creation answered. Only
// these may be removed again when partial output is cleaned up.
class Created {
 public:
  void record(const std::string& path, const std::string& etag);
  void forget(const std::string& path);
  // The entries whose path equals `path`, and with `folder_mode` those under `folder` (which ends with
  // "/") as well; folder mode also applies when `path` itself is not recorded but `folder` is.
  std::vector<std::pair<std::string, std::string>> select(const std::string& path, const std::string& folder) const;
  std::optional<std::string> etag(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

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
  // The same with the object's entity tag.
  Result<Tagged> head_tagged(std::string_view path, std::stop_token stop) const;

  // Creates the object of `path` from the body (`length` bytes whose SHA-256 is `payload_hash`) only
  // when no object has that key ("If-None-Match: *"); records it as created and answers its entity tag.
  Result<std::string> put(const std::string& path, remote::HttpBody body, std::uint64_t length,
                          std::string_view payload_hash, std::stop_token stop) const;
  // Deletes the object of `path` only while its entity tag is still `etag` ("If-Match").
  Result<void> delete_exact(const std::string& path, std::string_view etag, std::stop_token stop) const;
  // What this connection created; copies share it.
  Created& created() const { return *created_; }
  // Clears the health flag (a download that broke off).
  void mark_unhealthy() const { healthy_->store(false); }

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
  std::shared_ptr<Created> created_;
};

}  // namespace tovrel::s3

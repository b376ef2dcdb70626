// The two requests that change a bucket: the create-only upload and the deletion conditioned on the
// exact entity tag, and the registry of what this connection created.
#include <utility>

#include "s3/header_text.hpp"
#include "s3/s3fs.hpp"

namespace tovrel::s3 {

void Created::record(const std::string& path, const std::string& etag) {
  std::lock_guard lock(mutex_);
  // Creating the same path again replaces the old tag, so the entry matches the latest object.
  entries_.insert_or_assign(path, etag);
}

void Created::forget(const std::string& path) {
  std::lock_guard lock(mutex_);
  entries_.erase(path);
}

std::optional<std::string> Created::etag(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::pair<std::string, std::string>> Created::select(const std::string& path,
                                                                 const std::string& folder) const {
  std::lock_guard lock(mutex_);
  // If "/a" is not recorded but "/a/" is, asking for "/a" selects "/a/" and everything under it.
  // If "/a" is recorded, only that object is selected.
  const bool folder_mode = path.ends_with('/') || (!entries_.contains(path) && entries_.contains(folder));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [p, etag] : entries_) {
    if (p == path || (folder_mode && p.starts_with(folder))) out.emplace_back(p, etag);
  }
  return out;
}

Result<std::string> S3FS::put(const std::string& path, remote::HttpBody body, std::uint64_t length,
                              std::string_view payload_hash, std::stop_token stop) const {
  std::string object = TRY(key(path));
  remote::HttpRequest request;
  request.method = "PUT";
  request.url = TRY(url(object));
  // If the key already exists the server answers 412, which `send` turns into an error, so nothing
  // is recorded.
  request.add("if-none-match", "*");
  request.add("content-length", std::to_string(length));
  request.body = std::move(body);
  if (std::holds_alternative<remote::BodyStream>(request.body.data)) request.body.stream_size = length;
  remote::HttpResponse response = TRY(send(std::move(request), payload_hash, stop));
  auto etag = response.header("etag");
  // At this point the server has accepted the upload. Without a usable tag the object stays out of
  // the registry, because a later deletion needs the tag as its condition.
  if (!etag || etag->empty() || !printable_ascii(*etag))
    return fail(Error("S3: upload completed without an ETag; inspect the object before retrying"));
  std::string tag(*etag);
  created_->record(path, tag);
  return tag;
}

Result<void> S3FS::delete_exact(const std::string& path, std::string_view etag, std::stop_token stop) const {
  // "If-Match" uses strong comparison, under which a weak tag never matches.
  if (!strong_etag(etag)) return fail(Error("S3: cannot safely delete an object without a strong ETag"));
  std::string object = TRY(key(path));
  remote::HttpRequest request;
  request.method = "DELETE";
  request.url = TRY(url(object));
  request.add("if-match", std::string(etag));
  TRY(send(std::move(request), auth::kEmptyPayloadHash, stop));
  // Reached only after a 2xx answer; when the deletion fails, the entry stays and can be selected
  // again.
  created_->forget(path);
  return {};
}

}  // namespace tovrel::s3

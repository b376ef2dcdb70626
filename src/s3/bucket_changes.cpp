// Changing an s3:// location and reading its objects: folder markers, create-only uploads through a
// spooled writer, downloads pinned to the entity tag they began with, exact deletions, and the clean-up
// of what this connection created.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/sha256.hpp"
#include "remote/spool.hpp"
#include "s3/bucket_fs.hpp"
#include "s3/paths.hpp"

namespace tovrel::s3 {

namespace {

// Bounds the memory used for hashing whatever the file size, and sets how often a cancellation is
// noticed.
constexpr std::size_t kHashPiece = 256 * 1024;

// The body of one GET, read as it arrives.
class ObjectReader final : public vfs::Reader {
 public:
  ObjectReader(S3FS client, remote::HttpResponse response)
      : client_(std::move(client)), response_(std::move(response)) {}

  // Hands out the current piece before fetching another: with 10 bytes at hand and room for 4,
  // three calls return 4, 4 and 2. After the end, each call returns 0 without asking the response
  // again.
  Result<std::size_t> read(std::span<std::byte> into, std::stop_token stop) override {
    while (at_ == piece_.size()) {
      if (ended_) return std::size_t{0};
      auto next = response_.next(stop);
      if (!next) {
        // A cancelled read says nothing about the connection, so it is passed on without marking
        // the client unhealthy.
        if (next.error().is_cancelled()) return fail(std::move(next).error());
        client_.mark_unhealthy();
        return fail(Error("S3 connection failed: " + next.error().message));
      }
      piece_ = std::move(*next);
      at_ = 0;
      // An empty piece marks the end of the body. The loop condition still holds then, and the
      // next turn returns 0.
      ended_ = piece_.empty();
    }
    const std::size_t n = std::min(into.size(), piece_.size() - at_);
    std::memcpy(into.data(), piece_.data() + at_, n);
    at_ += n;
    return n;
  }
  bool stops_promptly() const override { return true; }

 private:
  S3FS client_;
  remote::HttpResponse response_;
  std::string piece_;
  // Position of the next unread byte, never beyond the size of `piece_`. Both start at zero, so
  // the first read fetches.
  std::size_t at_ = 0;
  bool ended_ = false;
};

// The upload of a complete spool file: hashed in one pass, then sent by one create-only PUT. A writer
// cancelled while the PUT ran removes the object the PUT made.
Result<void> upload(const S3FS& client, const std::string& path, remote::SpoolFile& file, std::stop_token cancelled) {
  // The request signature covers the payload hash, so the whole file must be hashed before the
  // first byte is sent.
  core::Sha256 hash;
  std::vector<std::byte> piece(kHashPiece);
  while (true) {
    std::size_t n = TRY(file.read(piece));
    if (cancelled.stop_requested()) return fail(Error::cancelled());
    if (n == 0) break;
    hash.update(piece.data(), n);
  }
  auto digest = hash.finish();
  // Hashing read the file to its end; the PUT has to send it from the start.
  TRY(file.rewind());
  if (cancelled.stop_requested()) return fail(Error::cancelled());
  // The PUT itself is not interrupted: an upload cut off might still have been stored, unrecorded.
  std::string etag = TRY(client.put(path, remote::HttpBody::stream(file.body(), file.size(), file.taken()), file.size(),
                                    core::to_hex(digest.data(), digest.size()), {}));
  if (!cancelled.stop_requested()) return {};
  // The tag returned by the PUT ties the deletion to the object this upload made. An empty stop
  // token is passed because `cancelled` is already set and must not stop the clean-up.
  auto removed = client.delete_exact(path, etag, {});
  if (!removed) return fail(Error("cancelled; could not clean uploaded object: " + removed.error().message));
  return fail(Error::cancelled());
}

}  // namespace

// Called after deletions to notice objects that the caller's list did not hold. The first page is
// enough: one object in it already fails with `message`.
Result<void> BucketFS::nothing_left(const std::string& folder_path, const char* message, std::stop_token stop) {
  Page page = TRY(client_.list_page(folder_path, std::nullopt, std::nullopt, 1, std::move(stop)));
  if (!page.objects.empty()) return fail(Error(message));
  return {};
}

Result<void> BucketFS::create_dir(const std::string& path, std::stop_token stop) {
  TRY(s3::path(path));
  // Comparing the folder form catches each spelling that maps to the root.
  if (s3::folder(path) == "/") return fail(Error("S3: the connection root cannot be changed"));
  auto existing = TRY(entry(path, stop));
  if (existing) return fail(Error("S3: destination already exists"));
  // The folder is represented by an object with no content under the folder form of the path,
  // hence length 0 and the hash of the empty text.
  TRY(client_.put(s3::folder(path), remote::HttpBody::bytes(""), 0, auth::kEmptyPayloadHash, stop));
  return {};
}

// An empty file is an upload into which nothing was written: closing the writer at once sends the
// empty spool. The second argument is ignored.
Result<void> BucketFS::create_file(const std::string& path, const std::optional<std::string>&, std::stop_token stop) {
  auto writer = TRY(get_writer(path, stop));
  return writer->shutdown(stop);
}

Result<std::unique_ptr<vfs::Writer>> BucketFS::get_writer(const std::string& path, std::stop_token stop) {
  TRY(s3::path(path));
  if (path.ends_with('/')) return fail(Error("S3: choose an object name"));
  // An early answer before data is spooled. An object that appears after this check is left to the
  // create-only PUT to refuse.
  auto existing = client_.head(path, stop);
  if (existing) return fail(Error("S3: destination already exists"));
  // Only a 404 shows that the name is free. Other failures, such as a 403 or a lost connection,
  // leave that open and are returned.
  if (existing.error().status != 404) return fail(std::move(existing).error());
  remote::UploadLimit limit{kUploadLimit,
                            "S3: uploads larger than 5 GiB need multipart upload, which is not supported yet"};
  // The callback runs after this method has returned, so it holds its own client and path instead
  // of referring to `this`.
  return std::unique_ptr<vfs::Writer>(remote::spooled_upload(
      std::move(limit), [client = client_, path](remote::SpoolFile& file, std::stop_token cancelled) {
        return upload(client, path, file, std::move(cancelled));
      }));
}

Result<std::unique_ptr<vfs::Reader>> BucketFS::get_reader(const std::string& path, std::stop_token stop) {
  Tagged object = TRY(client_.head_tagged(path, stop));
  if (object.meta.is_dir) return fail(Error("S3: a prefix is not a file"));
  remote::HttpRequest request;
  request.method = "GET";
  request.url = TRY(client_.url(TRY(client_.key(path))));
  // Makes the server refuse the download if the object was replaced since the HEAD request.
  // Without a tag the GET goes out unconditionally.
  if (object.etag) request.add("if-match", *object.etag);
  remote::HttpResponse response = TRY(client_.send(std::move(request), auth::kEmptyPayloadHash, stop));
  // A 206 would carry only part of the object, so success codes other than 200 are refused too.
  if (response.status() != 200) return fail(Error("S3: expected a complete object download"));
  return std::unique_ptr<vfs::Reader>(std::make_unique<ObjectReader>(client_, std::move(response)));
}

Result<void> BucketFS::delete_item(const std::string& path, bool recursive, std::stop_token stop) {
  TRY(s3::path(path));
  if (path == "/") return fail(Error("S3: the connection root cannot be deleted"));
  if (!recursive) {
    Tagged object = TRY(client_.head_tagged(path, stop));
    if (!object.etag) return fail(Error("S3: object has no ETag"));
    return client_.delete_exact(path, *object.etag, stop);
  }
  const std::string folder_path = s3::folder(path);
  // The deletions work from this list, taken before the first of them. Objects added later are not
  // deleted, and the final check reports them.
  auto objects = TRY(client_.objects(folder_path, std::nullopt, stop));
  for (const Object& object : objects) {
    if (object.prefix) continue;
    std::string native = TRY(client_.native(object.key));
    // Stops at the first object without a tag; those deleted before it stay deleted.
    if (!object.etag) return fail(Error("S3: object has no ETag"));
    TRY(client_.delete_exact(native, *object.etag, stop));
  }
  return nothing_left(folder_path, "S3: new objects remain in this prefix; refresh before deleting again", stop);
}

Result<void> BucketFS::cleanup_created(const std::string& path, std::stop_token stop) {
  TRY(s3::path(path));
  if (path == "/") return fail(Error("S3: refusing to clean the connection root"));
  const std::string folder_path = s3::folder(path);
  auto selection = client_.created().select(path, folder_path);
  // Longer paths go first, so contents are removed before the folder marker above them: "/a/b/c"
  // with 6 characters precedes "/a/b/" with 5. Equal lengths keep their order.
  std::stable_sort(selection.begin(), selection.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  // With no record of having created anything here, the method fails instead of falling back to a
  // listing, which could include objects of others.
  if (selection.empty()) return fail(Error("S3: output ownership could not be established; no objects were removed"));
  // Each deletion uses the tag recorded at creation, and the first failure ends the clean-up with
  // the remaining objects in place.
  for (const auto& [created_path, etag] : selection) TRY(client_.delete_exact(created_path, etag, stop));
  return nothing_left(folder_path, "S3: concurrent objects were retained during cleanup", stop);
}

}  // namespace tovrel::s3

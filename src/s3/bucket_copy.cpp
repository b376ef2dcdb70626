// Copies and moves inside one S3 connection. Every byte passes through the client: a file is read with
// a GET and written with a create-only PUT; a move copies, proves its source unchanged, and then deletes
// exactly the source objects it recorded before the copy began.
#include <utility>
#include <vector>

#include "s3/bucket_fs.hpp"
#include "s3/paths.hpp"
#include "transfer/move_removal.hpp"
#include "transfer/streamed.hpp"
#include "vfs/listed.hpp"

namespace tovrel::s3 {

namespace {

// Shared by prepare_move_removal and remove_moved, so "/" is refused with the same text whether
// the objects are being recorded or deleted.
constexpr const char* kRootMove = "S3: the connection root cannot be moved";

}  // namespace

// A single object goes straight to copy_within. A folder is listed in full before anything is
// written, so the set of keys to copy is fixed by then. Once the destination marker exists, a
// failure leads to the cleanup at the end.
Result<void> BucketFS::copy_file(const std::string& from, const std::string& to,
                                 const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  vfs::FileMeta source = TRY(meta(from, stop));
  // The path from the record is the canonical one, so a folder given without its final slash is
  // compared and listed with it.
  const std::string source_path = source.path.str();
  if (s3::is_within(to, source_path)) return fail(Error("S3: cannot copy a prefix inside itself"));
  // entry answers empty only for a 404. Any other failure ends the copy here instead of counting
  // as a free destination.
  if (TRY(entry(to, stop))) return fail(Error("S3: destination already exists"));
  if (!source.is_dir) return transfer::copy_within(*this, from, to, progress, stop);

  const std::string source_folder = s3::folder(source_path);
  const std::string destination_folder = s3::folder(to);
  const std::string source_prefix = TRY(client_.key(source_folder));
  auto objects = TRY(client_.objects(source_folder, std::nullopt, stop));
  // Nested markers are written below as empty objects, so bytes held by a marker would be lost.
  // The whole list is checked before the destination is created, which leaves nothing to clean up
  // on refusal.
  for (const Object& object : objects) {
    if (!object.prefix && object.key.ends_with('/') && object.size != 0)
      return fail(Error("S3: a non-empty folder marker cannot be copied as a folder"));
  }
  TRY(progress->checkpoint(stop));
  // The destination always gets a marker, whether or not the source has one.
  TRY(create_dir(destination_folder, stop));

  // The loop is a lambda so that each early return from TRY or fail lands in one place, where the
  // partial destination is removed.
  auto copy_objects = [&]() -> Result<void> {
    for (const Object& object : objects) {
      if (object.prefix) continue;
      TRY(progress->checkpoint(stop));
      if (!object.key.starts_with(source_prefix)) return fail(Error("S3: object is outside the source prefix"));
      // With source prefix "p/a/", key "p/a/b/c.txt" leaves "b/c.txt", which a destination folder
      // "/x/" turns into "/x/b/c.txt".
      const std::string rest = object.key.substr(source_prefix.size());
      if (rest.empty()) continue;  // the source folder's own marker
      const std::string destination = destination_folder + rest;
      if (object.key.ends_with('/')) {
        TRY(client_.put(destination, remote::HttpBody::bytes(""), 0, auth::kEmptyPayloadHash, stop));
      } else {
        // Listed keys include the connection's prefix, while copy_within works on this file
        // system's paths, so the key is translated first.
        std::string native = TRY(client_.native(object.key));
        TRY(transfer::copy_within(*this, native, destination, progress, stop));
      }
    }
    return {};
  };
  auto copied = copy_objects();
  if (copied) return {};
  // The empty stop token can never be triggered, so a copy that was stopped still gets its
  // cleanup.
  auto cleaned = cleanup_created(destination_folder, {});
  if (!cleaned)
    return fail(Error(copied.error().message + "; could not clean copied prefix: " + cleaned.error().message));
  // After a successful cleanup the caller sees the copy's own error; only a failed cleanup adds
  // its message to it.
  return copied;
}

// Records a (path, entity tag) pair for each object that remove_moved will delete: one for a file,
// or all objects under the folder, its marker included. Nothing is changed on the server.
Result<vfs::MoveSnapshot> BucketFS::prepare_move_removal(const std::string& path, std::stop_token stop) {
  TRY(s3::path(path));
  if (path == "/") return fail(Error(kRootMove));
  Tagged source = TRY(tagged_meta(path, stop));
  vfs::MoveSnapshot snapshot;
  if (!source.meta.is_dir) {
    if (!source.etag) return fail(Error("S3: object has no ETag"));
    snapshot.emplace_back(path, *source.etag);
  } else {
    auto objects = TRY(client_.objects(s3::folder(path), std::nullopt, stop));
    for (const Object& object : objects) {
      if (object.prefix) continue;
      std::string native = TRY(client_.native(object.key));
      if (!object.etag) return fail(Error("S3: object has no ETag"));
      snapshot.emplace_back(std::move(native), *object.etag);
    }
  }
  // All tags are tested before the snapshot is handed out, so one unsuitable tag refuses the whole
  // folder rather than surfacing halfway through the deletions.
  for (const auto& [p, etag] : snapshot) {
    if (!strong_etag(etag)) return fail(Error("S3: source deletion needs strong ETags"));
  }
  return snapshot;
}

Result<void> BucketFS::remove_moved(const std::string& path, bool recursive, const vfs::MoveSnapshot& snapshot,
                                    std::stop_token stop) {
  TRY(s3::path(path));
  if (path == "/") return fail(Error(kRootMove));
  const std::string folder_path = s3::folder(path);
  // The whole snapshot is checked before the first delete. For path "/a" the folder is "/a/", so
  // "/a/b" passes when recursive is set, but "/ab" does not.
  for (const auto& [p, etag] : snapshot) {
    if (p != path && !(recursive && p.starts_with(folder_path)))
      return fail(Error("S3: invalid source deletion snapshot"));
  }
  // Each delete carries the recorded tag. The first failure ends the loop, and objects deleted
  // before it stay deleted.
  for (const auto& [p, etag] : snapshot) TRY(client_.delete_exact(p, etag, stop));
  if (!recursive) return {};
  // What is left in the folder appeared after the snapshot: it stays, and the answer names it.
  std::vector<std::string> kept;
  for (const Object& object : TRY(client_.objects(folder_path, std::nullopt, stop)))
    if (!object.prefix) kept.push_back(TRY(client_.native(object.key)));
  if (kept.empty()) return {};
  return fail(vfs::originals_kept(std::move(kept)));
}

Result<void> BucketFS::move_item(const std::string& from, const std::string& to,
                                 const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  vfs::FileMeta source = TRY(meta(from, stop));
  const transfer::MoveTexts texts{
      "", "Copied to " + to + ", but original kept: ", "Copied to " + to + ", but original could not be removed: "};
  return transfer::move_by_copy(
      *this, from, source.is_dir,
      [&]() -> Result<void> {
        // The checkpoint belongs to the copy step, so a failure there is reported as a failure of
        // the copy callback.
        TRY(copy_file(from, to, progress, stop));
        return progress->checkpoint(stop);
      },
      texts, stop);
}

// There is no cheap rename here: all bytes are copied through the client, with a new Progress
// because the caller supplies none.
Result<void> BucketFS::rename(const std::string& from, const std::string& to, std::stop_token stop) {
  return move_item(from, to, vfs::Progress::make(), std::move(stop));
}

}  // namespace tovrel::s3

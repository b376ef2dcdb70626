// An s3:// location's paths, listings and metadata.
#include "s3/bucket_fs.hpp"

#include <map>
#include <set>
#include <utility>

#include "s3/paths.hpp"
#include "vfs/posix.hpp"

namespace tovrel::s3 {

// The client is wrapped only after its check passes, so a failed test yields no file system
// object.
Result<std::shared_ptr<BucketFS>> BucketFS::connect(auth::Credentials credentials, std::stop_token stop) {
  S3FS client = TRY(S3FS::create(std::move(credentials)));
  TRY(client.check(std::move(stop)));
  return std::make_shared<BucketFS>(std::move(client));
}

// Works in two passes: the first turns listed objects into records and drops duplicates, the
// second renames files that clash with folders. The second needs the full set of names, so it
// can't be merged into the first.
Result<std::vector<vfs::FileMeta>> folder_entries(const S3FS& client, const std::vector<Object>& objects,
                                                  const std::string& listing_prefix) {
  // Keyed by (name, is a file): folders come before files of the same name, and an entry listed again
  // (a marker and a common prefix of one folder) replaces the earlier one.
  std::map<std::pair<std::string, bool>, vfs::FileMeta> entries;
  for (const Object& object : objects) {
    if (!object.prefix && !object.key.empty() && object.key.ends_with('/') && object.size != 0)
      return fail(
          Error("S3: a non-empty object ending in '/' cannot be represented as a folder; use the provider console"));
    // A folder's own marker has exactly the listing prefix as its key; without this skip the
    // folder would appear inside itself.
    if (object.key == listing_prefix) continue;
    if (!object.key.starts_with(listing_prefix)) return fail(Error("S3: invalid listing prefix"));
    // With listing prefix "p/a/", key "p/a/b/" leaves "b". A key "p/a/b/c" leaves "b/c", which a
    // delimited listing should have folded into "p/a/b/", so it is refused.
    std::string_view rest = std::string_view(object.key).substr(listing_prefix.size());
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.find('/') != std::string_view::npos) return fail(Error("S3: server ignored the folder delimiter"));
    const bool is_dir = object.prefix || object.key.ends_with('/');
    std::string path = TRY(client.native(object.key));
    std::string name = TRY(vfs::posix::file_name(path));
    // A common prefix has no date or tag of its own, so the record gets none; a marker object
    // passes on its own.
    vfs::FileMeta record = is_dir ? meta(path, true, 0, object.prefix ? std::nullopt : object.modified,
                                         object.prefix ? std::nullopt : object.etag)
                                  : meta(path, false, object.size, object.modified, object.etag);
    // The flag is inverted so that a folder (false) sorts before a file (true). A file and a
    // folder both named "b" have different keys, and both survive.
    entries.insert_or_assign(std::make_pair(std::move(name), !is_dir), std::move(record));
  }

  std::vector<vfs::FileMeta> out;
  out.reserve(entries.size());
  std::set<std::string> names;
  std::set<std::string> folders;
  // Names are gathered from all entries before any is changed, so a generated name can't collide
  // with one that comes later.
  for (auto& [id, record] : entries) {
    names.insert(id.first);
    if (!id.second) folders.insert(id.first);
    out.push_back(std::move(record));
  }
  // A file whose name is also a folder's is shown as "name (object)", or "name (object) (2)" and so on
  // while that is taken too; its path still names the object.
  for (vfs::FileMeta& record : out) {
    if (record.is_dir || !folders.contains(record.name)) continue;
    const std::string first = record.name + " (object)";
    std::string chosen = first;
    // With a folder "a" and files "a" and "a (object)", file "a" first tries "a (object)", finds
    // it taken and becomes "a (object) (2)". The chosen name is then added to the set for the
    // files that follow.
    for (int n = 2; names.contains(chosen); ++n) chosen = first + " (" + std::to_string(n) + ")";
    names.insert(chosen);
    record.name = std::move(chosen);
  }
  // Sorting comes last because the loop above may have changed names.
  vfs::sort_entries(out);
  return out;
}

// The "/" delimiter limits the listing to one level. When no key matches, the answer is an empty
// list, not a 404.
Result<std::vector<vfs::FileMeta>> BucketFS::list_dir(const std::string& path, std::stop_token stop) {
  TRY(s3::path(path));
  const std::string folder_path = s3::folder(path);
  const std::string listing_prefix = TRY(client_.key(folder_path));
  auto objects = TRY(client_.objects(folder_path, "/", stop));
  return folder_entries(client_, objects, listing_prefix);
}

// Looks for an object first and for a folder second, so an object "a" wins over a folder "a/"
// unless the path ends with "/".
Result<Tagged> BucketFS::tagged_meta(const std::string& path, std::stop_token stop) {
  TRY(s3::path(path));
  auto folder_record = [](const std::string& folder_path) {
    return Tagged{s3::meta(folder_path, true, 0, std::nullopt, std::nullopt), std::nullopt};
  };
  // The root needs no marker or key to exist; a successful listing test is enough, even in an
  // empty bucket.
  if (path == "/") {
    TRY(client_.check(stop));
    return folder_record("/");
  }
  if (!path.ends_with('/')) {
    auto object = client_.head_tagged(path, stop);
    if (object) return object;
    // Only a 404 leads on to the folder lookup. Other failures, such as a refused access, are
    // returned as they are.
    if (object.error().status != 404) return fail(std::move(object).error());
  }
  const std::string folder_path = s3::folder(path);
  // One key is enough to prove the folder exists, whether it is the marker or something below it.
  Page page = TRY(client_.list_page(folder_path, "/", std::nullopt, 1, stop));
  // The status 404 on this error is what entry relies on to report a missing path as empty.
  if (page.objects.empty()) return fail(Error(kNotFound, FailureKind::missing_folder, 404));
  return folder_record(folder_path);
}

Result<vfs::FileMeta> BucketFS::meta(const std::string& path, std::stop_token stop) {
  return TRY(tagged_meta(path, std::move(stop))).meta;
}

// Separates "nothing there" from "could not find out": only a 404 becomes an empty optional, and
// callers such as copy_file depend on that.
Result<std::optional<vfs::FileMeta>> BucketFS::entry(const std::string& path, std::stop_token stop) {
  auto found = meta(path, std::move(stop));
  if (found) return std::optional<vfs::FileMeta>(std::move(*found));
  if (found.error().status == 404) return std::optional<vfs::FileMeta>();
  return fail(std::move(found).error());
}

// Asks the server, because only a lookup tells whether "/a" is an object or a folder, whose path
// is "/a/". A path that doesn't exist fails.
Result<std::string> BucketFS::canonicalize(const std::string& path, std::stop_token stop) {
  TRY(s3::path(path));
  return TRY(meta(path, std::move(stop))).path.str();
}

// Trailing slashes go first, or the parent of a folder could be taken as the folder itself:
// "/a/b/" becomes "/a/b", its parent is "/a", and the answer is "/a/". The size test keeps "/"
// from becoming empty.
Result<std::optional<std::string>> BucketFS::parent(const std::string& path, std::stop_token) {
  TRY(s3::path(path));
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  auto up = vfs::posix::parent(trimmed);
  if (!up) return std::optional<std::string>();
  return std::optional<std::string>(s3::folder(*up));
}

Result<std::string> BucketFS::home_dir(std::stop_token) { return std::string("/"); }

Result<std::string> BucketFS::join(const std::string& folder, const std::string& name) {
  TRY(s3::path(folder));
  std::string joined = TRY(vfs::posix::join(folder, name));
  // The joined path is checked again, since the name may add something that the folder alone did
  // not have.
  return s3::path(joined);
}

Result<std::string> BucketFS::file_name(const std::string& path) {
  TRY(s3::path(path));
  return vfs::posix::file_name(path);
}

std::vector<vfs::Crumb> BucketFS::crumbs(const std::string& path) { return s3::crumbs(path); }

bool BucketFS::is_within(const std::string& path, const std::string& root) { return s3::is_within(path, root); }

vfs::Capabilities BucketFS::capabilities(const std::string&) { return vfs::server_capabilities(); }

std::vector<vfs::Place> BucketFS::places(std::stop_token) {
  return {vfs::Place{"home", client_.credentials().connection.bucket, "/"}};
}

// Sends a HEAD for the object alone, without the folder lookup that tagged_meta falls back to.
Result<std::uint64_t> BucketFS::get_file_size(const std::string& path, std::stop_token stop) {
  return TRY(client_.head(path, std::move(stop))).size;
}

std::string BucketFS::unsupported() { return kUnsupported; }

Result<vfs::TrashReceipt> BucketFS::trash_recorded(const std::string&, std::stop_token) {
  return fail(Error(kUnsupported));
}

Result<void> BucketFS::restore_receipt(const vfs::TrashReceipt&, std::stop_token) { return fail(Error(kUnsupported)); }

// Fails whatever the list holds, even when it is empty.
Result<void> BucketFS::trash(const std::vector<std::string>&, std::stop_token) { return fail(Error(kNoTrash)); }

}  // namespace tovrel::s3

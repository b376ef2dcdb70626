/*
 * Turns slash-separated paths into Drive items and answers the read-only questions of the file
 * system interface. A path is walked from a built-in root: resolve calls child for each segment,
 * child calls load, and load calls fetch when the cache has no fresh listing. Listings are kept
 * under a node's `target`, and the changing operations look items up and edit listings under the
 * same key. API errors met here pass through the member fail, which may clear that cache or the
 * sign-in flag. Storage figures are kept apart from the listings, under their own mutex.
 */
#include "gdrive/drive_fs.hpp"

#include <algorithm>

#include "vfs/posix.hpp"

namespace tovrel::gdrive {

namespace {

// How long usage reuses an answer before it asks Drive again.
constexpr auto kQuotaAge = std::chrono::seconds(60);

bool file_kind(const Node& n) { return !n.is_folder(); }

std::string not_found(const std::string& path) { return path + " does not exist in Google Drive"; }

// The three places at the account's root.
Entries root_entries() {
  // My Drive is an ordinary writable folder, so slot accepts it and fetch lists it like any other.
  // The other two are virtual, which makes slot refuse new items directly in them.
  Entries out;
  Node mine;
  mine.id = std::string(kMyDriveId);
  mine.target = std::string(kMyDriveId);
  mine.kind = NodeKind::Folder;
  mine.name = "My Drive";
  mine.writable = true;
  out.emplace(mine.name, mine);
  out.emplace("Shared drives", Node::virtual_folder(std::string(kDrivesId), "Shared drives"));
  out.emplace("Shared with me", Node::virtual_folder(std::string(kSharedId), "Shared with me"));
  return out;
}

}  // namespace

std::string drive_title(std::string_view name) {
  constexpr std::string_view kFullwidthSolidus = "\xEF\xBC\x8F";
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    // Compares the three UTF-8 bytes of the character at each position. UTF-8 sequences cannot
    // match in the middle of another character, so stepping by single bytes is enough. A name of
    // "a", that character and "b" shrinks from five bytes to the three of "a/b".
    if (name.substr(i).starts_with(kFullwidthSolidus)) {
      out += '/';
      i += kFullwidthSolidus.size();
    } else {
      out += name[i++];
    }
  }
  return out;
}

GoogleDriveFS::GoogleDriveFS(std::shared_ptr<api::DriveApi> api) : api_(std::move(api)) {}

// Inside the class the plain name `fail` finds this member, so callers write
// `tovrel::fail(fail(...))`: the inner call applies the effects, the outer one makes the failed
// result.
Error GoogleDriveFS::fail(const api::DriveError& error) {
  // A missing item means some cached listing is out of date, and the error does not tell which
  // one.
  if (error.kind == api::DriveErrorKind::NotFound) cache_.clear();
  if (error.kind == api::DriveErrorKind::SignInExpired) signed_in_.store(false);
  return error.error();
}

Result<api::About> GoogleDriveFS::account(std::stop_token stop) {
  auto about = api_->about(stop);
  if (!about) return tovrel::fail(fail(about.error()));
  return std::move(*about);
}

Result<void> GoogleDriveFS::load(const Node& folder, bool force, std::stop_token stop) {
  if (file_kind(folder)) return tovrel::fail(Error(folder.name + " is not a folder"));
  if (!force && cache_.fresh(folder.target)) return {};
  return fetch(folder, stop);
}

// Lists a folder from Drive whatever the cache holds and replaces its listing. The root is built
// locally and needs no request.
Result<void> GoogleDriveFS::fetch(const Node& folder, std::stop_token stop) {
  if (folder.id == kRootId) {
    cache_.store(folder.target, root_entries());
    return {};
  }
  std::vector<api::DriveFile> files;
  std::optional<std::string> page;
  // All pages are gathered before naming, so name_children sees the folder as a whole. If a later
  // page fails, no partial listing is stored: three pages mean three requests and one store.
  do {
    api::DriveResult<api::FileList> answer;
    if (folder.id == kDrivesId)
      answer = api_->shared_drives(page, stop);
    else if (folder.id == kSharedId)
      answer = api_->list(api::Scope::shared_with_me(), page, stop);
    else
      answer = api_->list(api::Scope::folder(folder.target, folder.drive), page, stop);
    if (!answer) return tovrel::fail(fail(answer.error()));
    for (auto& f : answer->files) files.push_back(std::move(f));
    page = std::move(answer->next_page_token);
  } while (page);
  cache_.store(folder.target, name_children(std::move(files)));
  return {};
}

// An empty optional means the folder was listed and lacks the name; an error means the listing
// could not be had.
Result<std::optional<Node>> GoogleDriveFS::child(const Node& parent, const std::string& name, std::stop_token stop) {
  TRY(load(parent, false, stop));
  return cache_.lookup(parent.target, name);
}

// Lists the folders along the path but not the item it ends at. For "/My Drive/a/b" that is the
// root, My Drive and "a", each fetched only when its listing is not fresh.
Result<Node> GoogleDriveFS::resolve(const std::string& path, std::stop_token stop) {
  Node current = Node::virtual_folder(std::string(kRootId), "/");
  for (const auto& segment : TRY(components(path))) {
    auto next = TRY(child(current, segment, stop));
    if (!next) return tovrel::fail(Error(not_found(path)));
    current = std::move(*next);
  }
  return current;
}

Result<std::pair<Node, Node>> GoogleDriveFS::entry_of(const std::string& path, std::stop_token stop) {
  auto [parent_path, name] = TRY(split(path));
  auto parent = TRY(resolve(parent_path, stop));
  // Protects the three places and the shared drives themselves. Items in the shared-with-me place
  // pass, so they can be trashed, and relocate can give its own reason for not moving them.
  if (parent.kind == NodeKind::Virtual && parent.id != kSharedId)
    return tovrel::fail(Error(name + " is part of Google Drive itself and cannot be changed"));
  auto item = TRY(child(parent, name, stop));
  if (!item) return tovrel::fail(Error(not_found(path)));
  return std::pair{std::move(parent), std::move(*item)};
}

Result<std::vector<vfs::FileMeta>> GoogleDriveFS::list_dir(const std::string& path, std::stop_token stop) {
  auto folder = TRY(resolve(path, stop));
  // The folder shown is always listed anew, while the folders above it may come from the cache.
  TRY(load(folder, true, stop));
  std::vector<vfs::FileMeta> out;
  cache_.with(folder.target, [&](Entries& entries) {
    out.reserve(entries.size());
    for (const auto& [name, n] : entries) {
      // An entry whose name cannot be joined into a path is left out, and the rest of the listing
      // still appears.
      auto at = vfs::posix::join(path, name);
      if (at) out.push_back(n.meta(*at));
    }
  });
  vfs::sort_entries(out);
  return out;
}

Result<std::string> GoogleDriveFS::home_dir(std::stop_token) { return std::string("/My Drive"); }

Result<std::optional<std::string>> GoogleDriveFS::parent(const std::string& path, std::stop_token) {
  return vfs::posix::parent(path);
}

// Expands "~", drops "." and resolves ".." by text alone, then requires that the result exists.
// "~/a/../b" becomes "/My Drive/a/../b" and then "/My Drive/b"; the folder "a" is never looked up.
Result<std::string> GoogleDriveFS::canonicalize(const std::string& path, std::stop_token stop) {
  std::string given = path;
  if (given.empty() || given == "~")
    given = "/My Drive";
  else if (given.starts_with("~/"))
    given = "/My Drive/" + given.substr(2);
  std::vector<std::string> kept;
  for (auto& segment : TRY(components(given))) {
    if (segment == ".") continue;
    if (segment == "..") {
      // A ".." at the root stays at the root.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(segment));
  }
  std::string candidate = "/";
  for (std::size_t i = 0; i < kept.size(); ++i) candidate += (i ? "/" : "") + kept[i];
  TRY(resolve(candidate, stop));
  return candidate;
}

// Any failure counts as absent, so false can also mean that a listing failed or was cancelled.
bool GoogleDriveFS::exists(const std::string& path, std::stop_token stop) { return resolve(path, stop).has_value(); }

Result<vfs::FileMeta> GoogleDriveFS::meta(const std::string& path, std::stop_token stop) {
  return TRY(resolve(path, stop)).meta(path);
}

Result<vfs::EntryStat> GoogleDriveFS::stat(const std::string& path, std::stop_token stop) {
  auto n = TRY(resolve(path, stop));
  vfs::EntryStat out;
  out.created = n.created;
  out.owner = n.owner;
  return out;
}

// Walks the tree with an explicit stack and reuses fresh listings. The starting folder is not
// counted: one holding a 10-byte file and a subfolder with a 5-byte file gives 15 bytes, 2 files
// and 1 directory.
vfs::TreeSize GoogleDriveFS::tree_size(const std::string& path, std::stop_token stop) {
  vfs::TreeSize totals;
  auto start = resolve(path, stop);
  if (!start) return totals;
  std::vector<std::pair<Node, bool>> stack{{std::move(*start), true}};
  while (!stack.empty()) {
    auto [n, is_start] = std::move(stack.back());
    stack.pop_back();
    if (stop.stop_requested()) return totals;
    if (file_kind(n)) {
      totals.bytes += n.size;
      totals.files += 1;
      continue;
    }
    if (!is_start) {
      totals.dirs += 1;
      // A shortcut to a folder counts as a directory but is not entered, which also avoids loops.
      // One given as the starting path is entered.
      if (n.shortcut) continue;
    }
    // A folder that cannot be listed marks the totals as partial, and the walk goes on with the
    // others.
    if (!load(n, false, stop)) {
      totals.partial = true;
      continue;
    }
    cache_.with(n.target, [&](Entries& entries) {
      for (const auto& [name, c] : entries) stack.emplace_back(c, false);
    });
  }
  return totals;
}

// Looks only at cached listings and makes no request. A path the cache does not know counts as
// exact; only a known exported document gives false, as its download is produced by conversion.
bool GoogleDriveFS::exact_size(const std::string& path) {
  auto segments = components(path);
  if (!segments) return true;
  Node current = Node::virtual_folder(std::string(kRootId), "/");
  for (const auto& segment : *segments) {
    auto next = cache_.lookup(current.target, segment);
    if (!next) return true;
    current = std::move(*next);
  }
  return current.kind != NodeKind::Export;
}

// Asks Drive for the current record rather than use the cached size. A record with no size, or one
// that does not parse, gives 0.
Result<std::uint64_t> GoogleDriveFS::get_file_size(const std::string& path, std::stop_token stop) {
  auto n = TRY(resolve(path, stop));
  auto record = api_->get(n.target, stop);
  if (!record) return tovrel::fail(fail(record.error()));
  return record->size ? api::decimal(*record->size).value_or(0) : 0;
}

Result<void> GoogleDriveFS::symlink(const std::string&, const std::string&, std::stop_token) {
  return tovrel::fail(Error("Google Drive has no symbolic links"));
}

Result<std::string> GoogleDriveFS::read_link(const std::string& path, std::stop_token) {
  return tovrel::fail(
      Error(path + " is a Google Drive shortcut, which cannot be copied as a link. Open it and copy what it holds"));
}

vfs::Capabilities GoogleDriveFS::capabilities(const std::string&) {
  vfs::Capabilities c = vfs::server_capabilities();
  c.trash = true;
  return c;
}

Result<void> GoogleDriveFS::set_mode(const std::string&, std::uint32_t, std::stop_token) {
  return tovrel::fail(Error("Google Drive has no Unix permissions"));
}

Result<void> GoogleDriveFS::restore_entries(const std::vector<std::string>&, std::stop_token) {
  return tovrel::fail(Error("Restore files from the trash on " + std::string(kDriveWebHost)));
}

Result<void> GoogleDriveFS::empty_trash(std::stop_token) {
  return tovrel::fail(Error("Empty the trash on " + std::string(kDriveWebHost)));
}

std::vector<vfs::Place> GoogleDriveFS::places(std::stop_token) {
  // These paths must match the names in root_entries, or the places would not resolve.
  return {{"home", "My Drive", "/My Drive"},
          {"folder", "Shared drives", "/Shared drives"},
          {"folder", "Shared with me", "/Shared with me"}};
}

std::optional<vfs::Usage> GoogleDriveFS::usage(const std::string&, std::stop_token stop) {
  {
    // The lock covers only the look at the kept figures and is released before the request, so a
    // slow answer does not block other callers. Two callers may then both ask, and the later
    // answer stays.
    std::lock_guard lock(quota_mu_);
    if (quota_ && Clock::now() - quota_->first < kQuotaAge) return quota_->second;
  }
  auto about = api_->about(stop);
  if (!about) {
    (void)fail(about.error());
    return std::nullopt;
  }
  std::optional<vfs::Usage> figures;
  // An account without a limit has no figures, and that answer is kept too. With a limit of 100
  // and a usage of 120 the free space is 0, not a negative difference.
  if (about->limit)
    figures = vfs::Usage{*about->limit, about->usage > *about->limit ? 0 : *about->limit - about->usage};
  std::lock_guard lock(quota_mu_);
  // Only successful answers are kept, so after a failure the next call asks again.
  quota_.emplace(Clock::now(), figures);
  return figures;
}

}  // namespace tovrel::gdrive

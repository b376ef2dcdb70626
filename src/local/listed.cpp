/*
 * Opens folders without following symbolic links, checks a chosen entry or folder against the
 * record a listing made, and records a whole tree so that a move can delete it later. The checks
 * and actions work relative to an open folder handle rather than a full path, so swapping a folder
 * higher up cannot redirect them. OpenFolder supplies the handles; open_listed and
 * open_recorded_folder open one and compare what is there with the record before handing it out.
 * For a move, TreeRecord::take runs first and remove_keeping later compares each entry with that
 * record just before unlinking it; snapshot and of_snapshot carry the record as text in between.
 */
#include "local/listed.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "local/directory.hpp"
#include "local/local_fs.hpp"
#include "local/paths.hpp"
#include "platform/folder_walk.hpp"
#include "platform/native_path.hpp"
#include "platform/os_error.hpp"
#include "vfs/listed.hpp"

namespace tovrel::local {

namespace {

// O_PATH gives a handle that serves as a base for the *at calls without needing read permission on
// the folder itself.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool real_folder(const vfs::FileMeta& m) { return m.is_dir && !m.is_symlink; }

// openat2 with RESOLVE_NO_SYMLINKS; ENOSYS where the kernel (or a filter in front of it) lacks it.
int open_without_links(const char* path) {
  // Zeroed as a whole because the kernel rejects a non-zero mode when no file is being created.
  struct open_how how {};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

}  // namespace

// The source is left with -1, so just one of the two objects closes the descriptor.
OpenFolder::OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  // Without this test a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OpenFolder> OpenFolder::open(const std::string& path) {
  const char* native = TRY(platform::posix::native_path(path));
  int fd = open_without_links(native);
  if (fd >= 0) return OpenFolder(fd);
  // Seccomp filters of some sandboxes answer EPERM for system calls they do not know.
  if (errno != ENOSYS && errno != EPERM) return fail(platform::system_error(errno));
  return open_step_by_step(path);
}

Result<OpenFolder> OpenFolder::open_step_by_step(const std::string& path) {
  // Only a failure matters here, so the converted path is dropped; the loop below opens the
  // components by name.
  TRY(platform::posix::native_path(path));
  int fd = ::open(path.starts_with('/') ? "/" : ".", kFolderFlags);
  if (fd < 0) return fail(platform::system_error(errno));
  OpenFolder at(fd);
  // The next folder is opened before the assignment closes the previous one, so at.fd() stays
  // valid during the call. For "/a/b" this opens "/", then "a" in it, then "b" in that. A path
  // without components gives the starting folder.
  for (auto part : paths::components(path)) at = TRY(open_in(at.fd(), std::string(part)));
  return at;
}

Result<OpenFolder> OpenFolder::open_in(int folder, const std::string& name) {
  // O_NOFOLLOW with O_PATH would open a link itself: the status below tells a link from a folder.
  int next = ::openat(folder, name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (next < 0) {
    // Saved at once, since the fstatat below may overwrite errno.
    int error = errno;
    // With O_DIRECTORY a link may be refused as no folder: tell the two apart.
    struct ::stat st {};
    if (error == ENOTDIR && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      error = ELOOP;
    return fail(platform::system_error(error));
  }
  OpenFolder opened(next);
  struct ::stat st {};
  // The status comes from the handle, not the name, so a swap after openat cannot alter what is
  // judged.
  if (::fstat(opened.fd(), &st) != 0) return fail(platform::system_error(errno));
  if (S_ISLNK(st.st_mode)) return fail(platform::system_error(ELOOP));
  if (!S_ISDIR(st.st_mode)) return fail(platform::system_error(ENOTDIR));
  return opened;
}

Result<ListedEntry> open_listed(const vfs::FileMeta& listed, const OsFailure& os_failure) {
  const std::string path = listed.path;
  auto folder = paths::parent(path);
  auto name = paths::file_name(path);
  if (!folder || !name) return fail(os_failure(platform::system_error(EINVAL)));

  auto opened = OpenFolder::open(*folder);
  if (!opened) {
    // These two codes mean the path no longer leads through real folders, which counts as a
    // changed entry. Others, such as ENOENT or EACCES, go through the caller's os_failure.
    const int code = opened.error().os_code;
    if (code == ELOOP || code == ENOTDIR) return fail(vfs::changed_entry(listed.path));
    return fail(os_failure(opened.error()));
  }
  ListedEntry entry{std::move(*opened), std::move(*folder), std::string(*name), {}};

  const char* c_name = entry.name.c_str();
  if (::fstatat(entry.folder.fd(), c_name, &entry.status, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(os_failure(platform::system_error(errno)));
  // The record made as the listing makes it: a link's target counts, a folder's entries when the
  // listing counted them.
  std::optional<struct ::stat> target;
  if (S_ISLNK(entry.status.st_mode)) {
    struct ::stat st {};
    // Flags of 0 follow the link. A broken link leaves the target absent instead of failing, and
    // the comparison below decides.
    if (::fstatat(entry.folder.fd(), c_name, &st, 0) == 0) target = st;
  }
  std::optional<std::uint32_t> children;
  // Entries are counted only when the listing has a count to compare with. A folder that cannot be
  // opened leaves the count absent.
  if (listed.child_count && S_ISDIR((target ? *target : entry.status).st_mode)) {
    if (auto sub = Directory::open_at(entry.folder.fd(), c_name)) children = count_entries(*sub).count;
  }
  vfs::FileMeta now = LocalFS::file_meta(listed.path, listed.name, entry.status, target, children);
  if (!vfs::same_entry(listed, now, real_folder(listed))) return fail(vfs::changed_entry(listed.path));
  return entry;
}

// The returned handle is borrowed from `entry` or `other`, so both must outlive the Place. Folders
// are compared as text: with an entry in "/a", the path "/a/x" reuses its handle, while "/b/x"
// opens "/b" into `other`.
Result<Place> place_for(const ListedEntry& entry, const std::string& path, std::optional<OpenFolder>& other) {
  auto folder = paths::parent(path);
  auto name = paths::file_name(path);
  if (!folder || !name) return fail(platform::system_error(EINVAL));
  if (*folder == entry.folder_path) return Place{entry.folder.fd(), std::string(*name)};
  other = TRY(OpenFolder::open(*folder));
  return Place{other->fd(), std::string(*name)};
}

Result<OpenFolder> open_recorded_folder(const vfs::FileMeta& record, const OsFailure& os_failure) {
  const std::string path = record.path;
  auto opened = OpenFolder::open(path);
  if (!opened) {
    const int code = opened.error().os_code;
    if (code == ELOOP || code == ENOTDIR) return fail(vfs::changed_entry(path));
    return fail(os_failure(opened.error()));
  }
  struct ::stat st {};
  if (::fstat(opened->fd(), &st) != 0) return fail(os_failure(platform::system_error(errno)));
  const vfs::Identity now{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  // Only kind and identity count here: a changed mode or time does not matter. A record without an
  // identity passes on its kind alone.
  if (!real_folder(record) || (record.identity && *record.identity != now)) return fail(vfs::changed_entry(path));
  return std::move(*opened);
}

// ---- the record of a moved tree ---------------------------------------------------------------------------

namespace {

// Keys have no leading slash: "" and "a" give "a", then "a" and "b" give "a/b".
std::string below(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

TreeRecord::Status TreeRecord::status_of(const struct ::stat& st) {
  return Status{st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_mtim};
}

bool TreeRecord::same(const Status& recorded, const struct ::stat& now) {
  // The mode includes the file type, so an inode number reused for another kind of entry is
  // noticed.
  if (recorded.device != now.st_dev || recorded.inode != now.st_ino || recorded.mode != now.st_mode) return false;
  // A folder that gained an entry still counts as the same; remove_keeping finds the new entry by
  // its absence from the record.
  if (S_ISDIR(now.st_mode)) return true;
  return recorded.size == now.st_size && recorded.modified.tv_sec == now.st_mtim.tv_sec &&
         recorded.modified.tv_nsec == now.st_mtim.tv_nsec;
}

Result<TreeRecord> TreeRecord::take(int folder, const std::string& name) {
  TreeRecord out;
  struct ::stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(platform::system_error(errno));
  out.entries_.emplace("", status_of(st));
  // A link is recorded as itself, so a link to a folder ends here and its target is never walked.
  if (!S_ISDIR(st.st_mode)) return out;

  platform::filesystem::FolderWalk walk;
  if (!TRY(walk.enter_root(folder, name))) return fail(platform::system_error(ELOOP));
  // Grows and shrinks together with the walk, so its last element is the folder being read.
  std::vector<std::string> at{""};  // the path below the tree of each folder entered
  while (walk.depth() > 0) {
    auto e = walk.next();
    if (!e) {
      TRY(walk.leave());
      at.pop_back();
      continue;
    }
    if (::fstatat(walk.fd(), e->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // The entry vanished after its name was read and stays unrecorded. If the name returns
      // before the removal, it is kept as new.
      if (errno == ENOENT) continue;
      return fail(platform::system_error(errno));
    }
    std::string path = below(at.back(), e->name);
    out.entries_.emplace(path, status_of(st));
    if (S_ISDIR(st.st_mode)) {
      if (!TRY(walk.enter(e->name))) return fail(platform::system_error(ELOOP));
      at.push_back(std::move(path));
    }
  }
  return out;
}

// Walks the tree depth first: files and links go when met, a folder once its entries have been
// handled. A changed root ends the call with nothing removed and `path` as the only answer. An
// error return does not restore what has already gone.
Result<std::vector<std::string>> TreeRecord::remove_keeping(int folder, const std::string& name,
                                                            const std::string& path) const {
  // The code is passed in by value, because building the message could change errno.
  auto deleting = [&](const std::string& entry, int code) {
    return Error("cannot delete " + text::lossy_utf8(below(path, entry)) + ": " + platform::system_error(code).message,
                 code);
  };
  std::vector<std::string> kept;  // the entries that changed or appeared, in the order met
  auto full = [&](const std::string& entry) { return entry.empty() ? path : path + "/" + entry; };
  auto keep = [&](const std::string& entry) { kept.push_back(full(entry)); };
  // Whether an entry already kept lies below the folder `entry`.
  auto holds_kept = [&](const std::string& entry) {
    // The closing slash stops a sibling from matching: with path "/t" and entry "a", "/t/a/x" lies
    // inside but "/t/ab" does not.
    const std::string inside = full(entry) + "/";
    for (const std::string& k : kept)
      if (k.starts_with(inside)) return true;
    return false;
  };
  // Whether the entry `name` of the open folder `at` (`entry` below the tree) is as recorded.
  auto unchanged = [&](int at, const std::string& entry_name, const std::string& entry) -> Result<bool> {
    struct ::stat st {};
    if (::fstatat(at, entry_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(deleting(entry, errno));
    auto recorded = entries_.find(entry);
    // An entry missing from the record counts as changed, which is how new files survive the
    // removal.
    return recorded != entries_.end() && same(recorded->second, st);
  };

  if (!TRY(unchanged(folder, name, ""))) return std::vector<std::string>{path};
  if (!S_ISDIR(entries_.at("").mode)) {
    if (::unlinkat(folder, name.c_str(), 0) != 0) return fail(deleting("", errno));
    return kept;
  }

  platform::filesystem::FolderWalk walk;
  auto entered = walk.enter_root(folder, name);
  if (!entered) return fail(deleting("", entered.error().os_code));
  if (!*entered) return std::vector<std::string>{path};
  std::vector<std::string> at{""};
  while (walk.depth() > 0) {
    if (auto e = walk.next()) {
      std::string entry = below(at.back(), e->name);
      auto same_now = unchanged(walk.fd(), e->name, entry);
      if (!same_now) {
        if (same_now.error().os_code == ENOENT) continue;  // already gone
        return fail(std::move(same_now).error());
      }
      if (!*same_now) {
        keep(entry);
        continue;
      }
      // at() cannot throw here, as `unchanged` has just found this key.
      if (S_ISDIR(entries_.at(entry).mode)) {
        auto inner = walk.enter(e->name);
        if (!inner) return fail(deleting(entry, inner.error().os_code));
        // The entry passed the check but could not be entered as a real folder, so it is kept like
        // a changed one.
        if (!*inner) {
          keep(entry);
          continue;
        }
        at.push_back(std::move(entry));
        continue;
      }
      if (::unlinkat(walk.fd(), e->name.c_str(), 0) != 0 && errno != ENOENT) return fail(deleting(entry, errno));
      continue;
    }
    // Every entry of the folder was dealt with: the folder goes unless something in it was kept.
    const std::string entry = at.back();
    // The folder is removed through its parent's handle, and before walk.leave(), while
    // walk.name() still names it.
    auto holder = walk.parent_fd();
    if (!holder) return fail(deleting(entry, holder.error().os_code));
    // AT_REMOVEDIR takes only empty folders, so whatever was kept also holds every folder above it
    // in place.
    if (::unlinkat(*holder, walk.name().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      if (errno != ENOTEMPTY) return fail(deleting(entry, errno));
      // Kept for what was kept below it, or for what appeared since it was read.
      if (!holds_kept(entry)) keep(entry);
    }
    if (auto left = walk.leave(); !left) return fail(deleting(entry, left.error().os_code));
    at.pop_back();
  }
  return kept;
}

vfs::MoveSnapshot TreeRecord::snapshot(const std::string& path) const {
  vfs::MoveSnapshot out;
  out.reserve(entries_.size());
  // The map sorts "" before every other key, which puts the tree's own path first. A file on
  // device 5, inode 12, mode 33188, with 100 bytes and modified at 7 s, becomes "5 12 33188 100 7
  // 0".
  for (const auto& [entry, s] : entries_) {
    std::string text = std::to_string(s.device) + " " + std::to_string(s.inode) + " " + std::to_string(s.mode) + " " +
                       std::to_string(s.size) + " " + std::to_string(s.modified.tv_sec) + " " +
                       std::to_string(s.modified.tv_nsec);
    out.emplace_back(entry.empty() ? path : path + "/" + entry, std::move(text));
  }
  return out;
}

std::optional<TreeRecord> TreeRecord::of_snapshot(const std::string& path, const vfs::MoveSnapshot& snapshot) {
  TreeRecord out;
  for (const auto& [at, text] : snapshot) {
    std::string entry;
    if (at != path) {
      // For the tree "/t", "/t/a" gives the key "a", while "/tx" and "/t/" make the whole snapshot
      // invalid.
      if (!at.starts_with(path + "/") || at.size() == path.size() + 1) return std::nullopt;
      entry = at.substr(path.size() + 1);
    }
    unsigned long long device = 0, inode = 0, mode = 0;
    long long size = 0, seconds = 0, nanoseconds = 0;
    char rest = 0;
    // Exactly six conversions must succeed: a short text gives fewer, and any trailing character
    // fills `rest` and gives seven.
    if (std::sscanf(text.c_str(), "%llu %llu %llu %lld %lld %lld%c", &device, &inode, &mode, &size, &seconds,
                    &nanoseconds, &rest) != 6)
      return std::nullopt;
    Status s{
        static_cast<dev_t>(device), static_cast<ino_t>(inode), static_cast<mode_t>(mode), static_cast<off_t>(size), {}};
    s.modified.tv_sec = static_cast<time_t>(seconds);
    s.modified.tv_nsec = static_cast<long>(nanoseconds);
    // A path that occurs twice is refused, as it would be unclear which status to trust.
    if (!out.entries_.emplace(std::move(entry), s).second) return std::nullopt;
  }
  // An empty snapshot is refused here too. Without the root's status, remove_keeping would take
  // the tree for changed and remove nothing.
  if (!out.entries_.contains("")) return std::nullopt;
  return out;
}

}  // namespace tovrel::local

// LocalFS: records of paths and entries, path resolution and the local path forms.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "local/directory.hpp"
#include "local/local_fs.hpp"
#include "local/paths.hpp"
#include "platform/host.hpp"
#include "platform/os_error.hpp"
#include "platform/user.hpp"
#include "vfs/posix.hpp"

namespace tovrel::local {

namespace {

// The type is a value within the masked bits, not a flag: a block device (060000) shares a bit
// with a folder (040000), so testing that bit alone would take the device for a folder.
bool is_dir_mode(mode_t mode) { return (mode & S_IFMT) == S_IFDIR; }
bool is_link_mode(mode_t mode) { return (mode & S_IFMT) == S_IFLNK; }

// Backup names such as "notes.txt~" count as hidden too. The empty check comes first because
// front() and back() need at least one character.
bool hidden_name(std::string_view name) { return !name.empty() && (name.front() == '.' || name.back() == '~'); }

// A nanosecond part of a whole second or more is no valid time; the record then carries no time
// rather than a shifted one.
std::optional<std::int64_t> time_millis(std::int64_t seconds, std::int64_t nanoseconds) {
  if (nanoseconds >= 1'000'000'000) return std::nullopt;
  return vfs::millis(seconds, nanoseconds);
}

// The name a record of `path` carries: its last component, or the whole text when it has none.
std::string record_name(const std::string& path) {
  auto name = paths::file_name(path);
  return std::string(name ? *name : std::string_view(path));
}

// The home folder as the user's environment or the password database gives it.
Result<std::string> home_folder() {
  if (const char* home = std::getenv("HOME")) return std::string(home);
  if (auto home = platform::password_home()) return *home;
  return fail(Error("cannot determine home directory"));
}

// realpath allocates the result itself when given no buffer, so it is copied and released with
// free. `shown` serves only the error message, where it may differ from the expanded `path`.
Result<std::string> resolve(const std::string& path, const std::string& shown) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return fail(platform::os_error("cannot resolve", shown, errno));
  std::string out(real);
  std::free(real);
  return out;
}

// The link's content; absent when it is no link or cannot be read.
std::optional<std::string> link_target(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink neither ends the text with a NUL nor reports a cut one, so a completely filled
    // buffer may hold only part of the target. A target of 256 bytes fills the first buffer and is
    // read again with 512.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// An id without a name in `file` is shown as its decimal number, so this gives a text in either
// case.
std::string id_or_number(const char* file, std::uint32_t id) {
  if (auto name = vfs::id_name(file, id)) return *name;
  return std::to_string(id);
}

}  // namespace

// ---- records ------------------------------------------------------------------------------------------

vfs::FileMeta LocalFS::file_meta(vfs::EntryPath path, std::string name, const LinkStatus& link,
                                 const std::optional<struct ::stat>& target, std::optional<std::uint32_t> child_count) {
  vfs::FileMeta m;
  m.name = std::move(name);
  m.path = std::move(path);
  // Reads the record's own copy, as `name` has already been moved from.
  m.hidden = hidden_name(m.name);
  // Without a status the record keeps its name, path and hidden mark, and the other fields keep
  // their defaults. The error number in `link` is not passed on.
  if (!link) return m;
  m.is_symlink = is_link_mode(link->st_mode);
  // Identity comes from the link itself, not its target, so two links to one file stay two
  // distinct entries.
  m.identity = vfs::Identity{static_cast<std::uint64_t>(link->st_dev), static_cast<std::uint64_t>(link->st_ino)};
  // From here on the target counts when there is one. A link whose target cannot be read is
  // described by its own size, time and mode.
  const struct ::stat& st = target ? *target : *link;
  m.is_dir = is_dir_mode(st.st_mode);
  m.size = m.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
  m.modified = time_millis(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100644
  // becomes 0644.
  m.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  m.child_count = child_count;
  return m;
}

vfs::EntryPath::Folder LocalFS::folder_text(const std::string& path) {
  std::string text;
  text.reserve(path.size() + 1);
  text += path;
  // The separator is added only when missing: "/home" becomes "/home/", while "/" stays as it is.
  if (text.empty() || text.back() != '/') text += '/';
  return vfs::FolderText(std::move(text));
}

vfs::FileMeta LocalFS::entry_meta(const Directory& dir, const vfs::EntryPath::Folder& folder, std::string_view raw_name,
                                  bool count) {
  // `raw_name` points into the folder's read buffer and ends with the NUL getdents wrote after it.
  const char* c_name = raw_name.data();
  std::string name(raw_name);
  vfs::EntryPath path(folder, name);

  struct ::stat link;
  // The name is looked up relative to the open folder, so the result holds even if the folder is
  // renamed meanwhile. An entry that has gone since it was listed still yields a record with its
  // name.
  if (::fstatat(dir.fd(), c_name, &link, AT_SYMLINK_NOFOLLOW) != 0)
    return file_meta(std::move(path), std::move(name), std::unexpected(errno), std::nullopt, std::nullopt);
  std::optional<struct ::stat> target;
  if (is_link_mode(link.st_mode)) {
    struct ::stat st;
    // On failure `target` stays absent, which is how a dangling link reaches file_meta.
    if (::fstatat(dir.fd(), c_name, &st, 0) == 0) target = st;
  }
  std::optional<std::uint32_t> children;
  if (count && is_dir_mode((target ? *target : link).st_mode)) {
    // Counting opens and reads the subfolder, so it happens only on request. A folder that cannot
    // be opened has an absent count, not zero.
    if (auto sub = Directory::open_at(dir.fd(), c_name)) children = count_entries(*sub).count;
  }
  return file_meta(std::move(path), std::move(name), link, target, children);
}

// Makes a record from the listing alone, without a system call: size, time, mode and identity keep
// their defaults, and the caller vouches for `is_dir`.
vfs::FileMeta LocalFS::listed_meta(const vfs::EntryPath::Folder& folder, std::string_view name, bool is_dir) {
  vfs::FileMeta m;
  m.name = std::string(name);
  m.path = vfs::EntryPath(folder, m.name);
  m.hidden = hidden_name(m.name);
  m.is_dir = is_dir;
  return m;
}

std::optional<std::uint32_t> LocalFS::count_children(const std::string& path) {
  auto dir = Directory::open(path);
  if (!dir) return std::nullopt;
  return count_entries(*dir).count;
}

// Does by path what entry_meta does by open folder, but counts a folder's entries without being
// asked. A failed lstat gives a bare record, so callers that need an error must check first.
vfs::FileMeta LocalFS::build_meta(const std::string& path) {
  const std::string& text = path;
  const std::string name = record_name(path);
  struct ::stat link;
  if (::lstat(path.c_str(), &link) != 0)
    return file_meta(text, name, std::unexpected(errno), std::nullopt, std::nullopt);
  std::optional<struct ::stat> target;
  if (is_link_mode(link.st_mode)) {
    struct ::stat st;
    if (::stat(path.c_str(), &st) == 0) target = st;
  }
  std::optional<std::uint32_t> children;
  if (is_dir_mode((target ? *target : link).st_mode)) children = count_children(path);
  return file_meta(text, name, link, target, children);
}

// ---- operations ---------------------------------------------------------------------------------------

bool LocalFS::exists(const std::string& path, std::stop_token stop) {
  auto r = core::run_blocking(
      [path]() -> Result<bool> {
        struct ::stat st;
        // lstat does not follow a link, so a dangling link exists.
        return ::lstat(path.c_str(), &st) == 0;
      },
      stop);
  // An error from the blocking run also reads as false, so false does not prove that the path is
  // free.
  return r && *r;
}

Result<vfs::FileMeta> LocalFS::meta(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [path]() -> Result<vfs::FileMeta> {
        struct ::stat st;
        // Turns an unreadable path into an error, which build_meta would hide in a bare record. An
        // entry that vanishes between the two calls still gets that bare record.
        if (::lstat(path.c_str(), &st) != 0) return fail(platform::os_error("cannot read", path, errno));
        return build_meta(path);
      },
      stop, device_deadline(path));
}

Result<vfs::FileMeta> LocalFS::scanned_meta(const std::string& path, std::stop_token stop) {
  // The record scan_dir makes of the entry: a link's target counts, a folder's entries are not counted.
  auto read = [path]() -> Result<vfs::FileMeta> {
    const std::string name = record_name(path);
    struct ::stat link;
    // Unlike meta, a failed status here is answered with a bare record and not with an error.
    if (::lstat(path.c_str(), &link) != 0)
      return file_meta(path, name, std::unexpected(errno), std::nullopt, std::nullopt);
    std::optional<struct ::stat> target;
    if (is_link_mode(link.st_mode)) {
      struct ::stat st;
      if (::stat(path.c_str(), &st) == 0) target = st;
    }
    return file_meta(path, name, link, target, std::nullopt);
  };
  // A status on the local disk is read here at once; one on a mounted device may wait for it.
  if (!is_gvfs_path(path)) return read();
  return core::run_blocking(read, stop, device_deadline(path));
}

Result<std::optional<vfs::FileMeta>> LocalFS::entry(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [path]() -> Result<std::optional<vfs::FileMeta>> {
        struct ::stat st;
        if (::lstat(path.c_str(), &st) != 0) {
          // Only a missing entry is answered as "none". Other failures, such as a folder that may
          // not be searched or a file used as a folder, remain errors.
          if (errno == ENOENT) return std::optional<vfs::FileMeta>();
          return fail(platform::os_error("cannot read", path, errno));
        }
        return std::optional<vfs::FileMeta>(build_meta(path));
      },
      stop);
}

Result<vfs::EntryStat> LocalFS::stat(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [path]() -> Result<vfs::EntryStat> {
        struct ::statx st;
        // Flags of 0 follow links, so owner and times are the target's and a dangling link fails
        // here. The link's own text is read separately below.
        if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
          return fail(platform::os_error("cannot read", path, errno));
        vfs::EntryStat out;
        out.link_target = link_target(path);
        out.owner = id_or_number("/etc/passwd", st.stx_uid);
        out.group = id_or_number("/etc/group", st.stx_gid);
        out.accessed = time_millis(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
        // Not every file system records a birth time; the mask tells whether the field was filled
        // in.
        if (st.stx_mask & STATX_BTIME) out.created = time_millis(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
        return out;
      },
      stop);
}

Result<std::string> LocalFS::canonicalize(const std::string& path, std::stop_token stop) {
  std::string wanted = path;
  // With a home of "/home/u", "~/docs" becomes "/home/u" plus "/docs". A form like "~name" is not
  // expanded and is resolved as an ordinary relative path.
  if (path == "~" || path.starts_with("~/")) wanted = TRY(home_folder()) + path.substr(1);
  return core::run_blocking([wanted, path] { return resolve(wanted, path); }, stop, device_deadline(wanted));
}

Result<std::optional<std::string>> LocalFS::parent(const std::string& path, std::stop_token stop) {
  // Links are resolved before the last component goes: for a link "/a/l" to "/x/y" the parent is
  // "/x", not "/a". The path must therefore exist.
  std::string real = TRY(canonicalize(path, stop));
  auto up = paths::parent(real);
  if (!up) return std::optional<std::string>();
  return std::optional<std::string>(*up);
}

Result<std::string> LocalFS::home_dir(std::stop_token stop) {
  std::string home = TRY(home_folder());
  return canonicalize(home, stop);
}

Result<std::string> LocalFS::join(const std::string& folder, const std::string& name) {
  return vfs::posix::join(folder, name);
}

Result<std::string> LocalFS::file_name(const std::string& path) {
  auto name = paths::file_name(path);
  // Paths such as "/" or "a/.." end up here, whereas title answers them with their whole text.
  if (!name) return fail(Error(text::lossy_utf8(path) + " has no name"));
  return std::string(*name);
}

std::string LocalFS::title(const std::string& path) { return record_name(path); }

std::vector<vfs::Crumb> LocalFS::crumbs(const std::string& path) {
  std::vector<vfs::Crumb> steps;
  std::optional<std::string> current = path;
  // Climbs from the path to its topmost ancestor, then reverses: "/a/b" gathers "b", "a", "/" and
  // is returned as "/", "a", "b". Each parent has one component fewer, so the loop ends.
  while (current) {
    steps.push_back(vfs::Crumb{title(*current), *current});
    current = paths::parent(*current);
  }
  return {steps.rbegin(), steps.rend()};
}

bool LocalFS::is_within(const std::string& path, const std::string& folder) { return paths::is_within(path, folder); }

Result<std::string> LocalFS::free_name(const std::string& folder, const std::string& name, std::stop_token stop) {
  return vfs::free_name(*this, folder, name, std::move(stop));
}

vfs::SearchProfile LocalFS::search_profile(const std::string&) {
  vfs::SearchProfile p;
  // Reading files is processor work once they are cached: a reader for each processor this process may
  // run on; folders are listed with a few more, to cover the waits of a cold disk.
  const std::uint64_t processors = platform::host::usable_processors().value_or(4);
  // One processor gives 4 walkers and 2 readers, four give 8 and 4, and twelve reach the upper
  // bounds of 16 and 8.
  p.walk_concurrency = std::clamp<std::uint64_t>(2 * processors, 4, 16);
  p.content_concurrency = std::clamp<std::uint64_t>(processors, 2, 8);
  // 256 MiB for one file; the total below is the type's largest value, so in effect unbounded.
  p.file_byte_limit = 268'435'456;
  p.search_byte_limit = std::numeric_limits<std::uint64_t>::max();
  p.walk_reuse = std::chrono::seconds(15);
  return p;
}

// Matches these exact texts only: "/proc/1" is not skipped when asked about by itself.
bool LocalFS::skip_search(const std::string& path) {
  return path == "/proc" || path == "/sys" || path == "/dev" || path == "/run";
}

}  // namespace tovrel::local

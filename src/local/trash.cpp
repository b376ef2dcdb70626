// The freedesktop trash, and LocalFS's trash operations with their recovery receipts.
#include "local/trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "local/listed.hpp"
#include "local/local_fs.hpp"
#include "local/paths.hpp"
#include "local/volumes.hpp"
#include "platform/os_error.hpp"
#include "platform/remove_tree.hpp"
#include "platform/rename.hpp"
#include "platform/user.hpp"
#include "vfs/posix.hpp"

namespace tovrel::local::trash {

namespace {

using platform::os_error_text;

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::string_view kInfoGroup = "[Trash Info]";
// Info files are a few lines; anything far bigger is not one.
constexpr std::size_t kInfoLimit = 1 << 20;
// How many trash names are tried for one item before giving up.
constexpr int kNameAttempts = 100000;
// The longest trash name whose info file's name still fits in a folder entry.
constexpr std::size_t kMaxTrashName = NAME_MAX - kInfoSuffix.size();
// An extension up to this long is kept when a trash name has to be shortened.
constexpr std::size_t kKeptExtension = 16;

// "{what}: {reason}" with the path decoded for reading.
Error named(std::string_view what, const std::string& reason, int code = 0) {
  return Error(text::lossy_utf8(what) + ": " + reason, code);
}

Error os_failure(int code) { return Error(os_error_text(code), code); }

std::string user_id() { return std::to_string(::getuid()); }

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string> environment(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// Creates `path` and every missing parent with `mode`; folders that exist are fine (links to folders
// included). The error is the system's text.
Result<void> make_folders(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(os_failure(ENOTDIR));
  }
  if (errno != ENOENT) return fail(os_failure(errno));
  if (auto up = paths::parent(path); up && *up != path) TRY(make_folders(*up, mode));
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return fail(os_failure(errno));
  if (::stat(path.c_str(), &st) != 0) return fail(os_failure(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_failure(ENOTDIR));
  return {};
}

// A trash folder's own "files" and "info" folders, created private when missing.
Result<void> make_inner_folders(const std::string& trash) {
  for (const char* inner : {"/files", "/info"}) {
    std::string folder = trash + inner;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(named(folder, os_error_text(errno), errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return fail(named(folder, os_error_text(errno), errno));
    if (!S_ISDIR(st.st_mode)) return fail(named(folder, os_error_text(ENOTDIR), ENOTDIR));
  }
  return {};
}

// Whether `st` is a real folder (no link) that belongs to this user.
bool own_folder(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == ::getuid(); }

// ---- where trash folders are ------------------------------------------------------------------------

struct TrashFolder {
  std::string path;  // the trash folder (holding "files" and "info")
  std::string base;  // the folder relative original paths start from
};

// The administrator's "$topdir/.Trash/$uid" when .Trash is a real folder with the sticky bit; absent
// otherwise. `create` makes the user's folder in it when missing.
std::optional<std::string> shared_trash(const std::string& top, bool create) {
  std::string shared = join_path(top, ".Trash");
  struct stat st {};
  if (::lstat(shared.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX)) return std::nullopt;
  std::string mine = shared + "/" + user_id();
  if (::lstat(mine.c_str(), &st) == 0) return own_folder(st) ? std::optional(mine) : std::nullopt;
  if (!create || errno != ENOENT) return std::nullopt;
  if (::mkdir(mine.c_str(), 0700) != 0) return std::nullopt;
  return mine;
}

// The user's own "$topdir/.Trash-$uid".
std::string own_trash_path(const std::string& top) { return join_path(top, ".Trash-" + user_id()); }

// The trash folders that exist, each once: the home trash, then those of the mounted volumes.
std::vector<TrashFolder> existing_folders() {
  std::vector<TrashFolder> out;
  std::set<std::pair<dev_t, ino_t>> seen;
  auto add = [&](std::string path, std::string base) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (!seen.insert({st.st_dev, st.st_ino}).second) return;
    out.push_back(TrashFolder{std::move(path), std::move(base)});
  };
  if (auto home = home_folder()) {
    auto data = paths::parent(*home);
    add(*home, data ? *data : std::string("/"));
  }

  int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  std::string table;
  if (fd >= 0) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      table.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  std::set<std::string> tops;
  for (const auto& mount : local::parse_mountinfo(table)) {
    // A GVfs mount can stop answering and an automount point would be triggered: neither holds a trash.
    if (mount.file_system == "autofs" || mount.file_system.starts_with("fuse.gvfs") || vfs::is_gvfs(mount.mount_point))
      continue;
    if (!tops.insert(mount.mount_point).second) continue;
    if (auto shared = shared_trash(mount.mount_point, false)) add(*shared, mount.mount_point);
    std::string own = own_trash_path(mount.mount_point);
    struct stat st {};
    if (::lstat(own.c_str(), &st) == 0 && own_folder(st)) add(own, mount.mount_point);
  }
  return out;
}

// The device of a path, or of its nearest ancestor that exists.
std::optional<dev_t> device_of(std::string path) {
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_dev;
    auto up = paths::parent(path);
    if (!up || *up == path) return std::nullopt;
    path = std::move(*up);
  }
}

// The top folder of the volume holding the folder `folder` (a canonical path) on device `device`: its
// highest ancestor on the same device.
std::string volume_top(const std::string& folder, dev_t device) {
  std::string top = folder;
  for (;;) {
    auto up = paths::parent(top);
    if (!up || *up == top) return top;
    struct stat st {};
    if (::stat(up->c_str(), &st) != 0 || st.st_dev != device) return top;
    top = std::move(*up);
  }
}

// The trash folder an item on `device` in the canonical folder `folder` goes to, ready to use.
Result<std::string> trash_for(const std::string& folder, dev_t device) {
  auto home = TRY(home_folder());
  if (device_of(home) == device) return ensure_home();

  std::string top = volume_top(folder, device);
  std::string trash;
  if (auto shared = shared_trash(top, true)) {
    trash = std::move(*shared);
  } else {
    trash = own_trash_path(top);
    struct stat st {};
    if (::lstat(trash.c_str(), &st) == 0) {
      if (!own_folder(st))
        return fail(Error("the trash folder " + text::lossy_utf8(trash) + " is not a folder of this user"));
    } else if (errno != ENOENT || ::mkdir(trash.c_str(), 0700) != 0) {
      return fail(
          Error("cannot create the trash folder " + text::lossy_utf8(trash) + ": " + os_error_text(errno), errno));
    }
  }
  TRY(make_inner_folders(trash));
  return trash;
}

// ---- info files -------------------------------------------------------------------------------------

std::string deletion_date(std::time_t now) {
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// Seconds since the epoch of a "YYYY-MM-DDThh:mm:ss" local time; 0 when the text is not one.
std::int64_t parse_date(std::string_view value) {
  std::string text(value);
  std::tm tm{};
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &consumed) != 6)
    return 0;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(t);
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out.size() > kInfoLimit) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The entry an info file describes; absent when it is no info file this trash can use.
std::optional<vfs::TrashEntry> read_info(const std::string& info_path, const std::string& base) {
  auto content = read_small_file(info_path);
  if (!content) return std::nullopt;
  std::optional<std::string> original;
  std::int64_t deleted_at = 0;
  bool in_group = false;
  std::string_view rest = *content;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    line = trim_blanks(line);
    if (line.starts_with('[')) {
      in_group = line == kInfoGroup;
      continue;
    }
    if (!in_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_blanks(line.substr(0, eq));
    std::string_view value = trim_blanks(line.substr(eq + 1));
    if (key == "Path" && !original)
      original = decode_path(value);
    else if (key == "DeletionDate")
      deleted_at = parse_date(value);
  }
  if (!original || original->empty()) return std::nullopt;
  std::string location = original->front() == '/' ? *original : join_path(base, *original);
  auto name = paths::file_name(location);
  auto folder = paths::parent(location);
  if (!name || !folder) return std::nullopt;
  return vfs::TrashEntry{info_path, std::string(*name), std::move(*folder), deleted_at};
}

// The entries of one trash folder, by info-file name. A trash folder without an info folder has none;
// an info folder that cannot be read fails the listing.
Result<void> list_folder(const TrashFolder& folder, std::vector<vfs::TrashEntry>& out) {
  std::string info = folder.path + "/info";
  DIR* dir = ::opendir(info.c_str());
  if (!dir) {
    if (errno == ENOENT) return {};
    return fail(platform::os_error("cannot read", info, errno));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) break;
    std::string_view name = e->d_name;
    if (name.size() > kInfoSuffix.size() && name.ends_with(kInfoSuffix)) names.emplace_back(name);
  }
  int error = errno;
  ::closedir(dir);
  if (error) return fail(platform::os_error("cannot read", info, error));
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (auto entry = read_info(info + "/" + name, folder.base)) out.push_back(std::move(*entry));
  }
  return {};
}

// The trash name of an item called `name` for the given attempt: the name itself, then with ".2", ".3"
// and so on appended. When the info file's name would not fit in a folder entry, the part before a short
// extension is cut to fit, at a character boundary where the name is UTF-8; the info file keeps the
// whole original path.
std::string trash_name(const std::string& name, int attempt) {
  const std::string counter = attempt == 1 ? std::string() : "." + std::to_string(attempt);
  if (name.size() + counter.size() <= kMaxTrashName) return name + counter;
  std::string_view stem = name;
  std::string_view extension;
  if (auto dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0 && stem.size() - dot <= kKeptExtension) {
    extension = stem.substr(dot);
    stem = stem.substr(0, dot);
  }
  const std::size_t room = kMaxTrashName - counter.size() - extension.size();
  std::size_t cut = std::min(room, stem.size());
  auto continues = [&](std::size_t at) {
    return at < stem.size() && (static_cast<unsigned char>(stem[at]) & 0xC0) == 0x80;
  };
  for (int back = 0; back < 3 && cut > 0 && continues(cut); ++back) --cut;
  if (cut == 0) cut = std::min(room, stem.size());
  return std::string(stem.substr(0, cut)).append(extension).append(counter);
}

// Writes a new info file at `info_path`; EEXIST when that name is taken.
int write_info(const std::string& info_path, const std::string& original) {
  int fd = ::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  std::string content = std::string(kInfoGroup) + "\nPath=" + encode_path(original) +
                        "\nDeletionDate=" + deletion_date(std::time(nullptr)) + "\n";
  std::string_view left = content;
  int error = 0;
  while (!left.empty()) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && !error) error = errno;
  if (error) ::unlink(info_path.c_str());
  return error;
}

// Removes an entry with everything below it; an entry that is already gone counts as removed.
int remove_tree(const std::string& path) {
  auto removed = platform::filesystem::remove_tree(path);
  if (removed || removed.error().os_code == ENOENT) return 0;
  return removed.error().os_code ? removed.error().os_code : EIO;
}

int rename_no_replace(const std::string& from, const std::string& to) {
  auto renamed = platform::filesystem::rename_no_replace(from, to);
  if (renamed) return 0;
  return renamed.error().os_code ? renamed.error().os_code : EINVAL;
}

}  // namespace

// ---- path texts -------------------------------------------------------------------------------------

std::string path_key(std::string_view path) {
  std::string out = path.starts_with('/') ? "/" : "";
  bool first = true;
  for (auto part : paths::components(path)) {
    if (!first) out += '/';
    out += part;
    first = false;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) { return path_key(a) == path_key(b); }

std::string original_location(const vfs::TrashEntry& entry) { return join_path(entry.original_folder, entry.name); }

std::optional<std::string> data_path(std::string_view info_path) {
  auto info_folder = paths::parent(info_path);
  if (!info_folder) return std::nullopt;
  auto trash = paths::parent(*info_folder);
  if (!trash) return std::nullopt;
  auto name = paths::file_name(info_path);
  if (!name) return std::nullopt;
  std::string_view stem = *name;
  if (auto dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  return join_path(*trash, "files/" + std::string(stem));
}

std::string encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> decode_path(std::string_view value) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    if (i + 2 >= value.size()) return std::nullopt;
    int hi = hex(value[i + 1]);
    int lo = hex(value[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// ---- the trash --------------------------------------------------------------------------------------

Result<std::string> home_folder() {
  if (auto data = environment("XDG_DATA_HOME"); data && data->front() == '/') return join_path(*data, "Trash");
  auto home = environment("HOME");
  if (!home) home = platform::password_home();
  if (!home) return fail(Error("cannot determine the home folder"));
  return join_path(*home, ".local/share/Trash");
}

Result<void> ensure(const std::string& trash) {
  if (auto made = make_folders(trash, 0700); !made)
    return fail(named(trash, made.error().message, made.error().os_code));
  return make_inner_folders(trash);
}

Result<std::string> ensure_home() {
  auto trash = TRY(home_folder());
  TRY(ensure(trash));
  return trash;
}

Result<std::vector<vfs::TrashEntry>> list() {
  std::vector<vfs::TrashEntry> out;
  for (const auto& folder : existing_folders()) TRY(list_folder(folder, out));
  return out;
}

std::optional<std::string> base_folder(std::string_view trash) {
  if (auto home = home_folder(); home && same_path(*home, trash)) return paths::parent(*home);
  auto name = paths::file_name(trash);
  auto up = paths::parent(trash);
  if (!name || !up) return std::nullopt;
  if (*name == ".Trash-" + user_id()) return up;
  if (*name == user_id() && paths::file_name(*up) == ".Trash") return paths::parent(*up);
  return std::nullopt;
}

std::optional<vfs::TrashEntry> read_entry(std::string_view info_path) {
  auto name = paths::file_name(info_path);
  if (!name || name->size() <= kInfoSuffix.size() || !name->ends_with(kInfoSuffix)) return std::nullopt;
  auto info_folder = paths::parent(info_path);
  if (!info_folder || paths::file_name(*info_folder) != "info") return std::nullopt;
  auto trash = paths::parent(*info_folder);
  if (!trash) return std::nullopt;
  auto base = base_folder(*trash);
  if (!base) return std::nullopt;
  return read_info(std::string(info_path), *base);
}

namespace {

// Moves the entry `from` of the open folder `at` (AT_FDCWD: a path), whose place is `item` in the
// canonical folder `folder` and whose status is `st`, to the trash of its volume, writing its info file
// first. The item keeps its name `name` in the trash, made unique.
Result<void> move_entry(int at, const std::string& from, const std::string& folder, const std::string& name,
                        const std::string& item, const struct stat& st) {
  std::string trash = TRY(trash_for(folder, st.st_dev));
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    std::string stem = trash_name(name, attempt);
    std::string info = trash + "/info/" + stem + std::string(kInfoSuffix);
    int error = write_info(info, item);
    if (error == EEXIST) continue;
    if (error) return fail(named(info, os_error_text(error), error));
    auto renamed = platform::filesystem::rename_no_replace_at(at, from, AT_FDCWD, trash + "/files/" + stem);
    error = renamed ? 0 : (renamed.error().os_code ? renamed.error().os_code : EINVAL);
    if (error == 0) return {};
    ::unlink(info.c_str());
    if (error != EEXIST) return fail(os_failure(error));
  }
  return fail(Error("the trash holds too many items of this name"));
}

}  // namespace

Result<void> move_one(std::string_view given) {
  std::string path(given);
  if (path.empty()) return fail(os_failure(ENOENT));
  if (path.front() != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return fail(os_failure(errno));
    path = join_path(cwd, path);
    std::free(cwd);
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return fail(Error("this item cannot be moved to the trash"));
  std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);

  char* real = ::realpath(parent.c_str(), nullptr);
  if (!real) return fail(os_failure(errno));
  std::string folder = real;
  std::free(real);
  std::string item = join_path(folder, name);

  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return fail(os_failure(errno));
  return move_entry(AT_FDCWD, item, folder, name, item, st);
}

Result<void> move_listed(const ListedEntry& entry) {
  return move_entry(entry.folder.fd(), entry.name, entry.folder_path, entry.name,
                    join_path(entry.folder_path, entry.name), entry.status);
}

Result<void> move(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    auto moved = move_one(path);
    if (!moved) return fail(named(path, moved.error().message, moved.error().os_code));
  }
  return {};
}

Result<void> purge(const std::vector<vfs::TrashEntry>& entries) {
  for (const auto& entry : entries) {
    auto data = data_path(entry.info_path);
    if (!data) return fail(named(entry.info_path, "not a trash entry"));
    if (int e = remove_tree(*data)) return fail(named(*data, os_error_text(e), e));
    if (::unlink(entry.info_path.c_str()) != 0 && errno != ENOENT)
      return fail(named(entry.info_path, os_error_text(errno), errno));
  }
  return {};
}

Result<void> restore(const std::vector<vfs::TrashEntry>& entries, const MoveAcross& across) {
  std::set<std::string> places;
  for (const auto& entry : entries) {
    std::string location = original_location(entry);
    if (!places.insert(path_key(location)).second)
      return fail(named(location, "more than one of the selected items was trashed from here"));
  }
  for (const auto& entry : entries) {
    std::string location = original_location(entry);
    auto data = data_path(entry.info_path);
    if (!data) return fail(named(entry.info_path, "not a trash entry"));
    struct stat st {};
    if (::lstat(data->c_str(), &st) != 0) return fail(named(*data, os_error_text(errno), errno));
    if (auto made = make_folders(entry.original_folder, 0777); !made)
      return fail(named(entry.original_folder, made.error().message, made.error().os_code));
    if (::lstat(location.c_str(), &st) == 0) return fail(named(location, os_error_text(EEXIST), EEXIST));
    if (int e = rename_no_replace(*data, location); e == EXDEV && across) {
      if (auto moved = across(*data, location); !moved)
        return fail(named(location, moved.error().message, moved.error().os_code));
    } else if (e) {
      return fail(named(location, os_error_text(e), e));
    }
    if (::unlink(entry.info_path.c_str()) != 0) return fail(named(entry.info_path, os_error_text(errno), errno));
  }
  return {};
}

}  // namespace tovrel::local::trash

namespace tovrel::local {

std::optional<std::string> trash_version(std::string_view info_path) {
  auto data = trash::data_path(info_path);
  if (!data) return std::nullopt;
  struct stat info {};
  struct stat item {};
  if (::lstat(std::string(info_path).c_str(), &info) != 0 || ::lstat(data->c_str(), &item) != 0) return std::nullopt;
  auto four = [](const struct stat& st) {
    return std::to_string(static_cast<std::uint64_t>(st.st_dev)) + ":" +
           std::to_string(static_cast<std::uint64_t>(st.st_ino)) + ":" +
           std::to_string(static_cast<std::int64_t>(st.st_ctim.tv_sec)) + ":" +
           std::to_string(static_cast<std::int64_t>(st.st_ctim.tv_nsec));
  };
  return four(info) + ":" + four(item);
}

// ---- LocalFS: moving to the trash with receipts -------------------------------------------------------

namespace {

using Batch = std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>>;

std::string shown(std::string_view path) { return text::lossy_utf8(path); }

// Moves the item at `paths[i]` to the trash; the error is the whole text of the batch's error list.
using MoveItem = std::function<Result<void>(std::size_t i)>;

// "cannot move {path} to trash: {reason}".
Error not_moved(const std::string& path, const Error& reason) {
  return Error("cannot move " + shown(path) + " to trash: " + reason.message, reason.os_code);
}

Batch record_batch(const std::vector<std::string>& paths, const MoveItem& move_item) {
  Batch out;
  auto& [receipts, errors] = out;
  auto before = trash::list();
  if (!before) {
    errors.emplace_back("cannot read trash recovery identities: " + before.error().message);
    return out;
  }
  std::unordered_set<std::string> known;
  for (const auto& entry : *before) known.insert(entry.info_path);

  std::vector<const std::string*> moved;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (auto r = move_item(i); !r) {
      errors.push_back(std::move(r).error());
      continue;
    }
    moved.push_back(&paths[i]);
  }

  auto after = trash::list();
  if (!after) {
    errors.emplace_back("items were moved to trash but their recovery identities could not be read: " +
                        after.error().message);
    return out;
  }
  std::unordered_map<std::string, std::vector<vfs::TrashEntry>> fresh;
  for (auto& entry : *after) {
    if (known.contains(entry.info_path)) continue;
    std::string key = trash::path_key(trash::original_location(entry));
    fresh[key].push_back(std::move(entry));
  }
  for (const std::string* path : moved) {
    auto group = fresh.extract(trash::path_key(*path));
    if (group.empty() || group.mapped().size() != 1) {
      errors.emplace_back(shown(*path) +
                          " is in the trash, but its exact version is ambiguous or missing; restore it using the "
                          "system trash");
      continue;
    }
    vfs::TrashEntry entry = std::move(group.mapped().front());
    auto version = trash_version(entry.info_path);
    receipts.push_back(vfs::TrashReceipt{*path, std::move(entry), std::move(version)});
  }
  return out;
}

// Steps of a receipt's restore that look before anything moves: the listed entry, or the refusal.
Result<vfs::TrashEntry> check_receipt(const vfs::TrashReceipt& receipt) {
  const std::string who = shown(receipt.original);
  struct stat st {};
  if (::lstat(trash::original_location(receipt.entry).c_str(), &st) == 0)
    return fail(Error("cannot restore " + who + ": the original location is occupied"));
  // Only the receipt's own info file is read: a restore costs the same in a trash of any size.
  auto found = trash::read_entry(receipt.entry.info_path);
  if (!found) return fail(Error("cannot restore " + who + ": its recorded version is no longer in the trash"));
  if (!trash::same_path(trash::original_location(*found), trash::original_location(receipt.entry)))
    return fail(Error("cannot restore " + who + ": its trash identity was reused"));
  auto now = trash_version(found->info_path);
  if (!receipt.version || !now || *now != *receipt.version)
    return fail(Error("cannot restore " + who + ": its recorded trash version changed"));
  return std::move(*found);
}

// The key a path of the trash folder view is matched by: its folder resolved to its canonical form
// (each folder resolved once) and its name kept.
class ViewKeys {
 public:
  std::string key(std::string_view path) {
    auto folder = paths::parent(path);
    auto name = paths::file_name(path);
    if (!folder || !name) return trash::path_key(path);
    auto [at, fresh] = resolved_.try_emplace(*folder);
    if (fresh) {
      if (char* real = ::realpath(folder->c_str(), nullptr)) {
        at->second = trash::path_key(real);
        std::free(real);
      } else {
        at->second = trash::path_key(*folder);
      }
    }
    std::string out = at->second;
    if (out.empty() || out.back() != '/') out += '/';
    return out += *name;
  }

 private:
  std::unordered_map<std::string, std::string> resolved_;
};

}  // namespace

std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> LocalFS::trash_recorded_batch(
    const std::vector<std::string>& paths, std::stop_token stop) {
  auto r = core::run_blocking(
      [paths]() -> Result<Batch> {
        return record_batch(paths, [&paths](std::size_t i) -> Result<void> {
          if (auto moved = trash::move_one(paths[i]); !moved) return fail(not_moved(paths[i], moved.error()));
          return {};
        });
      },
      stop);
  if (!r) return {{}, {r.error()}};
  return std::move(*r);
}

std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> LocalFS::trash_listed_batch(
    const std::vector<vfs::FileMeta>& listed, std::stop_token stop) {
  auto r = core::run_blocking(
      [listed]() -> Result<Batch> {
        std::vector<std::string> paths;
        paths.reserve(listed.size());
        for (const auto& entry : listed) paths.push_back(entry.path);
        return record_batch(paths, [&](std::size_t i) -> Result<void> {
          const std::string& path = paths[i];
          auto entry = TRY(open_listed(listed[i], [&path](const Error& reason) { return not_moved(path, reason); }));
          if (auto moved = trash::move_listed(entry); !moved) return fail(not_moved(path, moved.error()));
          return {};
        });
      },
      stop);
  if (!r) return {{}, {r.error()}};
  return std::move(*r);
}

Result<vfs::TrashReceipt> LocalFS::trash_recorded(const std::string& path, std::stop_token stop) {
  auto [receipts, errors] = trash_recorded_batch({path}, stop);
  if (errors.size() == 1) return fail(std::move(errors.front()));  // keeps a cancellation a cancellation
  if (!errors.empty()) {
    std::string joined;
    for (const auto& e : errors) {
      if (!joined.empty()) joined += '\n';
      joined += e.message;
    }
    return fail(Error(std::move(joined)));
  }
  if (receipts.empty()) return fail(Error("cannot record trash recovery for " + shown(path)));
  return std::move(receipts.front());
}

namespace {

// Takes a receipt's item back where its data can simply be renamed to its original place, after the
// receipt's checks; answers the listed entry when the data still has to be moved (across volumes).
// `ready` holds the original folders this batch has made sure of: such a folder is made again only when
// the rename finds it gone.
Result<std::optional<vfs::TrashEntry>> restore_in_place(const vfs::TrashReceipt& receipt,
                                                        std::unordered_set<std::string>& ready) {
  vfs::TrashEntry listed = TRY(check_receipt(receipt));
  if (!paths::parent(listed.info_path) || !paths::parent(*paths::parent(listed.info_path)))
    return fail(Error("invalid recorded trash location"));
  auto data = trash::data_path(listed.info_path);
  if (!data) return fail(Error("invalid recorded trash name"));
  auto make_folder = [&]() -> Result<void> {
    std::error_code ec;
    std::filesystem::create_directories(listed.original_folder, ec);
    if (ec) return fail(Error(platform::os_error_text(ec.value()), ec.value()));
    ready.insert(listed.original_folder);
    return {};
  };
  const bool known = ready.contains(listed.original_folder);
  if (!known) TRY(make_folder());
  const std::string location = trash::original_location(listed);
  int error = trash::rename_no_replace(*data, location);
  if (error == ENOENT && known) {
    ready.erase(listed.original_folder);
    TRY(make_folder());
    error = trash::rename_no_replace(*data, location);
  }
  if (error != 0) return listed;
  ::unlink(listed.info_path.c_str());  // a failure to delete it is no failure of the restore
  return std::nullopt;
}

// What one blocking task of a batch restore did: an answer for each receipt it took, in order, and the
// entry of the receipt after them when that one's data still has to be moved.
struct RestoredInPlace {
  std::vector<Result<void>> results;
  std::optional<vfs::TrashEntry> pending;
};

}  // namespace

Result<void> LocalFS::restore_receipt(const vfs::TrashReceipt& receipt, std::stop_token stop) {
  return std::move(restore_receipts({receipt}, std::move(stop)).front());
}

std::vector<Result<void>> LocalFS::restore_receipts(const std::vector<vfs::TrashReceipt>& receipts,
                                                    std::stop_token stop) {
  auto held = std::make_shared<const std::vector<vfs::TrashReceipt>>(receipts);
  std::vector<Result<void>> out;
  out.reserve(receipts.size());
  while (out.size() < receipts.size()) {
    // The checks, the original folders and the renames of the receipts from `from` on, in one blocking
    // task, up to the first whose data has to be moved.
    const std::size_t from = out.size();
    auto done = core::run_blocking(
        [held, from, stop]() -> Result<RestoredInPlace> {
          RestoredInPlace r;
          std::unordered_set<std::string> ready;
          for (std::size_t i = from; i < held->size(); ++i) {
            if (stop.stop_requested()) break;
            auto restored = restore_in_place((*held)[i], ready);
            if (!restored) {
              r.results.emplace_back(std::unexpected(std::move(restored).error()));
            } else if (*restored) {
              r.pending = std::move(**restored);
              break;
            } else {
              r.results.emplace_back();
            }
          }
          return r;
        },
        stop);
    if (!done) {
      while (out.size() < receipts.size()) out.emplace_back(std::unexpected(done.error()));
      break;
    }
    for (auto& r : done->results) out.push_back(std::move(r));
    if (!done->pending) {
      // Stopped before the end: the rest is left in the trash.
      while (out.size() < receipts.size()) out.emplace_back(std::unexpected(Error::cancelled()));
      break;
    }
    // Whatever kept the rename from working, the move says it in its own words or copies across volumes.
    const vfs::TrashEntry& pending = *done->pending;
    auto data = trash::data_path(pending.info_path);
    auto moved = move_item(*data, trash::original_location(pending), vfs::Progress::make(), {});
    if (moved) {
      (void)core::run_blocking([info = pending.info_path]() -> Result<void> {
        ::unlink(info.c_str());
        return {};
      });
    }
    out.push_back(std::move(moved));
  }
  return out;
}

Result<void> LocalFS::trash(const std::vector<std::string>& paths, std::stop_token stop) {
  return core::run_blocking(
      [paths]() -> Result<void> {
        auto moved = trash::move(paths);
        if (!moved) return fail(Error("cannot move to trash: " + moved.error().message, moved.error().os_code));
        return {};
      },
      stop);
}

Result<void> LocalFS::restore_entries(const std::vector<std::string>& paths, std::stop_token stop) {
  std::vector<std::string> chosen;
  for (const auto& path : paths)
    if (file_name(path)) chosen.push_back(path);
  // Across volumes an entry moves as every move does: copied, the original checked, then deleted.
  // The work may outlive a cancelled wait: it keeps the back end alive when a shared pointer owns it.
  trash::MoveAcross across = [this, keep = weak_from_this().lock(), stop](const std::string& from,
                                                                          const std::string& to) {
    return move_item(from, to, vfs::Progress::make(), stop);
  };
  return core::run_blocking(
      [chosen, across]() -> Result<void> {
        auto listed = TRY(trash::list());
        // An entry is chosen by its own data path in the trash folder view, never by its name alone:
        // entries of the same name in other trash folders stay where they are.
        ViewKeys keys;
        std::set<std::string> wanted;
        for (const auto& path : chosen) wanted.insert(keys.key(path));
        std::vector<vfs::TrashEntry> kept;
        for (auto& entry : listed) {
          auto data = trash::data_path(entry.info_path);
          if (data && wanted.contains(keys.key(*data))) kept.push_back(std::move(entry));
        }
        auto restored = trash::restore(kept, across);
        if (!restored) return fail(Error("cannot restore: " + restored.error().message, restored.error().os_code));
        return {};
      },
      stop);
}

Result<void> LocalFS::empty_trash(std::stop_token stop) {
  return core::run_blocking(
      []() -> Result<void> {
        auto listed = TRY(trash::list());
        auto purged = trash::purge(listed);
        if (!purged) return fail(Error("cannot empty trash: " + purged.error().message, purged.error().os_code));
        return {};
      },
      stop);
}

}  // namespace tovrel::local

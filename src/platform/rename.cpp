/*
 * Renames entries without replacing an existing one, and still allows a change of letter case
 * where the file system treats both spellings as one entry. The kernel's no-replace rename is
 * tried first, and only EEXIST leads further. If both names then prove to be the same entry and
 * the new spelling is not listed, the entry moves into a fresh work folder and from there to its
 * new name. A failed second move is undone; if that fails too, the entry stays in the work folder
 * and the error says where. One variant works on paths, the other inside an open folder.
 */
#include "platform/rename.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "core/text.hpp"
#include "platform/leftovers.hpp"
#include "platform/native_path.hpp"

namespace tovrel::platform {

namespace {

// The last component of a path ("b" of "/a/b/"); absent for "/", "" and a last ".." .
std::optional<std::string> last_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The checks on "." and ".." matter because such a name stands for a folder reached another way,
  // not for an entry that can be respelled.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

// The folder a path's last component lies in: "" for a relative single name, absent for "/" and "".
std::optional<std::string> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  // For "a//b" the cut leaves "a/", which the loop trims to "a"; for "/b" it leaves nothing, which
  // means the root.
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

std::string folder_or_here(const std::string& folder) { return folder.empty() ? std::string(".") : folder; }

std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

Result<std::string> resolve(const std::string& path) {
  const char* p = TRY(posix::native_path(path));
  // Given a null buffer, realpath allocates the result with malloc, so it is copied and then freed
  // here.
  char* real = ::realpath(p, nullptr);
  if (!real) return fail(system_error(errno));
  std::string out(real);
  std::free(real);
  return out;
}

Result<struct ::stat> link_status(const std::string& path) {
  const char* p = TRY(posix::native_path(path));
  struct ::stat st {};
  // lstat looks at a link itself, so a link and its target do not count as the same entry.
  if (::lstat(p, &st) != 0) return fail(system_error(errno));
  return st;
}

// Whether the folder holds an entry whose name is exactly `name`, byte for byte.
Result<bool> holds_exact_name(const std::string& folder, const std::string& name) {
  const char* p = TRY(posix::native_path(folder));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(p), ::closedir);
  if (!dir) return fail(system_error(errno));
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return fail(system_error(errno));
      return false;
    }
    if (name == e->d_name) return true;
  }
}

// Whether `from` -> `to` is a change of letter case only that the kernel refused as already existing.
Result<bool> case_only_change(const std::string& from, const std::string& to) {
  auto from_name = last_name(from);
  auto to_name = last_name(to);
  // Identical names are no case change: renaming "x" to "x" keeps its EEXIST.
  if (!from_name || !to_name || *from_name == *to_name) return false;
  auto from_parent = parent_of(from);
  auto to_parent = parent_of(to);
  if (!from_parent || !to_parent) return false;
  // Only the parents are resolved. Resolving the full paths would follow a link in the last
  // component and compare its target instead.
  std::string a = TRY(resolve(folder_or_here(*from_parent)));
  std::string b = TRY(resolve(folder_or_here(*to_parent)));
  if (a != b) return false;  // canonical paths: equal texts are equal components
  auto s = TRY(link_status(from));
  auto t = TRY(link_status(to));
  if (s.st_dev != t.st_dev || s.st_ino != t.st_ino) return false;
  // Two hard links "A" and "a" on a case-sensitive file system also share device and inode, but
  // there "a" is listed in its own right, so the refusal stands.
  bool taken = TRY(holds_exact_name(folder_or_here(*to_parent), *to_name));
  return !taken;
}

}  // namespace

namespace filesystem {

Result<void> rename_no_replace(const std::string& from, const std::string& to) {
  return rename_no_replace_at(AT_FDCWD, from, AT_FDCWD, to);
}

Result<void> rename_no_replace_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  const char* f = TRY(posix::native_path(from));
  const char* t = TRY(posix::native_path(to));
  if (::renameat2(from_dir, f, to_dir, t, RENAME_NOREPLACE) != 0) return fail(system_error(errno));
  return {};
}

}  // namespace filesystem

Result<void> rename(const std::string& from, const std::string& to) {
  auto first = filesystem::rename_no_replace(from, to);
  if (first || first.error().os_code != EEXIST) return first;
  // An error while checking is returned in place of the EEXIST.
  bool case_only = TRY(case_only_change(from, to));
  if (!case_only) return first;

  auto parent = parent_of(from);
  if (!parent) return fail(Error("source has no parent"));
  // Lying beside the source, the work folder is normally on the same file system, which a rename
  // needs. For "/d/Photo" it is made in "/d"; for a bare "Photo" it is a relative name.
  std::string folder = join(*parent, leftovers::work_prefix("rename") + random_suffix());
  const char* folder_c = TRY(posix::native_path(folder));
  if (::mkdir(folder_c, 0777) != 0) return fail(system_error(errno));
  std::string entry = join(folder, "entry");

  // With the source moved away, its old spelling no longer blocks the new one.
  auto in = filesystem::rename_no_replace(from, entry);
  if (!in) {
    ::rmdir(folder_c);
    return in;
  }
  auto out = filesystem::rename_no_replace(entry, to);
  if (out) {
    ::rmdir(folder_c);
    return {};
  }
  // Putting the entry back does not replace anything either, so it fails if another entry has
  // taken the old name meanwhile.
  auto back = filesystem::rename_no_replace(entry, from);
  if (back) {
    ::rmdir(folder_c);
    return out;
  }
  // The work folder is not removed on this path, since it still holds the entry.
  return fail(Error(out.error().message + "; could not restore the name: " + back.error().message +
                    "; original retained at " + text::lossy_utf8(entry)));
}

Result<void> rename_in(int folder, const std::string& from, const std::string& to) {
  auto first = filesystem::rename_no_replace_at(folder, from, folder, to);
  if (first || first.error().os_code != EEXIST || from == to) return first;
  // The same entry under both names, and no entry of exactly the new name: only the case changes.
  struct ::stat s {
  }, t{};
  if (::fstatat(folder, from.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(folder, to.c_str(), &t, AT_SYMLINK_NOFOLLOW) != 0 || s.st_dev != t.st_dev || s.st_ino != t.st_ino)
    return first;
  int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return fail(system_error(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), ::closedir);
  if (!dir) {
    ::close(listed);
    return fail(system_error(errno));
  }
  // errno is cleared before every readdir, so a nonzero value after the loop means the listing
  // failed rather than ended.
  for (errno = 0; struct dirent* e = ::readdir(dir.get()); errno = 0)
    if (to == e->d_name) return first;
  if (errno != 0) return fail(system_error(errno));

  const std::string aside = leftovers::work_prefix("rename") + random_suffix();
  if (::mkdirat(folder, aside.c_str(), 0700) != 0) return fail(system_error(errno));
  // The moves below go through this handle rather than the folder's name; O_NOFOLLOW refuses a
  // link put in its place.
  int held = ::openat(folder, aside.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Used on every way out once the folder exists, except when the entry is stuck inside it.
  auto done = [&](Result<void> result) {
    if (held >= 0) ::close(held);
    ::unlinkat(folder, aside.c_str(), AT_REMOVEDIR);
    return result;
  };
  if (held < 0) return done(fail(system_error(errno)));
  auto in = filesystem::rename_no_replace_at(folder, from, held, "entry");
  if (!in) return done(std::move(in));
  auto out = filesystem::rename_no_replace_at(held, "entry", folder, to);
  if (out) return done({});
  auto back = filesystem::rename_no_replace_at(held, "entry", folder, from);
  // The entry has its old name again, so the caller gets the error of the failed move.
  if (back) return done(std::move(out));
  ::close(held);
  return fail(Error(out.error().message + "; could not restore the name: " + back.error().message +
                    "; original retained in " + aside));
}

}  // namespace tovrel::platform

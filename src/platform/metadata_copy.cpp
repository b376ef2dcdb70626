#include "platform/metadata_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/native_path.hpp"

namespace tovrel::platform {

namespace {

constexpr std::size_t kMaxXattrBytes = 16 * 1024 * 1024;
constexpr int kXattrAttempts = 4;
constexpr const char* kTooLarge = "extended attribute is too large to inspect safely";
constexpr const char* kChanged = "extended attributes changed while being inspected";

// The bytes a size-then-read system call pair answers (`call(buffer, size)`: llistxattr, lgetxattr and
// their forms on open files), asked again while the answer grows between the two calls.
// `unsupported_is_empty`: a file system without extended attributes answers nothing.
template <class Call>
Result<std::string> read_sized(Call call, bool unsupported_is_empty) {
  for (int attempt = 0; attempt < kXattrAttempts; ++attempt) {
    ssize_t size = call(nullptr, 0);
    if (size < 0) {
      if (unsupported_is_empty && errno == ENOTSUP) return std::string();
      return fail(system_error(errno));
    }
    if (static_cast<std::size_t>(size) > kMaxXattrBytes) return fail(Error(kTooLarge));
    if (size == 0) return std::string();
    std::string buf(static_cast<std::size_t>(size), '\0');
    ssize_t got = call(buf.data(), buf.size());
    if (got < 0) {
      if (errno == ERANGE) continue;  // it grew meanwhile
      if (unsupported_is_empty && errno == ENOTSUP) return std::string();
      return fail(system_error(errno));
    }
    buf.resize(static_cast<std::size_t>(got));
    return buf;
  }
  return fail(Error(kChanged));
}

std::vector<std::string> split_names(const std::string& list) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < list.size()) {
    auto end = list.find('\0', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) out.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

Result<std::vector<std::string>> names_of_open(int fd) {
  auto list = TRY(read_sized([fd](char* b, std::size_t n) { return ::flistxattr(fd, b, n); }, true));
  return split_names(list);
}

Result<std::string> value_of_open(int fd, const std::string& name) {
  const char* n = TRY(posix::native_path(name));
  return read_sized([fd, n](char* b, std::size_t size) { return ::fgetxattr(fd, n, b, size); }, false);
}

// The extended attribute calls on an entry of an open folder (Linux 6.13), which the system headers may
// not declare yet.
struct XattrArgs {
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};
constexpr long kSetXattrAt = 463;
constexpr long kGetXattrAt = 464;
constexpr long kListXattrAt = 465;

ssize_t list_at(int dir, const char* entry, char* list, std::size_t size) {
  return ::syscall(kListXattrAt, dir, entry, AT_SYMLINK_NOFOLLOW, list, size);
}
ssize_t get_at(int dir, const char* entry, const char* name, char* value, std::size_t size) {
  XattrArgs args{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
  return ::syscall(kGetXattrAt, dir, entry, AT_SYMLINK_NOFOLLOW, name, &args, sizeof args);
}
int set_at(int dir, const char* entry, const char* name, const std::string& value) {
  XattrArgs args{reinterpret_cast<std::uintptr_t>(value.data()), static_cast<std::uint32_t>(value.size()), 0};
  return static_cast<int>(::syscall(kSetXattrAt, dir, entry, AT_SYMLINK_NOFOLLOW, name, &args, sizeof args));
}

// Where the kernel lacks those calls, the entry is named through the process's own link to its open
// folder: that link leads to the folder itself, whatever became of its path, and the entry, the last
// component, is not followed by the l* calls.
std::string through_folder(int dir, const char* entry) { return "/proc/self/fd/" + std::to_string(dir) + "/" + entry; }

bool lacks_at_calls() {
  static const bool lacking = [] {
    return list_at(AT_FDCWD, "/", nullptr, 0) < 0 && (errno == ENOSYS || errno == EPERM);
  }();
  return lacking;
}

Result<std::string> value_at(int dir, const char* entry, const std::string& name) {
  const char* n = TRY(posix::native_path(name));
  if (lacks_at_calls()) return xattrs::value(through_folder(dir, entry), name);
  return read_sized([dir, entry, n](char* b, std::size_t size) { return get_at(dir, entry, n, b, size); }, false);
}

}  // namespace

namespace xattrs {

Result<std::vector<std::string>> names_at(int folder, const std::string& entry) {
  const char* e = TRY(posix::native_path(entry));
  if (lacks_at_calls()) return names(through_folder(folder, e));
  auto list = TRY(read_sized([folder, e](char* b, std::size_t n) { return list_at(folder, e, b, n); }, true));
  return split_names(list);
}

Result<std::vector<std::string>> names(const std::string& path) {
  const char* p = TRY(posix::native_path(path));
  auto list = TRY(read_sized([p](char* b, std::size_t n) { return ::llistxattr(p, b, n); }, true));
  return split_names(list);
}

Result<std::string> value(const std::string& path, const std::string& name) {
  const char* p = TRY(posix::native_path(path));
  const char* n = TRY(posix::native_path(name));
  return read_sized([p, n](char* b, std::size_t size) { return ::lgetxattr(p, n, b, size); }, false);
}

}  // namespace xattrs

namespace filesystem {

Result<void> portable_metadata_result(Result<void> result) {
  if (result) return result;
  auto kind = error_kind(result.error());
  if (kind == "permission-denied" || kind == "unsupported") return {};
  return result;
}

Result<void> copy_metadata(const std::string& source, const std::string& destination) {
  const char* src = TRY(posix::native_path(source));
  const char* dst = TRY(posix::native_path(destination));
  struct ::stat st {};
  if (::lstat(src, &st) != 0) return fail(system_error(errno));

  // Extended attributes first: a fresh copy is still writable by its owner, whatever mode it gets.
  auto list = TRY(xattrs::names(source));
  for (const auto& name : list) {
    std::string wanted = TRY(xattrs::value(source, name));
    if (::lsetxattr(dst, name.c_str(), wanted.data(), wanted.size(), 0) != 0) return fail(system_error(errno));
    std::string kept = TRY(xattrs::value(destination, name));
    if (kept != wanted) return fail(Error("destination did not retain an extended attribute"));
  }

  // The permission bits: a copy that cannot be given them must not pass for a faithful one, since it
  // still has the private mode it was created with (or whatever the file system gave it).
  if (!S_ISLNK(st.st_mode) && ::chmod(dst, st.st_mode & 07777) != 0) return fail(system_error(errno));

  struct ::timespec times[2] = {st.st_atim, st.st_mtim};
  Result<void> timed;
  if (::utimensat(AT_FDCWD, dst, times, AT_SYMLINK_NOFOLLOW) != 0) timed = fail(system_error(errno));
  return portable_metadata_result(std::move(timed));
}

Result<void> copy_metadata_at(int source_dir, const std::string& source, int destination_dir,
                              const std::string& destination) {
  const char* src = TRY(posix::native_path(source));
  const char* dst = TRY(posix::native_path(destination));
  struct ::stat st {};
  if (::fstatat(source_dir, src, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(system_error(errno));

  auto list = TRY(xattrs::names_at(source_dir, source));
  for (const auto& name : list) {
    std::string wanted = TRY(value_at(source_dir, src, name));
    const int set = lacks_at_calls() ? ::lsetxattr(through_folder(destination_dir, dst).c_str(), name.c_str(),
                                                   wanted.data(), wanted.size(), 0)
                                     : set_at(destination_dir, dst, name.c_str(), wanted);
    if (set != 0) return fail(system_error(errno));
    std::string kept = TRY(value_at(destination_dir, dst, name));
    if (kept != wanted) return fail(Error("destination did not retain an extended attribute"));
  }

  // A link has no permission bits of its own.
  if (!S_ISLNK(st.st_mode) && ::fchmodat(destination_dir, dst, st.st_mode & 07777, 0) != 0)
    return fail(system_error(errno));

  struct ::timespec times[2] = {st.st_atim, st.st_mtim};
  Result<void> timed;
  if (::utimensat(destination_dir, dst, times, AT_SYMLINK_NOFOLLOW) != 0) timed = fail(system_error(errno));
  return portable_metadata_result(std::move(timed));
}

Result<void> copy_open_metadata(int source_fd, const struct ::stat& source, int destination_fd) {
  auto list = TRY(names_of_open(source_fd));
  for (const auto& name : list) {
    std::string wanted = TRY(value_of_open(source_fd, name));
    if (::fsetxattr(destination_fd, name.c_str(), wanted.data(), wanted.size(), 0) != 0)
      return fail(system_error(errno));
    std::string kept = TRY(value_of_open(destination_fd, name));
    if (kept != wanted) return fail(Error("destination did not retain an extended attribute"));
  }
  if (::fchmod(destination_fd, source.st_mode & 07777) != 0) return fail(system_error(errno));
  struct ::timespec times[2] = {source.st_atim, source.st_mtim};
  Result<void> timed;
  if (::futimens(destination_fd, times) != 0) timed = fail(system_error(errno));
  return portable_metadata_result(std::move(timed));
}

}  // namespace filesystem

}  // namespace tovrel::platform

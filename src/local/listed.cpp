#include "local/listed.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "local/directory.hpp"
#include "local/local_fs.hpp"
#include "local/paths.hpp"
#include "platform/native_path.hpp"
#include "vfs/listed.hpp"

namespace tovrel::local {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool real_folder(const vfs::FileMeta& m) { return m.is_dir && !m.is_symlink; }

// openat2 with RESOLVE_NO_SYMLINKS; ENOSYS where the kernel (or a filter in front of it) lacks it.
int open_without_links(const char* path) {
  struct open_how how {};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

}  // namespace

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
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
  TRY(platform::posix::native_path(path));
  int fd = ::open(path.starts_with('/') ? "/" : ".", kFolderFlags);
  if (fd < 0) return fail(platform::system_error(errno));
  OpenFolder at(fd);
  for (auto part : paths::components(path)) {
    std::string name(part);
    // O_NOFOLLOW with O_PATH would open a link itself: the status below tells a link from a folder.
    int next = ::openat(at.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (next < 0) {
      int error = errno;
      // With O_DIRECTORY a link may be refused as no folder: tell the two apart.
      struct ::stat st {};
      if (error == ENOTDIR && ::fstatat(at.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        error = ELOOP;
      return fail(platform::system_error(error));
    }
    OpenFolder opened(next);
    struct ::stat st {};
    if (::fstat(opened.fd(), &st) != 0) return fail(platform::system_error(errno));
    if (S_ISLNK(st.st_mode)) return fail(platform::system_error(ELOOP));
    if (!S_ISDIR(st.st_mode)) return fail(platform::system_error(ENOTDIR));
    at = std::move(opened);
  }
  return at;
}

Result<ListedEntry> open_listed(const vfs::FileMeta& listed, const OsFailure& os_failure) {
  const std::string path = listed.path;
  auto folder = paths::parent(path);
  auto name = paths::file_name(path);
  if (!folder || !name) return fail(os_failure(platform::system_error(EINVAL)));

  auto opened = OpenFolder::open(*folder);
  if (!opened) {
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
    if (::fstatat(entry.folder.fd(), c_name, &st, 0) == 0) target = st;
  }
  std::optional<std::uint32_t> children;
  if (listed.child_count && S_ISDIR((target ? *target : entry.status).st_mode)) {
    if (auto sub = Directory::open_at(entry.folder.fd(), c_name)) children = count_entries(*sub).count;
  }
  vfs::FileMeta now = LocalFS::file_meta(listed.path, listed.name, entry.status, target, children);
  if (!vfs::same_entry(listed, now, real_folder(listed))) return fail(vfs::changed_entry(listed.path));
  return entry;
}

Result<Place> place_for(const ListedEntry& entry, const std::string& path, std::optional<OpenFolder>& other) {
  auto folder = paths::parent(path);
  auto name = paths::file_name(path);
  if (!folder || !name) return fail(platform::system_error(EINVAL));
  if (*folder == entry.folder_path) return Place{entry.folder.fd(), std::string(*name)};
  other = TRY(OpenFolder::open(*folder));
  return Place{other->fd(), std::string(*name)};
}

}  // namespace tovrel::local

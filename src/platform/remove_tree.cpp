#include "platform/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/native_path.hpp"

namespace tovrel::platform::filesystem {

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kRemovePasses = 3;  // a folder read again when entries were missed while removing

struct Frame {
  DIR* dir = nullptr;
  std::string name;  // its name in the folder below it on the stack (the whole path for the root)
  int passes = 0;
};

class Frames {
 public:
  ~Frames() {
    for (auto& f : frames) ::closedir(f.dir);
  }
  std::vector<Frame> frames;
};

// Opens `name` of `parent` as a folder without following a link and stacks it. Answers false when the
// entry is no folder (or a link), true when it was stacked; the error when opening failed otherwise.
Result<bool> push_folder(Frames& stack, int parent, const char* name) {
  int fd = ::openat(parent, name, kOpenFolder);
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) return false;
    return fail(system_error(errno));
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int e = errno;
    ::close(fd);
    return fail(system_error(e));
  }
  stack.frames.push_back(Frame{dir, name, 0});
  return true;
}

}  // namespace

Result<void> remove_tree(const std::string& path) {
  const char* root = TRY(posix::native_path(path));
  Frames stack;
  bool folder = TRY(push_folder(stack, AT_FDCWD, root));
  if (!folder) {
    if (::unlinkat(AT_FDCWD, root, 0) != 0) return fail(system_error(errno));
    return {};
  }
  while (!stack.frames.empty()) {
    Frame& top = stack.frames.back();
    int fd = ::dirfd(top.dir);
    errno = 0;
    struct dirent* e = ::readdir(top.dir);
    if (e) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
        auto pushed = push_folder(stack, fd, e->d_name);
        if (!pushed) {
          if (pushed.error().os_code == ENOENT) continue;
          return fail(pushed.error());
        }
        if (*pushed) continue;
      }
      if (::unlinkat(fd, e->d_name, 0) == 0 || errno == ENOENT) continue;
      if (errno == EISDIR) {  // a folder took the place of what the listing said
        auto pushed = push_folder(stack, fd, e->d_name);
        if (!pushed) return fail(pushed.error());
        if (*pushed) continue;
        errno = EISDIR;
      }
      return fail(system_error(errno));
    }
    if (errno != 0) return fail(system_error(errno));
    int parent = stack.frames.size() > 1 ? ::dirfd(stack.frames[stack.frames.size() - 2].dir) : AT_FDCWD;
    if (::unlinkat(parent, top.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      if (errno == ENOTEMPTY && ++top.passes < kRemovePasses) {
        ::rewinddir(top.dir);
        continue;
      }
      return fail(system_error(errno));
    }
    ::closedir(top.dir);
    stack.frames.pop_back();
  }
  return {};
}

}  // namespace tovrel::platform::filesystem

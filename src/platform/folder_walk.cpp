/*
 * Keeps a stack of frames, one for each folder from the first to the current one, and works on its
 * last frame. Entering pushes a frame whose entries are already read, `next` hands them out from a
 * saved position, and leaving pops it, so the holder goes on where it stopped even if its handle
 * was closed meanwhile. `enter_root` must succeed before calls such as `enter` or `fd`, which use
 * the last frame unchecked.
 */
#include "platform/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/native_path.hpp"

namespace tovrel::platform::filesystem {

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kReadChunk = 1 << 16;

// The folder reached by ".." is not the one the walk came down through.
Error moved_folder() { return Error("a folder was moved while the walk was inside it", ESTALE); }

}  // namespace

// At least two, because going up needs the child and its holder open at the same time.
FolderWalk::FolderWalk(std::size_t max_open) : max_open_(std::max<std::size_t>(max_open, 2)) {}

FolderWalk::~FolderWalk() {
  for (auto& f : frames_)
    if (f.fd >= 0) ::close(f.fd);
}

Result<bool> FolderWalk::enter_root(int at, const std::string& name) {
  if (auto checked = posix::native_path(name); !checked) return fail(std::move(checked).error());
  root_at_ = at;
  return open_frame(at, name);
}

Result<bool> FolderWalk::enter(const std::string& name) { return open_frame(fd(), name); }

std::pair<dev_t, ino_t> FolderWalk::identity() const { return {frames_.back().device, frames_.back().inode}; }

Result<bool> FolderWalk::open_frame(int at, const std::string& name) {
  int fd = ::openat(at, name.c_str(), kOpenFolder);
  if (fd < 0) {
    // A file or a link stands there: an answer, not a failure, and the stack is left as it was.
    if (errno == ENOTDIR || errno == ELOOP) return false;
    return fail(system_error(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(system_error(e));
  }
  Frame frame;
  frame.fd = fd;
  frame.device = st.st_dev;
  frame.inode = st.st_ino;
  frame.name = name;
  if (auto read = read_entries(frame); !read) {
    ::close(fd);
    return fail(std::move(read).error());
  }
  frames_.push_back(std::move(frame));
  keep_bound();
  return true;
}

Result<void> FolderWalk::read_entries(Frame& frame) {
  frame.entries.clear();
  frame.next = 0;
  ++frame.reads;
  // Back to the start, or a second read would begin where the first one ended.
  if (::lseek(frame.fd, 0, SEEK_SET) != 0) return fail(system_error(errno));
  std::vector<char> buf(kReadChunk);
  for (;;) {
    ssize_t n = ::getdents64(frame.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    if (n == 0) return {};
    for (ssize_t at = 0; at < n;) {
      auto* d = reinterpret_cast<const struct dirent64*>(buf.data() + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      frame.entries.push_back(Entry{name, d->d_type});
    }
  }
}

void FolderWalk::keep_bound() {
  // With a limit of 2 and frames 0, 1 and 2 entered, 3 - 0 exceeds 2, so frame 0 is closed and
  // `lowest_open_` becomes 1.
  while (frames_.size() - lowest_open_ > max_open_) {
    auto& f = frames_[lowest_open_++];
    ::close(f.fd);
    f.fd = -1;
  }
}

std::optional<FolderWalk::Entry> FolderWalk::next() {
  if (frames_.empty()) return std::nullopt;
  auto& f = frames_.back();
  if (f.next >= f.entries.size()) return std::nullopt;
  // Moved out, so the stored entry is spent; a second pass needs `reread`.
  return std::move(f.entries[f.next++]);
}

Result<void> FolderWalk::reread() { return read_entries(frames_.back()); }

int FolderWalk::fd() const { return frames_.back().fd; }

const std::string& FolderWalk::name() const { return frames_.back().name; }

int FolderWalk::reads() const { return frames_.back().reads; }

Result<int> FolderWalk::parent_fd() {
  if (frames_.size() == 1) return root_at_;
  auto& holder = frames_[frames_.size() - 2];
  if (holder.fd >= 0) return holder.fd;
  int fd = ::openat(frames_.back().fd, "..", kOpenFolder);
  if (fd < 0) return fail(system_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != holder.device || st.st_ino != holder.inode) {
    ::close(fd);
    return fail(moved_folder());
  }
  holder.fd = fd;
  // Only the current folder was open until now, so the open frames are exactly the last two.
  lowest_open_ = frames_.size() - 2;
  keep_bound();
  return fd;
}

Result<void> FolderWalk::leave() {
  // Done before anything is closed: on failure the walk stays in the current folder with its
  // handle open.
  if (frames_.size() > 1) TRY(parent_fd());
  ::close(frames_.back().fd);
  frames_.pop_back();
  lowest_open_ = std::min(lowest_open_, frames_.empty() ? 0 : frames_.size() - 1);
  return {};
}

}  // namespace tovrel::platform::filesystem

/*
 * Reads a folder through one descriptor and one buffer: `refill` loads a block of raw records,
 * `next` steps through them and refills once they are used up, and `count_entries` drives `next`
 * to the end. Nothing here rewinds, so a count starts from wherever earlier reads left off.
 */
#include "local/directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace tovrel::local {

namespace {

constexpr std::size_t kBufferSize = 32 * 1024;
constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool is_dot_or_dot_dot(const char* name) {
  // The length checks keep ordinary hidden names: ".a" and "..." both pass as entries.
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

Directory::Directory(int fd) : fd_(fd), buf_(new char[kBufferSize]) {}

std::expected<Directory, int> Directory::open(const std::string& path) {
  int fd = ::open(path.c_str(), kOpenFlags);
  if (fd < 0) return std::unexpected(errno);
  return Directory(fd);
}

std::expected<Directory, int> Directory::open_at(int dirfd, const char* name) {
  int fd = ::openat(dirfd, name, kOpenFlags);
  if (fd < 0) return std::unexpected(errno);
  return Directory(fd);
}

// The source is left with -1, so its destructor doesn't close the descriptor now owned here.
Directory::Directory(Directory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buf_(std::move(other.buf_)), len_(other.len_), pos_(other.pos_) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buf_ = std::move(other.buf_);
    len_ = other.len_;
    pos_ = other.pos_;
  }
  return *this;
}

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

bool Directory::refill(int& error) {
  for (;;) {
    ssize_t n = ::getdents64(fd_, buf_.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    // Zero bytes means the end of the folder, which `next` recognises by `len_` being 0.
    len_ = static_cast<std::size_t>(n);
    pos_ = 0;
    return true;
  }
}

std::expected<std::optional<Directory::Entry>, int> Directory::next() {
  for (;;) {
    if (pos_ >= len_) {
      int error = 0;
      if (!refill(error)) return std::unexpected(error);
      if (len_ == 0) return std::optional<Entry>();
    }
    auto* d = reinterpret_cast<const struct dirent64*>(buf_.get() + pos_);
    // Records vary in length; stepping on before the name test lets `continue` move past a skipped
    // one.
    pos_ += d->d_reclen;
    if (is_dot_or_dot_dot(d->d_name)) continue;
    return std::optional<Entry>(Entry{std::string_view(d->d_name), d->d_type});
  }
}

ChildCount count_entries(Directory& dir, const std::function<bool()>* keep_going) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t count = 0;
  for (;;) {
    // Asked before the end is known too: three entries mean four calls.
    if (keep_going && !(*keep_going)()) return ChildCount{std::nullopt, true};
    auto entry = dir.next();
    if (!entry) return ChildCount{};
    if (!*entry) return ChildCount{count, false};
    if (count < kMax) ++count;
  }
}

}  // namespace tovrel::local

/*
 * Owns one inotify handle and turns the kernel's packed records into `InotifyEvent` values. `read`
 * blocks in `poll` on that handle and on a second one, through which another thread can end the
 * wait. Watches are told apart by the descriptor `add_watch` returns, which comes back in each
 * event's `wd`.
 */
#include "platform/inotify.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/os_error.hpp"

namespace tovrel::platform {

Result<Inotify> Inotify::open() {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return fail(Error(os_error_text(errno), errno));
  return Inotify(fd);
}

// The source is left with -1, so only one object closes the handle.
Inotify::Inotify(Inotify&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Inotify& Inotify::operator=(Inotify&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Inotify::~Inotify() {
  if (fd_ >= 0) ::close(fd_);
}

Result<int> Inotify::add_watch(const std::string& path, std::uint32_t mask) {
  int wd = ::inotify_add_watch(fd_, path.c_str(), mask);
  if (wd < 0) return fail(Error(os_error_text(errno), errno));
  return wd;
}

Result<void> Inotify::remove_watch(int wd) {
  // The kernel then queues an IN_IGNORED event for this watch, so `read` may still report its
  // descriptor.
  if (::inotify_rm_watch(fd_, wd) < 0) return fail(Error(os_error_text(errno), errno));
  return {};
}

Result<std::vector<InotifyEvent>> Inotify::read(int wake_fd) {
  std::vector<InotifyEvent> events;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error(os_error_text(errno), errno));
    }
    break;
  }
  // Waking wins over waiting events, which stay queued. `wake_fd` is not drained here; until the
  // caller does so, each call returns at once.
  if (wake_fd >= 0 && (fds[1].revents & POLLIN)) return events;

  alignas(struct inotify_event) char buf[64 * 1024];
  ssize_t len;
  do {
    len = ::read(fd_, buf, sizeof buf);
  } while (len < 0 && errno == EINTR);
  if (len < 0) {
    if (errno == EAGAIN) return events;
    return fail(Error(os_error_text(errno), errno));
  }
  for (ssize_t at = 0; at < len;) {
    const auto* raw = reinterpret_cast<const struct inotify_event*>(buf + at);
    InotifyEvent event;
    event.wd = raw->wd;
    event.mask = raw->mask;
    event.cookie = raw->cookie;
    // `len` counts the NUL padding too: "a.txt" may come with 16 bytes, of which 5 are kept.
    if (raw->len > 0) event.name.assign(raw->name, ::strnlen(raw->name, raw->len));
    events.push_back(std::move(event));
    at += static_cast<ssize_t>(sizeof(struct inotify_event) + raw->len);
  }
  return events;
}

}  // namespace tovrel::platform

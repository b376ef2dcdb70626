#pragma once
// A thin wrapper of one inotify instance: watches by path, and reading the events that arrived.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tovrel::platform {

struct InotifyEvent {
  int wd = -1;             // the watch; -1 for a queue overflow
  std::uint32_t mask = 0;  // IN_* bits
  std::uint32_t cookie = 0;
  std::string name;  // the entry's name inside the watched folder; empty for the folder itself
};

class Inotify {
 public:
  // A new instance (close-on-exec, non-blocking); fails with the system error text.
  static Result<Inotify> open();
  Inotify(Inotify&& other) noexcept;
  Inotify& operator=(Inotify&& other) noexcept;
  Inotify(const Inotify&) = delete;
  Inotify& operator=(const Inotify&) = delete;
  ~Inotify();

  int fd() const { return fd_; }
  // Adds (or updates) the watch of a path; the result is its watch descriptor.
  Result<int> add_watch(const std::string& path, std::uint32_t mask);
  Result<void> remove_watch(int wd);
  // Waits until events arrive or `wake_fd` becomes readable, and answers the events read (none when
  // woken). Fails with the system error text.
  Result<std::vector<InotifyEvent>> read(int wake_fd);

 private:
  explicit Inotify(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tovrel::platform

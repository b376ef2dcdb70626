#pragma once
// Cancellation helpers: sleeps and waits that wake when their stop token is stopped, a wake file
// descriptor for poll(), and the shared boolean flags some long operations are cancelled with.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tovrel::core {

using Flag = std::shared_ptr<std::atomic<bool>>;
inline Flag make_flag(bool value = false) { return std::make_shared<std::atomic<bool>>(value); }

// Sleeps for `d`; returns false (early) when the token is stopped.
bool sleep_for(std::chrono::nanoseconds d, std::stop_token stop = {});

// An eventfd that becomes readable when the token is stopped, so poll() can wait on it beside
// sockets and pipes.
class WakeFd {
 public:
  explicit WakeFd(std::stop_token stop);
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  int fd() const { return fd_; }
  void wake();

 private:
  int fd_ = -1;
  std::optional<std::stop_callback<std::function<void()>>> cb_;
};

}  // namespace tovrel::core

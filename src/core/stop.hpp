#pragma once
// Cancellation helpers: sleeps that wake when their stop token is stopped, a token stopped by either of
// two others, and a wake file descriptor for poll(). Work is cancelled by std::stop_token only; pausing
// is core::PauseGate.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tovrel::core {

// Sleeps for `d`; returns false (early) when the token is stopped.
bool sleep_for(std::chrono::nanoseconds d, std::stop_token stop = {});

// A token that is stopped as soon as either of two tokens is (one without a stop state counts as never
// stopped).
class EitherStop {
 public:
  EitherStop(std::stop_token a, std::stop_token b);
  EitherStop(const EitherStop&) = delete;
  EitherStop& operator=(const EitherStop&) = delete;
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Forward {
    mutable std::stop_source source;
    void operator()() const { source.request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Forward> a_;
  std::stop_callback<Forward> b_;
};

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

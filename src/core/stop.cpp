/*
 * Turns a stop request into an early end of a sleep, a stop of a merged token or a readable
 * descriptor.
 */
#include "core/stop.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tovrel::core {

bool sleep_for(std::chrono::nanoseconds d, std::stop_token stop) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(d);
    return true;
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate stays false, so only the time limit or a stop ends the wait.
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

// An already stopped token runs its callback during construction, so source_ must stay declared
// before a_ and b_.
EitherStop::EitherStop(std::stop_token a, std::stop_token b)
    : a_(std::move(a), Forward{source_}), b_(std::move(b), Forward{source_}) {}

WakeFd::WakeFd(std::stop_token stop) {
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Registered after fd_ is set, because an already stopped token calls wake() right here.
  cb_.emplace(std::move(stop), std::function<void()>([this] { wake(); }));
}

WakeFd::~WakeFd() {
  cb_.reset();  // no wake can run after this
  if (fd_ >= 0) ::close(fd_);
}

void WakeFd::wake() {
  if (fd_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

}  // namespace tovrel::core

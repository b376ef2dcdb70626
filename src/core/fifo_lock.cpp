#include "core/fifo_lock.hpp"

#include <algorithm>

namespace tovrel::core {

std::optional<FifoLock::Guard> FifoLock::acquire(std::stop_token stop, const std::function<void()>& on_queued) {
  std::unique_lock lock(mu_);
  if (!held_ && queue_.empty()) {
    held_ = true;
    return Guard(this);
  }
  if (stop.stop_requested()) return std::nullopt;
  Waiter me;
  auto pos = queue_.insert(queue_.end(), &me);
  if (on_queued) {
    lock.unlock();
    on_queued();
    lock.lock();
  }
  cv_.wait(lock, stop, [&] { return me.granted; });
  if (me.granted) return Guard(this);  // granted wins over a stop that came at the same time
  queue_.erase(pos);
  return std::nullopt;
}

std::optional<FifoLock::Guard> FifoLock::try_acquire() {
  std::lock_guard lock(mu_);
  if (held_ || !queue_.empty()) return std::nullopt;
  held_ = true;
  return Guard(this);
}

std::size_t FifoLock::waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void FifoLock::release() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  // Hand the lock straight to the first waiter, so nobody can overtake it.
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->granted = true;
  cv_.notify_all();
}

}  // namespace tovrel::core

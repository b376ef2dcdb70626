/*
 * Keeps one flag under a mutex, on which waiters sleep until it clears or their stop token is
 * stopped.
 */
#include "core/pause.hpp"

namespace tovrel::core {

void PauseGate::pause() {
  std::lock_guard lock(mu_);
  paused_ = true;
}

void PauseGate::resume() {
  {
    std::lock_guard lock(mu_);
    paused_ = false;
  }
  cv_.notify_all();
}

bool PauseGate::paused() const {
  std::lock_guard lock(mu_);
  return paused_;
}

bool PauseGate::wait_if_paused(std::stop_token stop) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, stop, [&] { return !paused_; });
  // A stop wins even when the gate was resumed too.
  return !stop.stop_requested();
}

}  // namespace tovrel::core

#pragma once
// The pause switch of long work: the work calls wait_if_paused() between steps; pause() makes those
// calls wait until resume() or until the work's stop token is stopped.
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tovrel::core {

class PauseGate {
 public:
  void pause();
  void resume();
  bool paused() const;

  // Returns at once when not paused, else when resumed or when `stop` is stopped. Answers false when
  // `stop` is stopped (the work is to end), true when it may go on.
  bool wait_if_paused(std::stop_token stop = {}) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  bool paused_ = false;
};

}  // namespace tovrel::core

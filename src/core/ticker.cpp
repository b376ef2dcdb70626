/*
 * Runs the callback on one thread that sleeps until the next deadline and wakes early on a stop
 * request; the destructor ends it through the same stop.
 */
#include "core/ticker.hpp"

#include <condition_variable>
#include <mutex>

namespace tovrel::core {

Ticker::Ticker(std::chrono::milliseconds period, std::function<void()> tick)
    : thread_([period, tick = std::move(tick)](std::stop_token stop) {
        std::mutex mu;
        std::condition_variable_any cv;
        auto next = std::chrono::steady_clock::now() + period;
        for (;;) {
          {
            std::unique_lock lock(mu);
            if (cv.wait_until(lock, stop, next, [] { return false; }) || stop.stop_requested()) return;
          }
          tick();
          next += period;
          auto now = std::chrono::steady_clock::now();
          if (next < now) next = now + period;  // a slow tick does not cause a burst
        }
      }) {}

Ticker::~Ticker() { stop(); }

void Ticker::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // A thread cannot join itself, so a tick that stops its own ticker detaches it; the loop ends
  // once that tick returns.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace tovrel::core

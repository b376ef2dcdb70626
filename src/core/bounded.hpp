#pragma once
// Work spread over a few threads of the runtime: the one way to run calls side by side without starting
// threads by hand.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>

#include "core/runtime.hpp"

namespace tovrel::core {

// Runs work(i) for every i below n with at most `limit` calls at once, this thread taking part, and
// returns once every call has ended. The first exception a call throws stops further calls and is
// thrown here. A helper task that starts only after all the work is claimed finds nothing to do and
// never touches `work`.
template <class F>
void for_each_bounded(std::size_t n, std::size_t limit, F&& work) {
  if (n == 0) return;
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t next = 0;     // the next index to claim
    std::size_t running = 0;  // claimed calls not yet ended
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Shared>();
  auto run = [shared, n, &work] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(shared->mu);
        if (shared->next >= n || shared->error) return;
        i = shared->next++;
        ++shared->running;
      }
      std::exception_ptr error;
      try {
        work(i);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(shared->mu);
      if (error && !shared->error) shared->error = error;
      --shared->running;
      shared->cv.notify_all();
    }
  };
  for (std::size_t k = 1; k < std::min(limit, n); ++k) {
    try {
      core::spawn(run);
    } catch (...) {
      break;  // no thread to spare: the calls run on the threads already going
    }
  }
  run();
  std::unique_lock lock(shared->mu);
  shared->cv.wait(lock, [&] { return (shared->next >= n || shared->error) && shared->running == 0; });
  if (shared->error) std::rethrow_exception(shared->error);
}

}  // namespace tovrel::core

#pragma once
// Test helper: waits (generously) until a condition holds, so a hang fails a test instead of hanging
// the suite. Never use it to assert on speed.
#include <chrono>
#include <thread>

namespace tovrel::testing {

template <class F>
bool eventually(F pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

}  // namespace tovrel::testing

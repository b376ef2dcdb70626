#pragma once
// Calls a function every period on a thread of its own until stopped or destroyed.
#include <chrono>
#include <functional>
#include <thread>

namespace tovrel::core {

class Ticker {
 public:
  Ticker(std::chrono::milliseconds period, std::function<void()> tick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  // Stops ticking; no tick starts after this returns (unless called from a tick itself).
  void stop();

 private:
  std::jthread thread_;
};

}  // namespace tovrel::core

#pragma once
// The processors a test may run on, and a guard that narrows the calling thread to the first few of
// them while it lives, as `taskset` would start the program (threads it starts meanwhile inherit that).
#include <sched.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace tovrel::testing {

// The processors the calling thread may run on, in their order.
inline std::vector<int> allowed_processors() {
  cpu_set_t all;
  CPU_ZERO(&all);
  EXPECT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  return allowed;
}

// The calling thread on the first `n` of its processors (all of them when it has fewer) until the guard
// goes.
class OnProcessors {
 public:
  explicit OnProcessors(std::size_t n) {
    EXPECT_EQ(::sched_getaffinity(0, sizeof before_, &before_), 0);
    cpu_set_t some;
    CPU_ZERO(&some);
    std::size_t taken = 0;
    for (int cpu : allowed_processors())
      if (taken++ < n) CPU_SET(cpu, &some);
    EXPECT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
  }
  ~OnProcessors() { EXPECT_EQ(::sched_setaffinity(0, sizeof before_, &before_), 0); }
  OnProcessors(const OnProcessors&) = delete;
  OnProcessors& operator=(const OnProcessors&) = delete;

 private:
  cpu_set_t before_;
};

}  // namespace tovrel::testing

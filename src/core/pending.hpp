#pragma once
// Work that must end before the process does: a write into the configuration folder that is under way,
// and work a command starts and does not wait for (recording a visit in the jump list after the command
// has answered). The window, when it closes, and the headless host, when it ends, wait for such work,
// for a bounded time.
#include <chrono>
#include <cstddef>

#include "core/runtime.hpp"

namespace tovrel::core {

// Counts as pending for as long as it lives.
class PendingScope {
 public:
  PendingScope();
  ~PendingScope();
  PendingScope(const PendingScope&) = delete;
  PendingScope& operator=(const PendingScope&) = delete;
};

// Runs `task` on the runtime and counts it as pending from now until it ends.
void spawn_pending(Runtime::Task task);

// Waits until nothing is pending or `limit` has passed; answers how much is still under way.
std::size_t drain_pending(std::chrono::milliseconds limit);

// How long the process waits for its pending work when it ends.
inline constexpr std::chrono::seconds kPendingLimit{10};

}  // namespace tovrel::core

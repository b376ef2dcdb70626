/*
 * Draws numbers from one atomic counter, where relaxed order is enough because only uniqueness
 * matters, and builds temporary names with them.
 */
#include "batch/ids.hpp"

#include <unistd.h>

#include <atomic>

#include "platform/leftovers.hpp"

namespace tovrel::batch {

namespace {
std::atomic<std::uint64_t> counter{1};
}  // namespace

std::uint64_t draw_number() { return counter.fetch_add(1, std::memory_order_relaxed); }

std::string temporary_name() {
  return platform::leftovers::work_prefix("rename") + std::to_string(::getpid()) + "-" + std::to_string(draw_number());
}

}  // namespace tovrel::batch

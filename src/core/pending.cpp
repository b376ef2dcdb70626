#include "core/pending.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tovrel::core {

namespace {

struct Pending {
  std::mutex mu;
  std::condition_variable idle;
  std::size_t running = 0;
};

// Never destroyed: pending work may still end while the process exits.
Pending& pending() {
  static Pending* p = new Pending();
  return *p;
}

}  // namespace

PendingScope::PendingScope() {
  Pending& p = pending();
  std::lock_guard lock(p.mu);
  ++p.running;
}

PendingScope::~PendingScope() {
  Pending& p = pending();
  std::lock_guard lock(p.mu);
  if (--p.running == 0) p.idle.notify_all();
}

void spawn_pending(Runtime::Task task) {
  // The scope is taken before the task is queued and ends with it, however it ends.
  spawn([scope = std::make_shared<PendingScope>(), task = std::move(task)]() mutable { task(); });
}

std::size_t drain_pending(std::chrono::milliseconds limit) {
  Pending& p = pending();
  std::unique_lock lock(p.mu);
  p.idle.wait_for(lock, limit, [&] { return p.running == 0; });
  return p.running;
}

}  // namespace tovrel::core

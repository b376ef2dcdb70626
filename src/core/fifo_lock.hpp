#pragma once
// A lock served strictly in arrival order, whose acquire can be cancelled and reports when the caller
// has to wait ("queued").
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tovrel::core {

class FifoLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(FifoLock* lock) : lock_(lock) {}
    Guard(Guard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        lock_ = o.lock_;
        o.lock_ = nullptr;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release() {
      if (lock_) lock_->release();
      lock_ = nullptr;
    }
    bool holds() const { return lock_ != nullptr; }

   private:
    FifoLock* lock_ = nullptr;
  };

  // Takes the lock, waiting behind everyone who asked before. `on_queued` runs once, before waiting,
  // when the lock is not free. Absent when the token was stopped first.
  std::optional<Guard> acquire(std::stop_token stop, const std::function<void()>& on_queued = {});
  std::optional<Guard> try_acquire();
  // Number of callers waiting now.
  std::size_t waiting() const;

 private:
  struct Waiter {
    bool granted = false;
  };
  void release();

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool held_ = false;
  std::list<Waiter*> queue_;
};

}  // namespace tovrel::core

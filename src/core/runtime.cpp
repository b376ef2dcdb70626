#include "core/runtime.hpp"

#include <thread>

namespace tovrel::core {

Runtime::Runtime(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads < 1 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

Runtime::~Runtime() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  done_cv_.wait(lock, [&] { return threads_ == 0; });
}

Runtime& Runtime::global() {
  // Never destroyed: detached tasks may still run while the process exits.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(Task task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size() || threads_ >= max_threads_) {
    cv_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  std::thread([this] { worker(); }).detach();
}

std::size_t Runtime::threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

void Runtime::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task reports its own failures; an escaped exception must not take the pool down.
    }
    task = nullptr;
    lock.lock();
  }
  --threads_;
  if (threads_ == 0) done_cv_.notify_all();
}

}  // namespace tovrel::core

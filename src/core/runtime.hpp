#pragma once
// The task pool every asynchronous command and every piece of background work runs on. It grows on
// demand (a task may block on I/O) and lets idle threads go after a while.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tovrel::core {

class Runtime {
 public:
  using Task = std::move_only_function<void()>;

  explicit Runtime(std::size_t max_threads = 512, std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~Runtime();  // waits for queued and running tasks
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, created on first use.
  static Runtime& global();

  // Runs the task on a pool thread; a thread is started when none is idle.
  void spawn(Task task);

  std::size_t threads() const;

 private:
  void worker();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<Task> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  std::chrono::milliseconds idle_timeout_;
  bool stopping_ = false;
};

inline void spawn(Runtime::Task task) { Runtime::global().spawn(std::move(task)); }

}  // namespace tovrel::core

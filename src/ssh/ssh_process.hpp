#pragma once
// The watcher of one ssh child: it keeps the tail of ssh's error output, clears the session's `alive`
// flag when the child ends for whatever reason, and ends the child when asked (or when dropped).
#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/channel.hpp"
#include "platform/piped_child.hpp"

namespace tovrel::ssh {

// At most this much of ssh's error output is kept.
inline constexpr std::size_t kStderrTail = 16384;

class SshProcess {
 public:
  // Starts watching `child` (whose standard error is still held by it); `alive` is cleared when it ends.
  SshProcess(platform::PipedChild child, std::shared_ptr<std::atomic<bool>> alive);
  ~SshProcess();  // asks the watcher to end the child, without waiting
  SshProcess(const SshProcess&) = delete;
  SshProcess& operator=(const SshProcess&) = delete;

  // Ends the child (SIGKILL when it still runs) and waits for the watcher, which waits at most 5 seconds
  // for the rest of the error output.
  void close();
  // The kept error output; complete once `close` has returned.
  std::string stderr_tail() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  core::Receiver<int> done_;
  bool closed_ = false;
};

}  // namespace tovrel::ssh

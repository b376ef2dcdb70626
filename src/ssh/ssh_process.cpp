/*
 * Runs two detached threads for a child process: one drains its standard error into a bounded
 * tail, the other waits for its end, reaps it and closes the descriptor. Both work on one State,
 * which the watcher thread co-owns, so the SshProcess object may go away first. A stop request
 * kills the child, and the closing of the done channel tells close() that the watcher has
 * finished.
 */
#include "ssh/ssh_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace tovrel::ssh {

struct SshProcess::State {
  std::mutex child_mu;  // guards reaping against the kill, so a reaped pid is never signalled
  platform::PipedChild child;
  pid_t pid = -1;
  bool reaped = false;
  std::stop_source stop;
  std::shared_ptr<std::atomic<bool>> alive;
  int err = -1;
  std::atomic<bool> stop_reading{false};
  mutable std::mutex tail_mu;
  std::string tail;

  void kill_child() {
    std::lock_guard lock(child_mu);
    // A negative pid signals the whole process group with that id.
    if (!reaped && pid > 0) ::kill(-pid, SIGKILL);
  }

  // Reads standard error until its end, keeping the last bytes.
  void read_errors() {
    char buffer[4096];
    while (!stop_reading.load()) {
      pollfd p{err, POLLIN, 0};
      // The timeout lets the loop notice stop_reading even when another process keeps the pipe
      // open without writing.
      int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      if (ready == 0) continue;
      ssize_t n = ::read(err, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(tail_mu);
      tail.append(buffer, static_cast<std::size_t>(n));
      if (tail.size() > kStderrTail) tail.erase(0, tail.size() - kStderrTail);
    }
  }

  void watch() {
    auto [reader_tx, reader_rx] = core::channel<int>(1);
    std::thread([this, tx = std::move(reader_tx)]() mutable {
      read_errors();
      tx.close();
    }).detach();
    // The child's end, without reaping it yet; a stop kills it meanwhile.
    {
      std::stop_callback on_stop(stop.get_token(), [this] { kill_child(); });
      siginfo_t info{};
      // WNOWAIT leaves the child unreaped, so its pid cannot be reused before the lock is taken.
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      // Declared after on_stop and therefore released first; on_stop's destructor may wait for a
      // kill_child that needs this mutex.
      std::lock_guard lock(child_mu);
      (void)child.wait();
      reaped = true;
    }
    // Cleared before the waits below, so the end is visible without their delay.
    alive->store(false);
    (void)reader_rx.recv_for(std::chrono::seconds(5));
    stop_reading.store(true);
    (void)reader_rx.recv_for(std::chrono::seconds(1));
  }
};

SshProcess::SshProcess(platform::PipedChild child, std::shared_ptr<std::atomic<bool>> alive)
    : state_(std::make_shared<State>()) {
  state_->pid = child.pid();
  state_->err = child.take_error();
  state_->child = std::move(child);
  state_->alive = std::move(alive);
  auto [tx, rx] = core::channel<int>(1);
  done_ = std::move(rx);
  std::thread([state = state_, tx = std::move(tx)]() mutable {
    state->watch();
    if (state->err >= 0) {
      // The reader has ended or was told to stop; its descriptor is not read any more.
      ::close(state->err);
      state->err = -1;
    }
    tx.close();
  }).detach();
}

SshProcess::~SshProcess() {
  if (!closed_) state_->stop.request_stop();
}

void SshProcess::close() {
  if (closed_) return;
  closed_ = true;
  state_->stop.request_stop();
  (void)done_.recv();
}

std::string SshProcess::stderr_tail() const {
  std::lock_guard lock(state_->tail_mu);
  return state_->tail;
}

}  // namespace tovrel::ssh

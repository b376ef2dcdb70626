/*
 * Runs each terminal session with three detached threads: a writer feeds queued input to the
 * master, a reader paces output and hands it on, and a waiter reaps the child and reports the end.
 * The session and its threads share the flow counter, the master slot and the killer through
 * shared pointers, so the threads may outlive the session. The registry finds sessions by id and
 * holds its lock for the whole of each operation.
 */
#include "terminal/session.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/text.hpp"

namespace tovrel::terminal {

namespace {

using Clock = std::chrono::steady_clock;

// The end of output, from the reader to the waiter.
struct Drained {};

void read_loop(pty::Fd reader, std::shared_ptr<OutputFlow> flow, std::shared_ptr<Output> output,
               core::Sender<Drained> drained) {
  std::vector<char> buffer(kReadSize);
  auto due = Clock::now();
  for (;;) {
    long n = pty::read_some(reader.get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    // Pacing: a few chunks pass at once, then one per step.
    auto t = Clock::now();
    Clock::duration pause{0};
    // With chunks arriving at once at time 0, due grows 8, 16, 24, 32 ms and four chunks pass; the
    // fifth finds 32 > 24 and sleeps 8 ms. After an idle spell the maximum below restarts from
    // now, which allows a new burst but no larger one.
    if (due > t + kPacingAllowance) pause = due - (t + kPacingAllowance);
    due = std::max(due, t) + kPacingStep;
    if (pause > Clock::duration::zero()) std::this_thread::sleep_for(pause);
    bool closed = false;
    {
      std::unique_lock lock(flow->mu);
      // The limit is tested before the chunk is added, so the count can pass it by one chunk: at
      // most 1048575 + 65536 bytes.
      flow->ready.wait(lock, [&] { return flow->unacknowledged < kUnacknowledgedLimit || flow->closed; });
      flow->unacknowledged += static_cast<std::uint64_t>(n);
      closed = flow->closed;
    }
    if (closed) break;  // read after closing: dropped
    output->chunk(std::string(buffer.data(), static_cast<std::size_t>(n)));
  }
  (void)drained.send(Drained{});
}

void write_loop(pty::Fd writer, core::Receiver<std::string> input) {
  // The loop ends when the queue is closed and yields nothing more, or when the terminal refuses a
  // write.
  while (auto text = input.recv()) {
    if (!pty::write_all(writer.get(), *text)) break;
  }
}

void wait_loop(pid_t pid, std::shared_ptr<Killer> killer, std::shared_ptr<MasterSlot> master,
               core::Receiver<Drained> drained, std::shared_ptr<Output> output) {
  // Waits without reaping, so that no signal can reach another process that got the same id.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  // This must come before the reaping wait: until then the ended child still occupies its id, so a
  // concurrent hangup cannot hit a stranger.
  killer->reaped();
  (void)pty::wait(pid);
  {
    // Emptying the slot is how the session learns that the shell is gone: busy then answers false
    // and resize does nothing.
    std::lock_guard lock(master->mu);
    master->master.reset();
  }
  (void)drained.recv_for(kDrainWait);
  // The wait above is bounded because a background program may keep the slave open long after the
  // shell exits, and the reader would then see no end of output.
  output->end();
}

template <class F>
bool start_thread(F&& body) {
  try {
    // If the thread cannot be created, the caller's closure is destroyed with everything moved
    // into it, which closes its descriptor.
    std::thread(std::forward<F>(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

void Killer::hangup() {
  std::lock_guard lock(mu_);
  // The signal is sent under the lock, so the waiter cannot clear the id and reap the child
  // between the test and the kill.
  if (pid_) pty::hangup(*pid_);
}

void Killer::reaped() {
  std::lock_guard lock(mu_);
  pid_.reset();
}

Result<std::unique_ptr<Session>> Session::spawn(const std::vector<Command>& commands, bool local, std::uint16_t rows,
                                                std::uint16_t cols, std::shared_ptr<Output> output) {
  auto pair = pty::open(std::max<std::uint16_t>(rows, 1), std::max<std::uint16_t>(cols, 1));
  if (!pair) return fail(Error("cannot open a terminal: " + pair.error().message));
  std::optional<pid_t> child;
  std::string pending = "no command to run";
  // Commands are fallbacks tried in order on the same terminal; if all fail, the error reported is
  // that of the last one.
  for (const auto& command : commands) {
    auto started = pty::start(command, *pair);
    if (started) {
      child = *started;
      break;
    }
    pending = "cannot start the shell: " + started.error().message;
  }
  if (!child) return fail(Error(pending));
  // While this process holds the slave open, reads on the master would not report the end after
  // the child's side closes.
  pair->slave.reset();

  // Until the threads run, a failure here takes the child down with it.
  std::unique_ptr<Session> s;
  auto abandon = [&](Error e) -> Result<std::unique_ptr<Session>> {
    // Clearing the id first keeps the session's destructor, which runs as spawn returns, from
    // signalling a child already reaped here.
    if (s) s->killer_->reaped();
    (void)::kill(*child, SIGKILL);
    (void)pty::wait(*child);
    return fail(std::move(e));
  };
  // Reader and writer each own a duplicate, so the waiter can drop the slot's master without
  // pulling a descriptor from under a blocked read or write.
  auto reader = pty::duplicate(pair->master);
  if (!reader) return abandon(reader.error());
  auto writer = pty::duplicate(pair->master);
  if (!writer) return abandon(writer.error());

  s.reset(new Session());
  s->master_ = std::make_shared<MasterSlot>();
  s->master_->master = std::move(pair->master);
  s->killer_ = std::make_shared<Killer>(*child);
  s->flow_ = std::make_shared<OutputFlow>();
  s->shell_pid_ = static_cast<std::uint32_t>(*child);
  s->local_ = local;
  auto [input_tx, input_rx] = core::channel<std::string>();
  auto [drained_tx, drained_rx] = core::channel<Drained>();
  s->input_ = std::move(input_tx);

  if (!start_thread(
          [w = std::move(*writer), rx = std::move(input_rx)]() mutable { write_loop(std::move(w), std::move(rx)); }))
    return abandon(Error("cannot start the terminal's threads"));
  if (!start_thread([r = std::move(*reader), flow = s->flow_, output, tx = std::move(drained_tx)]() mutable {
        read_loop(std::move(r), std::move(flow), std::move(output), std::move(tx));
      }))
    return abandon(Error("cannot start the terminal's threads"));
  pid_t pid = *child;
  // The waiter starts last because it reaps the child, and so does abandon; once it runs, no
  // failure path may follow.
  if (!start_thread([pid, killer = s->killer_, master = s->master_, rx = std::move(drained_rx), output]() mutable {
        wait_loop(pid, std::move(killer), std::move(master), std::move(rx), std::move(output));
      })) {
    // The reader and writer end once the terminal goes away with the child.
    return abandon(Error("cannot start the terminal's threads"));
  }
  return s;
}

Session::~Session() {
  {
    // Setting the flag under the mutex ensures that a reader between testing its condition and
    // going to sleep cannot miss the wake-up.
    std::lock_guard lock(flow_->mu);
    flow_->closed = true;
  }
  flow_->ready.notify_all();
  killer_->hangup();
  input_.close();
}

bool Session::busy() {
  std::lock_guard lock(master_->mu);
  if (!master_->master) return false;
  auto group = pty::foreground(master_->master->get());
  // An unknown foreground group counts as busy.
  if (!group || !shell_pid_) return true;
  // The shell leads its own session, so its group id equals its process id. With shell 4000, a
  // foreground job in group 4100 means busy, and group 4000 means the prompt or the shell itself.
  return static_cast<std::uint32_t>(*group) != *shell_pid_;
}

// Only queues the text; the write that may block happens on the writer thread.
void Session::write(std::string data) { (void)input_.send(std::move(data)); }

void Session::resize(std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(master_->mu);
  // The arguments swap here: this method takes columns first, the pseudo-terminal call takes rows
  // first.
  if (master_->master)
    pty::resize(master_->master->get(), std::max<std::uint16_t>(rows, 1), std::max<std::uint16_t>(cols, 1));
}

void Session::acknowledge(std::uint64_t bytes) {
  {
    std::lock_guard lock(flow_->mu);
    // Clamped so the unsigned count cannot wrap: acknowledging 150 with 100 outstanding leaves 0.
    flow_->unacknowledged -= std::min(bytes, flow_->unacknowledged);
  }
  flow_->ready.notify_all();
}

std::optional<std::string> Session::folder() {
  if (!local_) return std::nullopt;
  {
    std::lock_guard lock(master_->mu);
    if (!master_->master) return std::nullopt;
  }
  if (!shell_pid_) return std::nullopt;
  std::string link = "/proc/" + std::to_string(*shell_pid_) + "/cwd";
  std::string target(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return std::nullopt;
  // readlink adds no terminating zero, so the count it returns sets the length.
  target.resize(static_cast<std::size_t>(n));
  return "local://" + text::lossy_utf8(target);
}

Terminals::~Terminals() {
  std::lock_guard lock(mu_);
  sessions_.clear();
}

Result<void> Terminals::open(std::uint32_t id, const std::vector<Command>& commands, bool local, std::uint16_t rows,
                             std::uint16_t cols, std::shared_ptr<Output> output) {
  // Held through the spawn, so two calls with the same id cannot both pass the test; a failed
  // start leaves the registry unchanged.
  std::lock_guard lock(mu_);
  if (sessions_.contains(id)) return fail(Error("terminal " + std::to_string(id) + " is already open"));
  auto session = TRY(Session::spawn(commands, local, rows, cols, std::move(output)));
  sessions_.emplace(id, std::move(session));
  return {};
}

void Terminals::write(std::uint32_t id, std::string data) {
  // Closing needs this lock too, so the session found cannot be destroyed during the call.
  std::lock_guard lock(mu_);
  if (auto it = sessions_.find(id); it != sessions_.end()) it->second->write(std::move(data));
}

void Terminals::resize(std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(mu_);
  if (auto it = sessions_.find(id); it != sessions_.end()) it->second->resize(cols, rows);
}

void Terminals::acknowledge(std::uint32_t id, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (auto it = sessions_.find(id); it != sessions_.end()) it->second->acknowledge(bytes);
}

bool Terminals::busy(std::uint32_t id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  return it != sessions_.end() && it->second->busy();
}

std::optional<std::string> Terminals::folder(std::uint32_t id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second->folder();
}

void Terminals::close(std::uint32_t id) {
  std::lock_guard lock(mu_);
  // Erasing runs the session's destructor, which does not wait for the threads, so the id can be
  // reused at once.
  sessions_.erase(id);
}

}  // namespace tovrel::terminal

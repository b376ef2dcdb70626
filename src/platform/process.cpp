/*
 * Finds programs, starts them and follows them to their end. process::run spawns the child in its
 * own group, then polls its output pipes, its pidfd and the stop request in one loop until exit,
 * deadline or stop. process::start only spawns and leaves the reaping to its caller. On top of
 * these, system::run turns each outcome into an error message or success, and spawn_detached
 * leaves the child to a waiting thread. split_exec stands apart and cuts a command line into
 * words.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/stop.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"
#include "platform/os_error.hpp"

namespace tovrel::platform::process {

// A child would otherwise inherit blocked and ignored signals through exec. The two sets count
// only with their flags, which apply_flags(0) switches on.
SpawnSetup::SpawnSetup() {
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  // The system does not let the action of these two be changed.
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  apply_flags(0);
}

SpawnSetup::~SpawnSetup() {
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
}

// setflags replaces the whole set, so the two signal flags are put back on each call. Flags passed
// to an earlier call are lost unless passed again.
void SpawnSetup::apply_flags(short flags) {
  ::posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a killed child may take to go away before a thread of its own is left to reap it.
constexpr auto kReapGrace = std::chrono::seconds(2);

// Owns one descriptor and closes it when dropped or replaced; -1 stands for none. It cannot be
// copied, as two owners would close the same number twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Error os_failure(int code) { return Error(os_error_text(code), code); }

// Spawns argv; `out` and `err` are the descriptors for standard output and error (-1: the null
// device). Everything above standard error is closed in the child and all signals start at their
// defaults, unblocked.
Result<pid_t> spawn(const std::vector<std::string>& argv, const std::optional<std::string>& folder,
                    const std::optional<std::string>& search_path, int out, int err, bool own_group) {
  if (argv.empty()) return fail(os_failure(ENOENT));
  std::string file = TRY(find_program(argv[0], search_path));

  // File actions run in the child in the order added. closefrom has to follow the dup2 steps,
  // because `out` and `err` would be closed before they were copied.
  SpawnSetup setup;
  auto* actions = &setup.actions;
  ::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    ::posix_spawn_file_actions_adddup2(actions, out, 1);
  else
    ::posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
  if (err >= 0)
    ::posix_spawn_file_actions_adddup2(actions, err, 2);
  else
    ::posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
  if (folder) ::posix_spawn_file_actions_addchdir_np(actions, folder->c_str());
  ::posix_spawn_file_actions_addclosefrom_np(actions, 3);
  if (own_group) {
    ::posix_spawnattr_setpgroup(&setup.attr, 0);
    setup.apply_flags(POSIX_SPAWN_SETPGROUP);
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  environment::ChildEnvironment env;
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, file.c_str(), &setup.actions, &setup.attr, args.data(), env.data());
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return fail(os_failure(rc));
  return pid;
}

// Reads what is available now; false once the pipe has ended (then `fd` is closed).
bool drain(Fd& fd, std::string& into) {
  // The descriptor must be non-blocking, as run makes it: the loop ends on EAGAIN, and a blocking
  // read would hang on an empty pipe.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fd.reset();  // end of file or a read error
    return false;
  }
}

// The thread is detached and holds only a copy of the pid, so it can outlast the caller.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread: the child stays a zombie until this process ends.
  }
}

// Kills the child's process group (and the child) and reaps it, waiting at most kReapGrace.
int kill_and_reap(pid_t pid, int pidfd, bool own_group) {
  // The child is not reaped yet, so its pid, and with it the group number, cannot have passed to
  // another process.
  if (own_group) ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  auto until = Clock::now() + kReapGrace;
  int status = 0;
  for (;;) {
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return status;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    // A pidfd turns readable when the child ends, which cuts the wait short; without one the child
    // is checked every 10 ms.
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  reap_in_background(pid);
  // The real status is not known yet, so one is made up that reads as a death by SIGKILL;
  // status_text gives "signal: 9 (SIGKILL)" for it.
  return W_EXITCODE(0, SIGKILL);
}

}  // namespace

bool Finished::success() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// A name with a slash is returned unchecked, so a missing file shows up only at the spawn. An
// empty folder in the list means the current one: "/a::/b" and "x" try "/a/x", "x" and "/b/x" in
// that order.
Result<std::string> find_program(std::string_view name, const std::optional<std::string>& search_path) {
  if (name.empty()) return fail(os_failure(ENOENT));
  if (name.find('/') != std::string_view::npos) return std::string(name);
  std::string folders;
  if (search_path) {
    folders = *search_path;
  } else if (const char* p = std::getenv("PATH")) {
    folders = p;
  } else {
    folders = "/bin:/usr/bin";
  }
  bool denied = false;
  std::string_view rest = folders;
  for (;;) {
    auto colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    std::string candidate = folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      // Only remembered, since a later folder may hold a runnable file. If none does, the error is
      // EACCES rather than ENOENT.
      denied = true;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return fail(os_failure(denied ? EACCES : ENOENT));
}

// Takes the raw status from waitpid, not an exit code: exit code 3 arrives as 768 and gives "exit
// status: 3".
std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    std::string out = "signal: " + std::to_string(sig);
    if (const char* abbrev = ::sigabbrev_np(sig)) out += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(status)) out += " (core dumped)";
    return out;
  }
  return "unrecognized wait status: " + std::to_string(status);
}

Result<Finished> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit, const Options& options) {
  // Without capture these stay at -1, which spawn takes as the null device and the poll loop
  // leaves out.
  Fd out_read, out_write, err_read, err_write;
  if (options.capture) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(os_failure(errno));
    out_read.reset(p[0]);
    out_write.reset(p[1]);
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(os_failure(errno));
    err_read.reset(p[0]);
    err_write.reset(p[1]);
  }
  // Taken before the spawn, so the time spent starting the program counts towards the limit.
  auto deadline = Clock::now() + limit;
  pid_t pid = TRY(spawn(argv, options.folder, options.search_path, out_write.get(), err_write.get(), true));
  // While this process held a write end, the pipes would never report their end.
  out_write.reset();
  err_write.reset();
  // drain depends on this. Only the read ends change; the child's write ends still block when a
  // pipe is full.
  for (Fd* fd : {&out_read, &err_read})
    if (fd->get() >= 0) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);

  // -1 on kernels without pidfds: then the child is polled for.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  core::WakeFd wake(options.stop);
  Finished done;
  bool exited = false;

  for (;;) {
    // Tested before the deadline, so a stop wins when both have come.
    if (options.stop.stop_requested()) {
      kill_and_reap(pid, pidfd.get(), true);
      return fail(Error::cancelled());
    }
    // Rounded up: 0.4 ms left becomes 1 and is waited for, where rounding down would give 0 and
    // end the run early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      // The child may have ended by itself just before the kill, so the status can even be a
      // success. Callers have to look at timed_out first, as system::run does.
      done.status = kill_and_reap(pid, pidfd.get(), true);
      done.timed_out = true;
      break;
    }
    pollfd fds[4];
    nfds_t n = 0;
    // Positions hold for one round only, because closed pipes take no slot. Once standard output
    // has ended, standard error is at 0, the pidfd at 1 and the wake descriptor at 2.
    int out_at = -1, err_at = -1, pid_at = -1;
    if (out_read.get() >= 0) fds[out_at = static_cast<int>(n++)] = {out_read.get(), POLLIN, 0};
    if (err_read.get() >= 0) fds[err_at = static_cast<int>(n++)] = {err_read.get(), POLLIN, 0};
    if (pidfd.get() >= 0) fds[pid_at = static_cast<int>(n++)] = {pidfd.get(), POLLIN, 0};
    fds[n++] = {wake.fd(), POLLIN, 0};
    long long wait_ms = left.count();
    // No descriptor reports the child's end here, so poll returns at least every 20 ms for the
    // waitpid below.
    if (pidfd.get() < 0 && wait_ms > 20) wait_ms = 20;
    // Keeps the value within poll's int; a longer limit just takes more rounds.
    if (wait_ms > 60'000) wait_ms = 60'000;
    int ready = ::poll(fds, n, static_cast<int>(wait_ms));
    if (ready < 0 && errno != EINTR) {
      int code = errno;
      kill_and_reap(pid, pidfd.get(), true);
      return fail(os_failure(code));
    }
    if (ready <= 0) {
      // Nothing is ready, so the time and the stop are checked again. Without a pidfd the code
      // goes on to ask waitpid; revents are still 0, so nothing is drained.
      if (pidfd.get() >= 0) continue;
    }
    // Any event counts, including a hang-up without data: drain then reads the end and closes the
    // pipe, which would otherwise wake each poll at once.
    if (out_at >= 0 && fds[out_at].revents) drain(out_read, done.out);
    if (err_at >= 0 && fds[err_at].revents) drain(err_read, done.err);
    if (pid_at >= 0 && fds[pid_at].revents) {
      // Does not hold up the loop, since a readable pidfd means the child has ended.
      while (::waitpid(pid, &done.status, 0) < 0 && errno == EINTR) {
      }
      exited = true;
    } else if (pidfd.get() < 0) {
      exited = ::waitpid(pid, &done.status, WNOHANG) == pid;
    }
    if (exited) {
      // What the child wrote before it ended; a descendant that keeps the pipes open is not waited for.
      if (out_read.get() >= 0) drain(out_read, done.out);
      if (err_read.get() >= 0) drain(err_read, done.err);
      break;
    }
  }
  return done;
}

// All three streams go to the null device and the child stays in this process's group. The caller
// must wait for the returned pid, or the ended child remains a zombie.
Result<int> start(const std::vector<std::string>& argv, const std::optional<std::string>& folder,
                  const std::optional<std::string>& search_path) {
  return spawn(argv, folder, search_path, -1, -1, false);
}

}  // namespace tovrel::platform::process

namespace tovrel::system {

namespace {

// Drops trailing zeros: 2000 gives "2", 1500 gives "1.5" and 1050 gives "1.05". The part after the
// point is not zero here, so the trimming stops at a digit.
std::string seconds_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  std::string out = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(ms % 1000));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out;
}

}  // namespace

Result<void> run(std::string_view program, const std::vector<std::string>& arguments, const RunOptions& options) {
  platform::host::Environment host = options.host ? *options.host : platform::host::Environment::current();
  std::vector<std::string> argv = platform::host::wrap(host.sandboxed, program, false, {});
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::process::Options po;
  po.search_path = host.path ? *host.path : std::string("/bin:/usr/bin");
  po.stop = options.stop;
  auto finished = platform::process::run(argv, options.limit, po);
  if (!finished) {
    // Passed on without the "cannot run" text, so that callers can still recognise a cancelled
    // run.
    if (finished.error().is_cancelled()) return fail(finished.error());
    return fail(
        Error("cannot run " + std::string(program) + ": " + finished.error().message, finished.error().os_code));
  }
  if (finished->timed_out)
    return fail(Error(std::string(program) + " did not finish within " + seconds_text(options.limit) + " seconds"));
  if (finished->success()) return {};
  std::string err = text::lossy_utf8(finished->err);
  std::string_view trimmed = text::trim(err);
  // The program's own words are the whole message; the exit status is named only when it wrote
  // nothing but white space.
  if (!trimmed.empty()) return fail(Error(std::string(trimmed)));
  return fail(Error(std::string(program) + " failed (" + platform::process::status_text(finished->status) + ")"));
}

Result<void> spawn_detached(const std::vector<std::string>& words, const std::string& folder) {
  return spawn_detached(words, folder, platform::host::Environment::current());
}

// Success means only that the program was started; how it ends is not reported. The thread waits
// for it, so that it leaves no zombie and the caller is not held up.
Result<void> spawn_detached(const std::vector<std::string>& words, const std::string& folder,
                            const platform::host::Environment& host) {
  if (words.empty()) return fail(Error("empty command"));
  std::vector<std::string> argv = platform::host::wrap(host.sandboxed, words[0], true, {});
  argv.insert(argv.end(), words.begin() + 1, words.end());
  auto pid = platform::process::start(argv, folder, host.path ? *host.path : std::string("/bin:/usr/bin"));
  if (!pid) return fail(Error("cannot start " + words[0] + ": " + pid.error().message, pid.error().os_code));
  int child = *pid;
  try {
    std::thread([child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // The program runs all the same; it is reaped when this process ends.
  }
  return {};
}

// Double quotes join text with its spaces and may open inside a word: a"b c"d gives the one word
// ab cd. A quote left open runs to the end of the line.
std::vector<std::string> split_exec(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from `word` being empty, so that "" yields an empty word while plain spaces yield
  // none.
  bool started = false;
  bool quoted = false;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t at = pos;
    char32_t cp = text::next_code_point(line, pos);
    // A backslash escapes the next character only inside quotes; elsewhere it is ordinary text. As
    // the last character of an open quote it is dropped.
    if (quoted && cp == U'\\') {
      if (pos < line.size()) {
        std::size_t next = pos;
        text::next_code_point(line, pos);
        word.append(line.substr(next, pos - next));
      }
      continue;
    }
    if (cp == U'"') {
      started = true;
      quoted = !quoted;
      continue;
    }
    if (!quoted && text::is_white_space(cp)) {
      if (started) {
        words.push_back(std::move(word));
        // A moved-from string has unspecified contents, so it is emptied before the next word.
        word.clear();
        started = false;
      }
      continue;
    }
    // Copies the character's own bytes from the line, so a multi-byte character stays as it was.
    word.append(line.substr(at, pos - at));
    started = true;
  }
  if (started) words.push_back(std::move(word));
  return words;
}

}  // namespace tovrel::system

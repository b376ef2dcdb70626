/*
 * Starts a child whose standard streams lead to this process and looks after it until it is
 * reaped. Program lookup and the argument and environment arrays come before any descriptor is
 * opened, so failing there leaves nothing to close. After a successful spawn the PipedChild holds
 * the pid and the parent's ends, and release, run by the destructor and by move assignment, gives
 * them up.
 */
#include "platform/piped_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>

#include "platform/environment.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace tovrel::platform {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<PipedChild> PipedChild::start(const std::vector<std::string>& argv,
                                     const std::vector<std::pair<std::string, std::string>>& environment) {
  if (argv.empty()) return fail(Error(os_error_text(ENOENT), ENOENT));
  std::string file = TRY(process::find_program(argv[0], std::nullopt));

  // The environment: the one children get, with the given pairs put in place of variables of that name.
  std::map<std::string, std::string, std::less<>> added(environment.begin(), environment.end());
  std::vector<std::string> env_text;
  for (auto& entry : environment::for_children()) {
    auto eq = entry.find('=');
    if (eq != std::string::npos && added.contains(std::string_view(entry).substr(0, eq))) continue;
    env_text.push_back(std::move(entry));
  }
  for (const auto& [name, value] : added) env_text.push_back(name + "=" + value);
  // Pointers are taken only once env_text is complete, since a growing vector moves its strings.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  int pin[2] = {-1, -1}, pout[2] = {-1, -1}, perr[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {pin, pout, perr}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  // Standard input is a socket pair, so that writing to a child that has gone fails with EPIPE instead
  // of raising SIGPIPE (send with MSG_NOSIGNAL).
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
    pin[0] = pair[0];
    pin[1] = pair[1];
  }
  if (pin[0] < 0 || ::pipe2(pout, O_CLOEXEC) != 0 || ::pipe2(perr, O_CLOEXEC) != 0) {
    // Saved first, because the closes below may change errno.
    int code = errno;
    close_all();
    return fail(Error(os_error_text(code), code));
  }

  // File actions run in the order added. The dup2 copies at 0 to 2 survive exec, and closefrom
  // must come after them, as it closes the descriptors they are copied from.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_adddup2(&actions, pin[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, pout[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, perr[1], 2);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Blocked and ignored signals are inherited through exec, so both are reset for the child.
  sigset_t none, all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, file.c_str(), &actions, &attr, argp.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // The child has its own copies by now. If the parent kept the write ends, reading the child's
  // output would never reach end of file. close_fd leaves -1 behind, so close_all below does not
  // close them twice.
  close_fd(pin[0]);
  close_fd(pout[1]);
  close_fd(perr[1]);
  if (rc != 0) {
    close_all();
    return fail(Error(os_error_text(rc), rc));
  }
  PipedChild child;
  child.pid_ = pid;
  child.in_ = pin[1];
  child.out_ = pout[0];
  child.err_ = perr[0];
  return child;
}

// The source is left with pid -1 and no descriptors, so its destructor neither kills the child nor
// closes its ends.
PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      status_(other.status_),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)) {}

PipedChild& PipedChild::operator=(PipedChild&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its pid is overwritten.
    release();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    status_ = other.status_;
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
  }
  return *this;
}

PipedChild::~PipedChild() { release(); }

void PipedChild::release() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0 && !reaped_) {
    // The kill must come first: wait blocks, and a child may go on running after its input is
    // closed.
    kill();
    (void)wait();
  }
  pid_ = -1;
}

void PipedChild::close_input() { close_fd(in_); }

// `fd` has to be a socket, as the input end from start is; send fails on an ordinary pipe. A short
// send goes on with what is left.
Result<void> PipedChild::write_input(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      return fail(Error(os_error_text(code), code));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void PipedChild::kill() {
  // The child was started as leader of its own group, so -pid_ names that group. After reaping,
  // the system may reuse the number, hence the check.
  if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGKILL);
}

int PipedChild::wait() {
  if (pid_ <= 0 || reaped_) return status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = status;
  return status_;
}

}  // namespace tovrel::platform

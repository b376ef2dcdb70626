/*
 * Wraps the system calls behind a pseudo-terminal: it opens the pair, spawns a child on the slave
 * side, and reads, writes and resizes through the master. Descriptors live in move-only owners, so
 * an early return on an error closes whatever was opened before it. A pair must be open before a
 * command can start on it, and the caller must later wait for the child to reap it.
 */
#include "terminal/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace tovrel::terminal::pty {

namespace {

Error os_failure(int code) { return Error(platform::os_error_text(code), code); }

// The user's login shell: SHELL when it names a program file, else the account's shell, else sh.
std::string login_shell_path(const Command& command) {
  // SHELL comes from the command's environment, not this process's, and counts only as an absolute
  // path that may be executed.
  auto shell = command.get_env("SHELL");
  if (shell && !shell->empty() && (*shell)[0] == '/' && ::access(shell->c_str(), X_OK) == 0) return *shell;
  if (passwd* pw = ::getpwuid(::getuid());
      pw && pw->pw_shell && pw->pw_shell[0] == '/' && ::access(pw->pw_shell, X_OK) == 0)
    return pw->pw_shell;
  return "/bin/sh";
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test, a self-move would close the descriptor and then keep -1.
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Pair> open(std::uint16_t rows, std::uint16_t cols) {
  // O_NOCTTY keeps the terminal from becoming this process's own controlling terminal; O_CLOEXEC
  // keeps it out of other programs started meanwhile.
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return fail(os_failure(errno));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return fail(os_failure(errno));
  char name[128];
  // ptsname_r returns the error number itself, so errno is not consulted.
  if (int e = ::ptsname_r(master.get(), name, sizeof name); e != 0) return fail(os_failure(e));
  Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return fail(os_failure(errno));
  resize(master.get(), rows, cols);
  return Pair{std::move(master), std::move(slave)};
}

Result<pid_t> start(const Command& command, const Pair& pair) {
  std::vector<std::string> argv;
  std::string file;
  auto path = command.get_env("PATH");
  if (command.argv) {
    if (command.argv->empty()) return fail(os_failure(ENOENT));
    argv = *command.argv;
    // The search uses the PATH the child will get; argv[0] stays as the caller wrote it, and only
    // the file to execute is resolved.
    file = TRY(platform::process::find_program(argv[0], path));
  } else {
    file = login_shell_path(command);
    // The path is absolute, so a slash is always found: "/bin/bash" becomes "-bash".
    auto slash = file.rfind('/');
    argv = {"-" + file.substr(slash + 1)};  // a leading "-" tells the shell it is a login shell
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : command.env) env.push_back(name + "=" + value);
  // These pointers refer into the strings of argv and env, so neither vector may change before the
  // spawn.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  char name[128];
  if (int e = ::ptsname_r(pair.master.get(), name, sizeof name); e != 0) return fail(os_failure(e));

  platform::process::SpawnSetup setup;
  // The new session is made before the file actions run, so opening the slave by name makes it the
  // child's controlling terminal.
  ::posix_spawn_file_actions_addopen(&setup.actions, 0, name, O_RDWR, 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, 0, 1);
  ::posix_spawn_file_actions_adddup2(&setup.actions, 0, 2);
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // File actions run in the order they were added. A folder that cannot be entered makes the whole
  // start fail, just as a program that cannot be executed does.
  if (command.folder) ::posix_spawn_file_actions_addchdir_np(&setup.actions, command.folder->c_str());
  setup.apply_flags(POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  if (int e = ::posix_spawn(&pid, file.c_str(), &setup.actions, &setup.attr, cargv.data(), cenv.data()); e != 0)
    return fail(os_failure(e));
  return pid;
}

int wait(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait, which is then repeated; any other failure, such as no such
  // child, gives -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

void hangup(pid_t pid) {
  // The guard matters because kill treats 0 as the caller's process group and -1 as every process
  // it may signal.
  if (pid > 0) (void)::kill(pid, SIGHUP);
}

Result<Fd> duplicate(const Fd& master) {
  Fd copy(::fcntl(master.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) return fail(os_failure(errno));
  return copy;
}

long read_some(int fd, char* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n < 0 ? -1 : 0;
  // The terminal hands out at most a few KiB per read: take what else is ready now, so that one chunk
  // carries up to `size` bytes.
  auto got = static_cast<std::size_t>(n);
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout only asks whether input is ready, so bytes already collected are never held
    // back by a quiet terminal.
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t more = ::read(fd, buffer + got, size - got);
    if (more <= 0) break;  // the error or the end shows at the next read
    got += static_cast<std::size_t>(more);
  }
  return static_cast<long>(got);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: if 4 of 10 bytes go out, the next round sends the other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void resize(int master, std::uint16_t rows, std::uint16_t cols) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  (void)::ioctl(master, TIOCSWINSZ, &size);
}

std::optional<pid_t> foreground(int master) {
  // Asked on the master, this gives the slave side's foreground group; an error (-1) and no group
  // (0) both become none.
  pid_t group = ::tcgetpgrp(master);
  if (group <= 0) return std::nullopt;
  return group;
}

}  // namespace tovrel::terminal::pty

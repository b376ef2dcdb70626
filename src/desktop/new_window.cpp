/*
 * Starts a second process of the running program with two arguments and returns without waiting
 * for it. The path found first is both the file to execute and the child's argv[0]. The caller
 * learns only whether the start succeeded, since a detached thread collects the exit status.
 */
#include "desktop/new_window.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/environment.hpp"
#include "platform/os_error.hpp"

namespace tovrel::desktop {

namespace {

Result<std::string> program() {
  if (const char* image = std::getenv("APPIMAGE")) return std::string(image);
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long path silently and adds no terminator, so a result that fills all 4096
  // bytes counts as too long; 4095 bytes is the longest path accepted.
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) {
    int err = n < 0 ? errno : ENAMETOOLONG;
    return fail(Error("cannot find Tovrel to open a new window: " + platform::os_error_text(err), err));
  }
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace

Result<void> launch_window(const std::string& first, const std::string& second) {
  std::string path = TRY(program());
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> words = {path, first, second};
  std::vector<char*> argv;
  // These pointers lead into `words`, which must stay unchanged until posix_spawn returns.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  platform::environment::ChildEnvironment env;
  pid_t pid = 0;
  int err = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail(Error("cannot open a new window: " + platform::os_error_text(err), err));
  // The new window outlives this one; the thread only collects its exit.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace tovrel::desktop

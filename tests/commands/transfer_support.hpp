#pragma once
// What the transfer tests share: a file's contents, a shell command that must succeed, checksums of a
// tree, and running one test of this program again inside a mount namespace of its own with a memory
// file system mounted (another device than the test's folders).
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/shell.hpp"
#include "support/shown.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

namespace tovrel::testing {

// Where the child test finds the memory file system mounted for it.
inline constexpr const char* kVolumeVar = "TOVREL_OTHER_VOLUME";

// The original paths `trash-list` shows (the environment names the home trash).
inline std::set<std::string> trash_listed() {
  std::set<std::string> out;
  for (const auto& line : nonempty_lines(capture("trash-list 2>/dev/null"))) {
    auto at = line.find(' ', 11);  // "YYYY-MM-DD HH:MM:SS /original/path"
    if (at != std::string::npos) out.insert(line.substr(at + 1));
  }
  return out;
}

// The names `find` sees directly in a folder.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  auto lines = nonempty_lines(capture("find " + quoted(dir.string()) + " -mindepth 1 -maxdepth 1 -printf '%f\\n'"));
  return {lines.begin(), lines.end()};
}

// Kills a process with SIGKILL and waits until it is gone or a zombie that nobody has reaped yet, with
// every thread ended. The main thread can be a zombie while another thread of the process is still
// leaving a system call (a long copy on a busy disk): its files and their locks are closed only when the
// last thread has ended.
inline void kill_hard(pid_t pid) {
  ::kill(pid, SIGKILL);
  const std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_TRUE(eventually(
      [&] {
        std::ifstream stat(proc + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        if (line.substr(line.rfind(')') + 2, 1) != "Z") return false;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(proc + "/task", ec), end; !ec && it != end; it.increment(ec))
          if (it->path().filename() != std::to_string(pid)) return false;
        return true;
      },
      std::chrono::seconds(60)));
}

// Runs a shell command that must succeed.
inline void sh(const std::string& command) {
  int status = -1;
  auto out = capture(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << command << "\n" << out;
}

// The checksum of every file below `root`, by its path relative to `root`.
inline std::map<std::string, std::string> checksums(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& line :
       nonempty_lines(capture("cd " + quoted(root.string()) + " && find . -type f -print0 | xargs -0 -r md5sum")))
    out[line.substr(line.find("  ./") + 4)] = line.substr(0, 32);
  return out;
}

// Runs this program's test `filter` inside a mount namespace of its own, with a memory file system of
// `size` mounted at a fresh folder that $TOVREL_OTHER_VOLUME names; the test must pass.
inline void in_private_volume(const std::string& filter, const std::string& size) {
  char volume[] = "/tmp/tovrel-volume-XXXXXX";
  ASSERT_NE(::mkdtemp(volume), nullptr);
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  int status = -1;
  std::string out =
      capture("unshare --mount --propagation private sh -c " +
                  quoted("mount -t tmpfs -o size=" + size + " tmpfs " + quoted(volume) + " && " + kVolumeVar + "=" +
                         quoted(volume) + " exec " + quoted(exe) + " --gtest_filter=" + filter) +
                  " 2>&1",
              &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  ::rmdir(volume);
}

}  // namespace tovrel::testing

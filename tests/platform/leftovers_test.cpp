// The sweep of hidden work names on a real folder: it removes those of this user whose process ended or
// is another user's, and keeps those of running processes, other users' entries and every other name.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/leftovers.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
namespace leftovers = tovrel::platform::leftovers;

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// A process started now that runs until killed; `prefix` goes in front of the command (another user).
pid_t start_sleeper(const std::string& prefix) {
  auto pid = static_cast<pid_t>(std::stol(run(prefix + " sleep 600 >/dev/null 2>&1 & echo $!")));
  // Once it runs `sleep`, the user it runs as is settled.
  EXPECT_TRUE(tovrel::testing::eventually(
      [&] { return run("cat /proc/" + std::to_string(pid) + "/comm 2>/dev/null") == "sleep\n"; },
      std::chrono::seconds(60)));
  return pid;
}

}  // namespace

TEST(Leftovers, SweepRemovesOnlyTheWorkNamesOfEndedProcesses) {
  char tmpl[] = "/tmp/tovrel-leftovers-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  ::chmod(dir.c_str(), 0755);
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const pid_t mine = start_sleeper("");
  const pid_t others = start_sleeper("setpriv --reuid=65534 --regid=65534 --clear-groups");
  const std::string self = std::to_string(::getpid());
  auto named = [](std::string_view kind, pid_t pid, std::string rest) {
    return ".tovrel-" + std::string(kind) + "-" + std::to_string(pid) + "-" + rest;
  };

  struct Entry {
    std::string name;
    bool folder;
    bool nobody_owns;
    bool stays;
  } entries[] = {
      {named("copy", ended, "aB3dE9"), false, false, false},
      {named("transfer", ended, "1797443933952331999-0"), true, false, false},
      {named("extract", ended, "ZUOIKV"), true, false, false},
      {named("link", ended, "Qx7pLm"), true, false, false},
      {named("archive", ended, "k2J9aa"), true, false, false},
      {named("link", mine, "Qx7pLm"), true, false, true},
      {named("copy", others, "aB3dE9"), false, false, false},  // that id is another user's process
      {".tovrel-copy-" + self + "-aB3dE9", false, false, true},
      {named("extract", mine, "QwErTy"), true, false, true},
      {named("copy", ended, "nobody"), false, true, true},  // another user's entry
      {named("rename", ended, "1"), false, false, true},    // settled by its journal, not swept
      {".tovrel-copy-x-1", false, false, true},
      {".tovrel-copy-", false, false, true},
      {"notes.txt", false, false, true},
  };
  std::set<std::string> expected;
  for (const auto& e : entries) {
    fs::path p = dir / e.name;
    if (e.folder) {
      fs::create_directories(p / "payload/inner");
      std::ofstream(p / "payload/inner/data") << "partial";
    } else {
      std::ofstream(p) << "partial";
    }
    if (e.nobody_owns) {
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    }
    if (e.stays) expected.insert(e.name);
  }

  auto removed = leftovers::sweep(dir.string());
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_EQ(*removed, 6u);
  auto lines = run("cd " + dir.string() + " && find . -mindepth 1 -maxdepth 1 -printf '%P\\n'");
  std::set<std::string> left;
  for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
    left.insert(lines.substr(at, end - at));
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(dir / named("extract", mine, "QwErTy") / "payload/inner/data"));

  // A missing folder holds nothing to sweep.
  EXPECT_EQ(leftovers::sweep((dir / "missing").string()).value_or(99), 0u);
  ::kill(mine, SIGKILL);
  ::kill(others, SIGKILL);
  fs::remove_all(dir);
}

// Work names carry the id of the process that makes them and never repeat, also in a child made by
// fork after the parent has named files (the id and the randomness are kept between names).
TEST(LeftoverNames, AForkedChildNamesWithItsOwnIdAndItsOwnRandomness) {
  std::set<std::string> seen;
  std::string parent_next;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(seen.insert(leftovers::work_name(leftovers::kCopy)).second);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string names;
    for (int i = 0; i < 40; ++i) names += leftovers::work_name(leftovers::kCopy) + "\n";
    (void)!::write(pipe_fds[1], names.data(), names.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(seen.insert(leftovers::work_name(leftovers::kCopy)).second);
  const std::string child_id = "-" + std::to_string(child) + "-";
  std::size_t lines = 0;
  for (std::size_t at = 0, end; (end = got.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
    const std::string name = got.substr(at, end - at);
    EXPECT_NE(name.find(child_id), std::string::npos) << name;
    EXPECT_EQ(leftovers::owner_of(name), child);
    // Same six characters after a different id would show the parent's randomness reused.
    const std::string suffix = name.substr(name.size() - 6);
    for (const auto& mine : seen) EXPECT_NE(mine.substr(mine.size() - 6), suffix) << name;
  }
  EXPECT_EQ(lines, 40u);
}

// A folder is in the process's list before any thread that notes it goes on: one that finds it noted by
// another thread makes a work name there at once, and a process killed then must leave the folder to
// the next start's sweep. Threads note the same folders in the same order; once a thread is past the
// i-th, the list holds the first i+1.
TEST(LeftoverLists, AFolderIsListedBeforeAnyThreadThatNotesItGoesOn) {
  char tmpl[] = "/tmp/tovrel-leftover-lists-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  leftovers::record_in(dir / "lists");
  fs::path list;
  for (const auto& entry : fs::directory_iterator(dir / "lists")) list = entry.path();
  ASSERT_FALSE(list.empty());
  const auto before = fs::file_size(list);
  constexpr std::size_t kFolders = 3000;
  auto folder = [&](std::size_t i) {  // names of one length
    char name[16];
    std::snprintf(name, sizeof name, "/f%06zu", i);
    return (dir / "noted").string() + name;
  };
  const std::size_t record = folder(0).size() + 1;
  std::atomic<std::size_t> short_lists{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (std::size_t i = 0; i < kFolders; ++i) {
        leftovers::note(folder(i));
        struct ::stat st {};
        if (::stat(list.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) < before + (i + 1) * record)
          ++short_lists;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(short_lists.load(), 0u);
  EXPECT_EQ(fs::file_size(list), before + kFolders * record);
  leftovers::sweep_noted();  // none of them exists
  fs::remove_all(dir);
}

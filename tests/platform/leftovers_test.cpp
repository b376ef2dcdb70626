// The records of work entries and their sweep on a real folder: what an ended process recorded making
// goes while it is still as made; nothing else does, whatever its name.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/leftovers.hpp"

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

}  // namespace

// Another process makes work entries, records them and ends without removing them. Before the next
// sweep, another user and the user's own mishaps change the folder: the sweep removes exactly the
// recorded entries that are still as they were made, a folder's contents through its own handle without
// following a link, and nothing that merely carries a work name.
TEST(Leftovers, ASweepRemovesExactlyTheEntriesAnEndedProcessRecordedMaking) {
  char tmpl[] = "/tmp/tovrel-leftovers-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  ::chmod(dir.c_str(), 0755);
  const fs::path shared = dir / "shared", secret = dir / "secret", lists = dir / "lists";
  fs::create_directories(shared);
  fs::create_directories(secret / "inner");
  std::ofstream(secret / "key") << "private";
  std::ofstream(secret / "inner/key") << "private";
  ::chmod(shared.c_str(), 0777);
  const std::string secret_before = run("cd " + secret.string() + " && find . -printf '%y %p %s %i\\n' | sort");
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  auto named = [&](std::string_view kind, std::string rest) {
    return ".tovrel-" + std::string(kind) + "-" + std::to_string(ended) + "-" + rest;
  };
  auto tree = [](const fs::path& p) {
    fs::create_directories(p / "payload/inner");
    std::ofstream(p / "payload/inner/data") << "partial";
  };

  // What happens to a recorded entry after its process ended, and whether the sweep removes it.
  enum class Then { kept_as_made, replaced_by_users_tree, inner_folder_made_a_link };
  // A file killed between its making and the record of its identity has only the record of its making.
  struct Recorded {
    std::string name;
    bool folder;
    bool identified;
    Then then;
    bool removed;
  } recorded[] = {
      {named("copy", "aB3dE9"), false, true, Then::kept_as_made, true},
      {named("copy", "Pend01"), false, false, Then::kept_as_made, true},
      {named("copy", "Pend02"), false, false, Then::replaced_by_users_tree, false},
      {named("extract", "ZUOIKV"), true, true, Then::kept_as_made, true},
      {named("archive", "k2J9aa"), true, true, Then::inner_folder_made_a_link, true},
      {named("transfer", "Qx7pLm"), true, true, Then::replaced_by_users_tree, false},
  };
  // Entries nobody recorded, with work names: another machine's live upload on a shared disk (its pid
  // means nothing here), a tree of the user's renamed to a work name, and another user's plant.
  struct Unrecorded {
    std::string name;
    bool folder;
    bool nobody_owns;
  } unrecorded[] = {
      {named("copy", "OtherM"), false, false},
      {named("transfer", "1797443933952331999-0"), true, false},
      {named("link", "planted"), true, true},
  };

  // The maker: records its list in `lists`, makes and records its entries, and ends without a sweep.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t maker = ::fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    leftovers::record_in(lists);
    for (const auto& r : recorded) {
      const fs::path p = shared / r.name;
      if (!r.identified) leftovers::making(p.string());
      if (r.folder)
        tree(p);
      else
        std::ofstream(p) << "partial";
      if (r.identified) leftovers::made(p.string());
    }
    (void)!::write(ready[1], "x", 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(::waitpid(maker, nullptr, 0), maker);
  EXPECT_EQ(fs::status(lists).permissions(), fs::perms::owner_all);  // private to its user

  for (const auto& r : recorded) {
    const fs::path p = shared / r.name;
    if (r.then == Then::replaced_by_users_tree) {
      fs::rename(p, shared / ("aside-" + r.name));
      tree(p);
    } else if (r.then == Then::inner_folder_made_a_link) {
      fs::remove_all(p / "payload/inner");
      fs::create_directory_symlink(secret, p / "payload/inner");
    }
  }
  for (const auto& u : unrecorded) {
    const fs::path p = shared / u.name;
    if (u.folder)
      tree(p);
    else
      std::ofstream(p) << "live";
    if (u.nobody_owns) {
      ASSERT_EQ(run("chown -R 65534:65534 " + p.string() + " && echo ok"), "ok\n");
    }
  }

  auto swept = leftovers::sweep_recorded(lists);
  EXPECT_TRUE(swept.errors.empty()) << swept.errors.front();
  EXPECT_EQ(swept.removed, 4u);
  for (const auto& r : recorded) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(shared / r.name)), !r.removed);
  }
  for (const auto& kept : {named("transfer", "Qx7pLm"), named("copy", "Pend02")}) {
    EXPECT_TRUE(fs::exists(shared / kept / "payload/inner/data")) << kept;
    EXPECT_TRUE(fs::exists(shared / ("aside-" + kept))) << kept;
  }
  for (const auto& u : unrecorded) EXPECT_TRUE(fs::exists(shared / u.name)) << u.name;
  EXPECT_TRUE(fs::exists(shared / named("transfer", "1797443933952331999-0") / "payload/inner/data"));
  EXPECT_EQ(run("cd " + secret.string() + " && find . -printf '%y %p %s %i\\n' | sort"), secret_before);
  // The ended process's list went with its entries.
  EXPECT_EQ(run("find " + lists.string() + " -type f"), "");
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
    // Same six characters after a different id would show the parent's randomness reused.
    const std::string suffix = name.substr(name.size() - 6);
    for (const auto& mine : seen) EXPECT_NE(mine.substr(mine.size() - 6), suffix) << name;
  }
  EXPECT_EQ(lines, 40u);
}

// A work entry is in the process's list once its maker goes on: a process killed right after must
// leave it to the next sweep. Threads make and record entries side by side; once a thread is past its
// i-th, the list holds at least i+1 records.
TEST(LeftoverLists, AnEntryIsListedBeforeItsMakerGoesOn) {
  char tmpl[] = "/tmp/tovrel-leftover-lists-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  leftovers::record_in(dir / "config/lists");
  // The configuration folder it makes and the lists' folder are the user's alone, as the lists are.
  for (const auto& made : {dir / "config", dir / "config/lists"})
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  fs::path list;
  for (const auto& entry : fs::directory_iterator(dir / "config/lists")) list = entry.path();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(fs::status(list).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir / "made");
  constexpr std::size_t kEntries = 500;
  auto records = [&] {
    std::ifstream in(list, std::ios::binary);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\0'));
  };
  const std::size_t before = records();
  std::atomic<std::size_t> short_lists{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < kEntries; ++i) {
        const fs::path p = dir / "made" / (std::to_string(t) + "-" + std::to_string(i));
        std::ofstream(p) << "x";
        leftovers::made(p.string());
        struct ::stat st {};
        if (::stat(list.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) < (i + 1) * p.string().size())
          ++short_lists;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(short_lists.load(), 0u);
  EXPECT_EQ(records(), before + 4 * kEntries);
  fs::remove_all(dir);
}

namespace {

// Runs `body` in a child process that keeps its list of work entries in `lists` and is then killed
// with SIGTERM, as a window closed by the desktop is: no clean exit tidies its list.
template <class Body>
void in_a_process_killed_after(const fs::path& lists, Body body) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    leftovers::record_in(lists);
    body();
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
}

ino_t inode_of(const fs::path& p) {
  struct ::stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// A work folder goes, and the file system hands its inode to the tree the user makes next. After the
// process was killed, another user renames that tree to the old work name: the next start leaves it, both
// when the work folder went through its own removal (its record settled) and when someone else removed
// it while the process held it (its record still there, but the tree under its name was born later).
TEST(LeftoverRecords, AReusedInodeUnderAnOldWorkNameIsNeverSwept) {
  char tmpl[] = "/tmp/tovrel-leftover-reuse-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  for (const bool removed_by_another : {false, true}) {
    SCOPED_TRACE(removed_by_another ? "removed by another user" : "removed through its handle");
    const fs::path lists = dir / (removed_by_another ? "lists-b" : "lists-a");
    const fs::path told = dir / "work-name";
    in_a_process_killed_after(lists, [&] {
      int parent = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY);
      auto work = leftovers::WorkFolder::make(parent, shared.string(), leftovers::kExtract);
      if (!work || ::mkdirat(work->fd(), "payload", 0700) != 0) ::_exit(3);
      std::ofstream(told) << work->name() << "\n" << inode_of(work->path());
      if (!removed_by_another) {
        if (!work->remove()) ::_exit(4);
        return;
      }
      // Emptied, and removed by its name by someone else; the process holds it until it is killed.
      if (std::system(("rmdir " + work->path() + "/payload " + work->path()).c_str()) != 0) ::_exit(5);
      static auto kept = std::move(*work);
    });
    std::string work_name;
    ino_t work_inode = 0;
    std::ifstream(told) >> work_name >> work_inode;
    ASSERT_FALSE(work_name.empty());
    fs::create_directories(shared / "project/src");
    std::ofstream(shared / "project/src/main.c") << "int main() {}";
    // Whether the file system handed the inode on (ext4 does): the case the identity must hold against.
    RecordProperty(removed_by_another ? "inode_reused_b" : "inode_reused_a",
                   work_inode == inode_of(shared / "project") ? "yes" : "no");
    fs::rename(shared / "project", shared / work_name);
    const std::string listing = "cd " + shared.string() + " && find . -printf '%y %P %s\\n' | sort";
    const std::string before = run(listing);

    auto swept = leftovers::sweep_recorded(lists);
    EXPECT_EQ(swept.removed, 0u);
    EXPECT_EQ(run(listing), before);
    EXPECT_TRUE(fs::exists(shared / work_name / "src/main.c"));
    fs::remove_all(shared / work_name);
    fs::remove(told);
  }
  fs::remove_all(dir);
}

// A process of another pid namespace left a list under this process's id: this process still keeps a
// list of its own, and what it records is swept after it ends.
TEST(LeftoverRecords, AStaleListUnderTheSameProcessIdLeavesRecordingOn) {
  char tmpl[] = "/tmp/tovrel-leftover-pidns-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path lists = dir / "lists", shared = dir / "shared";
  fs::create_directories(lists);
  fs::create_directories(shared);
  ::chmod(lists.c_str(), 0700);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The lists a run with this same id left in another namespace, under every name it could take.
    for (int n = 1; n <= 8; ++n)
      std::ofstream(lists / (std::to_string(::getpid()) + "-" + std::to_string(n) + ".list")) << "";
    leftovers::record_in(lists);
    const fs::path work = shared / leftovers::work_name(leftovers::kCopy);
    leftovers::making(work.string());
    std::ofstream(work) << "partial";
    leftovers::made(work.string());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(run("find " + shared.string() + " -name '.tovrel-copy-*' | wc -l"), "1\n");

  auto swept = leftovers::sweep_recorded(lists);
  EXPECT_TRUE(swept.errors.empty()) << swept.errors.front();
  EXPECT_EQ(swept.removed, 1u);
  EXPECT_EQ(run("find " + shared.string() + " -mindepth 1"), "");
  fs::remove_all(dir);
}

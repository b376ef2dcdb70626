// No data lost by a transfer that is killed or runs out of room: the whole program (tests/tools/invoke)
// is killed with SIGKILL during a move of a 20,000-file tree to another device and during a recoverable
// replacement, and a copy and a move meet a full 16 MB memory file system. Afterwards every file is whole
// at its source or its target (by checksum) and nothing else is left but staging folders.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/shown.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"
#include "transfer_support.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::capture;
using tovrel::testing::checksums;
using tovrel::testing::eventually;
using tovrel::testing::in_private_volume;
using tovrel::testing::kill_hard;
using tovrel::testing::kVolumeVar;
using tovrel::testing::local_uri;
using tovrel::testing::nonempty_lines;
using tovrel::testing::quoted;
using tovrel::testing::read_file;
using tovrel::testing::sh;
using tovrel::testing::write;

namespace {

// Every entry below `root` that is not a file or folder of `tree` and does not lie in a staging folder.
std::vector<std::string> strays(const fs::path& root, const std::map<std::string, std::string>& tree) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).string();
    if (it->path().filename().string().starts_with(".tovrel-")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) continue;
    if (!tree.contains(rel)) out.push_back(rel);
  }
  return out;
}

class TransferSafety : public tovrel::testing::HeadlessTest {
 protected:
  // Starts tests/tools/invoke on `script` as a process of its own; gives its process id.
  pid_t start_invoke(const Json& script) {
    const auto file = work / ("script-" + std::to_string(++scripts) + ".json");
    std::ofstream(file) << script.dump();
    const auto config = work / ("invoke-config-" + std::to_string(scripts));
    fs::create_directories(config);
    auto pid = capture(
        "env HOME=" + quoted(home.string()) + " XDG_DATA_HOME=" + quoted((home / ".local/share").string()) + " sh -c " +
        quoted("exec " + std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke --config " + quoted(config.string()) +
               " " + quoted(file.string()) + " > " + quoted((work / "invoke.log").string()) + " 2>&1 & echo $!"));
    return static_cast<pid_t>(std::stol(pid));
  }
  static Json transfer_script(const fs::path& from, const std::string& name, const fs::path& into,
                              const std::string& operation, const std::string& policy) {
    return Json::array({
        {{"command", "init_state"}},
        {{"command", "change_dir"},
         {"args", {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", local_uri(from)}, {"onUpdate", "$channel"}}}},
        {{"command", "transfer_items"},
         {"args",
          {{"paneId", "left"},
           {"tabId", "tab-1"},
           {"fileNames", {name}},
           {"destPath", local_uri(into)},
           {"operation", operation},
           {"policy", policy},
           {"opId", "killed"}}}},
    });
  }
  int scripts = 0;
  std::string tab;
};

}  // namespace

// Runs only as the child the next test starts, with a memory file system of its own mounted.
TEST_F(TransferSafety, KilledCrossDeviceMoveChild) {
  const char* volume = std::getenv(kVolumeVar);
  if (!volume) return;
  const auto src = folder / "src", dest = fs::path(volume) / "dest";
  fs::create_directories(dest);
  sh("python3 -c " + quoted("import os\nfor i in range(20000):\n    d = '" + (src / "tree").string() +
                            "/dir%d' % (i % 200)\n    os.makedirs(d, exist_ok=True)\n"
                            "    open(d + '/file%d.txt' % i, 'wb').write(os.urandom(i % 3000))\n"));
  const auto before = checksums(src / "tree");
  ASSERT_EQ(before.size(), 20000u);

  auto pid = start_invoke(transfer_script(src, "tree", dest, "cut", "error"));
  // Killed once a good part of the tree has arrived.
  auto arrived = [&] {
    return nonempty_lines(capture("find " + quoted((dest / "tree").string()) + " -type f 2>/dev/null")).size();
  };
  ASSERT_TRUE(eventually([&] { return arrived() > 3000; }, std::chrono::seconds(300)))
      << capture("cat " + quoted((work / "invoke.log").string()));
  kill_hard(pid);

  const auto at_source = checksums(src / "tree"), at_target = checksums(dest / "tree");
  EXPECT_FALSE(at_source.empty()) << "the move ended before it was killed";
  std::size_t whole = 0;
  for (const auto& [path, sum] : before) {
    auto s = at_source.find(path), t = at_target.find(path);
    bool kept = (s != at_source.end() && s->second == sum) || (t != at_target.end() && t->second == sum);
    EXPECT_TRUE(kept) << path;
    whole += kept;
  }
  EXPECT_EQ(whole, before.size());
  EXPECT_EQ(strays(src / "tree", before), std::vector<std::string>{});
  EXPECT_EQ(strays(dest / "tree", before), std::vector<std::string>{});
}

TEST(TransfersKilled, CrossDeviceMoveLosesNothing) {
  in_private_volume("TransferSafety.KilledCrossDeviceMoveChild", "512m");
}

// Runs only as the child the next test starts, with a memory file system of its own mounted: a tree is
// moved there while a watcher on the target appends to each source file right after its copy takes its
// name. Every append is kept: the source files that took one stay, with it, and the move says so.
TEST_F(TransferSafety, MoveRacedByAWatcherChild) {
  const char* volume = std::getenv(kVolumeVar);
  if (!volume) return;
  const auto src = folder / "src", dest = fs::path(volume) / "dest", log = work / "appended.log";
  fs::create_directories(dest);
  sh("python3 -c " + quoted("import os\nfor i in range(300):\n    d = '" + (src / "tree").string() +
                            "/dir%d' % (i % 6)\n    os.makedirs(d, exist_ok=True)\n"
                            "    open(d + '/file%d.txt' % i, 'wb').write(b'x' * (i * 7919 % 400000))\n"));
  const auto appender = work / "appender.py";
  std::ofstream(appender) << "import os, sys\n"
                             "src, dest, log = sys.argv[1:4]\n"
                             "out = open(log, 'a', buffering=1)\n"
                             "for line in sys.stdin:\n"
                             "    rel = os.path.relpath(line.rstrip('\\n'), dest)\n"
                             "    if '.tovrel-' in rel: continue\n"
                             "    try:\n"
                             "        fd = os.open(os.path.join(src, rel), os.O_WRONLY | os.O_APPEND)\n"
                             "    except OSError:\n"
                             "        continue\n"
                             "    os.write(fd, b'appended\\n')\n"
                             "    os.close(fd)\n"
                             "    out.write(rel + '\\n')\n";
  const auto ready = work / "watching.log";
  // The system's python3 by its path: a python3 found first on PATH may be a version manager's shim, a
  // chain of shell scripts that takes many times as long to start on a busy machine.
  auto watcher = capture("setsid sh -c " +
                         quoted("stdbuf -oL inotifywait -m -r -e moved_to -e close_write --format '%w%f' " +
                                quoted(dest.string()) + " 2>" + quoted(ready.string()) + " | /usr/bin/python3 -u " +
                                quoted(appender.string()) + " " + quoted(src.string()) + " " + quoted(dest.string()) +
                                " " + quoted(log.string())) +
                         " >/dev/null 2>&1 & echo $!");
  // Ready once the watches are set and the appender has opened its log (read here, not by a process
  // started for each look, which would take the processor from the watcher starting up).
  ASSERT_TRUE(
      eventually([&] { return fs::exists(log) && read_file(ready).find("Watches established") != std::string::npos; },
                 std::chrono::seconds(60)))
      << "the watcher said: " << read_file(ready)
      << "; its processes: " << capture("ps -o pid,stat,etime,args -s " + watcher.substr(0, watcher.find('\n')));

  tab = ok("init_state")["left_pane"]["tabs"][0]["id"];
  ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(src)}, {"onUpdate", "ch"}});
  Json moved = ok("transfer_items", {{"paneId", "left"},
                                     {"tabId", tab},
                                     {"fileNames", {"tree"}},
                                     {"destPath", local_uri(dest)},
                                     {"operation", "cut"},
                                     {"policy", "error"},
                                     {"opId", "raced"}});
  sh("kill -- -" + watcher.substr(0, watcher.find('\n')));

  const auto appended = nonempty_lines(capture("cat " + quoted(log.string()) + " 2>/dev/null"));
  ASSERT_FALSE(appended.empty()) << "the watcher appended to no file: " << capture("cat " + quoted(ready.string()));
  for (const auto& rel : appended) {
    auto kept = capture("cat " + quoted((src / rel).string()) + " 2>/dev/null");
    auto arrived = capture("cat " + quoted((dest / rel).string()) + " 2>/dev/null");
    EXPECT_TRUE(kept.ends_with("appended\n") || arrived.ends_with("appended\n")) << rel;
  }
  ASSERT_EQ(moved["errors"].size(), 1u) << moved.dump();
  EXPECT_NE(moved["errors"][0].get<std::string>().find(", but original kept: "), std::string::npos) << moved.dump();
}

TEST(TransfersRaced, AMoveKeepsEveryChangeAWatcherMakes) {
  in_private_volume("TransferSafety.MoveRacedByAWatcherChild", "512m");
}

// Killed while the new version is staged beside the target: the source and the old target stay whole
// (the old one in the trash only if the swap had begun), and only the staging folder is left over.
TEST_F(TransferSafety, KilledReplacementLosesNothing) {
  make_trash();
  const auto src = folder / "src", dest = folder / "dest";
  fs::create_directories(src);
  write(dest / "big", "the old version");
  sh("head -c 768M /dev/urandom > " + quoted((src / "big").string()));
  const auto source_sum = checksums(src).at("big");
  const auto old_sum = checksums(dest).at("big");

  auto pid = start_invoke(transfer_script(src, "big", dest, "copy", "replace"));
  ASSERT_TRUE(eventually(
      [&] {
        // The staged copy is written under a work name of its own inside the staging folder.
        for (const auto& e : fs::directory_iterator(dest)) {
          if (!e.path().filename().string().starts_with(".tovrel-transfer-")) continue;
          std::error_code ec;
          for (const auto& f : fs::directory_iterator(e.path(), ec))
            if (std::error_code size_ec; fs::file_size(f.path(), size_ec) > 0 && !size_ec) return true;
        }
        return false;
      },
      std::chrono::seconds(300)))
      << capture("cat " + quoted((work / "invoke.log").string()));
  kill_hard(pid);

  EXPECT_EQ(checksums(src).at("big"), source_sum);
  auto there = checksums(dest);
  auto in_trash = checksums(trash_files());
  bool old_kept = there.contains("big") && there.at("big") == old_sum;
  for (const auto& [name, sum] : in_trash) old_kept = old_kept || sum == old_sum;
  EXPECT_TRUE(old_kept);
  if (there.contains("big") && there.at("big") != old_sum) {
    EXPECT_EQ(there.at("big"), source_sum);
  }
  for (const auto& e : fs::directory_iterator(dest)) {
    auto name = e.path().filename().string();
    EXPECT_TRUE(name == "big" || name.starts_with(".tovrel-transfer-")) << name;
  }
}

// Runs only as the child the next test starts, with a full-size 16 MB memory file system mounted.
TEST_F(TransferSafety, FullVolumeChild) {
  const char* volume = std::getenv(kVolumeVar);
  if (!volume) return;
  const auto src = folder / "src", dest = fs::path(volume);
  write(src / "tree/small.txt", "small");
  write(src / "tree/inner/also.txt", "also");
  sh("head -c 20M /dev/urandom > " + quoted((src / "tree/inner/big.bin").string()));
  const auto before = checksums(src / "tree");
  const auto stats = [&] {
    return capture("cd " + quoted(src.string()) + " && find . -exec stat -c '%n %a %s %Y' {} + | sort");
  };
  const auto stats_before = stats();

  tab = ok("init_state")["left_pane"]["tabs"][0]["id"];
  ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(src)}, {"onUpdate", "ch"}});
  for (const std::string operation : {"copy", "cut"}) {
    SCOPED_TRACE(operation);
    Json done = ok("transfer_items", {{"paneId", "left"},
                                      {"tabId", tab},
                                      {"fileNames", {"tree"}},
                                      {"destPath", local_uri(dest)},
                                      {"operation", operation},
                                      {"policy", "error"},
                                      {"opId", "full-" + operation}});
    EXPECT_EQ(done["names"], Json::array());
    ASSERT_EQ(done["errors"].size(), 1u) << done.dump();
    EXPECT_NE(done["errors"][0].get<std::string>().find("No space left on device"), std::string::npos) << done.dump();
    EXPECT_EQ(capture("ls -A " + quoted(dest.string())), "");  // no partial target
    EXPECT_EQ(checksums(src / "tree"), before);
    EXPECT_EQ(stats(), stats_before);
    EXPECT_EQ(ok("operation_history")[0]["failed"], Json::array({local_uri(src / "tree")}));
  }
}

TEST(TransfersFull, CopyAndMoveIntoAFullVolumeKeepTheSource) {
  in_private_volume("TransferSafety.FullVolumeChild", "16m");
}

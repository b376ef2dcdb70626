// A copy, a recoverable replacement and an extraction run in a whole process (tests/tools/invoke) and
// are killed with SIGKILL while their work is under way. No file under its final name is ever partial;
// the next start of a process on the same configuration folder removes the hidden work files and folders
// that the killed one left, and the sources (and a replaced old version) are whole.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"
#include "transfer_support.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::capture;
using tovrel::testing::checksums;
using tovrel::testing::eventually;
using tovrel::testing::kill_hard;
using tovrel::testing::local_uri;
using tovrel::testing::quoted;
using tovrel::testing::sh;
using tovrel::testing::write;

namespace {

// The size of the largest regular file below `root` (hidden work folders included), 0 when there is none.
std::uintmax_t largest(const fs::path& root) {
  std::uintmax_t out = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code size_ec;
    if (!it->is_regular_file(size_ec)) continue;
    auto size = fs::file_size(it->path(), size_ec);
    if (!size_ec && size > out) out = size;
  }
  return out;
}

class WorkLeftovers : public tovrel::testing::HeadlessTest {
 protected:
  // Starts tests/tools/invoke on `script` as a process of its own on the shared configuration folder.
  pid_t start_invoke(const Json& script) {
    const auto file = work / "script.json";
    std::ofstream(file) << script.dump();
    auto pid = capture(invoke_line(file, work / "invoke.log") + " & echo $!");
    return static_cast<pid_t>(std::stol(pid));
  }
  std::string invoke_line(const fs::path& script, const fs::path& log) const {
    return "env HOME=" + quoted(home.string()) + " XDG_DATA_HOME=" + quoted((home / ".local/share").string()) +
           " sh -c " +
           quoted("exec " + std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke --config " +
                  quoted((work / "invoke-config").string()) + " " + quoted(script.string()) + " > " +
                  quoted(log.string()) + " 2>&1");
  }
  // The next start: a process that runs nothing and ends.
  void restart() {
    std::ofstream(work / "empty.json") << "[]";
    int status = -1;
    auto out = capture(
        invoke_line(work / "empty.json", work / "restart.log") + "; cat " + quoted((work / "restart.log").string()),
        &status);
    EXPECT_EQ(status, 0) << out;
  }

  std::string log() const { return capture("cat " + quoted((work / "invoke.log").string())); }
};

}  // namespace

TEST_F(WorkLeftovers, AKilledJobLeavesNoPartialFileAndItsWorkNamesGoAtTheNextStart) {
  make_trash();
  const auto src = folder / "src", dest = folder / "dest";
  fs::create_directories(src);
  sh("head -c 1G /dev/urandom > " + quoted((src / "big.bin").string()));
  sh("head -c 600M /dev/zero | gzip -1 > " + quoted((src / "zeros.gz").string()));
  const auto sources = checksums(src);
  const std::string old_version = "the old version";

  struct Case {
    const char* what;
    const char* command;  // transfer_items or extract_archives
    const char* policy;
    bool old_target;       // dest/big.bin holds an old version first
    std::uintmax_t bytes;  // killed once a file below the destination holds this many bytes
  } cases[] = {
      {"copy, first bytes written", "transfer_items", "error", false, 1},
      {"copy, half written", "transfer_items", "error", false, 512u << 20},
      {"replacement, staged copy under way", "transfer_items", "replace", true, 64u << 20},
      {"extraction under way", "extract_archives", "", false, 64u << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    fs::create_directories(dest);
    if (c.old_target) write(dest / "big.bin", old_version);
    const Json tab = {{"paneId", "left"}, {"tabId", "tab-1"}};
    Json change = tab;
    change["newPath"] = local_uri(src);
    change["onUpdate"] = "$channel";
    Json job = tab;
    job["opId"] = "killed";
    if (std::string(c.command) == "transfer_items") {
      job["fileNames"] = {"big.bin"};
      job["destPath"] = local_uri(dest);
      job["operation"] = "copy";
      job["policy"] = c.policy;
    } else {
      job["fileNames"] = {"zeros.gz"};
      job["mode"] = "here";
      job["destination"] = local_uri(dest);
    }
    auto pid = start_invoke(Json::array({{{"command", "init_state"}},
                                         {{"command", "change_dir"}, {"args", change}},
                                         {{"command", c.command}, {"args", job}}}));
    // Every file under a final name is whole all the while: checked at each look until the moment comes.
    bool partial_seen = false;
    auto final_file = dest / (std::string(c.command) == "transfer_items" ? "big.bin" : "zeros");
    ASSERT_TRUE(eventually(
        [&] {
          std::error_code ec;
          auto size = fs::file_size(final_file, ec);
          if (!ec && size != (c.old_target ? old_version.size() : 0) && size < (1u << 30) &&
              std::string(c.command) == "transfer_items")
            partial_seen = true;
          return largest(dest) >= c.bytes;
        },
        std::chrono::seconds(300)))
        << log();
    kill_hard(pid);
    EXPECT_FALSE(partial_seen);
    EXPECT_EQ(log().find("\"command\":\"" + std::string(c.command) + "\""), std::string::npos)
        << "the job ended before it was killed";

    auto there = checksums(dest);
    if (there.contains("big.bin") && !c.old_target) {
      EXPECT_EQ(there.at("big.bin"), sources.at("big.bin"));
    }
    restart();

    // No hidden work file or folder is left, and what is there is whole.
    EXPECT_EQ(capture("find " + quoted(folder.string()) + " -name '.tovrel-*'"), "");
    EXPECT_EQ(checksums(src), sources);
    there = checksums(dest);
    if (c.old_target) {
      // The old version is where it was or in the trash; a new one at the target is whole.
      bool old_kept = there.contains("big.bin") && there.at("big.bin") != sources.at("big.bin");
      for (const auto& [name, sum] : checksums(trash_files())) old_kept = old_kept || name == "big.bin";
      EXPECT_TRUE(old_kept);
    }
    for (const auto& [name, sum] : there) {
      if (name == "big.bin" && !c.old_target) {
        EXPECT_EQ(sum, sources.at("big.bin"));
      }
      EXPECT_TRUE(name == "big.bin" || name == "zeros") << name;
    }
  }
  // The start-up sweep removed what it found and kept no list of a process that ended.
  auto lists = capture("find " + quoted((work / "invoke-config").string()) + " -name '*.list'");
  EXPECT_EQ(lists, "");
}

namespace {

// The regular files below `root` under final names (no hidden work name on the way).
std::size_t arrived(const fs::path& root) {
  std::size_t out = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().starts_with(".tovrel-")) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) ++out;
  }
  return out;
}

// The largest file where the tree's big file is written: its own folder, or a hidden work folder at the
// top of the target. Looking there alone takes a moment even in a debug build, so that the kill lands
// inside the big file on a small, busy machine too (a walk of the whole tree could outlast its copy).
std::uintmax_t largest_near_big(const fs::path& dest) {
  std::uintmax_t out = 0;
  std::error_code ec;
  for (const auto& folder : {dest / "tree" / "dir7", dest / "tree", dest}) {
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code entry_ec;
      if (it->is_regular_file(entry_ec)) {
        auto size = fs::file_size(it->path(), entry_ec);
        if (!entry_ec && size > out) out = size;
      } else if (it->path().filename().string().starts_with(".tovrel-")) {
        out = std::max(out, largest(it->path()));
      }
    }
    ec.clear();
  }
  return out;
}

}  // namespace

// Runs only as the child the next test starts, with a memory file system of its own mounted: a tree of
// 4,000 files (one of them big) copied on the disk and moved to and from the memory file system, each
// killed at several moments. Afterwards and after the next start every file of the tree is whole at its
// source or its target, no file under a final name is partial, and no work file or folder remains.
TEST_F(WorkLeftovers, KilledTreeJobsChild) {
  const char* volume = std::getenv(tovrel::testing::kVolumeVar);
  if (!volume) return;
  const auto disk = folder / "disk", memory = fs::path(volume) / "memory", pristine = work / "pristine";
  sh("python3 -c " + quoted("import os\nfor i in range(3999):\n    d = '" + (pristine / "tree").string() +
                            "/dir%d' % (i % 40)\n    os.makedirs(d, exist_ok=True)\n"
                            "    open(d + '/file%d.txt' % i, 'wb').write(os.urandom(i % 16384))\n"));
  sh("head -c 256M /dev/urandom > " + quoted((pristine / "tree/dir7/big.bin").string()));
  const auto tree = checksums(pristine / "tree");
  ASSERT_EQ(tree.size(), 4000u);

  enum class Moment { first_file, thousand_files, inside_big_file };
  struct Case {
    const char* what;
    bool from_memory, to_memory;
    const char* operation;
  } cases[] = {
      {"tree copy on the disk", false, false, "copy"},
      {"tree move from the disk to the memory file system", false, true, "cut"},
      {"tree move from the memory file system to the disk", true, false, "cut"},
  };
  for (const auto& c : cases) {
    for (auto moment : {Moment::first_file, Moment::thousand_files, Moment::inside_big_file}) {
      SCOPED_TRACE(std::string(c.what) + ", moment " + std::to_string(static_cast<int>(moment)));
      const auto src = (c.from_memory ? memory : disk) / "src", dest = (c.to_memory ? memory : disk) / "dest";
      fs::remove_all(disk);
      fs::remove_all(memory);
      fs::create_directories(src);
      fs::create_directories(dest);
      sh("cp -a " + quoted((pristine / "tree").string()) + " " + quoted(src.string()));

      Json change = {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", local_uri(src)}, {"onUpdate", "$channel"}};
      Json job = {
          {"paneId", "left"},         {"tabId", "tab-1"},  {"fileNames", {"tree"}}, {"destPath", local_uri(dest)},
          {"operation", c.operation}, {"policy", "error"}, {"opId", "killed"}};
      auto pid = start_invoke(Json::array({{{"command", "init_state"}},
                                           {{"command", "change_dir"}, {"args", change}},
                                           {{"command", "transfer_items"}, {"args", job}}}));
      ASSERT_TRUE(eventually(
          [&] {
            switch (moment) {
              case Moment::first_file: return arrived(dest) >= 1;
              case Moment::thousand_files: return arrived(dest) >= 1000;
              case Moment::inside_big_file: return largest_near_big(dest) >= (16u << 20);
            }
            return false;
          },
          std::chrono::seconds(300)))
          << log();
      kill_hard(pid);
      EXPECT_EQ(log().find("\"command\":\"transfer_items\""), std::string::npos)
          << "the job ended before it was killed";
      restart();

      // Nothing lost, nothing partial under a final name, nothing else made.
      const auto at_source = checksums(src / "tree"), at_target = checksums(dest / "tree");
      for (const auto& [path, sum] : tree) {
        auto s = at_source.find(path), t = at_target.find(path);
        EXPECT_TRUE((s != at_source.end() && s->second == sum) || (t != at_target.end() && t->second == sum)) << path;
      }
      for (const auto& [path, sum] : at_target) {
        EXPECT_TRUE(tree.contains(path) && tree.at(path) == sum) << path;
      }
      for (const auto& [path, sum] : at_source) {
        EXPECT_TRUE(tree.contains(path) && tree.at(path) == sum) << path;
      }
      if (std::string(c.operation) == "copy") {
        EXPECT_EQ(at_source, tree);
      }
      // No hidden work file or folder is left on either volume.
      EXPECT_EQ(capture("find " + quoted(disk.string()) + " " + quoted(memory.string()) + " -name '.tovrel-*'"), "");
    }
  }
  EXPECT_EQ(capture("find " + quoted((work / "invoke-config").string()) + " -name '*.list'"), "");
}

TEST(WorkLeftoversKilled, ATreeCopyAndACrossVolumeMoveLoseNothing) {
  tovrel::testing::in_private_volume("WorkLeftovers.KilledTreeJobsChild", "1g");
}

// A folder tree far deeper than the longest path the system takes, measured and deleted by name through
// a headless backend in a process that may hold only 256 open files (a child of the test, started
// under `ulimit -n 256`). `find` and `du` count the tree first; the backend must agree with them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::capture;
using tovrel::testing::local_uri;
using tovrel::testing::quoted;

namespace {

constexpr const char* kChildVar = "TOVREL_DEEP_TREE_CHILD";
constexpr int kDepth = 2000;

// `levels` nested folders named "level" below `root`, each level holding a file "f" of a few bytes.
void make_deep_tree(const fs::path& root, int levels) {
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; ++i) {
    int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    std::string data(static_cast<std::size_t>(i % 7), 'x');
    ASSERT_EQ(::write(file, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(file);
    ASSERT_EQ(::mkdirat(fd, "level", 0755), 0);
    int next = ::openat(fd, "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
}

std::uint64_t number(const std::string& cmd) { return std::stoull(capture(cmd)); }

class DeepTree : public tovrel::testing::HeadlessTest {
 protected:
  void TearDown() override {
    // Whatever the backend left of the tree goes with a tool that can take it.
    capture("rm -rf " + quoted((folder / "deep").string()));
    HeadlessTest::TearDown();
  }
};

}  // namespace

// Runs only as the child that the next test starts.
TEST_F(DeepTree, Child) {
  if (!std::getenv(kChildVar)) return;
  const fs::path deep = folder / "deep";
  make_deep_tree(deep, kDepth);
  const std::string d = quoted(deep.string());
  const auto files = number("find " + d + " -type f | wc -l");
  const auto dirs = number("find " + d + " -mindepth 1 -type d | wc -l");
  const auto bytes = number("du -sb --apparent-size " + d + " | cut -f1") -
                     number("find " + d + " -type d -printf '%s\\n' | awk '{s+=$1} END {print s+0}'");
  ASSERT_EQ(files, static_cast<std::uint64_t>(kDepth));
  ASSERT_EQ(dirs, static_cast<std::uint64_t>(kDepth));

  Json state = ok("init_state");
  const std::string tab = state["left_pane"]["tabs"][0]["id"];
  ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(folder)}, {"onUpdate", "ch"}});
  const Json on_deep = {{"paneId", "left"}, {"tabId", tab}, {"fileNames", {"deep"}}};

  Json measured = ok("measure", {{"paneId", "left"}, {"tabId", tab}, {"fileNames", {"deep"}}, {"opId", "m-1"}});
  EXPECT_EQ(measured["files"], files);
  EXPECT_EQ(measured["dirs"], dirs);
  EXPECT_EQ(measured["bytes"], bytes);
  EXPECT_EQ(measured["partial"], false);
  Json sized = ok("folder_size", {{"path", local_uri(deep)}, {"opId", "f-1"}});
  EXPECT_EQ(sized["files"], files);
  EXPECT_EQ(sized["partial"], false);

  Json deleted = ok("delete_items", on_deep);
  EXPECT_EQ(deleted["errors"], Json::array());
  EXPECT_EQ(capture("find " + quoted(folder.string()) + " -mindepth 1"), "");
}

TEST(DeepTreeLimits, MeasuredAndDeletedWithFewOpenFiles) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  int status = -1;
  std::string out = capture(
      "ulimit -n 256 && " + std::string(kChildVar) + "=1 " + quoted(exe) + " --gtest_filter=DeepTree.Child 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
}

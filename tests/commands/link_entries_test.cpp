// Entries that are themselves links, acted on by name through a headless backend: what the commands make
// for them belongs in the folder the tab shows, never beside the link's target. `find` reads back both
// folders, and inotify tells whether anything was put into the target's folder even for a moment.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::capture;
using tovrel::testing::local_uri;
using tovrel::testing::nonempty_lines;
using tovrel::testing::quoted;
using tovrel::testing::write;

namespace {

// "name type" of each entry directly in a folder, as `find` sees it.
std::set<std::string> entries(const fs::path& dir) {
  auto lines = nonempty_lines(capture("find " + quoted(dir.string()) + " -mindepth 1 -maxdepth 1 -printf '%f %y\\n'"));
  return {lines.begin(), lines.end()};
}

// Whether anything was created in or moved into a folder since the watch began.
class Arrivals {
 public:
  explicit Arrivals(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  }
  ~Arrivals() { ::close(fd_); }
  Arrivals(const Arrivals&) = delete;
  Arrivals& operator=(const Arrivals&) = delete;
  bool any() const {
    alignas(inotify_event) char buf[4096];
    return ::read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_;
};

class LinkEntries : public tovrel::testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    elsewhere = work / "elsewhere";
    write(elsewhere / "target.txt", "target");
    fs::create_symlink(elsewhere / "target.txt", folder / "to-file");
    fs::create_symlink(elsewhere, folder / "to-folder");
    fs::create_symlink(work / "gone/missing", folder / "dangling");
    Json state = ok("init_state");
    tab = state["left_pane"]["tabs"][0]["id"];
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(folder)}, {"onUpdate", "ch"}});
  }
  Json names(std::vector<std::string> n) const { return {{"paneId", "left"}, {"tabId", tab}, {"fileNames", n}}; }

  fs::path elsewhere;
  std::string tab;
};

}  // namespace

TEST_F(LinkEntries, LinksToLinksAreMadeInTheShownFolder) {
  const auto target_folder = entries(elsewhere);
  Arrivals arrivals(elsewhere);
  Json r = ok("make_links", names({"to-file", "to-folder", "dangling"}));
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(r["names"], Json::array({"Link to to-file", "Link to to-folder", "Link to dangling"}));
  EXPECT_EQ(entries(folder), (std::set<std::string>{"to-file l", "to-folder l", "dangling l", "Link to to-file l",
                                                    "Link to to-folder l", "Link to dangling l"}));
  // Each new link names the entry it was made for, not what that entry points at.
  EXPECT_EQ(fs::read_symlink(folder / "Link to to-file"), folder / "to-file");
  EXPECT_EQ(fs::read_symlink(folder / "Link to dangling"), folder / "dangling");
  EXPECT_EQ(entries(elsewhere), target_folder);
  EXPECT_FALSE(arrivals.any());
}

TEST_F(LinkEntries, ABatchRenameOfLinksKeepsItsTemporaryNamesInTheShownFolder) {
  const auto target_folder = entries(elsewhere);
  Arrivals arrivals(elsewhere);
  Json plan = ok("rename_preview", {{"paneId", "left"},
                                    {"tabId", tab},
                                    {"fileNames", {"to-file", "to-folder", "dangling"}},
                                    {"newNames", {"dangling", "file-link", "to-file"}}});
  for (const auto& row : plan["rows"]) ASSERT_EQ(row["error"], nullptr) << row.dump();
  Json r = ok("rename_batch", {{"id", plan["id"]}});
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(entries(folder), (std::set<std::string>{"dangling l", "file-link l", "to-file l"}));
  EXPECT_EQ(fs::read_symlink(folder / "dangling"), elsewhere / "target.txt");
  EXPECT_EQ(fs::read_symlink(folder / "file-link"), elsewhere);
  EXPECT_EQ(fs::read_symlink(folder / "to-file"), work / "gone/missing");
  EXPECT_EQ(entries(elsewhere), target_folder);
  EXPECT_FALSE(arrivals.any());
}

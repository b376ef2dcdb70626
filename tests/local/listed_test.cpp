// Acting on what a listing showed: folders opened without following a link at any step, and the local
// back end's operations on listed entries, which act only while the entry is still the one listed in
// the folder it was listed in. Cross-checked with `find` and `stat`.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "local/listed.hpp"
#include "local/local_fs.hpp"
#include "support.hpp"
#include "support/shown.hpp"

using namespace tovrel;
using namespace tovrel::local_test;

using tovrel::testing::kChangedSinceStamped;
using tovrel::testing::write_file;

namespace {

// Everything below `root` as `find` prints it: type, mode and path, sorted.
std::string tree(const std::string& root) {
  return run("cd '" + root + "' && LC_ALL=C find . -mindepth 1 -printf '%y %m %p -> %l\\n' | LC_ALL=C sort");
}

}  // namespace

TEST(OpenFolder, ALinkAnywhereOnTheWayIsRefusedByBothWaysOfOpening) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real/inner");
  write_file(dir / "real/file", "x");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  std::filesystem::create_directory_symlink("inner", dir / "real/inner_link");

  struct Case {
    std::string path;
    int error;  // 0: opens
  };
  const std::vector<Case> cases = {
      {dir / "real/inner", 0},          {dir / "real//./inner/", 0},
      {dir / "link/inner", ELOOP},       // a link in the middle
      {dir / "real/inner_link", ELOOP},  // a link as the last step
      {dir / "real/file", ENOTDIR},     {dir / "real/missing", ENOENT},
  };
  for (const auto& open : {&local::OpenFolder::open, &local::OpenFolder::open_step_by_step}) {
    for (const auto& c : cases) {
      auto opened = open(c.path);
      if (c.error == 0) {
        ASSERT_TRUE(opened) << c.path << ": " << opened.error().message;
        struct ::stat by_handle {
        }, by_path{};
        ASSERT_EQ(::fstat(opened->fd(), &by_handle), 0);
        ASSERT_EQ(::stat(c.path.c_str(), &by_path), 0);
        EXPECT_EQ(by_handle.st_ino, by_path.st_ino) << c.path;
      } else {
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.error().os_code, c.error) << c.path << ": " << opened.error().message;
      }
    }
  }
}

// Each operation on an entry listed in shared/box: it works while nothing changed; when box was swapped
// for a link to a twin folder holding entries of the same names, or the entry itself was replaced by
// another of its name, it refuses with the changed message and nothing anywhere changes.
TEST(ListedEntries, ActOnlyOnTheEntryThatWasListedInItsFolder) {
  auto fs = std::make_shared<local::LocalFS>();
  using Op = std::function<Result<void>(const vfs::FileMeta& listed, const std::string& box)>;
  struct Row {
    std::string what;
    std::string entry;  // the listed entry's name in box
    Op op;
    std::string after;  // `find` of box after the operation went through, the twin unchanged
  };
  const std::vector<Row> rows = {
      {"delete a file", "a.txt",
       [&](const vfs::FileMeta& m, const std::string&) { return fs->delete_listed(m, false, {}); },
       "d 755 ./sub -> \nf 644 ./sub/inner.txt -> \n"},
      {"delete a tree", "sub",
       [&](const vfs::FileMeta& m, const std::string&) { return fs->delete_listed(m, true, {}); },
       "f 644 ./a.txt -> \n"},
      {"rename", "a.txt",
       [&](const vfs::FileMeta& m, const std::string& box) { return fs->rename_listed(m, box + "/b.txt", {}); },
       "d 755 ./sub -> \nf 644 ./b.txt -> \nf 644 ./sub/inner.txt -> \n"},
      {"link", "a.txt",
       [&](const vfs::FileMeta& m, const std::string& box) {
         return fs->symlink_listed(m, box + "/Link to a.txt", {});
       },
       "d 755 ./sub -> \nf 644 ./a.txt -> \nf 644 ./sub/inner.txt -> \nl 777 ./Link to a.txt -> BOX/a.txt\n"},
      {"permissions", "a.txt",
       [&](const vfs::FileMeta& m, const std::string&) { return fs->set_mode_listed(m, 0600, {}); },
       "d 755 ./sub -> \nf 600 ./a.txt -> \nf 644 ./sub/inner.txt -> \n"},
  };
  enum class Change { none, folder_swapped, entry_replaced };
  for (const auto& row : rows) {
    for (Change change : {Change::none, Change::folder_swapped, Change::entry_replaced}) {
      SCOPED_TRACE(row.what + " / change " + std::to_string(static_cast<int>(change)));
      TempDir dir;
      for (const std::string& root : {dir / "shared/box", dir / "twin"}) {
        std::filesystem::create_directories(root + "/sub");
        write_file(root + "/a.txt", root);
        write_file(root + "/sub/inner.txt", root);
        ::chmod((root + "/a.txt").c_str(), 0644);
        ::chmod((root + "/sub/inner.txt").c_str(), 0644);
        ::chmod((root + "/sub").c_str(), 0755);
      }
      const std::string box = dir / "shared/box";
      auto listing = fs->list_dir(box, {});
      ASSERT_TRUE(listing) << listing.error().message;
      vfs::FileMeta listed;
      for (const auto& m : *listing)
        if (m.name == row.entry) listed = m;
      ASSERT_EQ(listed.name, row.entry);

      if (change == Change::folder_swapped) {
        std::filesystem::rename(box, dir / "shared/box.old");
        std::filesystem::create_directory_symlink(dir / "twin", box);
      } else if (change == Change::entry_replaced) {
        std::filesystem::rename(box + "/" + row.entry, dir / "moved-away");
        std::filesystem::rename(dir / "twin/" + row.entry, box + "/" + row.entry);
      }
      const std::string twin_before = tree(dir / "twin");
      const std::string box_before = tree(dir / "shared");

      auto done = row.op(listed, box);
      if (change == Change::none) {
        ASSERT_TRUE(done) << done.error().message;
        std::string after = row.after;
        for (auto at = after.find("BOX"); at != std::string::npos; at = after.find("BOX")) after.replace(at, 3, box);
        EXPECT_EQ(tree(box), after);
      } else {
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, listed.path + kChangedSinceStamped);
        EXPECT_EQ(tree(dir / "twin"), twin_before);
        EXPECT_EQ(tree(dir / "shared"), box_before);
      }
    }
  }
}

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
#include "vfs/move_stamp.hpp"

using namespace tovrel;
using namespace tovrel::local_test;

using tovrel::testing::kChangedSinceStamped;
using tovrel::testing::write_file;

namespace {

// Everything below `root` as `find` prints it: type, mode and path, sorted.
std::string tree(const std::string& root) {
  return run("cd '" + root + "' && LC_ALL=C find . -mindepth 1 -printf '%y %m %p -> %l\\n' | LC_ALL=C sort");
}

// A move's stamp that finds every source unchanged: each entry is still compared as the source goes.
class Unchanged final : public vfs::MoveStamp {
 public:
  static Result<std::unique_ptr<vfs::MoveStamp>> capture(vfs::FileSystem&, const std::string&, std::stop_token) {
    return std::unique_ptr<vfs::MoveStamp>(std::make_unique<Unchanged>());
  }
  Result<void> check(vfs::FileSystem&, const std::string&, std::stop_token) override { return {}; }
};

// A fresh folder named `name` beside the folder that holds `box` (/tmp), or on /dev/shm (another device)
// when `elsewhere`, and its record.
vfs::FileMeta fresh_folder(local::LocalFS& fs, const std::string& box, const std::string& name, bool elsewhere) {
  std::string path;
  if (elsewhere) {
    char tmpl[] = "/dev/shm/tovrel-listed-XXXXXX";
    path = std::string(::mkdtemp(tmpl)) + "/" + name;
  } else {
    path = std::filesystem::path(box).parent_path().parent_path() / name;
  }
  std::filesystem::create_directories(path);
  return *fs.meta(path, {});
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
  vfs::install_move_stamper(&Unchanged::capture);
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
      {"copy a tree", "sub",
       [&](const vfs::FileMeta& m, const std::string& box) {
         auto out = fresh_folder(*fs, box, "out", false);
         return fs->copy_listed(m, out, out.path.str() + "/sub", vfs::Progress::make(), false, {});
       },
       "d 755 ./sub -> \nf 644 ./a.txt -> \nf 644 ./sub/inner.txt -> \n"},
      {"move a file", "a.txt",
       [&](const vfs::FileMeta& m, const std::string& box) {
         auto out = fresh_folder(*fs, box, "out", false);
         return fs->move_listed(m, out, out.path.str() + "/a.txt", vfs::Progress::make(), {});
       },
       "d 755 ./sub -> \nf 644 ./sub/inner.txt -> \n"},
      {"move a tree to another device", "sub",
       [&](const vfs::FileMeta& m, const std::string& box) {
         auto out = fresh_folder(*fs, box, "out", true);
         auto moved = fs->move_listed(m, out, out.path.str() + "/sub", vfs::Progress::make(), {});
         if (moved) {
           EXPECT_EQ(tree(out.path.str()), "d 755 ./sub -> \nf 644 ./sub/inner.txt -> \n");
         }
         std::filesystem::remove_all(std::filesystem::path(out.path.str()).parent_path());
         return moved;
       },
       "f 644 ./a.txt -> \n"},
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
        if (std::filesystem::exists(dir / "out")) {
          EXPECT_EQ(tree(dir / "out"), "");
        }
      }
    }
  }
}

// A copy or move goes only into the destination folder as it was recorded: one swapped for a link to
// another folder, or replaced by another folder, refuses it and leaves both places as they were.
TEST(ListedEntries, ACopyOrMoveGoesOnlyIntoTheRecordedFolder) {
  auto fs = std::make_shared<local::LocalFS>();
  for (bool move : {false, true}) {
    for (bool link : {true, false}) {
      SCOPED_TRACE(std::string(move ? "move" : "copy") + (link ? " / link" : " / other folder"));
      TempDir dir;
      std::filesystem::create_directories(dir / "mine");
      write_file(dir / "mine/a.txt", "a");
      ::chmod((dir / "mine/a.txt").c_str(), 0644);
      std::filesystem::create_directories(dir / "shared/out");
      std::filesystem::create_directories(dir / "private");
      auto listing = fs->list_dir(dir / "mine", {});
      ASSERT_TRUE(listing && listing->size() == 1);
      const vfs::FileMeta listed = listing->front();
      const vfs::FileMeta out = *fs->meta(dir / "shared/out", {});

      std::filesystem::rename(dir / "shared/out", dir / "shared/out.old");
      if (link)
        std::filesystem::create_directory_symlink(dir / "private", dir / "shared/out");
      else
        std::filesystem::create_directories(dir / "shared/out");

      auto done = move ? fs->move_listed(listed, out, dir / "shared/out/a.txt", vfs::Progress::make(), {})
                       : fs->copy_listed(listed, out, dir / "shared/out/a.txt", vfs::Progress::make(), false, {});
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, dir / "shared/out" + kChangedSinceStamped);
      EXPECT_EQ(tree(dir / "private"), "");
      EXPECT_EQ(tree(dir / "shared"), link ? "d 755 ./out.old -> \nl 777 ./out -> " + dir / "private\n"
                                           : "d 755 ./out -> \nd 755 ./out.old -> \n");
      EXPECT_EQ(tree(dir / "mine"), "f 644 ./a.txt -> \n");
    }
  }
}

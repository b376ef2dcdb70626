#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "local/local_fs.hpp"
#include "operations/stamps.hpp"
#include "support/shown.hpp"
#include "vfs/move_stamp.hpp"

using namespace tovrel;
using operations::EntryStamp;

using tovrel::testing::kChangedSinceStamped;

namespace {

constexpr const char* kChildVar = "TOVREL_STAMP_CHILD";

class Tree {
 public:
  Tree() {
    char tmpl[] = "/tmp/tovrel-stamp-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
  }
  ~Tree() {
    std::string cmd = "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
  }
  std::string operator/(const std::string& name) const { return root_ + "/" + name; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

void write_file(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// Sets a file's modification time to a fixed second, as an edit at another moment would.
void set_mtime(const std::string& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// a/            (stamped)
//   top.txt
//   b/
//     mid.txt
//     c/
//       deep.txt
//     link -> aa     (a link to a file, two letters long)
//   aa
//   bb
//   dirlink -> b
void build(const Tree& t) {
  std::filesystem::create_directories(t / "a/b/c");
  write_file(t / "a/top.txt", "top");
  write_file(t / "a/b/mid.txt", "middle");
  write_file(t / "a/b/c/deep.txt", "deep");
  write_file(t / "a/aa", "1");
  write_file(t / "a/bb", "2");
  ASSERT_EQ(::symlink("../aa", (t / "a/b/link").c_str()), 0);
  ASSERT_EQ(::symlink("b", (t / "a/dirlink").c_str()), 0);
  for (const char* f : {"a/top.txt", "a/b/mid.txt", "a/b/c/deep.txt", "a/aa", "a/bb", "a/b/link", "a/dirlink"})
    set_mtime(t / f, 1'600'000'000);
}

// Runs this test program again as user and group 65534 with `job` and answers what it printed.
std::string run_as_nobody(const std::string& job) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string cmd = std::string(kChildVar) + "='" + job + "' setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                    exe + "' --gtest_filter=StampChild.Run 2>/dev/null";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return {};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  ::pclose(f);
  auto begin = out.find("<<<");
  auto end = out.find(">>>");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return out;
  return out.substr(begin + 3, end - begin - 3);
}

}  // namespace

// The unprivileged half of the permission case: stamps a folder, makes a folder below it unreadable and
// prints the check's error.
TEST(StampChild, Run) {
  const char* job = std::getenv(kChildVar);
  if (!job) return;
  std::string root = job;
  local::LocalFS fs;
  auto stamp = EntryStamp::capture(fs, root + "/a");
  std::string out;
  if (!stamp) {
    out = "capture: " + stamp.error().message;
  } else {
    ::chmod((root + "/a/b/c").c_str(), 0);
    auto checked = stamp->check(fs, root + "/a");
    out = checked ? "unchanged" : checked.error().message;
  }
  std::printf("<<<%s>>>\n", out.c_str());
}

TEST(EntryStamps, TreeUnchangedPassesAndFolderTimesDoNotCount) {
  Tree t;
  build(t);
  local::LocalFS fs;
  auto stamp = EntryStamp::capture(fs, t / "a");
  ASSERT_TRUE(stamp) << stamp.error().message;
  ASSERT_TRUE(stamp->descendants());
  // Every entry below, folders and links included, the stamped folder itself not; sorted by path.
  std::vector<std::string> paths;
  for (const auto& m : *stamp->descendants()) paths.push_back(m.path);
  std::vector<std::string> expected = {t / "a/aa",           t / "a/b",       t / "a/b/c",
                                       t / "a/b/c/deep.txt", t / "a/b/link",  t / "a/b/mid.txt",
                                       t / "a/bb",           t / "a/dirlink", t / "a/top.txt"};
  EXPECT_EQ(paths, expected);
  // The link to a folder is recorded but not entered: nothing below "dirlink" was listed.
  EXPECT_TRUE(stamp->check(fs, t / "a"));

  // A file created and deleted again changes the folders' times only.
  write_file(t / "a/b/c/tmp", "x");
  ASSERT_EQ(::unlink((t / "a/b/c/tmp").c_str()), 0);
  auto again = stamp->check(fs, t / "a");
  EXPECT_TRUE(again) << again.error().message;
}

TEST(EntryStamps, AnyChangeBelowIsCaught) {
  struct Case {
    const char* what;
    std::function<void(const Tree&)> change;
  };
  const Case cases[] = {
      {"content of a deep file, same size",
       [](const Tree& t) {
         write_file(t / "a/b/c/deep.txt", "DEEP");
         set_mtime(t / "a/b/c/deep.txt", 1'600'000'100);
       }},
      {"mode of a file", [](const Tree& t) { ::chmod((t / "a/b/mid.txt").c_str(), 0600); }},
      {"mode of a folder", [](const Tree& t) { ::chmod((t / "a/b/c").c_str(), 0700); }},
      {"new child at depth", [](const Tree& t) { write_file(t / "a/b/c/new", ""); }},
      {"removed child", [](const Tree& t) { ::unlink((t / "a/top.txt").c_str()); }},
      {"child renamed", [](const Tree& t) { ::rename((t / "a/b/mid.txt").c_str(), (t / "a/b/mId.txt").c_str()); }},
      {"link swapped for one to a look-alike file",
       [](const Tree& t) {
         // A new link put in place of the old one (as a swap by rename does); its target has the same size,
         // time and mode as the old target.
         ASSERT_EQ(::symlink("../bb", (t / "a/b/link.new").c_str()), 0);
         set_mtime(t / "a/b/link.new", 1'600'000'000);
         ASSERT_EQ(::rename((t / "a/b/link.new").c_str(), (t / "a/b/link").c_str()), 0);
       }},
      {"file replaced by a folder",
       [](const Tree& t) {
         ::unlink((t / "a/aa").c_str());
         ::mkdir((t / "a/aa").c_str(), 0755);
       }},
  };
  for (const auto& c : cases) {
    Tree t;
    build(t);
    local::LocalFS fs;
    auto stamp = EntryStamp::capture(fs, t / "a");
    ASSERT_TRUE(stamp) << c.what;
    c.change(t);
    auto checked = stamp->check(fs, t / "a");
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error().message, t / "a" + kChangedSinceStamped) << c.what;
  }
}

TEST(EntryStamps, FilesAndLinksCompareTheirOwnTime) {
  Tree t;
  build(t);
  local::LocalFS fs;

  // A file whose time changed but whose size did not.
  auto file = EntryStamp::capture(fs, t / "a/top.txt");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->descendants());
  EXPECT_TRUE(file->check(fs, t / "a/top.txt"));
  set_mtime(t / "a/top.txt", 1'600'000'001);
  auto checked = file->check(fs, t / "a/top.txt");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, t / "a/top.txt" + kChangedSinceStamped);

  // A link to a folder is stamped without descendants: changes deeper behind it do not count; its own
  // record (the folder's time as the link shows it, the link's identity) does.
  auto link = EntryStamp::capture(fs, t / "a/dirlink");
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->descendants());
  write_file(t / "a/b/c/behind", "x");
  EXPECT_TRUE(link->check(fs, t / "a/dirlink"));
  set_mtime(t / "a/b", 1'600'000'005);
  EXPECT_FALSE(link->check(fs, t / "a/dirlink"));
  auto relinked = EntryStamp::capture(fs, t / "a/dirlink");
  ASSERT_TRUE(relinked);
  // The same link made again (a new inode put in its place) is another entry.
  ASSERT_EQ(::symlink("b", (t / "a/dirlink.new").c_str()), 0);
  ASSERT_EQ(::rename((t / "a/dirlink.new").c_str(), (t / "a/dirlink").c_str()), 0);
  EXPECT_FALSE(relinked->check(fs, t / "a/dirlink"));

  // An empty folder has an empty list, not an absent one.
  ASSERT_EQ(::mkdir((t / "empty").c_str(), 0755), 0);
  auto empty = EntryStamp::capture(fs, t / "empty");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->descendants());
  EXPECT_TRUE(empty->descendants()->empty());
}

TEST(EntryStamps, MessagesNameTheCheckedPathAndBackEndErrorsPassThrough) {
  Tree t;
  build(t);
  local::LocalFS fs;
  auto stamp = EntryStamp::capture(fs, t / "a/b/mid.txt");
  ASSERT_TRUE(stamp);

  // Checked where it is now: the message names that path.
  ASSERT_EQ(::rename((t / "a/b/mid.txt").c_str(), (t / "moved.txt").c_str()), 0);
  EXPECT_TRUE(stamp->check(fs, t / "moved.txt"));
  ::chmod((t / "moved.txt").c_str(), 0600);
  auto changed = stamp->check(fs, t / "moved.txt");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, t / "moved.txt" + kChangedSinceStamped);

  // A missing entry gives the back end's own error, not the changed message.
  auto missing = stamp->check(fs, t / "a/b/mid.txt");
  ASSERT_FALSE(missing);
  auto expected = fs.meta(t / "a/b/mid.txt", {});
  ASSERT_FALSE(expected);
  EXPECT_EQ(missing.error().message, expected.error().message);
  EXPECT_EQ(EntryStamp::capture(fs, t / "nothing").error().message, fs.meta(t / "nothing", {}).error().message);
}

TEST(EntryStamps, UnreadableFolderBelowGivesTheListingErrorUnprivileged) {
  Tree t;
  build(t);
  ASSERT_EQ(std::system(("chown -R 65534:65534 '" + t.root() + "'").c_str()), 0);
  std::string out = run_as_nobody(t.root());
  EXPECT_EQ(out, "cannot read " + t / "a/b/c" + ": Permission denied (os error 13)");
}

TEST(EntryStamps, MatchesWith) {
  vfs::FileMeta file;
  file.path = "/x/f";
  file.size = 3;
  file.modified = 1000;
  file.mode = 0644;
  file.identity = vfs::Identity{1, 2};
  vfs::FileMeta folder;
  folder.path = "/x/d";
  folder.is_dir = true;
  folder.modified = 1000;
  folder.mode = 0755;
  folder.child_count = 2;
  vfs::FileMeta folder_link = folder;
  folder_link.is_symlink = true;

  auto with = [](vfs::FileMeta m, auto change) {
    change(m);
    return m;
  };
  struct Case {
    const char* what;
    vfs::FileMeta stamped, current;
    bool ignore;
    bool match;
  };
  const Case cases[] = {
      {"same", file, file, false, true},
      {"stamp without identity, current with one", with(file, [](auto& m) { m.identity.reset(); }), file, false, true},
      {"stamp with identity, current without", file, with(file, [](auto& m) { m.identity.reset(); }), false, false},
      {"other identity", file,
       with(file,
            [](auto& m) {
              m.identity = vfs::Identity{1, 3};
            }),
       false, false},
      {"size", file, with(file, [](auto& m) { m.size = 4; }), false, false},
      {"time of a file, flag set", file, with(file, [](auto& m) { m.modified = 1001; }), true, false},
      {"time present and absent", file, with(file, [](auto& m) { m.modified.reset(); }), false, false},
      {"mode", file, with(file, [](auto& m) { m.mode = 0600; }), false, false},
      {"link flag", file, with(file, [](auto& m) { m.is_symlink = true; }), false, false},
      {"folder time ignored", folder, with(folder, [](auto& m) { m.modified = 5; }), true, true},
      {"folder time counted without the flag", folder, with(folder, [](auto& m) { m.modified = 5; }), false, false},
      {"folder child count still counts", folder,
       with(folder,
            [](auto& m) {
              m.modified = 5;
              m.child_count = 3;
            }),
       true, false},
      {"time of a link to a folder counts", folder_link, with(folder_link, [](auto& m) { m.modified = 5; }), true,
       false},
      {"name and hidden do not count", file,
       with(file,
            [](auto& m) {
              m.name = "other";
              m.hidden = true;
            }),
       false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(EntryStamp::matches_with(c.stamped, c.current, c.ignore), c.match) << c.what;
}

TEST(EntryStamps, MovesAcrossDevicesUseThem) {
  // /dev/shm is a file system of its own: the move copies, checks the source's stamp and deletes it.
  char tmpl[] = "/dev/shm/tovrel-stamp-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  std::string source = std::string(tmpl) + "/tree";
  std::filesystem::create_directories(source + "/sub");
  write_file(source + "/sub/file", "content");
  Tree t;
  operations::install_move_stamps();
  local::LocalFS fs;
  auto moved = fs.move_item(source, t / "tree", vfs::Progress::make(), {});
  vfs::install_move_stamper({});
  EXPECT_TRUE(moved) << moved.error().message;
  EXPECT_FALSE(std::filesystem::exists(source));
  EXPECT_TRUE(std::filesystem::exists(t / "tree/sub/file"));
  std::filesystem::remove_all(tmpl);
}

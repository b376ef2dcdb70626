// Local copies: a fixture tree copied by LocalCopy and by `cp -a` must agree for `diff`, `getfattr` and
// `stat`, and keep holes; the file copy's checks and clean-up, links, clean-up of failed copies, and the
// GVfs way.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "local/copy.hpp"
#include "local/local_fs.hpp"
#include "platform/file_copy.hpp"
#include "support.hpp"
#include "support/shown.hpp"
#include "support/wait.hpp"

using namespace tovrel;
using namespace tovrel::local_test;
using tovrel::testing::error_of;
using tovrel::testing::eventually;

namespace {

// Uses lstat, so a link is described itself and not its target. The struct starts zeroed and the
// call's result is not looked at, so a missing path gives mode 0, size 0 and inode 0.
struct ::stat status(const std::string& path) {
  struct ::stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// Flags 0 creates the attribute or replaces it. The value is passed with its length, so NUL bytes
// inside it survive. A refusal throws here, before a fixture without its attributes could make two
// copies look equal.
void set_xattr(const std::string& path, const std::string& name, const std::string& value) {
  if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
    throw std::runtime_error("setxattr " + path);
}

// A folder somewhere else than /tmp (e.g. on /dev/shm, another device).
class FolderIn {
 public:
  // mkdtemp writes the chosen name over the six X in place, hence the mutable tmpl.data(). It
  // makes the folder 0700.
  explicit FolderIn(const std::string& base) {
    std::string tmpl = base + "/tovrel-copy-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    ::chmod(path_.c_str(), 0755);
  }
  // Write permission comes back first: entries of a 0555 folder, such as nested/deeper, cannot be
  // deleted by an ordinary owner. The path stands in single quotes, so `base` must contain none.
  ~FolderIn() { run("chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'"); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Builds the fixture tree at `root`: modes 0444, 0700, setgid file and folder, user extended attributes
// on files and folders, links to a file, to a folder and to nothing, an empty file, a sparse 2 GB file
// with a little data in the middle (when `sparse`), and a nested folder; every entry with a fixed old time.
void make_fixture(const std::string& root, bool sparse) {
  make_dir(root, 0755);
  make_file(root + "/readonly.txt", 100, 0444);
  make_dir(root + "/private", 0700);
  make_file(root + "/private/secret", 64, 0600);
  // The setgid and group write bits follow through chmod, which the umask does not cut.
  make_dir(root + "/shared", 0755);
  ::chmod((root + "/shared").c_str(), 02775);
  make_file(root + "/shared/inside", 10, 0664);
  make_file(root + "/setgid-tool", 300, 0755);
  ::chmod((root + "/setgid-tool").c_str(), 02755);
  make_file(root + "/tagged.txt", 5000, 0644);
  set_xattr(root + "/tagged.txt", "user.origin", "camera");
  // The length 3 is needed: the literal begins with a NUL, so building the string without it would
  // give an empty value. The byte 0xff is not valid UTF-8, so this value also shows that
  // attributes are copied as bytes.
  set_xattr(root + "/tagged.txt", "user.binary", std::string("\x00\x01\xff", 3));
  make_dir(root + "/tagged-folder", 0750);
  set_xattr(root + "/tagged-folder", "user.project", "tovrel");
  make_file(root + "/tagged-folder/inner", 1, 0640);
  make_file(root + "/empty", 0, 0640);
  make_link("tagged.txt", root + "/link-to-file");
  make_link("shared", root + "/link-to-folder");
  make_link("../nowhere/at/all", root + "/dangling");
  make_dir(root + "/nested", 0755);
  // A copier that gave its new folder the final 0555 before filling it could not create `leaf`
  // there as an ordinary user.
  make_dir(root + "/nested/deeper", 0555);
  make_file(root + "/nested/deeper/leaf", 3 << 20, 0644);
  // truncate makes 2 GiB of hole, then dd with bs=1 writes 18 bytes at offset 1073741824, which is
  // 1 GiB. Without conv=notrunc dd would cut the file at that offset and the second half would be
  // gone.
  if (sparse)
    run("truncate -s 2G '" + root + "/sparse' && printf 'data in the middle' | dd of='" + root +
        "/sparse' bs=1 seek=1073741824 conv=notrunc status=none");
  // This must stay the last step, because adding an entry to a folder renews the folder's own
  // time. With -h the links get the time themselves, which also works for the dangling one.
  run("cd '" + root + "' && find . -exec touch -h -d '2001-02-03 04:05:06.123456789' {} +");
}

// GoogleTest builds a new object of this class for each test, so no test sees the files or the
// LocalFS of another.
class LocalCopyTest : public ::testing::Test {
 protected:
  std::shared_ptr<local::LocalFS> fs = std::make_shared<local::LocalFS>();
  TempDir dir;
};

}  // namespace

TEST_F(LocalCopyTest, ATreeCopyAgreesWithCpArchive) {
  struct Case {
    std::string what;
    std::string source_base;  // where the fixture lives; the copies go to /tmp
    bool sparse;              // comparing 2 GB of holes byte by byte takes a while: once is enough
  };
  for (const auto& c : std::vector<Case>{{"one file system", "/tmp", true}, {"across devices", "/dev/shm", false}}) {
    SCOPED_TRACE(c.what);
    FolderIn base(c.source_base);
    std::string src = base / "fixture";
    make_fixture(src, c.sparse);
    // The length of the case's text keeps the names apart: "one file system" gives ours-15 and
    // "across devices" gives ours-14.
    std::string ours = dir / ("ours-" + std::to_string(c.what.size()));
    std::string theirs = dir / ("theirs-" + std::to_string(c.what.size()));

    auto progress = vfs::Progress::make();
    ASSERT_EQ(error_of(fs->copy_file(src, ours, progress, {})), "ok");
    // The exit code is printed as the last line and error text is folded into the output, so "0\n"
    // means both success and silence. The later shell checks work the same way.
    ASSERT_EQ(run("cp -a '" + src + "' '" + theirs + "' 2>&1; echo $?"), "0\n");

    // diff reads holes slowly; cmp compares the sparse file.
    EXPECT_EQ(run("diff -r --no-dereference -x sparse '" + ours + "' '" + theirs + "' 2>&1; echo $?"), "0\n");
    // Running inside the tree keeps the names relative, so the two dumps can be compared as text.
    // By default getfattr dumps the user attributes; -h keeps it from following links.
    auto attrs = [](const std::string& root) {
      return run("cd '" + root + "' && getfattr -dRh . 2>&1 | sed 's/^# file: //'");
    };
    EXPECT_EQ(attrs(ours), attrs(theirs));
    // Two dumps that are both empty, or both the same error text, would also be equal. This makes
    // sure that there was something to compare.
    EXPECT_NE(attrs(ours).find("user.project=\"tovrel\""), std::string::npos);
    // find lists entries in directory order, which may differ between the two trees, so the names
    // are sorted first. NUL separators keep each name whole.
    auto stats = [](const std::string& root) {
      return run("cd '" + root + "' && find . -print0 | sort -z | xargs -0 stat -c '%n %a %s %Y %F'");
    };
    EXPECT_EQ(stats(ours), stats(theirs));
    EXPECT_NE(stats(ours).find("./shared 2775 "), std::string::npos);
    // 981173106 is 2001-02-03 04:05:06 in UTC, while touch reads the fixture's time in the current
    // time zone. %Y prints whole seconds, so the fraction is not compared here.
    EXPECT_NE(stats(ours).find("./readonly.txt 444 100 981173106 regular file"), std::string::npos);

    if (c.sparse) {
      // The sparse file stays sparse: it takes as little room as the peer's copy, far less than its size.
      EXPECT_EQ(run("cmp '" + ours + "/sparse' '" + theirs + "/sparse' 2>&1; echo $?"), "0\n");
      // du counts allocated blocks, not length, and stoull stops at the tab before the path. The
      // limits below are 1 MiB in all and 64 KiB more than cp's copy, against a length of 2 GiB.
      auto used = [](const std::string& path) { return std::stoull(run("du -s --block-size=1 '" + path + "'")); };
      EXPECT_LE(used(ours + "/sparse"), 1u << 20);
      EXPECT_LE(used(ours + "/sparse"), used(theirs + "/sparse") + 65536);
      EXPECT_EQ(status(ours + "/sparse").st_size, 2ll << 30);
      // Progress counts the file's whole size once it is verified.
      EXPECT_GE(progress->done.load(), 2ull << 30);
    }
    run("rm -rf '" + ours + "' '" + theirs + "'");
  }
}

// The copy of one file, with a copy step that does something else meanwhile.
TEST_F(LocalCopyTest, AFileCopyIsPrivateUntilCompleteAndVerified) {
  make_file(dir / "src", 5000, 0644);
  namespace pf = platform::filesystem;
  using platform::posix::CopyControl;
  // With the umask at zero, a mode of 0600 on the half-made copy can only come from the copy
  // itself. The umask belongs to the whole process, so it is put back at the end.
  mode_t old_mask = ::umask(0);
  struct Case {
    std::string what;
    // Gets the open descriptor as well as the path, since the two may stop meaning the same file
    // once the name is taken over.
    std::function<void(int dst_fd, const std::string& dst)> meanwhile;
    std::string message;
    bool destination_left;
  };
  std::vector<Case> cases = {
      {"nothing else",
       [](int fd, const std::string&) {
         struct ::stat st {};
         ::fstat(fd, &st);
         EXPECT_EQ(st.st_mode & 07777, 0600u) << "readable by others while copied";
       },
       "ok", true},
      {"the source grows", [&](int, const std::string&) { run("printf more >> '" + dir / "src" + "'"); },
       "source data or metadata changed during copy", false},
      {"the source is touched", [&](int, const std::string&) { run("touch '" + dir / "src" + "'"); },
       "source data or metadata changed during copy", false},
      {"another file takes the destination's name",
       [&](int, const std::string& dst) {
         ::unlink(dst.c_str());
         // The new file has one byte and another inode. The copy still holds its own, now
         // nameless, file open, so only a look at the name can reveal the swap.
         make_file(dst, 1);
       },
       "copy destination changed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dst = dir / "dst";
    CopyControl control;
    auto r = platform::posix::copy_file_blocking(
        dir / "src", dst, control,
        [&](int in, int out, const std::string& s, const std::string& d, CopyControl& ctl) -> Result<void> {
          // The mode check runs before any data is copied. The disturbances run after all of it,
          // so the data step itself succeeds and the error has to come from the checks that follow
          // it.
          if (c.what == "nothing else") c.meanwhile(out, d);
          auto copied = pf::copy_data(in, out, s, d, ctl);
          if (c.what != "nothing else") c.meanwhile(out, d);
          return copied;
        });
    EXPECT_EQ(error_of(r), c.message);
    EXPECT_EQ(present(dst), c.destination_left);
    if (c.what == "nothing else") {
      EXPECT_EQ(status(dst).st_mode & 07777, 0644u);
      // Holds for the first case, which must stay first: the next one appends "more" to the shared
      // source and leaves it at 5004 bytes.
      EXPECT_EQ(control.copied.load(), 5000u);
    }
    if (c.what.starts_with("another")) {
      EXPECT_EQ(file_contents(dst), "x");  // not removed: it is not ours
    }
    ::unlink(dst.c_str());
    ::chmod((dir / "src").c_str(), 0644);
  }
  ::umask(old_mask);
}

TEST_F(LocalCopyTest, NothingIsEverOverwrittenAndLinksAreNeverFollowed) {
  make_file(dir / "src", 10);
  make_link("src", dir / "src-link");
  make_file(dir / "file", 3);
  make_dir(dir / "folder");
  make_link("nowhere", dir / "dangling");
  local::LocalCopy copy;
  auto progress = vfs::Progress::make();
  // The dangling link matters most: an open that creates files without O_EXCL would follow it and
  // make `nowhere`.
  for (std::string name : {"file", "folder", "dangling"}) {
    SCOPED_TRACE(name);
    // The inode number shows a replacement that would look the same by name and type. For the
    // dangling link it is the link's own.
    auto before = status(dir / name).st_ino;
    bool created = false;
    EXPECT_EQ(error_of(copy.copy_file(dir / "src", dir / name, progress, created, {}, {})),
              "File exists (os error 17)");
    // The flag must stay false, because the entry at the destination was there before and is not
    // this copy's to remove.
    EXPECT_FALSE(created);
    EXPECT_EQ(error_of(copy.create_directory(dir / name, {})), "File exists (os error 17)");
    EXPECT_EQ(error_of(copy.copy_symlink(dir / "src-link", dir / name, {})), "File exists (os error 17)");
    EXPECT_EQ(status(dir / name).st_ino, before);
  }
  EXPECT_EQ(file_contents(dir / "file"), "xxx");

  // The file copy refuses a link as its source and creates nothing.
  bool created = false;
  // Error 40 is ELOOP, which open reports when O_NOFOLLOW meets a link.
  EXPECT_EQ(error_of(copy.copy_file(dir / "src-link", dir / "out", progress, created, {}, {})),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(present(dir / "out"));

  // Links are copied as links, with their target text unchanged, dangling or relative.
  make_link("../some/where", dir / "rel");
  ASSERT_EQ(error_of(copy.copy_symlink(dir / "rel", dir / "rel-copy", {})), "ok");
  EXPECT_EQ(fs->read_link(dir / "rel-copy", {}).value(), "../some/where");
  // Neither the three refused link copies nor the successful one may leave an entry with this
  // prefix behind.
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tovrel-link-"));

  ::mkfifo((dir / "fifo").c_str(), 0644);
  // Opening a FIFO for reading normally waits for a writer, so the type has to be refused without
  // such a wait.
  auto inspected = copy.inspect(dir / "fifo", {});
  ASSERT_FALSE(inspected);
  EXPECT_EQ(inspected.error().message, dir / "fifo" + " is not a regular file");
}

TEST_F(LocalCopyTest, FoldersArePrivateUntilTheirContentsAreCopied) {
  // A copy back end that looks at the destination folder's mode whenever a file is copied into it.
  class Watching final : public transfer::coordinator::CopyBackend {
   public:
    local::LocalCopy inner;
    std::vector<mode_t> seen;
    Result<transfer::coordinator::Inspected> inspect(const std::string& s, std::stop_token t) override {
      return inner.inspect(s, t);
    }
    Result<vfs::StreamPtr<transfer::coordinator::ChildPair>> children(const std::string& s, const std::string& d,
                                                                      std::stop_token t) override {
      return inner.children(s, d, t);
    }
    Result<void> create_directory(const std::string& d, std::stop_token t) override {
      return inner.create_directory(d, t);
    }
    Result<void> copy_file(const std::string& s, const std::string& d, const std::shared_ptr<vfs::Progress>& p,
                           bool& created, std::optional<std::uint32_t> m, std::stop_token t) override {
      // The text before the last slash is the folder being filled: for copy/readonly/b it is
      // copy/readonly. The mode is read before the inner copy starts.
      seen.push_back(status(d.substr(0, d.rfind('/'))).st_mode & 07777);
      return inner.copy_file(s, d, p, created, m, t);
    }
    Result<void> copy_symlink(const std::string& s, const std::string& d, std::stop_token t) override {
      return inner.copy_symlink(s, d, t);
    }
    // The test passes only if the final mode comes after the last file of a folder: 0700 while
    // files arrive, then 0777 and 0555.
    Result<void> finish_directory(const std::string& s, const std::string& d, std::optional<std::uint32_t> m,
                                  std::stop_token t) override {
      return inner.finish_directory(s, d, m, t);
    }
    Result<void> cleanup(const std::string& d, std::stop_token t) override { return inner.cleanup(d, t); }
    std::string describe(const std::string& d) override { return inner.describe(d); }
  };
  mode_t old_mask = ::umask(0);
  make_dir(dir / "open", 0777);
  make_file(dir / "open/a", 1);
  make_dir(dir / "open/readonly", 0555);
  make_file(dir / "open/readonly/b", 1);
  Watching backend;
  ASSERT_EQ(error_of(transfer::coordinator::copy(backend, dir / "open", dir / "copy", vfs::Progress::make())), "ok");
  ::umask(old_mask);
  // One entry for `a` and one for `readonly/b`. Both are equal, so the order in which the files
  // are copied does not matter.
  EXPECT_EQ(backend.seen, (std::vector<mode_t>{0700, 0700}));
  EXPECT_EQ(status(dir / "copy").st_mode & 07777, 0777u);
  EXPECT_EQ(status(dir / "copy/readonly").st_mode & 07777, 0555u);
  EXPECT_EQ(file_contents(dir / "copy/readonly/b"), "x");
}

TEST_F(LocalCopyTest, PausingHoldsAFileCopyAndResumingFinishesIt) {
  make_file(dir / "big", 8 << 20);
  auto progress = vfs::Progress::make();
  // Paused before the thread exists, so no byte can slip through ahead of the pause.
  progress->set_paused(true);
  auto copy = std::async(std::launch::async, [&] { return local::copy_file(dir / "big", dir / "copy", progress); });
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // EXPECT and not ASSERT: returning here would leave the copy paused, and the destructor of a
  // future from std::async waits for its task, so the test would hang.
  EXPECT_FALSE(present(dir / "copy"));
  EXPECT_EQ(progress->done.load(), 0u);
  progress->set_paused(false);
  EXPECT_EQ(error_of(copy.get()), "ok");
  EXPECT_EQ(progress->done.load(), 8u << 20);
  EXPECT_EQ(file_contents(dir / "copy"), file_contents(dir / "big"));

  // Cancelled in the middle: "cancelled", and the partial file is gone.
  auto p2 = vfs::Progress::make();
  platform::posix::CopyControl control;
  std::stop_source cancel;
  control.stop = cancel.get_token();
  int chunks = 0;
  auto r = platform::posix::copy_file_blocking(
      dir / "big", dir / "partial", control,
      [&](int in, int out, const std::string& s, const std::string& d, platform::posix::CopyControl& ctl) {
        // Asks to stop at the third refresh, when the copy is already under way, so there is a
        // partial file to clean up.
        ctl.refresh = [&](platform::posix::CopyControl&) {
          if (++chunks == 3) cancel.request_stop();
        };
        return platform::filesystem::copy_data(in, out, s, d, ctl);
      });
  EXPECT_EQ(error_of(r), "cancelled");
  // Marks the error as a cancellation, apart from its text.
  EXPECT_TRUE(r.error().interrupted);
  EXPECT_FALSE(present(dir / "partial"));
}

// A big file goes in several steps, each passing its bytes on before the next, however large the
// kernel's spans grow; the count ends at the file's size and the copy is byte for byte the source.
TEST_F(LocalCopyTest, ABigCopyReportsItsProgressOnTheWay) {
  const std::string big = dir / "big48", copy = dir / "copy48";
  ASSERT_EQ(run("head -c 48M /dev/urandom > '" + big + "'; echo $?"), "0\n");
  auto progress = vfs::Progress::make();
  std::vector<std::uint64_t> seen;
  auto copied = local::copy_file_under(progress, {}, [&](platform::posix::CopyControl& control) {
    // Keeps the refresh that copy_file_under installed and calls it first, so `done` is up to date
    // when it is read. It is captured by value because `control` outlives this lambda's locals.
    auto pass_on = control.refresh;
    control.refresh = [&, pass_on](platform::posix::CopyControl& c) {
      pass_on(c);
      seen.push_back(progress->done.load());
    };
    return platform::posix::copy_file_blocking(big, copy, control, platform::filesystem::copy_data);
  });
  ASSERT_EQ(error_of(copied), "ok");
  EXPECT_EQ(progress->done.load(), 48u << 20);
  // Counts the reports strictly between 0 and 50331648 bytes (48 MiB). A copy that reported just
  // its start and its end would give 0 and fail.
  std::size_t partial = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(seen[i], seen[i - 1]);
    }
    if (seen[i] > 0 && seen[i] < (48u << 20)) ++partial;
  }
  EXPECT_GE(partial, 2u) << "progress came in " << seen.size() << " steps";
  EXPECT_EQ(run("cmp '" + big + "' '" + copy + "' 2>&1; echo $?"), "0\n");
}

TEST_F(LocalCopyTest, CleanupRemovesWhatAFailedCopyLeft) {
  local::LocalCopy copy;
  EXPECT_EQ(error_of(copy.cleanup(dir / "missing", {})), "ok");
  make_dir(dir / "tree");
  // Without write permission on the folder an ordinary owner cannot unlink `f`, so clean-up must
  // cope with the mode and not just walk the tree.
  make_dir(dir / "tree/locked", 0500);
  make_file(dir / "tree/locked/f", 1);
  make_dir(dir / "kept");
  make_file(dir / "kept/f", 1);
  // One link inside the tree and one given directly, both to `kept`. Clean-up that followed either
  // would delete kept/f.
  make_link(dir / "kept", dir / "tree/link");
  make_link("kept", dir / "link-to-folder");
  EXPECT_EQ(error_of(copy.cleanup(dir / "tree", {})), "ok");
  EXPECT_EQ(error_of(copy.cleanup(dir / "link-to-folder", {})), "ok");
  EXPECT_FALSE(present(dir / "tree"));
  EXPECT_FALSE(present(dir / "link-to-folder"));
  EXPECT_TRUE(present(dir / "kept/f"));
  EXPECT_EQ(copy.describe(dir / "x"), dir / "x");
}

TEST_F(LocalCopyTest, ADestinationThatRefusesAnAttributeKeepsNoCopy) {
  std::string ram = dir / "ram";
  make_dir(ram);
  ASSERT_EQ(::mount("ramfs", ram.c_str(), "ramfs", 0, nullptr), 0) << "mounting a ramfs needs root";
  make_file(dir / "plain", 100, 0640);
  make_file(dir / "tagged", 100, 0640);
  set_xattr(dir / "tagged", "user.tag", "1");
  // The untagged file goes through, which ties the refusal below to the attribute and not to the
  // file system as a whole. From here to the unmount only EXPECT is used, so a failed check cannot
  // skip it.
  EXPECT_EQ(error_of(fs->copy_file(dir / "plain", ram + "/plain", vfs::Progress::make(), {})), "ok");
  EXPECT_EQ(status(ram + "/plain").st_mode & 07777, 0640u);
  EXPECT_EQ(error_of(fs->copy_file(dir / "tagged", ram + "/tagged", vfs::Progress::make(), {})),
            "cannot copy " + dir / "tagged" + " to " + ram + "/tagged: Operation not supported (os error 95)");
  EXPECT_FALSE(present(ram + "/tagged"));
  ::umount2(ram.c_str(), MNT_DETACH);
}

TEST_F(LocalCopyTest, TheGvfsWayCopiesDataAndMetadataAndHonoursCancel) {
  // The predicate answers true for any path, which selects the GVfs way for ordinary local files,
  // so the test needs no GVfs mount.
  local::LocalCopy copy([](std::string_view) { return true; });
  // 3 MiB and 17 bytes is 3145745, an odd number, so copying in blocks of a power of two ends with
  // a short one.
  make_file(dir / "src", (3 << 20) + 17, 0604);
  set_xattr(dir / "src", "user.kind", "photo");
  // An old time, so that a destination merely created now could not match it by chance.
  run("touch -d '2002-01-01 00:00:00' '" + dir / "src" + "'");
  auto progress = vfs::Progress::make();
  bool created = false;
  ASSERT_EQ(error_of(copy.copy_file(dir / "src", dir / "dst", progress, created, {}, {})), "ok");
  EXPECT_TRUE(created);
  EXPECT_EQ(file_contents(dir / "dst"), file_contents(dir / "src"));
  EXPECT_EQ(status(dir / "dst").st_mode & 07777, 0604u);
  EXPECT_EQ(status(dir / "dst").st_mtim.tv_sec, status(dir / "src").st_mtim.tv_sec);
  EXPECT_EQ(run("getfattr --only-values -n user.kind '" + dir / "dst" + "'"), "photo");
  EXPECT_EQ(progress->done.load(), (3u << 20) + 17);

  EXPECT_EQ(error_of(copy.copy_file(dir / "src", dir / "dst", progress, created, {}, {})), "File exists (os error 17)");
  auto cancelled = vfs::Progress::make();
  cancelled->cancel();
  // Still true from the first copy, so it is reset before the next call.
  created = false;
  // Cancelled before it starts: the call must report that and leave nothing at the destination.
  EXPECT_EQ(error_of(copy.copy_file(dir / "src", dir / "other", cancelled, created, {}, {})), "cancelled");
  EXPECT_FALSE(present(dir / "other"));
}

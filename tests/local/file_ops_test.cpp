// The local back end's file operations on real folders: no-replace creations and renames, moves within
// and across devices, deletes, copies with their checks, readers and writers, permissions, and the same
// operations run as an unprivileged user.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "core/json.hpp"
#include "local/file_ops.hpp"
#include "local/local_fs.hpp"
#include "support.hpp"
#include "support/shown.hpp"
#include "support/wait.hpp"
#include "vfs/move_stamp.hpp"

using namespace tovrel;
using namespace tovrel::local_test;
using tovrel::testing::error_of;
using tovrel::testing::eventually;
using tovrel::testing::write_file;

namespace {

// lstat looks at the entry itself, so for a link this is the link's own inode, even when its
// target is missing. Comparing the number before and after an operation shows whether the name
// still holds the same entry rather than a new one with equal contents.
ino_t inode(const std::string& path) {
  struct ::stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_ino;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so a
// mode such as 04755 can be compared whole. A link reports its own mode, not its target's.
mode_t mode_of(const std::string& path) {
  struct ::stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A stamp as the operations layer takes it, enough for these tests: the entry's record and, for a real
// folder, the records of everything below it (folder times left out).
class TreeStamp final : public vfs::MoveStamp {
 public:
  // Has the signature that install_move_stamper takes, so the class can be installed by the
  // address of this function. An error while reading the records is passed on and no stamp is
  // made.
  static Result<std::unique_ptr<vfs::MoveStamp>> capture(vfs::FileSystem& fs, const std::string& path,
                                                         std::stop_token stop) {
    auto stamp = std::make_unique<TreeStamp>();
    stamp->records_ = TRY(records(fs, path, stop));
    // The pointer is turned into one to the base class by hand, as the Result holds that type and
    // not a pointer to TreeStamp.
    return std::unique_ptr<vfs::MoveStamp>(std::move(stamp));
  }
  // Reads the records afresh and compares them with the captured ones as a whole, so an entry
  // added, removed, resized or given another time below the folder is enough to fail. The error
  // names the path that was asked about, not the entry that differs. A failure to read the records
  // is returned as it is, without the "changed" wording.
  Result<void> check(vfs::FileSystem& fs, const std::string& path, std::stop_token stop) override {
    auto now = TRY(records(fs, path, stop));
    if (now != records_)
      return fail(Error(path + " changed since its metadata was captured; leave it intact and review the change "
                               "before retrying"));
    return {};
  }

 private:
  // Builds the text records that capture keeps and check compares. The first one belongs to `path`
  // itself and carries no name; for a real folder, one for each entry below it follows. A 10-byte
  // file whose modified value is 1000 gives the single record "10:1000", while a folder gives just
  // its size.
  static Result<std::vector<std::string>> records(vfs::FileSystem& fs, const std::string& path, std::stop_token stop) {
    auto top = TRY(fs.meta(path, stop));
    // The time is dereferenced without a test, so the file system must supply one for everything
    // that is not a folder.
    std::vector<std::string> out{std::to_string(top.size) + (top.is_dir ? "" : ":" + std::to_string(*top.modified))};
    // A link ends here even if it counts as a folder, so what lies behind it is not part of the
    // stamp.
    if (!top.is_dir || top.is_symlink) return out;
    std::deque<std::string> folders{path};
    while (!folders.empty()) {
      // The front path is passed to scan_dir before it is popped, because popping first would
      // destroy the string being used.
      auto list = TRY(fs.scan_dir(folders.front(), stop));
      folders.pop_front();
      for (const auto& m : list) {
        // The trailing slash keeps a folder's record apart from that of a file, so an entry that
        // changes kind under the same name is noticed. For a file the size and time follow the
        // path, as in "/a/f 3:1000".
        out.push_back(m.path + (m.is_dir ? "/" : " " + std::to_string(m.size) + ":" + std::to_string(*m.modified)));
        // Links to folders are recorded but not entered; following them could leave the tree or go
        // round in circles.
        if (m.is_dir && !m.is_symlink) folders.push_back(m.path);
      }
    }
    // Sorting makes two scans comparable even if folders are listed in another order. The first
    // record describes the top entry and stays in front; it has been added by now, so begin() + 1
    // is valid even for an empty folder.
    std::sort(out.begin() + 1, out.end());
    return out;
  }
  std::vector<std::string> records_;
};

// Caps the size of the files this process writes while it lives: a write past the limit fails with
// EFBIG instead of raising SIGXFSZ. It is declared before the writers it caps, which end first.
class FileSizeLimit {
 public:
  // Callers must look at `set` before relying on the cap. If the current limit cannot be read,
  // `set` stays false and no handler has been saved, so the destructor changes nothing.
  explicit FileSizeLimit(rlim_t limit) {
    if (::getrlimit(RLIMIT_FSIZE, &before_) != 0) return;
    // The signal is ignored before the limit is lowered, so there is no moment at which a write
    // past the limit could kill the process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct ::rlimit capped = before_;
    // Only the soft limit goes down. The hard limit stays as it was, which lets the destructor
    // raise the soft one again without special rights.
    capped.rlim_cur = limit;
    set = ::setrlimit(RLIMIT_FSIZE, &capped) == 0;
  }
  // Undoes the constructor in reverse: the old limit comes back first, and only then the old
  // signal handling. Each half is restored only if the constructor got that far.
  ~FileSizeLimit() {
    if (set) ::setrlimit(RLIMIT_FSIZE, &before_);
    if (old_handler_ != SIG_ERR) std::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the limit and the handler a second time, possibly while another cap is in
  // force.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set = false;

 private:
  struct ::rlimit before_ {};
  // SIG_ERR means that no handler was saved; a real earlier handler, SIG_DFL included, differs
  // from it.
  void (*old_handler_)(int) = SIG_ERR;
};

class FileOps : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. The stamper is installed outside the fixture object, and
  // some tests put in an empty one or one that changes files, so it has to be set again for the
  // next test.
  void SetUp() override { vfs::install_move_stamper(&TreeStamp::capture); }
  std::shared_ptr<local::LocalFS> fs = std::make_shared<local::LocalFS>();
  TempDir dir;
};

// A folder on /dev/shm, another device than /tmp.
class ShmDir {
 public:
  ShmDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/dev/shm/tovrel-ops-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    // mkdtemp creates the folder with mode 0700. The wider mode set next lets the unprivileged
    // child process enter it.
    path_ = tmpl;
    ::chmod(path_.c_str(), 0755);
  }
  ~ShmDir() { std::filesystem::remove_all(path_); }
  // Gives a plain string, and since / binds tighter than +, expected messages can be written as
  // "cannot move " + shm / "file" + " to ..." without brackets. An empty name gives the folder's
  // path with a slash at the end.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

constexpr const char* kOpsChildVar = "TOVREL_FILE_OPS_CHILD";

// Runs `job` (a JSON array: operation name, then its arguments) in this program again as user and group
// 65534; answers the operation's outcome, "ok" or its error text.
std::string as_nobody(const Json& job) {
  // The link is resolved here, in the parent: inside the shell command /proc/self/exe would name
  // another program.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string text = job.dump();
  std::string quoted;
  // The job stands between single quotes in a shell command, so each quote in it has to close the
  // string, add an escaped quote and open the string again: a'b becomes a'\''b.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  // The environment variable carries the job and the filter selects the one test that reads it.
  // Changing user this way needs a privileged parent. Supplementary groups are cleared too, or one
  // of them could still grant access that the tests expect to be refused.
  std::string out =
      run(std::string(kOpsChildVar) + "='" + quoted + "' setpriv --reuid=65534 --regid=65534 --clear-groups '" + exe +
          "' --gtest_filter=FileOpsChild.Run 2>/dev/null");
  // The test framework prints its own lines to the same output, so the answer is picked out by its
  // markers. In "<<<ok>>>" the markers are at 0 and 5, and the 5 - 0 - 3 = 2 characters from
  // position 3 are "ok".
  auto begin = out.find("<<<");
  auto end = out.find(">>>");
  // A child that crashed or could not be started prints no markers. This text matches no expected
  // message, so the comparison in the caller fails visibly.
  if (begin == std::string::npos || end == std::string::npos) return "(no answer)";
  return out.substr(begin + 3, end - begin - 3);
}

}  // namespace

// The unprivileged half of the permission tests; does nothing unless run by `as_nobody`.
TEST(FileOpsChild, Run) {
  const char* job = std::getenv(kOpsChildVar);
  // In an ordinary run of the whole program the variable is not set, and the test passes without
  // doing anything.
  if (!job) return;
  Json j = Json::parse(job);
  std::string op = j[0];
  auto fs = std::make_shared<local::LocalFS>();
  // This test does not use the fixture and runs in a process of its own, so the stamper has to be
  // installed here for moves across devices to work.
  vfs::install_move_stamper(&TreeStamp::capture);
  auto arg = [&](int i) { return j[i].get<std::string>(); };
  // Starts out as success; the reader and writer branches below overwrite it only when opening
  // fails.
  Result<void> r;
  if (op == "create_dir")
    r = fs->create_dir(arg(1), {});
  else if (op == "create_file")
    r = fs->create_file(arg(1), std::nullopt, {});
  else if (op == "delete_item")
    r = fs->delete_item(arg(1), j[2].get<bool>(), {});
  else if (op == "rename")
    r = fs->rename(arg(1), arg(2), {});
  else if (op == "move_item")
    r = fs->move_item(arg(1), arg(2), vfs::Progress::make(), {});
  else if (op == "copy_file")
    r = fs->copy_file(arg(1), arg(2), vfs::Progress::make(), {});
  else if (op == "set_mode")
    r = fs->set_mode(arg(1), j[2].get<std::uint32_t>(), {});
  else if (op == "symlink")
    r = fs->symlink(arg(1), arg(2), {});
  else if (op == "get_reader") {
    auto reader = fs->get_reader(arg(1), {});
    if (!reader) r = fail(reader.error());
  } else if (op == "get_writer") {
    auto writer = fs->get_writer(arg(1), {});
    if (!writer) r = fail(writer.error());
  }
  // The answer must have the form that as_nobody searches for. error_of turns success into "ok",
  // so both outcomes travel as text.
  std::printf("<<<%s>>>\n", error_of(r).c_str());
}

TEST_F(FileOps, CreatingOntoAnExistingNameFailsAndLeavesBothUntouched) {
  make_file(dir / "file", 5, 0640);
  make_dir(dir / "folder", 0750);
  make_link("nowhere", dir / "dangling");
  make_file(dir / "template", 3);
  struct Case {
    std::string what;
    std::function<Result<void>(const std::string&)> op;
    std::string message;  // {} = the target path
  };
  // Puts the path in place of the first {} of a message; a message without one is returned
  // unchanged.
  auto err = [](const std::string& tmpl, const std::string& path) {
    auto at = tmpl.find("{}");
    return at == std::string::npos ? tmpl : tmpl.substr(0, at) + path + tmpl.substr(at + 2);
  };
  // Each way of creating an entry, with the refusal it must give. The two cases that copy a
  // template answer "already exists", while the others pass on the system's own text, so both
  // wordings are fixed here.
  std::vector<Case> cases = {
      {"create_dir", [&](auto& p) { return fs->create_dir(p, {}); }, "cannot create {}: File exists (os error 17)"},
      {"create_file", [&](auto& p) { return fs->create_file(p, std::nullopt, {}); },
       "cannot create {}: File exists (os error 17)"},
      {"create_file from template", [&](auto& p) { return fs->create_file(p, dir / "template", {}); },
       "{} already exists"},
      {"symlink", [&](auto& p) { return fs->symlink("target", p, {}); },
       "cannot create link {}: File exists (os error 17)"},
      {"get_writer",
       [&](auto& p) -> Result<void> {
         // Opening alone must fail, before a byte is written. The result is reduced to its error
         // so that it fits the table's common type.
         auto w = fs->get_writer(p, {});
         if (!w) return fail(w.error());
         return {};
       },
       "cannot create {}: File exists (os error 17)"},
      {"copy_file with replace",
       [&](auto& p) { return fs->copy_file_with_options(dir / "template", p, vfs::Progress::make(), true, {}); },
       "{} already exists"},
  };
  for (const auto& c : cases) {
    // The dangling link is the telling case: a check that follows links would find nothing at its
    // target and take the name for free.
    for (std::string name : {"file", "folder", "dangling"}) {
      SCOPED_TRACE(c.what + " onto " + name);
      auto before = inode(dir / name);
      EXPECT_EQ(error_of(c.op(dir / name)), err(c.message, dir / name));
      EXPECT_EQ(inode(dir / name), before);
    }
  }
  // An equal inode does not rule out a file truncated or given another mode in place, so contents,
  // mode and link target are compared as well.
  EXPECT_EQ(file_contents(dir / "file"), "xxxxx");
  EXPECT_EQ(mode_of(dir / "file"), 0640u);
  EXPECT_EQ(fs->read_link(dir / "dangling", {}).value(), "nowhere");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
  EXPECT_EQ(file_contents(dir / "template"), "xxx");

  EXPECT_EQ(error_of(fs->create_dir(dir / "missing/sub", {})),
            "cannot create " + dir / "missing/sub" + ": No such file or directory (os error 2)");
  ASSERT_TRUE(fs->create_file(dir / "made", dir / "template", {}));
  EXPECT_EQ(file_contents(dir / "made"), "xxx");
  ASSERT_TRUE(fs->create_file(dir / "empty", std::nullopt, {}));
  EXPECT_EQ(file_contents(dir / "empty"), "");
  // The target is stored as text exactly as given: it is relative and need not exist.
  ASSERT_TRUE(fs->symlink("../relative/target", dir / "link", {}));
  EXPECT_EQ(fs->read_link(dir / "link", {}).value(), "../relative/target");
}

TEST_F(FileOps, RenamingOntoAnExistingNameFailsAndLeavesBothUntouched) {
  make_file(dir / "from", 4);
  make_file(dir / "file", 2);
  make_dir(dir / "folder");
  make_link("nowhere", dir / "dangling");
  // The same source is offered to each name by both operations, so every refusal must also leave
  // it whole for the next attempt.
  for (std::string name : {"file", "folder", "dangling"}) {
    SCOPED_TRACE(name);
    auto before = inode(dir / name);
    EXPECT_EQ(error_of(fs->rename(dir / "from", dir / name, {})),
              "cannot rename " + dir / "from" + " to " + dir / name + ": File exists (os error 17)");
    EXPECT_EQ(error_of(fs->move_item(dir / "from", dir / name, vfs::Progress::make(), {})),
              "cannot move " + dir / "from" + " to " + dir / name + ": File exists (os error 17)");
    EXPECT_EQ(inode(dir / name), before);
    EXPECT_EQ(file_contents(dir / "from"), "xxxx");
  }
  EXPECT_EQ(file_contents(dir / "file"), "xx");

  // Across file systems a rename fails; a move is the operation that crosses them.
  ShmDir shm;
  // A plain rename passes on the system's refusal for two devices instead of falling back to a
  // copy, and the source stays where it was.
  EXPECT_EQ(error_of(fs->rename(dir / "from", shm / "from", {})),
            "cannot rename " + dir / "from" + " to " + shm / "from" + ": Invalid cross-device link (os error 18)");
  EXPECT_TRUE(present(dir / "from"));
  ASSERT_EQ(error_of(fs->rename(dir / "from", dir / "renamed", {})), "ok");
  EXPECT_EQ(file_contents(dir / "renamed"), "xxxx");
}

TEST_F(FileOps, AMoveWithinOneFileSystemCountsTheSizeOnce) {
  make_file(dir / "big", 123456);
  auto progress = vfs::Progress::make();
  ASSERT_EQ(error_of(fs->move_item(dir / "big", dir / "moved", progress, {})), "ok");
  // The count must equal the file's size although no bytes were copied. If a rename and a copy
  // both added to it, it would be 246912.
  EXPECT_EQ(progress->done.load(), 123456u);
  EXPECT_EQ(file_contents(dir / "moved").size(), 123456u);
  EXPECT_FALSE(present(dir / "big"));

  // The cancelled progress is used again on purpose: a move that is cancelled before it begins
  // must not rename anything.
  progress->cancel();
  EXPECT_EQ(error_of(fs->move_item(dir / "moved", dir / "again", progress, {})), "cancelled");
  EXPECT_TRUE(present(dir / "moved"));
}

TEST_F(FileOps, AMoveAcrossDevicesCopiesThenRemovesTheSource) {
  ShmDir shm;
  // The modes here and below are unusual ones, so a copy that leaves them to the process's
  // defaults shows up in the listing.
  make_file(shm / "file", 70000, 0604);
  make_dir(shm / "tree", 0750);
  make_file(shm / "tree/a", 10);
  make_dir(shm / "tree/sub", 0500);
  make_file(shm / "tree/sub/b", 20);
  make_link("sub", shm / "tree/to_sub");
  make_link("../file", shm / "link_to_file");
  // Folder sizes differ between file systems: everything else must be the same.
  const std::string listing = " && find . -type d -printf '%p d %m\\n' -o -printf '%p %y %m %s %l\\n' | sort";
  // The listing covers the whole shm folder and is later compared with that of the whole
  // destination folder, so neither may hold entries other than the three that are moved.
  std::string before = run("cd " + shm / "" + listing);

  for (std::string name : {"file", "tree", "link_to_file"}) {
    SCOPED_TRACE(name);
    auto progress = vfs::Progress::make();
    ASSERT_EQ(error_of(fs->move_item(shm / name, dir / name, progress, {})), "ok");
    EXPECT_FALSE(present(shm / name));
  }
  EXPECT_EQ(run("cd " + dir.path() + listing), before);
}

TEST_F(FileOps, AMoveAcrossDevicesWithoutStampsRefusesToStart) {
  // Takes the stamper away. The move must then refuse before it copies anything, which the missing
  // destination confirms; the next SetUp puts TreeStamp back.
  vfs::install_move_stamper({});
  ShmDir shm;
  make_file(shm / "file", 10);
  EXPECT_EQ(error_of(fs->move_item(shm / "file", dir / "file", vfs::Progress::make(), {})),
            "cannot move " + shm / "file" + " to " + dir / "file" + ": entry stamps are not available");
  EXPECT_TRUE(present(shm / "file"));
  EXPECT_FALSE(present(dir / "file"));
}

// Another process appends to a file of the source folder once its copy is complete, while the rest is
// still being copied: the move keeps the original, and both trees are whole.
TEST_F(FileOps, AMoveAcrossDevicesKeepsAnOriginalThatChangedMeanwhile) {
  ShmDir shm;
  std::string src = shm / "logs";
  std::string dst = dir / "logs";
  make_dir(src);
  // 64 files of 2 MiB make 128 MiB, which keeps the copy running long enough for the other process
  // to step in. Numbering from 100 gives every name the same length, f100 to f163.
  const int kFiles = 64;
  for (int i = 0; i < kFiles; ++i) make_file(src + "/f" + std::to_string(100 + i), 2 << 20);
  // All sources get one known time. The script takes a destination file with that time as finished
  // and any other as still being written, so it depends on the copy setting a file's time after
  // its contents.
  run("touch -h -d @1000000000 " + src + "/*");
  write_file(dir / "append.py", R"(
import os, sys, time
src, dst = sys.argv[1], sys.argv[2]
print("ready", flush=True)
end = time.time() + 60
while time.time() < end:
    try:
        names = os.listdir(dst)
    except FileNotFoundError:
        continue
    finished, busy = [], False
    for n in names:
        try:
            st = os.lstat(os.path.join(dst, n))
        except FileNotFoundError:
            continue
        if int(st.st_mtime) == 1000000000:
            finished.append(n)
        else:
            busy = True
    # A copy still running was started after every finished one ended.
    if busy and finished:
        with open(os.path.join(src, finished[0]), "a") as f:
            f.write("appended\n")
        print(finished[0], flush=True)
        sys.exit(0)
sys.exit(1)
)");
  FILE* appender = ::popen(("/usr/bin/python3 " + dir / "append.py" + " " + src + " " + dst).c_str(), "r");
  ASSERT_NE(appender, nullptr);
  char line[256] = {};
  // Waiting for the first line makes sure that the script is already running when the move begins;
  // otherwise a quick copy could end before it starts watching.
  ASSERT_NE(std::fgets(line, sizeof line, appender), nullptr);
  ASSERT_STREQ(line, "ready\n");

  auto r = fs->move_item(src, dst, vfs::Progress::make(), {});

  std::string changed;
  // The script prints the name of the file it changed. If it gave up there is no second line,
  // `changed` stays empty and the test stops with a clear message.
  if (std::fgets(line, sizeof line, appender)) changed = line;
  ::pclose(appender);
  ASSERT_FALSE(changed.empty()) << "the appender never saw a finished copy";
  // Removes the newline that fgets keeps, so the name can be compared with those in the loop.
  changed.pop_back();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Copied to " + dst + ", but original kept: " + src +
                                   " changed since its metadata was captured; leave it intact and review the "
                                   "change before retrying");
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "f" + std::to_string(100 + i);
    std::string original = file_contents(src + "/" + name);
    std::string copy = file_contents(dst + "/" + name);
    if (name == changed) {
      // The source has the added line and the copy does not, as that file had been copied before
      // the append.
      EXPECT_EQ(original, std::string(2 << 20, 'x') + "appended\n");
      EXPECT_EQ(copy, std::string(2 << 20, 'x'));
    } else {
      EXPECT_EQ(original, copy) << name;
    }
  }
}

// A stamp whose check, once it has passed, lets another writer append to a file of the tree: the change
// lands after the whole tree was proved unchanged and before its removal.
class AppendAfterCheck final : public vfs::MoveStamp {
 public:
  // The victim is static because capture is called as a plain function with no object to take it
  // from. A test must set it before the move starts.
  static inline std::string victim;
  static Result<std::unique_ptr<vfs::MoveStamp>> capture(vfs::FileSystem& fs, const std::string& path,
                                                         std::stop_token stop) {
    auto stamp = std::make_unique<AppendAfterCheck>();
    stamp->inner_ = TRY(TreeStamp::capture(fs, path, stop));
    return std::unique_ptr<vfs::MoveStamp>(std::move(stamp));
  }
  Result<void> check(vfs::FileSystem& fs, const std::string& path, std::stop_token stop) override {
    // The order matters: the tree is judged first and changed afterwards, so the move is told that
    // nothing changed. The temporary stream closes at the end of its statement, so the added line
    // is in the file before this function returns.
    auto checked = inner_->check(fs, path, stop);
    std::ofstream(victim, std::ios::app) << "appended\n";
    return checked;
  }

 private:
  std::unique_ptr<vfs::MoveStamp> inner_;
};

TEST_F(FileOps, AMoveAcrossDevicesChecksEachEntryRightBeforeRemovingIt) {
  ShmDir shm;
  const std::string src = shm / "tree";
  const std::string dst = dir / "tree";
  make_dir(src);
  make_file(src + "/big", 3 << 20);
  make_dir(src + "/notes");
  make_file(src + "/notes/small", 10);
  make_file(src + "/notes/other", 10);
  AppendAfterCheck::victim = src + "/notes/small";
  vfs::install_move_stamper(&AppendAfterCheck::capture);

  auto r = fs->move_item(src, dst, vfs::Progress::make(), {});
  ASSERT_FALSE(r);
  // The message names the changed file itself and not the top of the tree. So it comes from a
  // check of the single entry, as the check of the whole tree had already passed.
  EXPECT_EQ(r.error().message, "Copied to " + dst + ", but original kept: " + src +
                                   "/notes/small changed since its metadata was captured; leave it intact and review "
                                   "the change before retrying");
  // The copy is whole; the changed file stays with its change, everything unchanged went.
  EXPECT_EQ(file_contents(dst + "/notes/small"), std::string(10, 'x'));
  EXPECT_EQ(file_contents(dst + "/big").size(), std::size_t{3 << 20});
  EXPECT_EQ(file_contents(src + "/notes/small"), std::string(10, 'x') + "appended\n");
  // The folders that remain are the ones leading to the changed file, which cannot go while it is
  // there. Its sibling `other` and the large file are gone, so one refusal does not keep the rest.
  EXPECT_EQ(run("cd '" + src + "' && find . | sort"), ".\n./notes\n./notes/small\n");
}

TEST_F(FileOps, DeletesEntriesLinksAndTrees) {
  make_dir(dir / "folder");
  make_file(dir / "folder/kept", 3);
  make_link("folder", dir / "to_folder");
  make_dir(dir / "tree");
  make_dir(dir / "tree/locked", 0500);
  make_file(dir / "tree/locked/f", 1);
  make_link(dir / "folder", dir / "tree/outside");  // never followed
  make_dir(dir / "tree/deep");
  std::string deep = dir / "tree/deep";
  // Forty nested folders with a file at the bottom make the delete work through a deep tree as
  // well as a wide one.
  for (int i = 0; i < 40; ++i) {
    deep += "/d";
    make_dir(deep);
  }
  make_file(deep + "/leaf", 1);

  // Without the recursive flag a folder is refused. With it, a link to a folder loses only the
  // link, and a path that is already gone is an error, not a silent success.
  EXPECT_EQ(error_of(fs->delete_item(dir / "folder", false, {})),
            "cannot delete " + dir / "folder" + ": Is a directory (os error 21)");
  EXPECT_EQ(error_of(fs->delete_item(dir / "to_folder", true, {})), "ok");
  EXPECT_TRUE(present(dir / "folder/kept"));
  EXPECT_EQ(error_of(fs->delete_item(dir / "tree", true, {})), "ok");
  EXPECT_FALSE(present(dir / "tree"));
  EXPECT_TRUE(present(dir / "folder/kept"));
  EXPECT_EQ(error_of(fs->delete_item(dir / "tree", true, {})),
            "cannot delete " + dir / "tree" + ": No such file or directory (os error 2)");
  make_file(dir / "plain", 1);
  EXPECT_EQ(error_of(fs->delete_item(dir / "plain", false, {})), "ok");
}

// While a recursive delete runs, another thread keeps swapping a folder of the tree with a link to a
// folder outside it. The delete may remove the link or the folder, but never anything outside.
TEST_F(FileOps, ARecursiveDeleteNeverFollowsALinkSwappedIn) {
  make_dir(dir / "outside");
  // The race depends on timing, so it is run 40 times with a fresh tree each time.
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 30; ++i) make_file(dir / "outside/keep" + std::to_string(i), 1);
    make_dir(dir / "tree");
    make_dir(dir / "tree/sub");
    for (int i = 0; i < 30; ++i) make_file(dir / "tree/sub/f" + std::to_string(i), 1);
    make_link(dir / "outside", dir / "tree/swap");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      // The exchange swaps both names in one step, so neither is ever missing because of the swap
      // itself. The loop ends when asked to, or when the exchange fails because the delete has
      // removed one of the names.
      while (!stop && ::renameat2(AT_FDCWD, (dir / "tree/sub").c_str(), AT_FDCWD, (dir / "tree/swap").c_str(),
                                  RENAME_EXCHANGE) == 0) {
      }
    });
    auto r = fs->delete_item(dir / "tree", true, {});
    stop = true;
    swapper.join();
    // The first result is not judged, since a swap in the middle may make that delete fail. With
    // the swapper joined, nothing interferes any more and a second delete must succeed.
    if (present(dir / "tree")) {
      EXPECT_EQ(error_of(fs->delete_item(dir / "tree", true, {})), "ok");
    }
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(present(dir / "outside/keep" + std::to_string(i))) << "round " << round;
  }
}

TEST_F(FileOps, CopiesRefuseDestinationsInsideTheSourceOrWithoutAParent) {
  make_dir(dir / "x");
  make_dir(dir / "x/sub");
  make_file(dir / "x/sub/f", 4);
  struct Case {
    std::string to;
    std::string message;
  };
  // The third path, x/sub/../../x/y, climbs out of x and enters it again, so it has to be resolved
  // before it can be recognised. The sibling xy shares its first letters with x and must be
  // accepted, which a plain comparison of path beginnings would get wrong.
  for (const auto& c : std::vector<Case>{
           {dir / "x/y", "cannot put " + dir / "x" + " inside itself"},
           {dir / "x/sub/y", "cannot put " + dir / "x" + " inside itself"},
           {dir / "x/sub/../../x/y", "cannot put " + dir / "x" + " inside itself"},
           {dir / "missing/y",
            "cannot resolve parent of " + dir / "missing/y" + ": No such file or directory (os error 2)"},
           {dir / "xy", "ok"},
       }) {
    SCOPED_TRACE(c.to);
    EXPECT_EQ(error_of(fs->copy_file(dir / "x", c.to, vfs::Progress::make(), {})), c.message);
  }
  EXPECT_EQ(file_contents(dir / "xy/sub/f"), "xxxx");
  EXPECT_FALSE(present(dir / "x/y"));
  EXPECT_EQ(error_of(fs->copy_file(dir / "none", dir / "n2", vfs::Progress::make(), {})),
            "cannot read " + dir / "none" + ": No such file or directory (os error 2)");
}

TEST_F(FileOps, ACancelledCopyAnswersCancelledAndLeavesNothing) {
  make_dir(dir / "tree");
  constexpr int files = 40;
  for (int i = 0; i < files; ++i) make_file(dir / "tree/f" + std::to_string(i), 2 << 20);
  auto progress = vfs::Progress::make();
  // Paused before the copy is started, so that the thread cannot write anything until the test
  // lets it.
  progress->set_paused(true);
  auto copy = std::async(std::launch::async, [&] { return fs->copy_file(dir / "tree", dir / "copy", progress, {}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(present(dir / "copy"));  // paused before the first entry
  // Let it run until the first bytes are written, then hold it again at once: the copy takes far longer
  // than this thread's reaction, so it is stopped part-way through, whatever the disk's speed.
  progress->set_paused(false);
  // Spins without sleeping so as to react at once. The second condition ends the loop if the copy
  // finishes or fails without counting any bytes.
  while (progress->done.load() == 0 && copy.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
  }
  progress->set_paused(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_NE(copy.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the copy ran to its end";
  // The bound is the size of the whole tree: 40 << 21 is 83886080 bytes, or 40 files of 2 MiB.
  EXPECT_LT(progress->done.load(), std::uint64_t{files} << 21);
  EXPECT_TRUE(present(dir / "copy"));
  // The copy is still paused at this point, so cancelling must also wake it; otherwise get() below
  // would wait for ever. The partial copy, visible a moment ago, must then be gone.
  progress->cancel();
  EXPECT_EQ(error_of(copy.get()), "cancelled");
  EXPECT_FALSE(present(dir / "copy"));
  EXPECT_TRUE(present(dir / "tree/f39"));
}

// Readers and writers move long files exactly, whatever the callers' step, and a write the disk refuses
// fails the writer: later calls say so again, and the file holds exactly the bytes before it.
TEST_F(FileOps, LongFilesReadAndWrittenBehindTheCallerStayExact) {
  std::string data(3 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 5);
  auto write_in_steps = [&](vfs::Writer& writer, std::size_t step) -> Result<void> {
    for (std::size_t at = 0; at < data.size(); at += step) {
      std::string_view piece = std::string_view(data).substr(at, step);
      TRY(writer.write(std::as_bytes(std::span(piece.data(), piece.size())), {}));
    }
    // The result of shutdown is part of the answer, so a failure that shows up only when the
    // writer finishes is not lost.
    return writer.shutdown({});
  };
  auto read_in_steps = [&](const std::string& path, std::size_t step) {
    auto reader = fs->get_reader(path, {});
    EXPECT_TRUE(reader);
    std::string got;
    std::vector<std::byte> buf(step);
    for (int ends = 0; ends < 2;) {  // the end stays the end
      auto n = (*reader)->read(buf, {});
      EXPECT_TRUE(n);
      if (!n) break;
      if (*n == 0) ++ends;
      got.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    return got;
  };
  // The file is 5 bytes longer than 3 MiB. Steps of 65536 give 48 full pieces and one of 5 bytes,
  // 100003 does not line up with round block sizes, and 5 MiB is more than the file, so a single
  // call carries all of it.
  for (std::size_t step : {std::size_t{65536}, std::size_t{100003}, std::size_t{5 * 1024 * 1024}}) {
    SCOPED_TRACE(step);
    const std::string path = dir / ("whole" + std::to_string(step));
    auto writer = fs->get_writer(path, {});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(write_in_steps(**writer, step));
    // Compared inside EXPECT_TRUE, so that a failure does not print megabytes of data.
    EXPECT_TRUE(file_contents(path) == data);  // complete once shut down, before the writer is dropped
    writer->reset();
    EXPECT_TRUE(read_in_steps(path, step) == data);
  }

  // A file size limit makes the disk refuse what lies past it.
  const rlim_t limit = 1024 * 1024 + 100;
  // The limit lies 100 bytes into the seventeenth piece: 16 pieces of 65536 bytes make 1048576,
  // and the limit is 1048676. That piece can therefore be stored only in part.
  FileSizeLimit capped(limit);
  ASSERT_TRUE(capped.set);
  auto writer = fs->get_writer(dir / "capped", {});
  Result<void> wrote = writer ? write_in_steps(**writer, 65536) : Result<void>(fail(writer.error()));
  ASSERT_TRUE(writer);
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().message, "File too large (os error 27)");
  auto again = (*writer)->shutdown({});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, wrote.error().message);
  writer->reset();
  EXPECT_TRUE(file_contents(dir / "capped") == data.substr(0, limit));
}

// On a local disk a write the disk refuses fails that very call, not a later one: the caller stops at
// once, and the file holds exactly the bytes before the refused one.
TEST_F(FileOps, AWriteTheLocalDiskRefusesFailsThatVeryCall) {
  constexpr std::size_t piece = 65536;
  std::string data(16 * piece, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 40503) >> 7);
  const rlim_t limit = 5 * piece + 100;  // within the sixth piece
  FileSizeLimit capped(limit);
  ASSERT_TRUE(capped.set);
  auto writer = fs->get_writer(dir / "capped", {});
  std::optional<std::size_t> refused;
  std::string message;
  // Stops at the first refusal and remembers which piece it was. A writer that could not be opened
  // skips the loop and is reported by the assertion after it.
  for (std::size_t at = 0; writer && !refused && at < data.size(); at += piece) {
    auto wrote = (*writer)->write(std::as_bytes(std::span(data.data() + at, piece)), {});
    if (!wrote) {
      refused = at / piece;
      message = wrote.error().message;
    }
  }
  ASSERT_TRUE(writer);
  // Pieces are counted from 0, so 5 is the sixth, which begins at byte 327680, 100 bytes before
  // the limit. Had no call been refused, the empty optional would differ from 5 as well.
  EXPECT_EQ(refused, std::optional<std::size_t>(5));
  EXPECT_EQ(message, "File too large (os error 27)");
  writer->reset();
  EXPECT_TRUE(file_contents(dir / "capped") == data.substr(0, limit));
}

// Where a write may never end (here a pipe that nobody reads), the bytes are written behind the caller,
// which a stopped token lets go while the file takes nothing.
TEST_F(FileOps, AWriterOfAFileThatTakesNothingLetsAStoppedCallerGo) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // The writer takes over the write end: the test does not close it itself, and the draining
  // thread below sees the end of the pipe once the writer has been dropped.
  std::shared_ptr<vfs::Writer> writer = local::file_writer(ends[1]);
  std::stop_source stop;
  auto writing = std::async(std::launch::async, [writer, token = stop.get_token()]() -> Result<void> {
    const std::string piece(65536, 'p');
    for (int i = 0; i < 1024; ++i) TRY(writer->write(std::as_bytes(std::span(piece)), token));
    return {};  // far more than the pipe and the writer's blocks hold: the stop was missed
  });
  // The stop is requested only when the pipe holds as much as it can. By then the bytes really are
  // stuck, and the test does not merely stop a writer that was still making progress.
  const int capacity = ::fcntl(ends[0], F_GETPIPE_SZ);
  EXPECT_TRUE(eventually([&] {
    int held = 0;
    return ::ioctl(ends[0], FIONREAD, &held) == 0 && held >= capacity;
  }));
  stop.request_stop();
  // The outcome is kept and checked at the end. Leaving the test here would make the future's
  // destructor wait for a write that nobody is draining.
  const bool let_go = writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Reading the pipe to its end lets every write still under way finish.
  std::thread drain([fd = ends[0]] {
    char buf[65536];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  // The order is needed: the task ends first, then dropping the writer closes the write end, and
  // then the drain reads the end of the pipe and can be joined. Joining before the reset would
  // wait for ever.
  auto result = writing.get();
  writer.reset();
  drain.join();
  ::close(ends[0]);
  EXPECT_TRUE(let_go) << "the stopped writer waited for the pipe";
  EXPECT_EQ(error_of(result), "cancelled");
}

// A file read partly from the page cache and partly from the disk comes out exactly and in order: while
// it is read, another thread keeps dropping its pages from the cache, so that reads on the caller's
// thread and blocks read ahead by the job take turns.
TEST_F(FileOps, AFilePartlyInThePageCacheReadsExactly) {
  std::string data(8 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string path = dir / "partly";
  { std::ofstream(path, std::ios::binary) << data; }
  // A descriptor apart from the reader's, used for the sync and for dropping pages; it stays open
  // until both rounds are over.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fsync(fd), 0);  // clean pages can be dropped
  for (std::size_t step : {std::size_t{65536}, std::size_t{100003}}) {
    SCOPED_TRACE(step);
    std::atomic<bool> done{false};
    std::thread dropper([&] {
      while (!done) {
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    auto reader = fs->get_reader(path, {});
    std::string got;
    std::vector<std::byte> buf(step);
    // A missing reader skips the loop instead of ending the test here, because the dropping thread
    // must be joined first: destroying a running std::thread ends the program.
    for (int ends = 0; reader && ends < 2;) {  // the end stays the end
      auto n = (*reader)->read(buf, {});
      EXPECT_TRUE(n) << n.error().message;
      if (!n) break;
      if (*n == 0) ++ends;
      got.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    // The thread is stopped and joined before the assertions that can leave the function.
    done = true;
    dropper.join();
    ASSERT_TRUE(reader);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
  }
  ::close(fd);
}

TEST_F(FileOps, ReadersWritersSizesLinksModesAndReplacement) {
  make_file(dir / "file", 3000, 0644);
  make_link("file", dir / "link");
  make_dir(dir / "folder");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = dir / "sock";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // A folder, a socket and a device must all get the same refusal. /dev/null would open and read
  // as empty, so it can be refused only by looking at the kind of the entry.
  for (std::string path : {dir / "folder", sock_path, std::string("/dev/null")}) {
    auto r = fs->get_reader(path, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cannot open " + path + ": not a regular file");
  }
  ::close(sock);
  auto missing = fs->get_reader(dir / "none", {});
  EXPECT_EQ(missing.error().message, "cannot open " + dir / "none" + ": No such file or directory (os error 2)");

  auto reader = fs->get_reader(dir / "link", {});  // a link reads its target
  ASSERT_TRUE(reader);
  std::string got;
  std::vector<std::byte> buf(1024);
  for (;;) {
    auto n = (*reader)->read(buf, {});
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  EXPECT_EQ(got, std::string(3000, 'x'));

  auto writer = fs->get_writer(dir / "new", {});
  ASSERT_TRUE(writer);
  std::string data = "written bytes";
  ASSERT_TRUE((*writer)->write(std::as_bytes(std::span(data)), {}));
  ASSERT_TRUE((*writer)->shutdown({}));
  writer->reset();
  EXPECT_EQ(file_contents(dir / "new"), data);

  // The size is the target's 3000 bytes; the link's own size would be 4, the length of the text
  // "file".
  EXPECT_EQ(fs->get_file_size(dir / "link", {}).value(), 3000u);
  struct ::stat st {};
  ::stat((dir / "folder").c_str(), &st);
  EXPECT_EQ(fs->get_file_size(dir / "folder", {}).value(), static_cast<std::uint64_t>(st.st_size));
  EXPECT_EQ(fs->get_file_size(dir / "none", {}).error().message,
            "cannot read " + dir / "none" + ": No such file or directory (os error 2)");
  EXPECT_EQ(fs->read_link(dir / "file", {}).error().message,
            "cannot read link " + dir / "file" + ": Invalid argument (os error 22)");

  // The setuid bit must come through along with the ordinary permissions.
  ASSERT_EQ(error_of(fs->set_mode(dir / "file", 04755, {})), "ok");
  EXPECT_EQ(mode_of(dir / "file"), 04755u);
  ASSERT_EQ(error_of(fs->set_mode(dir / "link", 0600, {})), "ok");  // the target changes
  EXPECT_EQ(mode_of(dir / "file"), 0600u);
  EXPECT_EQ(error_of(fs->set_mode(dir / "none", 0600, {})),
            "cannot change permissions of " + dir / "none" + ": No such file or directory (os error 2)");

  EXPECT_TRUE(fs->replaces_files(dir.path()));
  write_file(dir / "staged", "new content");
  // Replacing takes the staged file away from its old name. It works both onto an existing file
  // and, as the next call shows, onto a name that is still free.
  ASSERT_EQ(error_of(fs->replace_file(dir / "staged", dir / "file", {})), "ok");
  EXPECT_EQ(file_contents(dir / "file"), "new content");
  EXPECT_FALSE(present(dir / "staged"));
  write_file(dir / "staged2", "fresh");
  ASSERT_EQ(error_of(fs->replace_file(dir / "staged2", dir / "target", {})), "ok");
  EXPECT_EQ(file_contents(dir / "target"), "fresh");
  // Here the staged file is missing, yet the message names the destination, the file the caller
  // wanted to save.
  EXPECT_EQ(error_of(fs->replace_file(dir / "none", dir / "target", {})),
            "cannot save " + dir / "target" + ": No such file or directory (os error 2)");
}

// Builds entries as root, hands some of them to user 65534 and then runs each job as that user. It
// has to be started with enough rights to change owners and switch users, as root would not be
// refused by the permission bits themselves.
TEST_F(FileOps, UnprivilegedOperationsGiveTheSystemsRefusals) {
  make_dir(dir / "closed", 0755);  // root's, not writable by others
  make_file(dir / "closed/file", 4, 0644);
  make_file(dir / "closed/secret", 4, 0600);
  // Other users may not even search this folder, so nothing inside it can be looked up. In
  // `closed` they can look but not write.
  make_dir(dir / "hidden", 0700);
  make_dir(dir / "open", 0777);
  make_file(dir / "open/mine", 4, 0644);
  ::chown((dir / "open/mine").c_str(), 65534, 65534);
  make_dir(dir / "open/sub", 0755);
  ::chown((dir / "open/sub").c_str(), 65534, 65534);
  make_file(dir / "open/readonly", 4, 0444);  // with an attribute: written before the copy turns read-only
  ::chown((dir / "open/readonly").c_str(), 65534, 65534);
  ASSERT_EQ(::lsetxattr((dir / "open/readonly").c_str(), "user.tag", "ro", 2, 0), 0);
  // A tree of the user's on another device, with a folder the user made read-only.
  ShmDir shm;
  make_dir(shm / "tree", 0755);
  make_file(shm / "tree/a", 3);
  make_dir(shm / "tree/ro", 0755);
  make_file(shm / "tree/ro/f", 5);
  // The owner is changed for the whole tree first, and the inner folder loses its write permission
  // afterwards, so the user owns a folder from which they cannot remove anything.
  run("chown -R 65534:65534 '" + shm / "tree" + "'");
  ::chmod((shm / "tree/ro").c_str(), 0555);
  const std::string denied = ": Permission denied (os error 13)";
  struct Case {
    Json job;
    std::string message;
  };
  // The wording shows how far an operation got. A copy into `closed` passes the look at the
  // destination and fails as "cannot copy", while one into `hidden` cannot look there and fails as
  // "cannot check". Changing the mode of a file that belongs to someone else gives error 1 instead
  // of 13, since ownership is what counts there and not write permission.
  std::vector<Case> cases = {
      {{"create_dir", dir / "closed/new"}, "cannot create " + dir / "closed/new" + denied},
      {{"create_file", dir / "closed/new"}, "cannot create " + dir / "closed/new" + denied},
      {{"get_writer", dir / "closed/new"}, "cannot create " + dir / "closed/new" + denied},
      {{"symlink", "x", dir / "closed/new"}, "cannot create link " + dir / "closed/new" + denied},
      {{"delete_item", dir / "closed/file", false}, "cannot delete " + dir / "closed/file" + denied},
      {{"delete_item", dir / "closed", true}, "cannot delete " + dir / "closed" + denied},
      {{"rename", dir / "closed/file", dir / "open/file"},
       "cannot rename " + dir / "closed/file" + " to " + dir / "open/file" + denied},
      {{"move_item", dir / "closed/file", dir / "open/file"},
       "cannot move " + dir / "closed/file" + " to " + dir / "open/file" + denied},
      {{"copy_file", dir / "open/mine", dir / "closed/copy"},
       "cannot copy " + dir / "open/mine" + " to " + dir / "closed/copy" + denied},
      {{"copy_file", dir / "closed/secret", dir / "open/copy"},
       "cannot copy " + dir / "closed/secret" + " to " + dir / "open/copy" + denied},
      {{"copy_file", dir / "open/mine", dir / "hidden/copy"}, "cannot check " + dir / "hidden/copy" + denied},
      {{"copy_file", dir / "hidden", dir / "open/copy"},
       "cannot copy " + dir / "hidden" + " to " + dir / "open/copy" + denied},
      {{"get_reader", dir / "closed/secret"}, "cannot open " + dir / "closed/secret" + denied},
      {{"set_mode", dir / "closed/file", 0777},
       "cannot change permissions of " + dir / "closed/file" + ": Operation not permitted (os error 1)"},
      {{"set_mode", dir / "open/mine", 0600}, "ok"},
      {{"copy_file", dir / "open/readonly", dir / "open/readonly-copy"}, "ok"},
      // The whole copy exists: the message says so, and which entry could not be removed.
      {{"move_item", shm / "tree", dir / "open/tree"},
       "copied to " + dir / "open/tree" + ", but the original could not be removed: cannot delete " +
           shm / "tree/ro/f" + denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job.dump());
    EXPECT_EQ(as_nobody(c.job), c.message);
  }
  // The remaining checks look at the disk from the parent, so the child's answers are not simply
  // taken at their word.
  EXPECT_EQ(mode_of(dir / "open/mine"), 0600u);
  EXPECT_EQ(mode_of(dir / "open/readonly-copy"), 0444u);
  EXPECT_EQ(run("getfattr --only-values -n user.tag '" + dir / "open/readonly-copy" + "'"), "ro");
  EXPECT_TRUE(present(dir / "closed/file"));
  EXPECT_FALSE(present(dir / "open/copy"));  // a failed copy leaves nothing behind
  EXPECT_FALSE(present(dir / "closed/new"));
  EXPECT_EQ(file_contents(dir / "open/tree/ro/f"), file_contents(shm / "tree/ro/f"));
  // The copied folder is read-only too, yet it holds its file. For this user the mode can be set
  // only after the contents are written, or creating the file in it would be refused.
  EXPECT_EQ(mode_of(dir / "open/tree/ro"), 0555u);
}

// No-replace renames, the metadata copy and extended attributes, on real folders (and a ramfs mount,
// which keeps no user extended attributes).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/metadata_copy.hpp"
#include "platform/native_path.hpp"
#include "platform/rename.hpp"

using namespace tovrel;
namespace fsys = tovrel::platform::filesystem;
namespace xattrs = tovrel::platform::xattrs;

namespace {

class Folder {
 public:
  explicit Folder(const char* base = "/tmp") {
    std::string tmpl = std::string(base) + "/tovrel-platform-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    ::chmod(path_.c_str(), 0777);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A ramfs mounted for the test: it keeps permissions and times but no user extended attributes.
class Ramfs {
 public:
  Ramfs() {
    char tmpl[] = "/tmp/tovrel-ramfs-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    mounted_ = ::mount("ramfs", path_.c_str(), "ramfs", 0, nullptr) == 0;
  }
  ~Ramfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
  }
  bool mounted() const { return mounted_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool mounted_ = false;
};

void write(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ::stat lstat_of(const std::string& path) {
  struct ::stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

void set_xattr(const std::string& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << path;
}

void set_times(const std::string& path, long sec, long nsec) {
  struct ::timespec t[2] = {{sec - 100, nsec / 2}, {sec, nsec}};
  ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

std::string shell(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

// Runs one job of `PlatformChild.Run` in this program again as user and group 65534; answers its line.
std::string as_nobody(const std::string& job) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  return shell("TOVREL_PLATFORM_CHILD='" + job + "' setpriv --reuid=65534 --regid=65534 --clear-groups '" + exe +
               "' --gtest_filter=PlatformChild.Run 2>/dev/null | sed -n 's/^child: //p'");
}

}  // namespace

// The unprivileged half of the permission tests: "metadata SOURCE DESTINATION".
TEST(PlatformChild, Run) {
  const char* job = std::getenv("TOVREL_PLATFORM_CHILD");
  if (!job) return;
  std::istringstream words(job);
  std::string kind, a, b;
  words >> kind >> a >> b;
  if (kind == "metadata") {
    auto r = fsys::copy_metadata(a, b);
    std::printf("child: %s\n", r ? "ok" : r.error().message.c_str());
  }
}

TEST(RenameNoReplace, NeverReplacesAnExistingEntryOfAnyKind) {
  Folder dir;
  write(dir / "from", "source");
  write(dir / "file", "other");
  ::mkdir((dir / "folder").c_str(), 0755);
  ::symlink("nowhere", (dir / "dangling").c_str());
  for (std::string target : {"file", "folder", "dangling"}) {
    SCOPED_TRACE(target);
    auto before = lstat_of(dir / target);
    auto r = fsys::rename_no_replace(dir / "from", dir / target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code, EEXIST);
    EXPECT_EQ(r.error().message, "File exists (os error 17)");
    EXPECT_EQ(platform::error_kind(r.error()), "already-exists");
    EXPECT_EQ(read(dir / "from"), "source");
    EXPECT_EQ(lstat_of(dir / target).st_ino, before.st_ino);
  }
  EXPECT_EQ(read(dir / "file"), "other");
  ASSERT_TRUE(fsys::rename_no_replace(dir / "from", dir / "free"));
  EXPECT_EQ(read(dir / "free"), "source");
  EXPECT_NE(::access((dir / "from").c_str(), F_OK), 0);
}

TEST(RenameNoReplace, PathsWithANulByteAreRefusedBeforeAnySystemCall) {
  Folder dir;
  write(dir / "a", "x");
  auto r = fsys::rename_no_replace(dir / "a", dir / std::string("b\0c", 3));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("NUL"), std::string::npos);
  EXPECT_EQ(read(dir / "a"), "x");
}

TEST(Rename, OtherSpellingsAndOtherFilesStayWhereTheyAre) {
  // On a file system that respects case, "A.txt" beside "a.txt" is another file: nothing moves, and
  // no temporary folder is left behind.
  Folder dir;
  write(dir / "a.txt", "lower");
  write(dir / "A.txt", "upper");
  write(dir / "b.txt", "b");
  for (std::string target : {"A.txt", "b.txt"}) {
    SCOPED_TRACE(target);
    auto r = platform::rename(dir / "a.txt", dir / target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code, EEXIST);
  }
  EXPECT_EQ(read(dir / "a.txt"), "lower");
  EXPECT_EQ(read(dir / "A.txt"), "upper");
  EXPECT_EQ(read(dir / "b.txt"), "b");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
    EXPECT_FALSE(e.path().filename().string().starts_with(".tovrel-rename-"));
  }
  EXPECT_EQ(entries, 3);

  // A plain rename to a free name, and the cross-device error passed on unchanged.
  ASSERT_TRUE(platform::rename(dir / "b.txt", dir / "c.txt"));
  Folder shm("/dev/shm");
  auto r = platform::rename(dir / "c.txt", shm / "c.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, EXDEV);
}

TEST(Xattrs, NamesInListingOrderAndValuesAsBytes) {
  Folder dir;
  write(dir / "f", "");
  auto none = xattrs::names(dir / "f");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  set_xattr(dir / "f", "user.first", "1");
  set_xattr(dir / "f", "user.second", std::string("a\0b\xff", 4));
  set_xattr(dir / "f", "user.empty", "");
  auto names = xattrs::names(dir / "f");
  ASSERT_TRUE(names);
  // The order is the system's, as another program reads it.
  std::string listed = shell(
      "/usr/bin/python3 -c 'import os, sys; [print(n) for n in os.listxattr(sys.argv[1], "
      "follow_symlinks=False) if n.startswith(\"user.\")]' '" +
      dir / "f" + "'");
  std::string ours;
  for (const auto& n : *names)
    if (n.starts_with("user.")) ours += n + "\n";
  EXPECT_EQ(ours, listed);
  EXPECT_EQ(*xattrs::value(dir / "f", "user.second"), std::string("a\0b\xff", 4));
  EXPECT_EQ(*xattrs::value(dir / "f", "user.empty"), "");
  auto missing = xattrs::value(dir / "f", "user.none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, ENODATA);

  // A link's own attributes are read, never its target's.
  ::symlink("f", (dir / "link").c_str());
  auto of_link = xattrs::names(dir / "link");
  ASSERT_TRUE(of_link);
  for (const auto& n : *of_link) EXPECT_FALSE(n.starts_with("user."));
}

TEST(CopyMetadata, GivesModeAttributesAndTimesToFilesFoldersAndLinks) {
  Folder dir;
  write(dir / "src", "data", 0640);
  ::chmod((dir / "src").c_str(), 02754);
  set_xattr(dir / "src", "user.note", "kept");
  set_times(dir / "src", 1'000'000'000, 123'456'789);
  write(dir / "dst", "data", 0600);
  ASSERT_TRUE(fsys::copy_metadata(dir / "src", dir / "dst"));
  auto d = lstat_of(dir / "dst");
  EXPECT_EQ(d.st_mode & 07777, 02754u);
  EXPECT_EQ(d.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(d.st_mtim.tv_nsec, 123'456'789);  // the times come after the attributes were written
  EXPECT_EQ(d.st_atim.tv_sec, 1'000'000'000 - 100);
  EXPECT_EQ(*xattrs::value(dir / "dst", "user.note"), "kept");

  ::mkdir((dir / "sdir").c_str(), 0750);
  ::chmod((dir / "sdir").c_str(), 03770);
  set_xattr(dir / "sdir", "user.d", "folder");
  set_times(dir / "sdir", 1'200'000'000, 5);
  ::mkdir((dir / "ddir").c_str(), 0700);
  ASSERT_TRUE(fsys::copy_metadata(dir / "sdir", dir / "ddir"));
  EXPECT_EQ(lstat_of(dir / "ddir").st_mode & 07777, 03770u);
  EXPECT_EQ(lstat_of(dir / "ddir").st_mtim.tv_sec, 1'200'000'000);
  EXPECT_EQ(*xattrs::value(dir / "ddir", "user.d"), "folder");

  // Links: their own times; the permission bits of the target are left alone.
  ::symlink("src", (dir / "slink").c_str());
  set_times(dir / "slink", 1'300'000'000, 7);
  write(dir / "target", "t", 0604);
  ::symlink("target", (dir / "dlink").c_str());
  ASSERT_TRUE(fsys::copy_metadata(dir / "slink", dir / "dlink"));
  EXPECT_EQ(lstat_of(dir / "dlink").st_mtim.tv_sec, 1'300'000'000);
  EXPECT_EQ(lstat_of(dir / "target").st_mode & 07777, 0604u);
  EXPECT_EQ(lstat_of(dir / "src").st_mode & 07777, 02754u);
}

TEST(CopyMetadata, ADestinationWithoutExtendedAttributes) {
  Ramfs ram;
  ASSERT_TRUE(ram.mounted()) << "mounting a ramfs needs root";
  Folder dir;
  // Without attributes at the source, the copy onto such a file system succeeds...
  write(dir / "plain", "p", 0640);
  set_times(dir / "plain", 1'100'000'000, 0);
  write(ram / "plain", "p", 0600);
  ASSERT_TRUE(fsys::copy_metadata(dir / "plain", ram / "plain"));
  EXPECT_EQ(lstat_of(ram / "plain").st_mode & 07777, 0640u);
  EXPECT_EQ(lstat_of(ram / "plain").st_mtim.tv_sec, 1'100'000'000);
  auto names = xattrs::names(ram / "plain");
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());

  // ...and an attribute it cannot keep is an error of the system's own kind.
  write(dir / "tagged", "t", 0640);
  set_xattr(dir / "tagged", "user.tag", "x");
  write(ram / "tagged", "t", 0600);
  auto r = fsys::copy_metadata(dir / "tagged", ram / "tagged");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Operation not supported (os error 95)");
  EXPECT_EQ(platform::error_kind(r.error()), "unsupported");
}

TEST(CopyMetadata, UnprivilegedCopiesOfReadOnlyEntriesAndRefusedPermissions) {
  Folder dir;
  // A read-only source with an attribute, copied by its owner onto a fresh private copy: the attribute
  // is written while the copy is still writable, the read-only mode after it.
  write(dir / "ro", "r", 0444);
  set_xattr(dir / "ro", "user.tag", "read-only");
  write(dir / "ro-copy", "r", 0600);
  ::chown((dir / "ro").c_str(), 65534, 65534);
  ::chown((dir / "ro-copy").c_str(), 65534, 65534);
  EXPECT_EQ(as_nobody("metadata " + dir / "ro" + " " + dir / "ro-copy"), "ok\n");
  EXPECT_EQ(lstat_of(dir / "ro-copy").st_mode & 07777, 0444u);
  EXPECT_EQ(*xattrs::value(dir / "ro-copy", "user.tag"), "read-only");

  // A destination whose permissions cannot be changed: the failure is reported, not passed over, so a
  // copy never keeps permissions other than its source's without saying so.
  write(dir / "mine", "m", 0600);
  ::chown((dir / "mine").c_str(), 65534, 65534);
  write(dir / "theirs", "t", 0666);
  EXPECT_EQ(as_nobody("metadata " + dir / "mine" + " " + dir / "theirs"), "Operation not permitted (os error 1)\n");
  EXPECT_EQ(lstat_of(dir / "theirs").st_mode & 07777, 0666u);
}

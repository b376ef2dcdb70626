/*
 * Checks when two locations count as lying on one volume. For local folders the expected answer is
 * worked out independently, by comparing the device numbers that the stat command prints for each
 * pair of paths; for other kinds a table of pairs gives the answer. No router or session is set
 * up: the functions are called directly with the location strings.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "memory_fs.hpp"
#include "router/vfs_router.hpp"

using namespace tovrel;
using namespace tovrel::router;
namespace fs = std::filesystem;

namespace {

// The device number `stat -c %d` reports for a path (links followed with -L).
std::string device_of(const std::string& path) {
  // The shell command runs once per path; without this map the pair loops would start it 98 times
  // for seven paths.
  static std::map<std::string, std::string> known;
  if (auto it = known.find(path); it != known.end()) return it->second;
  std::string cmd = "stat -L -c %d '" + path + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[64] = {};
  std::string out;
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return known[path] = out;
}

}  // namespace

// The answer for local folders agrees with the device numbers stat(1) reports.
TEST(SameVolume, LocalFoldersAgreeWithStat) {
  fs::path dir = fs::temp_directory_path() / ("router-volume-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "a");
  fs::create_symlink("/dev/shm", dir / "to-shm");
  fs::create_symlink("/proc/self", dir / "to-proc");

  const std::vector<std::string> paths = {
      "/tmp", "/dev/shm", "/proc", "/", (dir / "a").string(), (dir / "to-shm").string(), (dir / "to-proc").string()};
  // Without one unequal pair the loops would also pass for a function that answers true every
  // time.
  bool saw_false = false;
  for (const auto& a : paths) {
    for (const auto& b : paths) {
      const std::string da = device_of(a), db = device_of(b);
      // Two failed lookups would both be empty and compare equal, so an empty result stops the
      // test first.
      ASSERT_FALSE(da.empty() || db.empty()) << a << " " << b;
      const bool expected = da == db;
      saw_false = saw_false || !expected;
      EXPECT_EQ(same_volume(a, b), expected) << a << " / " << b;
      EXPECT_EQ(same_volume("local://" + a, b), expected) << a << " / " << b;
      EXPECT_EQ(same_local_volume(a, b), expected) << a << " / " << b;
    }
  }
  EXPECT_TRUE(saw_false);  // /proc is never on the disk of /tmp
  // The link counts as the volume it points into.
  EXPECT_TRUE(same_volume((dir / "to-shm").string(), "/dev/shm"));
  // A destination that does not exist yet, or an unreadable one, answers false.
  EXPECT_FALSE(same_volume("/tmp", (dir / "not-yet").string()));
  EXPECT_FALSE(same_volume((dir / "not-yet").string(), (dir / "not-yet").string()));
  // The length of 7 keeps the null byte and what follows it; read as a C string the path would end
  // at /tmp and match.
  EXPECT_FALSE(same_local_volume(std::string("/tmp\0/x", 7), "/tmp"));
  // The links are removed, not followed, so /dev/shm and /proc keep their contents.
  fs::remove_all(dir);
}

TEST(SameVolume, OtherKindsOfLocation) {
  const std::string k = tovrel::testing::server_id('8');
  const std::string k2 = tovrel::testing::server_id('9');
  struct Case {
    std::string a, b;
    bool expected;
  };
  // SSH and Drive compare the host or account, with case significant for SSH, and WebDAV the
  // server id. S3 and FTP answer false even within one server, as do gvfs paths and two entries of
  // one archive.
  const std::vector<Case> cases = {
      {"/run/user/0/gvfs/x", "/run/user/0/gvfs/x", false},
      {"/run/user/0/gvfs", "/tmp", false},
      {"ssh://alpha/x", "ssh://alpha/y", true},
      {"ssh://alpha/x", "ssh://beta/x", false},
      {"ssh://alpha/x", "ssh://Alpha/x", false},
      {"gdrive://ann/a", "gdrive://ann/b", true},
      {"gdrive://ann/a", "gdrive://bob/a", false},
      {"webdav://" + k + "/a", "webdav://" + k + "/b", true},
      {"webdav://" + k + "/a", "webdav://" + k2 + "/a", false},
      {"s3://" + k + "/a", "s3://" + k + "/b", false},
      {"ftp://" + k + "/a", "ftp://" + k + "/b", false},
      {"webdav://" + k + "/a", "ftp://" + k + "/a", false},
      {"/tmp", "zip:///tmp/a.zip::/", false},
      {"zip:///tmp/a.zip::/x", "zip:///tmp/a.zip::/y", false},
      {"/tmp", "ssh://alpha/tmp", false},
      {"ftp://bad", "ftp://bad", false},
      {"/tmp", "file:///tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_volume(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

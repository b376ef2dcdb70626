/*
 * Checks how the volume list is built: GVfs folder names become names and URIs, mountinfo text
 * becomes entries, and disks with their statistics are filtered and labelled before Volumes::read
 * joins both kinds. Tests that need a controlled system replace the sources in a Probes value: the
 * statfs call, the mountinfo file, the GVfs listing and the time limit. A stub that must hang
 * waits at a Gate, which GateGuard opens when the test ends. Other tests compare results with stat
 * and findmnt on the running system. The last one starts this same program in a private mount
 * namespace, where kVolumesProbe writes the list to a file the test then parses.
 */
#include "local/volumes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "local/gvfs.hpp"
#include "platform/process.hpp"
#include "platform/stubs.hpp"
#include "support/text.hpp"

using namespace std::chrono_literals;
using tovrel::Json;
using tovrel::testing::StubDir;
using tovrel::testing::unhex;
using tovrel::vfs::Usage;
using tovrel::vfs::Volume;
namespace local = tovrel::local;
namespace vfs = tovrel::vfs;
namespace process = tovrel::platform::process;

namespace {

// Started by the mount-namespace test below: prints the volumes as JSON lines to the file the variable
// names and ends before any test runs.
[[maybe_unused]] const bool kVolumesProbe = [] {
  // Without the variable this is an ordinary test run and initialization goes on.
  const char* out = std::getenv("TOVREL_VOLUMES_PROBE");
  if (!out) return false;
  local::Probes probes;
  // An empty GVfs listing leaves only disks in the output, so GVfs mounts of the user running the
  // tests cannot mix into it.
  probes.gvfs = [] { return std::vector<Volume>{}; };
  local::Volumes volumes(probes);
  std::ofstream file(out);
  for (const auto& v : volumes.read()) file << vfs::to_json(v).dump() << "\n";
  // std::_Exit runs no destructors and need not flush streams, so without this close the buffered
  // lines could be lost.
  file.close();
  // Status 0 is what the parent test sees as success, because the script replaces its shell with
  // this process.
  std::_Exit(0);
}();

// A gate that stub system calls wait at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // The condition is checked before sleeping, so a call that arrives after release() passes at
  // once. Nothing sets `open` back to false: a gate opens once and stays open.
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mu);
    // Set under the mutex, or a waiter between its check and its sleep could miss the notification
    // and wait forever.
    open = true;
    cv.notify_all();
  }
};

// Keeps abandoned stub calls from waiting past the test.
struct GateGuard {
  // Stubs copy this pointer, not the guard, so the gate still exists for a call that outlives the
  // test.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  ~GateGuard() { gate->release(); }
};

// f_bfree is twice f_bavail, so code that counted the reserved blocks as free would give a wrong
// number. The block size is fixed at 4096 and matters only where the fragment size is passed as 0
// and the code must fall back to it.
struct statfs fake_stats(std::uint64_t blocks, std::uint64_t available, long frsize) {
  struct statfs st {};
  st.f_blocks = blocks;
  st.f_bavail = available;
  st.f_bfree = available * 2;
  st.f_frsize = frsize;
  st.f_bsize = 4096;
  return st;
}

// One row of `findmnt -r`: blanks and other special bytes are written as \xHH.
struct FindmntRow {
  std::string target, source, fstype;
  std::uint64_t size = 0, avail = 0;
};

// Splitting at whitespace works because blanks inside a value are still escaped at that point.
// Decoding has to come after the split, or a mount point such as "/home/u/with space" would spill
// into the next column.
std::vector<FindmntRow> parse_findmnt(const std::string& text) {
  std::vector<FindmntRow> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    FindmntRow r;
    std::string size, avail;
    fields >> r.target >> r.source >> r.fstype >> size >> avail;
    r.target = unhex(r.target);
    r.source = unhex(r.source);
    // Sizes are read as text first because std::stoull throws on an empty string; a missing size
    // or free value counts as 0.
    r.size = size.empty() ? 0 : std::stoull(size);
    r.avail = avail.empty() ? 0 : std::stoull(avail);
    rows.push_back(r);
  }
  return rows;
}

// The order has to match the order in which parse_findmnt extracts the fields. The mount script
// uses the same constant.
constexpr const char* kFindmntColumns = "TARGET,SOURCE,FSTYPE,SIZE,AVAIL";

// Free space changes while other programs write; the reserved blocks (f_bfree - f_bavail) are far
// larger than this on the disks that have them.
constexpr std::uint64_t kFreeSlack = 256ull << 20;

}  // namespace

// ---- GVfs folder names -------------------------------------------------------------------------------

TEST(GvfsMount, FolderNames) {
  using local::GvfsMount;
  // An absent mount means the folder name has to be turned down. The flag is true for cameras and
  // phones and false for shares and servers. Device names lose the last part and a repeated first
  // word: Canon_Canon_EOS_R6_1234 becomes "Canon EOS R6", while the two-part Google_Pixel keeps
  // both words. The URI keeps the host exactly as the folder name has it, including percent
  // escapes.
  struct Case {
    std::string name;
    std::optional<GvfsMount> mount;
  } cases[] = {
      {"smb-share:server=nas,share=photos", GvfsMount{"photos on nas", "smb://nas/photos/", false}},
      {"smb-share:share=photos,domain=W,server=nas", GvfsMount{"photos on nas", "smb://nas/photos/", false}},
      {"smb-share:server=nas", std::nullopt},
      {"gphoto2:host=Canon_Canon_EOS_R6_1234", GvfsMount{"Canon EOS R6", "gphoto2://Canon_Canon_EOS_R6_1234/", true}},
      {"mtp:host=SAMSUNG_SAMSUNG_Android_R58M",
       GvfsMount{"SAMSUNG Android", "mtp://SAMSUNG_SAMSUNG_Android_R58M/", true}},
      {"mtp:host=Google_Pixel", GvfsMount{"Google Pixel", "mtp://Google_Pixel/", true}},
      {"mtp:host=Xiaomi_xiaomi_Mi", GvfsMount{"xiaomi", "mtp://Xiaomi_xiaomi_Mi/", true}},  // case ignored
      {"afc:host=00008030001A", GvfsMount{"00008030001A", "afc://00008030001A/", true}},
      {"mtp:host=%5Busb%3A001%2C004%5D", GvfsMount{"%5Busb%3A001%2C004%5D", "mtp://%5Busb%3A001%2C004%5D/", true}},
      {"gphoto2:port=usb", std::nullopt},
      {"sftp:host=example.com,user=bob", GvfsMount{"example.com", "sftp://bob@example.com/", false}},
      {"ftp:host=files.example.com", GvfsMount{"files.example.com", "ftp://files.example.com/", false}},
      {"dav:ssl=true,host=cloud,user=me,port=443", GvfsMount{"cloud", "dav://me@cloud/", false}},
      {"sftp:hostname=x,host=y", GvfsMount{"y", "sftp://y/", false}},  // a key counts only before "="
      {"sftp:user=bob", std::nullopt},
      {"no-colon-here", std::nullopt},
      {"", std::nullopt},
  };
  // The streamed name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(local::gvfs_mount(c.name), c.mount) << c.name;
}

TEST(GvfsVolumes, ListsTheMountFolder) {
  // Five folders go in and three volumes come out: "not-a-mount" has no colon, and
  // "gphoto2:port=usb" names no host.
  StubDir dir;
  for (auto name : {"smb-share:server=nas,share=photos", "mtp:host=SAMSUNG_SAMSUNG_Android_R58M",
                    "sftp:host=example.com,user=bob", "not-a-mount", "gphoto2:port=usb"})
    std::filesystem::create_directory(dir / name);
  auto volumes = local::gvfs_volumes(dir.path());
  // Directory entries come in no fixed order, so volumes are looked up by name. The count is
  // checked on the vector, since the map would merge two volumes of the same name.
  std::map<std::string, Volume> by_name;
  for (const auto& v : volumes) by_name[v.name] = v;
  ASSERT_EQ(volumes.size(), 3u);
  // Both sizes are 0 because the listing itself gives none; Volumes::read fills them in from the
  // statistics.
  EXPECT_EQ(by_name["photos on nas"], (Volume{"photos on nas", dir / "smb-share:server=nas,share=photos",
                                              "smb://nas/photos/", "gvfs", 0, 0, true, "network"}));
  EXPECT_EQ(by_name["SAMSUNG Android"],
            (Volume{"SAMSUNG Android", dir / "mtp:host=SAMSUNG_SAMSUNG_Android_R58M",
                    "mtp://SAMSUNG_SAMSUNG_Android_R58M/", "gvfs", 0, 0, true, "removable"}));
  EXPECT_EQ(by_name["example.com"].kind, "network");
  EXPECT_TRUE(by_name["example.com"].removable);  // every GVfs volume counts as removable

  // A missing mount folder counts as no volumes, not as an error.
  EXPECT_TRUE(local::gvfs_volumes(dir / "missing").empty());
}

// ---- statistics ----------------------------------------------------------------------------------------

TEST(Space, UsageFromStatistics) {
  // Counts are multiplied by the fragment size: 1000 * 1024 = 1024000 in total and 250 * 1024 =
  // 256000 free. Using f_bfree would give 512000 instead.
  EXPECT_EQ(local::usage_of(fake_stats(1000, 250, 1024)), (Usage{1024000, 256000}));
  EXPECT_EQ(local::usage_of(fake_stats(1000, 250, 0)), (Usage{4096000, 1024000}));  // block size instead
  // This many blocks times 4096 does not fit into 64 bits, so the total has to stop at the largest
  // value instead of wrapping round to a small one. The free size is worked out separately and
  // stays exact.
  EXPECT_EQ(local::usage_of(fake_stats(~0ull / 2, 7, 4096)), (Usage{~0ull, 7 * 4096}));
}

TEST(Space, AgreesWithStat) {
  StubDir dir;
  auto usage = local::space(dir.path());
  // The format asks for the fragment size, the number of blocks and the blocks available to
  // ordinary users, which are the same three values usage_of works from.
  auto r = process::run({"stat", "-f", "-c", "%S %b %a", dir.path()}, 60s);
  ASSERT_TRUE(r.has_value() && r->success());
  std::istringstream in(r->out);
  std::uint64_t block = 0, blocks = 0, avail = 0;
  in >> block >> blocks >> avail;
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->total, block * blocks);
  // The smaller value is subtracted from the larger because these are unsigned: a negative
  // difference would wrap to a huge number and fail the check.
  EXPECT_LE(usage->free > block * avail ? usage->free - block * avail : block * avail - usage->free, kFreeSlack);
  EXPECT_EQ(local::space(dir / "missing"), std::nullopt);
}

TEST(Space, FailingOrHangingStatisticsGiveNoUsage) {
  GateGuard guard;
  local::Probes probes;
  probes.limit = 2s;  // generous: the answering calls must finish within it on a loaded machine
  // The stub returns 0 or an errno value, as the probe expects. Any path other than the two
  // special ones gets 10 * 512 = 5120 bytes in total and 5 * 512 = 2560 free.
  probes.statfs = [gate = guard.gate](const std::string& path, struct statfs& out) {
    if (path == "/stuck") gate->wait();
    if (path == "/broken") return EIO;
    out = fake_stats(10, 5, 512);
    return 0;
  };
  EXPECT_EQ(local::space("/fine", probes), (Usage{5120, 2560}));
  EXPECT_EQ(local::space("/broken", probes), std::nullopt);
  EXPECT_EQ(local::space("/stuck", probes), std::nullopt);  // gives up after its limit
  std::stop_source stopped;
  stopped.request_stop();
  // With an hour as the limit, only the stop request can end the next call soon. If space()
  // ignored the token, the test would sit here until the limit ran out.
  probes.limit = std::chrono::hours(1);
  EXPECT_EQ(local::space("/stuck", probes, stopped.get_token()), std::nullopt);
}

// ---- the mount table -------------------------------------------------------------------------------------

TEST(MountTable, ParsesMountinfoLines) {
  // The number of optional fields before the lone "-" varies: none in the first line, two in the
  // second. The type and source therefore have to be found from the separator, not by counting
  // from the start.
  std::string text =
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "40 27 8:17 / /media/u/My\\040Stick rw,nosuid shared:3 master:1 - vfat /dev/sdb1 rw,uid=1000\n"
      "41 27 0:50 / /mnt/back\\134slash rw - fuse.sshfs me@host:/srv rw\n"
      "broken line\n"
      "42 27 0:51 / /x rw shared:1\n";
  auto entries = local::parse_mountinfo(text);
  // Two of the five lines are skipped without failing the whole table: one has too few fields and
  // the last has no "-" separator.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (local::MountEntry{"/", "/dev/vda", "ext4", 254, 0}));
  // The octal escape \040 stands for a blank, so the mount point reads "My Stick" again. In the
  // next entry \134 is decoded to a backslash in the same way.
  EXPECT_EQ(entries[1], (local::MountEntry{"/media/u/My Stick", "/dev/sdb1", "vfat", 8, 17}));
  EXPECT_EQ(entries[2], (local::MountEntry{"/mnt/back\\slash", "me@host:/srv", "fuse.sshfs", 0, 50}));
}

TEST(MountTable, RemovableFlagOfTheDiskOfAPartition) {
  StubDir sys;
  // The layout follows sysfs: the partition's folder lies inside the folder of its disk, and only
  // the disk has a "removable" file.
  std::filesystem::create_directories(sys / "devices/sdb/sdb1");
  std::filesystem::create_directories(sys / "devices/sda/sda1");
  std::filesystem::create_directories(sys / "dev/block");
  sys.write("devices/sdb/removable", "1\n");
  sys.write("devices/sdb/sdb1/partition", "1\n");
  sys.write("devices/sda/removable", "0\n");
  sys.write("devices/sda/sda1/partition", "1\n");
  // Links are named by major and minor number. 8:17 leads to the partition sdb1, so the flag must
  // come from its parent sdb; 8:16 leads to the disk itself, where the flag can be read directly.
  std::filesystem::create_symlink(sys / "devices/sdb/sdb1", sys / "dev/block/8:17");
  std::filesystem::create_symlink(sys / "devices/sdb", sys / "dev/block/8:16");
  std::filesystem::create_symlink(sys / "devices/sda/sda1", sys / "dev/block/8:1");
  EXPECT_TRUE(local::removable_device(sys / "dev/block", 8, 17));
  EXPECT_TRUE(local::removable_device(sys / "dev/block", 8, 16));
  EXPECT_FALSE(local::removable_device(sys / "dev/block", 8, 1));
  EXPECT_FALSE(local::removable_device(sys / "dev/block", 0, 50));  // no device behind it
}

// ---- which disks are volumes ------------------------------------------------------------------------------

TEST(DiskVolumes, FolderRulesSizesAndDevices) {
  using local::Disk;
  // Six of these fourteen rows must go. /boot/efi, /var/lib/docker, /run/user/1000/doc and
  // /srv/www lie in system folders, /home repeats the device already listed for "/", and
  // /mnt/empty has a total size of 0. The vault below /home stays, since it has a device of its
  // own.
  std::vector<Disk> disks = {
      {"/boot/efi", "/dev/sda1", "vfat", 500, 400, false},
      {"/", "/dev/sda2", "ext4", 1000, 300, false},
      {"/var/lib/docker", "/dev/sdc1", "ext4", 900, 10, false},
      {"/run/media/u/STICK", "/dev/sdb1", "vfat", 64, 32, false},
      {"/run/user/1000/doc", "portal", "fuse.portal", 10, 10, false},
      {"/home", "/dev/sda2", "ext4", 1000, 300, false},  // the root's device again
      {"/homework/data", "/dev/sdd1", "xfs", 70, 7, false},
      {"/home/u/vault", "/dev/mapper/vault", "ext4", 80, 8, false},
      {"/mnt/empty", "empty", "autofs", 0, 0, false},
      {"/media/u/CARD", "/dev/mmcblk0p1", "exfat", 32, 16, false},
      {"/data", "/dev/nvme1n1", "btrfs", 2000, 1500, true},
      {"/srv/www", "/dev/sde1", "ext4", 10, 5, false},
      {"/mnt", "nas:/export", "nfs4", 5000, 2500, false},
      {"//", "/dev/weird", "ext4", 1, 1, false},
  };
  // Names are the last component of the path, and two volumes may share one, as both "data" rows
  // do. STICK and CARD are removable because of the folder they are mounted in, although their
  // device flag is false; /data is removable because of its flag. A path without a component, "/"
  // or "//", is the system volume.
  std::vector<Volume> expected = {
      {"System", "/", "/dev/sda2", "ext4", 1000, 300, false, "system"},
      {"STICK", "/run/media/u/STICK", "/dev/sdb1", "vfat", 64, 32, true, "removable"},
      {"data", "/homework/data", "/dev/sdd1", "xfs", 70, 7, false, "fixed"},
      {"vault", "/home/u/vault", "/dev/mapper/vault", "ext4", 80, 8, false, "fixed"},
      {"CARD", "/media/u/CARD", "/dev/mmcblk0p1", "exfat", 32, 16, true, "removable"},
      {"data", "/data", "/dev/nvme1n1", "btrfs", 2000, 1500, true, "removable"},
      {"mnt", "/mnt", "nas:/export", "nfs4", 5000, 2500, false, "fixed"},
      {"System", "//", "/dev/weird", "ext4", 1, 1, false, "system"},
  };
  EXPECT_EQ(local::disk_volumes(disks), expected);
}

TEST(DiskVolumes, RootsCompareWholeComponents) {
  // A plain prefix test would wrongly drop /bootstrap for /boot, /various for /var and /runner for
  // /run. /run/media is the exception below /run, because removable disks are mounted there.
  struct Case {
    std::string path;
    bool dropped;
  } cases[] = {
      {"/", false},         {"/boot", true},          {"/bootstrap", false},     {"/var/x", true},
      {"/various", false},  {"/run/user/1000", true}, {"/run/media/u/x", false}, {"/runner", false},
      {"/home", false},     {"/homework", false},     {"/mnt/x", false},         {"/media", false},
      {"/usr/local", true}, {"/opt", true},           {"/nix/store", true},      {"/snap/core/1", true},
      {"/tmp/x", true},     {"/dev/shm", true},       {"/sys/fs/cgroup", true},  {"/proc/sys", true},
      {"/efi", true},       {"/srv", true},           {"/data", false},
  };
  for (const auto& c : cases) EXPECT_EQ(local::under_system_root(c.path), c.dropped) << c.path;
}

TEST(MountedDisks, AgreeWithFindmnt) {
  auto disks = local::mounted_disks();
  // The options ask for raw rows, without a heading and with sizes in bytes, which is the form
  // parse_findmnt reads.
  auto r = process::run({"findmnt", "-rn", "-b", "-o", kFindmntColumns}, 60s);
  ASSERT_TRUE(r.has_value() && r->success()) << (r ? r->err : r.error().message);
  std::vector<FindmntRow> rows;
  // Only the folder rule is applied to the rows: mounted_disks still contains repeated devices and
  // mounts of size 0, which disk_volumes removes later.
  for (auto& row : parse_findmnt(r->out))
    if (!local::under_system_root(row.target)) rows.push_back(row);
  // The rows are compared by index, so a different count has to end the test before the loop pairs
  // the wrong ones.
  ASSERT_EQ(disks.size(), rows.size());
  ASSERT_FALSE(disks.empty());
  for (std::size_t i = 0; i < disks.size(); ++i) {
    SCOPED_TRACE(rows[i].target);
    EXPECT_EQ(disks[i].mount_point, rows[i].target);
    EXPECT_EQ(disks[i].device, rows[i].source);
    EXPECT_EQ(disks[i].file_system, rows[i].fstype);
    EXPECT_EQ(disks[i].total, rows[i].size);
    std::uint64_t a = disks[i].available, b = rows[i].avail;
    EXPECT_LE(a > b ? a - b : b - a, kFreeSlack);
  }
}

TEST(MountedDisks, StatisticsThatHangDropTheDiskAfterTheLimit) {
  GateGuard guard;
  StubDir dir;
  dir.write("mountinfo",
            "1 0 254:0 / / rw - ext4 /dev/vda rw\n"
            "2 1 0:40 / /mnt/stuck rw - nfs4 nas:/stuck rw\n"
            "3 1 0:41 / /mnt/fine rw - ext4 /dev/vdb rw\n"
            "4 1 0:42 / /proc rw - proc proc rw\n");
  local::Probes probes;
  probes.mountinfo = dir / "mountinfo";
  // The folder does not exist, so the made-up device numbers cannot match a real disk of the
  // machine and pick up its removable flag.
  probes.block_devices = dir / "no-sysfs";
  probes.limit = 2s;  // generous: the answering calls must finish within it on a loaded machine
  struct Asked {
    std::mutex mu;
    std::vector<std::string> paths;
  };
  auto asked = std::make_shared<Asked>();  // shared: an abandoned call may come late
  probes.statfs = [gate = guard.gate, asked](const std::string& path, struct statfs& out) {
    {
      // The inner scope frees the mutex before the gate. A call that hung while holding it would
      // block the other statistics calls and the count further down.
      std::lock_guard lock(asked->mu);
      asked->paths.push_back(path);
    }
    if (path == "/mnt/stuck") gate->wait();
    out = fake_stats(100, 50, 1024);
    return 0;
  };
  auto disks = local::mounted_disks(probes);
  // Four mounts give three disks: /proc is left out, while the stuck mount stays with sizes of 0.
  // The mount after it still gets its numbers, 100 * 1024 and 50 * 1024, so one hanging server
  // does not cost the others their sizes.
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[1], (local::Disk{"/mnt/stuck", "nas:/stuck", "nfs4", 0, 0, false}));
  EXPECT_EQ(disks[2], (local::Disk{"/mnt/fine", "/dev/vdb", "ext4", 102400, 51200, false}));
  {
    std::lock_guard lock(asked->mu);
    EXPECT_EQ(std::count(asked->paths.begin(), asked->paths.end(), "/proc"), 0);  // never asked about a system folder
  }
  // In the volume list the stuck mount disappears, because a disk with a total of 0 is not shown.
  local::Volumes volumes(probes);
  auto listed = volumes.read();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].kind, "system");
  EXPECT_EQ(listed[1].path, "/mnt/fine");

  // A mount table that cannot be read gives an empty list.
  probes.mountinfo = dir / "missing";
  EXPECT_TRUE(local::mounted_disks(probes).empty());
}

// ---- GVfs volumes in the volume list ----------------------------------------------------------------------

TEST(Volumes, GvfsListingThatHangsGivesTheKeptList) {
  GateGuard guard;
  StubDir dir;
  dir.write("mountinfo", "1 0 254:0 / / rw - ext4 /dev/vda rw\n");
  std::filesystem::create_directory(dir / "gvfs");
  std::filesystem::create_directory(dir / "gvfs/smb-share:server=nas,share=photos");
  std::filesystem::create_directory(dir / "gvfs/mtp:host=Google_Pixel_7_ABC");

  // Shared and atomic because the test changes it while an abandoned listing from an earlier read
  // may still hold it.
  auto hang = std::make_shared<std::atomic<bool>>(true);
  local::Probes probes;
  probes.mountinfo = dir / "mountinfo";
  probes.limit = 2s;  // generous: the answering calls must finish within it on a loaded machine
  // Everything is captured by value: the listing that hangs goes on only when the guard opens the
  // gate, after the test's other locals are gone.
  probes.gvfs = [gate = guard.gate, hang, folder = dir / "gvfs"] {
    if (*hang) gate->wait();
    return local::gvfs_volumes(folder);
  };
  probes.statfs = [](const std::string& path, struct statfs& out) {
    if (path.ends_with("Pixel_7_ABC")) return EIO;  // the phone does not answer
    out = fake_stats(100, 50, 1024);
    return 0;
  };
  local::Volumes volumes(probes);

  // Nothing read yet and the listing hangs: no GVfs volumes.
  auto first = volumes.read();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].path, "/");

  *hang = false;
  // The first listing is still waiting at the closed gate, so this read has to start a new one
  // instead of waiting for the old one.
  auto second = volumes.read();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].path, "/");
  // The disk comes first, but the GVfs volumes follow in directory order, which is not fixed.
  std::map<std::string, Volume> gvfs;
  for (std::size_t i = 1; i < second.size(); ++i) gvfs[second[i].name] = second[i];
  EXPECT_EQ(gvfs["photos on nas"].total, 102400u);  // sizes from the statistics where they answer
  EXPECT_EQ(gvfs["photos on nas"].free, 51200u);
  // A GVfs volume whose statistics fail stays in the list with sizes of 0, unlike a disk without a
  // size, which is dropped.
  EXPECT_EQ(gvfs["Google Pixel 7"].total, 0u);
  EXPECT_EQ(gvfs["Google Pixel 7"].kind, "removable");

  // The listing hangs again: the list read last comes back, sizes asked anew.
  *hang = true;
  auto third = volumes.read();
  // Comparing the whole lists also shows that the kept volumes come back in the same order and
  // with the same sizes.
  EXPECT_EQ(third, second);
}

// ---- real mounts in a private mount namespace -------------------------------------------------------------

TEST(Volumes, RealMountsInAPrivateMountNamespace) {
  StubDir out;
  char self[4096];
  // readlink writes no terminating zero. One byte is held back so that setting self[n] stays
  // inside the buffer even when the path fills it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // The shell stops at the first mount that fails. Source names such as "homefs" are made up so
  // that each mount can be recognized in the result, and "usbstick" is used twice to have a
  // repeated device. findmnt runs after the last mount, in the same namespace as the probe, so
  // both see the same table.
  const std::string script = R"(set -e
mount -t tmpfs -o size=1m media-root /media
mkdir -p /media/stick
mount -t tmpfs -o size=2m usbstick /media/stick
mount -t tmpfs -o size=1m run-root /run
mkdir -p /run/media/u/CARD /run/user/0/x
mount -t tmpfs -o size=3m sdcard /run/media/u/CARD
mount -t tmpfs -o size=1m runuser /run/user/0/x
mount -t tmpfs -o size=1m bootfs /boot
mount -t tmpfs -o size=1m varfs /var/tmp
mount -t tmpfs -o size=1m homefs /home
mkdir -p /home/u/disk /home/u/again /home/u/proc "/home/u/with space"
mount -t tmpfs -o size=4m homedisk /home/u/disk
mount -t tmpfs -o size=2m usbstick /home/u/again
mount -t proc proc2 /home/u/proc
mount -t tmpfs -o size=1m spaced "/home/u/with space"
findmnt -rn -b -o )" + std::string(kFindmntColumns) +
                             R"( > "$1/findmnt"
TOVREL_VOLUMES_PROBE="$1/volumes" exec "$2"
)";
  // Private propagation keeps the mounts from reaching the rest of the system. The argument "sh"
  // after the script becomes $0, which makes the output folder $1 and this program $2.
  auto r = process::run(
      {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh", out.path(), self}, 120s);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_TRUE(r->success()) << r->err;

  std::vector<Volume> volumes;
  std::istringstream lines(out.read("volumes"));
  std::string line;
  while (std::getline(lines, line)) {
    auto j = Json::parse(line);
    volumes.push_back(Volume{j["name"].get<std::string>(), j["path"].get<std::string>(), j["device"].get<std::string>(),
                             j["file_system"].get<std::string>(), j["total"].get<std::uint64_t>(),
                             j["free"].get<std::uint64_t>(), j["removable"].get<bool>(), j["kind"].get<std::string>()});
  }
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes[0].path, "/");
  EXPECT_EQ(volumes[0].name, "System");
  EXPECT_EQ(volumes[0].kind, "system");

  // The test's own mounts, in mount order; the others are dropped by folder, size or device.
  const std::map<std::string, bool> ours = {{"media-root", true}, {"usbstick", true}, {"run-root", false},
                                            {"sdcard", true},     {"runuser", false}, {"bootfs", false},
                                            {"varfs", false},     {"homefs", true},   {"homedisk", true},
                                            {"proc2", false},     {"spaced", true}};
  std::vector<Volume> mine;
  for (const auto& v : volumes)
    if (ours.count(v.device)) mine.push_back(v);
  const std::uint64_t mib = 1 << 20;
  // "usbstick" appears once, at /media/stick, because its second mount at /home/u/again repeats
  // the device. Free equals total since the mounts hold nothing but folders.
  std::vector<Volume> expected = {
      {"media", "/media", "media-root", "tmpfs", mib, mib, true, "removable"},
      {"stick", "/media/stick", "usbstick", "tmpfs", 2 * mib, 2 * mib, true, "removable"},
      {"CARD", "/run/media/u/CARD", "sdcard", "tmpfs", 3 * mib, 3 * mib, true, "removable"},
      {"home", "/home", "homefs", "tmpfs", mib, mib, false, "fixed"},
      {"disk", "/home/u/disk", "homedisk", "tmpfs", 4 * mib, 4 * mib, false, "fixed"},
      {"with space", "/home/u/with space", "spaced", "tmpfs", mib, mib, false, "fixed"},
  };
  EXPECT_EQ(mine, expected);

  // Every volume listed agrees with findmnt in the same mount namespace.
  std::map<std::string, FindmntRow> rows;
  // emplace keeps the first row when a target occurs twice.
  for (auto& row : parse_findmnt(out.read("findmnt"))) rows.emplace(row.target, row);
  for (const auto& v : volumes) {
    SCOPED_TRACE(v.path);
    // Has to end the test here, since at() throws for a path that findmnt did not list.
    ASSERT_TRUE(rows.count(v.path));
    const auto& row = rows.at(v.path);
    EXPECT_EQ(v.device, row.source);
    EXPECT_EQ(v.file_system, row.fstype);
    EXPECT_EQ(v.total, row.size);
    EXPECT_LE(v.free > row.avail ? v.free - row.avail : row.avail - v.free, kFreeSlack);
  }
}

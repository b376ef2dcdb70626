#pragma once
// Volumes and free space of the local computer: the mounted disks worth showing, the desktop's GVfs
// mounts, and the bounded file-system statistics behind the free-space display.
//
// Every statistics call and the GVfs listing run as tasks on the runtime and are waited for at most
// `Probes::limit`; a call that does not answer in time is abandoned (it finishes on its own later).
#include <sys/vfs.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "local/gvfs.hpp"
#include "vfs/records.hpp"

namespace tovrel::local {

// One mounted file system: where, what, how big, and whether its device is removable.
struct Disk {
  std::string mount_point;
  std::string device;
  std::string file_system;
  std::uint64_t total = 0;
  std::uint64_t available = 0;  // to unprivileged users
  bool removable = false;
  bool operator==(const Disk&) const = default;
};

// A file-system statistics call: fills `out` and answers 0, or answers an errno.
using StatFs = std::function<int(const std::string& path, struct ::statfs& out)>;
int system_statfs(const std::string& path, struct ::statfs& out);

// What the volume functions read from the system. Tests replace parts of it.
struct Probes {
  std::string mountinfo = "/proc/self/mountinfo";
  std::string block_devices = "/sys/dev/block";  // <major>:<minor> links to the devices
  std::function<std::vector<vfs::Volume>()> gvfs = [] { return gvfs_volumes(); };
  StatFs statfs = system_statfs;
  std::chrono::milliseconds limit = std::chrono::seconds(3);  // the GVfs listing, each statistics call
};

// Total and available bytes from statistics: blocks times the fragment size (the block size when the
// fragment size is 0); a product past 64 bits is the largest value.
vfs::Usage usage_of(const struct ::statfs& st);

// The usage of the file system holding `path`; absent when its statistics cannot be read, do not
// arrive within the limit, or `stop` is stopped.
std::optional<vfs::Usage> space(const std::string& path, const Probes& probes = {}, std::stop_token stop = {});

// One line of the mount table.
struct MountEntry {
  std::string mount_point;
  std::string device;
  std::string file_system;
  unsigned major = 0;
  unsigned minor = 0;
  bool operator==(const MountEntry&) const = default;
};
// The entries of a mountinfo text (/proc/self/mountinfo), in its order; octal escapes decoded.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Whether the block device <major>:<minor> (or, for a partition, its disk) says it is removable.
bool removable_device(const std::string& block_devices, unsigned major, unsigned minor);

// Whether the volume rules drop a mount point for its folder: not under a user root (/media,
// /run/media, /mnt, /home) but under a system root (/boot, /var, /run, /proc ...).
bool under_system_root(std::string_view mount_point);

// The mounted disks in mount-table order, with their statistics (each bounded by the limit; one
// without statistics has total 0). Mounts dropped by `under_system_root` are left out before their
// statistics are read, so an automount point there is never triggered. No disks when the mount
// table cannot be read.
std::vector<Disk> mounted_disks(const Probes& probes = {}, std::stop_token stop = {});

// The disks worth showing, as volumes, in the order given: folder rules, no empty file systems, the
// first mount of each device only; "/" is the "System" volume.
std::vector<vfs::Volume> disk_volumes(const std::vector<Disk>& disks);

// The volume list of the local back end, which keeps the GVfs mounts it read last: a GVfs listing
// that fails or does not arrive in time gives that kept list.
class Volumes {
 public:
  explicit Volumes(Probes probes = {});

  // The disk volumes followed by the GVfs volumes (with their sizes where statistics answer in time).
  std::vector<vfs::Volume> read(std::stop_token stop = {});
  // `space` with these probes.
  std::optional<vfs::Usage> space(const std::string& path, std::stop_token stop = {}) const;

 private:
  Probes probes_;
  std::mutex mu_;  // guards kept_; held only to copy it in or out
  std::vector<vfs::Volume> kept_;
};

}  // namespace tovrel::local

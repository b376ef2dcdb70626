/*
 * Builds the volume list from the kernel's mount table and the desktop's GVfs mounts, and answers
 * free-space questions. mounted_disks parses and filters the table and adds statistics,
 * disk_volumes turns the result into volumes, and Volumes::read appends the GVfs list. Calls that
 * a dead mount can hold up run through start_blocking and are collected with answer_by, so a
 * caller waits for a deadline and not for the mount. The state kept between calls is the last GVfs
 * list, under mu_.
 */
#include "local/volumes.hpp"

#include <limits.h>
#include <stdlib.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "local/paths.hpp"

namespace tovrel::local {

namespace {

using Clock = std::chrono::steady_clock;

// These win over the system roots: /run/media/usb lies under /run too, so under_system_root has to
// ask this list first.
constexpr std::array<std::string_view, 4> kUserRoots = {"/media", "/run/media", "/mnt", "/home"};
constexpr std::array<std::string_view, 13> kSystemRoots = {"/boot", "/snap", "/var", "/run", "/proc", "/sys", "/dev",
                                                           "/tmp",  "/efi",  "/usr", "/opt", "/srv",  "/nix"};

template <std::size_t N>
bool under_any(std::string_view path, const std::array<std::string_view, N>& roots) {
  for (auto root : roots)
    if (paths::is_within(path, root)) return true;
  return false;
}

// The answer of work started by start_blocking when it came by `deadline`; absent when the work failed,
// did not answer in time, or `stop` was stopped. An answer already there counts even past the deadline.
template <class T>
std::optional<T> answer_by(core::Background<T>& work, Clock::time_point deadline, std::stop_token stop) {
  auto answer = work.wait(std::move(stop), deadline);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

// The task holds its own copies of the path and the call, because it may still run after the
// caller gave up. An empty answer means the statistics call failed, as distinct from no answer in
// time.
core::Background<std::optional<vfs::Usage>> start_space(const std::string& path, const StatFs& statfs) {
  return core::start_blocking([statfs, path]() -> std::optional<vfs::Usage> {
    struct ::statfs st {};
    if (statfs(path, st) != 0) return std::nullopt;
    return usage_of(st);
  });
}

// Clamps instead of wrapping: 2^52 blocks of 4096 bytes make 2^64, one more than fits, and give
// 2^64 - 1 where a wrapped product would be 0.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

// Decodes the octal escapes (\040 and the like) the kernel writes for blanks and backslashes.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The top digit stops at 3 because \377 is 255, the largest byte. For \040 the sum is 0 * 64 +
    // 4 * 8 + 0 = 32, a blank; a backslash without three such digits is copied as it stands.
    auto octal = [&](std::size_t k, char top) { return field[k] >= '0' && field[k] <= top; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The fields are views into the line. They are split before unescape runs, since a decoded blank
// in a mount point would otherwise cut it in two.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size()) break;
    auto end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

std::string read_text(const std::string& file, bool& ok) {
  std::ifstream in(file, std::ios::binary);
  ok = static_cast<bool>(in);
  std::stringstream s;
  if (ok) s << in.rdbuf();
  return s.str();
}

}  // namespace

int system_statfs(const std::string& path, struct ::statfs& out) {
  return ::statfs(path.c_str(), &out) == 0 ? 0 : errno;
}

vfs::Usage usage_of(const struct ::statfs& st) {
  std::uint64_t block =
      st.f_frsize != 0 ? static_cast<std::uint64_t>(st.f_frsize) : static_cast<std::uint64_t>(st.f_bsize);
  return vfs::Usage{saturating_product(st.f_blocks, block), saturating_product(st.f_bavail, block)};
}

std::optional<vfs::Usage> space(const std::string& path, const Probes& probes, std::stop_token stop) {
  auto pending = start_space(path, probes.statfs);
  auto result = answer_by(pending, Clock::now() + probes.limit, stop);
  if (!result) return std::nullopt;
  return *result;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    auto fields = split_blanks(text.substr(at, end - at));
    at = end + 1;
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    if (fields.size() < 7) continue;
    // Fields 0 to 5 are fixed, so the separator is at 6 or later. In "40 25 8:1 / /data rw
    // shared:2 - ext4 /dev/sda1 rw" dash becomes 7, the type is field 8 and the source field 9.
    // Without a separator dash runs to the end and the line is skipped.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 2 >= fields.size()) continue;
    MountEntry e;
    auto colon = fields[2].find(':');
    if (colon != std::string_view::npos) {
      e.major = static_cast<unsigned>(std::strtoul(std::string(fields[2].substr(0, colon)).c_str(), nullptr, 10));
      e.minor = static_cast<unsigned>(std::strtoul(std::string(fields[2].substr(colon + 1)).c_str(), nullptr, 10));
    }
    e.mount_point = text::lossy_utf8(unescape(fields[4]));
    e.file_system = text::lossy_utf8(unescape(fields[dash + 1]));
    e.device = text::lossy_utf8(unescape(fields[dash + 2]));
    out.push_back(std::move(e));
  }
  return out;
}

bool removable_device(const std::string& block_devices, unsigned major, unsigned minor) {
  // The link for 8:1 may resolve to .../block/sda/sda1; that folder has a "partition" file, so its
  // last component is cut and .../block/sda/removable is read. A device number without a link
  // counts as not removable.
  std::string link = block_devices + "/" + std::to_string(major) + ":" + std::to_string(minor);
  char* resolved = ::realpath(link.c_str(), nullptr);
  if (!resolved) return false;
  std::string device = resolved;
  std::free(resolved);
  bool ok = false;
  read_text(device + "/partition", ok);
  if (ok) device = device.substr(0, device.rfind('/'));  // a partition: ask its disk
  std::string flag = read_text(device + "/removable", ok);
  return ok && flag.starts_with('1');
}

bool under_system_root(std::string_view mount_point) {
  return !under_any(mount_point, kUserRoots) && under_any(mount_point, kSystemRoots);
}

std::vector<Disk> mounted_disks(const Probes& probes, std::stop_token stop) {
  bool ok = false;
  std::string table = read_text(probes.mountinfo, ok);
  if (!ok) return {};
  std::vector<MountEntry> entries;
  for (auto& e : parse_mountinfo(table))
    if (!under_system_root(e.mount_point)) entries.push_back(std::move(e));

  std::vector<core::Background<std::optional<vfs::Usage>>> sizes;
  sizes.reserve(entries.size());
  // All calls are started before the first wait, so one deadline serves them all: with a limit of
  // 3 seconds, five hanging mounts cost about 3 seconds, not 15.
  for (const auto& e : entries) sizes.push_back(start_space(e.mount_point, probes.statfs));
  auto deadline = Clock::now() + probes.limit;

  std::vector<Disk> disks;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Disk d;
    d.mount_point = entries[i].mount_point;
    d.device = entries[i].device;
    d.file_system = entries[i].file_system;
    // The first test is for an answer in time, the second for a successful call. Failing either
    // leaves total at 0, and disk_volumes drops such a disk.
    if (auto usage = answer_by(sizes[i], deadline, stop); usage && *usage) {
      d.total = (*usage)->total;
      d.available = (*usage)->free;
    }
    d.removable = removable_device(probes.block_devices, entries[i].major, entries[i].minor);
    disks.push_back(std::move(d));
  }
  return disks;
}

std::vector<vfs::Volume> disk_volumes(const std::vector<Disk>& disks) {
  std::vector<vfs::Volume> out;
  std::set<std::string> devices;
  for (const auto& d : disks) {
    if (under_system_root(d.mount_point)) continue;
    if (d.total == 0) continue;
    // Comes after the size test so that a mount without a size does not use up its device: a later
    // mount of the same device can still be listed.
    if (!devices.insert(d.device).second) continue;
    vfs::Volume v;
    v.removable =
        d.removable || paths::is_within(d.mount_point, "/media") || paths::is_within(d.mount_point, "/run/media");
    if (d.mount_point.starts_with('/') && paths::components(d.mount_point).empty()) {
      v.kind = "system";
      v.name = "System";
    } else {
      v.kind = v.removable ? "removable" : "fixed";
      auto name = paths::file_name(d.mount_point);
      v.name = name ? std::string(*name) : d.mount_point;
    }
    v.path = d.mount_point;
    v.device = d.device;
    v.file_system = d.file_system;
    v.total = d.total;
    v.free = d.available;
    out.push_back(std::move(v));
  }
  return out;
}

Volumes::Volumes(Probes probes) : probes_(std::move(probes)) {}

std::optional<vfs::Usage> Volumes::space(const std::string& path, std::stop_token stop) const {
  return local::space(path, probes_, stop);
}

std::vector<vfs::Volume> Volumes::read(std::stop_token stop) {
  std::vector<vfs::Volume> out;
  try {
    out = disk_volumes(mounted_disks(probes_, stop));
  } catch (...) {
    out.clear();  // a failed enumeration gives no disks
  }

  auto listing = core::start_blocking([gvfs = probes_.gvfs] { return gvfs(); });
  auto listed = answer_by(listing, Clock::now() + probes_.limit, stop);
  std::vector<vfs::Volume> gvfs;
  {
    // The lock covers only the swap with kept_. Sizes are filled into the copy afterwards, so slow
    // statistics do not hold up another reader.
    std::lock_guard lock(mu_);
    if (listed) kept_ = *listed;
    gvfs = kept_;
  }

  std::vector<core::Background<std::optional<vfs::Usage>>> sizes;
  sizes.reserve(gvfs.size());
  for (const auto& v : gvfs) sizes.push_back(start_space(v.path, probes_.statfs));
  // A fresh limit: the disks, the listing and these sizes each have their own, so the waits in one
  // read can add up to three limits, 9 seconds by default.
  auto deadline = Clock::now() + probes_.limit;
  for (std::size_t i = 0; i < gvfs.size(); ++i) {
    if (auto usage = answer_by(sizes[i], deadline, stop); usage && *usage) {
      gvfs[i].total = (*usage)->total;
      gvfs[i].free = (*usage)->free;
    }
  }
  out.insert(out.end(), std::make_move_iterator(gvfs.begin()), std::make_move_iterator(gvfs.end()));
  return out;
}

}  // namespace tovrel::local

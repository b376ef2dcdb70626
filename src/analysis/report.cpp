#include "analysis/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstddef>
#include <map>
#include <set>
#include <span>
#include <utility>

#include "core/sha256.hpp"
#include "operations/stamps.hpp"
#include "platform/os_error.hpp"
#include "router/location.hpp"
#include "vfs/listed.hpp"

namespace tovrel::analysis {

namespace {

constexpr std::size_t kChunk = 65'536;

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The metadata of a local entry as its listing records it, from its status.
vfs::FileMeta local_meta(const vfs::FileMeta& listed, const struct ::stat& st) {
  vfs::FileMeta m = listed;
  m.identity = vfs::Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  m.is_symlink = S_ISLNK(st.st_mode);
  m.is_dir = S_ISDIR(st.st_mode);
  m.size = m.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
  m.modified = st.st_mtim.tv_nsec >= 1'000'000'000 ? std::nullopt
                                                   : std::optional(vfs::millis(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  m.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return m;
}

// Feeds the whole local file at `path` into `digest`. The entry must still be the listed one, and a
// regular file, before it is opened (a device is not even opened: opening one may act on the hardware),
// and the open file must be unchanged after the read. Works on this thread: no hop per file.
Result<std::uint64_t> read_local(const std::string& path, const vfs::FileMeta& file, core::Sha256& digest,
                                 std::uint64_t& budget, vfs::Progress& progress) {
  struct ::stat before;
  if (::lstat(path.c_str(), &before) != 0) return fail(platform::os_error("cannot read", file.path.str(), errno));
  if (!vfs::same_entry(file, local_meta(file, before), false)) return fail(vfs::changed_entry(file.path));
  if (!S_ISREG(before.st_mode)) return fail(Error(kNotRegular));
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (f.fd < 0) return fail(platform::os_error("cannot open", file.path.str(), errno));
  struct ::stat st;
  if (::fstat(f.fd, &st) != 0) return fail(platform::os_error("cannot read", file.path.str(), errno));
  if (!S_ISREG(st.st_mode)) return fail(Error(kNotRegular));
  if (st.st_dev != before.st_dev || st.st_ino != before.st_ino) return fail(vfs::changed_entry(file.path));
  std::array<std::byte, kChunk> buffer;
  std::uint64_t count = 0;
  for (;;) {
    TRY(progress.checkpoint());
    ssize_t n = ::read(f.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error("cannot read", file.path.str(), errno));
    }
    if (n == 0) break;
    auto got = static_cast<std::uint64_t>(n);
    if (got > budget) return fail(Error(kByteLimit));
    budget -= got;
    count += got;
    digest.update(buffer.data(), static_cast<std::size_t>(n));
  }
  if (count != file.size) return fail(Error(kSizeChanged));
  if (::fstat(f.fd, &st) != 0) return fail(platform::os_error("cannot read", file.path.str(), errno));
  if (!vfs::same_entry(file, local_meta(file, st), false)) return fail(vfs::changed_entry(file.path));
  return count;
}

Result<std::uint64_t> read_streamed(vfs::FileSystem& fs, const vfs::FileMeta& file, core::Sha256& digest,
                                    std::uint64_t& budget, vfs::Progress& progress) {
  auto reader = TRY(fs.get_reader(file.path, progress.stop_token()));
  std::array<std::byte, kChunk> buffer;
  std::uint64_t count = 0;
  for (;;) {
    TRY(progress.checkpoint());
    auto n = TRY(reader->read(std::span<std::byte>(buffer), progress.stop_token()));
    if (n == 0) break;
    if (n > budget) return fail(Error(kByteLimit));
    budget -= n;
    count += n;
    digest.update(buffer.data(), n);
  }
  return count;
}

}  // namespace

Result<std::string> hash(vfs::FileSystem& fs, const vfs::FileMeta& file, std::uint64_t& budget,
                         vfs::Progress& progress) {
  if (file.is_dir || file.is_symlink) return fail(Error(kNotAFile));
  if (file.size > budget) return fail(Error(kByteLimit));
  core::Sha256 digest;
  if (auto local = router::local_path(file.path.str())) {
    TRY(read_local(*local, file, digest, budget, progress));
  } else {
    const auto stamp = operations::EntryStamp::of_entry(file);
    TRY(stamp.check(fs, file.path, progress.stop_token()));
    auto count = TRY(read_streamed(fs, file, digest, budget, progress));
    if (count != file.size) return fail(Error(kSizeChanged));
    TRY(stamp.check(fs, file.path, progress.stop_token()));
  }
  auto bytes = digest.finish();
  return core::to_hex(bytes.data(), bytes.size());
}

Report report(vfs::FileSystem& fs, const std::string& root, const std::shared_ptr<vfs::Progress>& shared) {
  vfs::Progress& progress = *shared;
  Report out;
  out.inventory = inventory(fs, root, shared);
  auto& inv = out.inventory;

  std::map<std::uint64_t, std::vector<vfs::FileMeta>> by_size;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;  // device-and-inode identities taken
  for (auto& entry : inv.entries) {
    const auto& file = entry.file;
    if (file.is_dir || file.is_symlink) continue;
    if (file.identity && !seen.insert({file.identity->device, file.identity->inode}).second)
      continue;  // a further hard link
    by_size[file.size].push_back(file);
  }
  inv.entries.clear();
  inv.entries.shrink_to_fit();

  std::uint64_t budget = kHashBudget;
  for (auto& [size, files] : by_size) {
    if (files.size() < 2) continue;
    std::map<std::string, std::vector<vfs::FileMeta>> by_digest;
    for (auto& file : files) {
      if (progress.cancelled()) {
        inv.status = "cancelled";
        break;
      }
      progress.set_current(file.name);
      auto digest = hash(fs, file, budget, progress);
      if (digest) {
        by_digest[*digest].push_back(std::move(file));
        continue;
      }
      ++out.skipped;
      if (inv.errors.size() < kErrorLimit) inv.errors.push_back(file.path + ": " + digest.error().message);
    }
    for (auto& [digest, group] : by_digest)
      if (group.size() >= 2) out.duplicates.push_back(std::move(group));
    if (progress.cancelled()) {
      inv.status = "cancelled";
      break;
    }
  }
  if (out.skipped > 0 && inv.status == "complete") inv.status = "partial";
  out.verified_bytes = kHashBudget - budget;
  return out;
}

Json to_json(const Report& report) {
  Json groups = Json::array();
  for (const auto& group : report.duplicates) {
    Json files = Json::array();
    for (const auto& f : group) files.push_back(vfs::to_json(f));
    groups.push_back(std::move(files));
  }
  Json out = Json::object();
  out["inventory"] = to_json(report.inventory);
  out["duplicates"] = std::move(groups);
  out["verified_bytes"] = report.verified_bytes;
  out["skipped"] = report.skipped;
  return out;
}

}  // namespace tovrel::analysis

#include "analysis/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/bounded.hpp"
#include "core/json_text.hpp"
#include "core/large_pages.hpp"
#include "core/sha256.hpp"
#include "operations/stamps.hpp"
#include "platform/host.hpp"
#include "platform/os_error.hpp"
#include "router/location.hpp"
#include "state/text.hpp"
#include "vfs/listed.hpp"
#include "vfs/records_text.hpp"

namespace tovrel::analysis {

namespace {

constexpr std::size_t kChunk = 65'536;
// Files of one size larger than this are first told apart by their first bytes: only those whose
// beginnings agree with another's are read whole.
constexpr std::uint64_t kPrefix = 4'096;
// Most folders of local files held open at once while hashing.
constexpr std::size_t kHeldFolders = 128;

using Digest = std::array<std::uint8_t, 32>;

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether a local entry's status still says what its listing recorded: what vfs::same_entry compares,
// read from the status without making a record of it.
bool unchanged(const vfs::FileMeta& listed, const struct ::stat& st) {
  if (listed.identity && (listed.identity->device != static_cast<std::uint64_t>(st.st_dev) ||
                          listed.identity->inode != static_cast<std::uint64_t>(st.st_ino)))
    return false;
  const bool dir = S_ISDIR(st.st_mode);
  if (listed.is_dir != dir || listed.is_symlink != S_ISLNK(st.st_mode)) return false;
  if (listed.size != (dir ? 0 : static_cast<std::uint64_t>(st.st_size))) return false;
  const auto modified = st.st_mtim.tv_nsec >= 1'000'000'000
                            ? std::nullopt
                            : std::optional(vfs::millis(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  return listed.modified == modified && listed.mode == std::optional(static_cast<std::uint32_t>(st.st_mode & 07777));
}

// Hashes files one after another with one digest context and one buffer. The folders of local files
// stay open (a bounded number of them), so that each file is looked up by its name in its folder rather
// than by its whole path from the root.
class Hasher {
 public:
  Hasher() = default;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher() { forget_folders(); }

  // The digest of the whole file. Its first `counted` bytes were taken from the budget before (by
  // its prefix) and are not taken again.
  Result<Digest> digest(vfs::FileSystem& fs, const vfs::FileMeta& file, std::uint64_t& budget, vfs::Progress& progress,
                        std::uint64_t counted = 0) {
    if (file.is_dir || file.is_symlink) return fail(Error(kNotAFile));
    if (file.size - std::min(counted, file.size) > budget) return fail(Error(kByteLimit));
    sha_.reset();
    auto place = TRY(local_place(file));
    if (place) {
      TRY(read_local(place->first, place->second, file, budget, progress, file.size, counted));
    } else {
      const auto stamp = operations::EntryStamp::of_entry(file);
      TRY(stamp.check(fs, file.path, progress.stop_token()));
      auto count = TRY(read_streamed(fs, file, budget, progress));
      if (count != file.size) return fail(Error(kSizeChanged));
      TRY(stamp.check(fs, file.path, progress.stop_token()));
    }
    return sha_.finish();
  }

  // The digest of the first kPrefix bytes of a local file, read with the same checks as a whole one.
  // A file of another back end has none: kNotAFile is never its answer, so it stays a candidate.
  Result<std::optional<Digest>> prefix(const vfs::FileMeta& file, std::uint64_t& budget, vfs::Progress& progress) {
    if (file.is_dir || file.is_symlink) return fail(Error(kNotAFile));
    const std::uint64_t length = std::min(file.size, kPrefix);
    if (length > budget) return fail(Error(kByteLimit));
    auto place = TRY(local_place(file));
    if (!place) return std::optional<Digest>();
    sha_.reset();
    TRY(read_local(place->first, place->second, file, budget, progress, length, 0));
    return std::optional(sha_.finish());
  }

 private:
  struct Folder {
    vfs::FolderText text;  // keeps the key's text alive
    int fd = -1;           // the open local folder; -1 for a folder of another back end
  };

  void forget_folders() {
    for (auto& [key, folder] : folders_)
      if (folder.fd >= 0) ::close(folder.fd);
    folders_.clear();
  }

  // Where a local file is: its open folder and its name there, or no folder (AT_FDCWD) and its whole
  // path. Nothing for a file of another back end.
  Result<std::optional<std::pair<int, const char*>>> local_place(const vfs::FileMeta& file) {
    const auto& folder = file.path.folder();
    if (!folder) {
      auto whole = router::Location(file.path.tail()).local_path();
      if (!whole) return std::nullopt;
      whole_ = std::move(*whole);
      return std::pair{AT_FDCWD, whole_.c_str()};
    }
    auto found = folders_.find(&*folder);
    if (found == folders_.end()) {
      if (folders_.size() >= kHeldFolders) forget_folders();
      Folder held{folder, -1};
      if (auto path = router::Location(*folder).local_path()) {
        held.fd = ::open(path->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (held.fd < 0) return fail(platform::os_error("cannot read", file.path.str(), errno));
      }
      found = folders_.emplace(&*folder, std::move(held)).first;
    }
    if (found->second.fd < 0) return std::nullopt;
    return std::pair{found->second.fd, file.path.tail().c_str()};
  }

  // Feeds the first `length` bytes of the local file `name` of the folder `at` into the digest (its
  // size: the whole file), taking from the budget the bytes past the first `counted`. The entry must
  // still be the listed one, and a regular file, before it is opened (a device is not even opened:
  // opening one may act on the hardware), and the open file must be unchanged after the read. Works on
  // this thread: no hop per file.
  Result<std::uint64_t> read_local(int at, const char* name, const vfs::FileMeta& file, std::uint64_t& budget,
                                   vfs::Progress& progress, std::uint64_t length, std::uint64_t counted) {
    const bool whole = length == file.size;
    struct ::stat before;
    if (::fstatat(at, name, &before, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(platform::os_error("cannot read", file.path.str(), errno));
    if (!unchanged(file, before)) return fail(vfs::changed_entry(file.path));
    if (!S_ISREG(before.st_mode)) return fail(Error(kNotRegular));
    Fd f;
    f.fd = ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f.fd < 0) return fail(platform::os_error("cannot open", file.path.str(), errno));
    struct ::stat st;
    if (::fstat(f.fd, &st) != 0) return fail(platform::os_error("cannot read", file.path.str(), errno));
    if (!S_ISREG(st.st_mode)) return fail(Error(kNotRegular));
    if (st.st_dev != before.st_dev || st.st_ino != before.st_ino) return fail(vfs::changed_entry(file.path));
    std::uint64_t count = 0;
    for (;;) {
      TRY(progress.checkpoint());
      const std::size_t want =
          whole ? buffer_.size() : static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), length - count));
      ssize_t n = ::read(f.fd, buffer_.data(), want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(platform::os_error("cannot read", file.path.str(), errno));
      }
      if (n == 0) break;
      auto got = static_cast<std::uint64_t>(n);
      const std::uint64_t charged = count + got > counted ? count + got - std::max(count, counted) : 0;
      if (charged > budget) return fail(Error(kByteLimit));
      budget -= charged;
      count += got;
      sha_.update(buffer_.data(), static_cast<std::size_t>(n));
      if (!whole && count == length) break;
      // A short read of a regular file ends at its end: with the listed size reached, the read that
      // would answer nothing is left out (the status read after it still sees any growth).
      if (got < buffer_.size() && count == file.size) break;
    }
    if (count != length) return fail(Error(kSizeChanged));
    if (::fstat(f.fd, &st) != 0) return fail(platform::os_error("cannot read", file.path.str(), errno));
    if (!unchanged(file, st)) return fail(vfs::changed_entry(file.path));
    return count;
  }

  Result<std::uint64_t> read_streamed(vfs::FileSystem& fs, const vfs::FileMeta& file, std::uint64_t& budget,
                                      vfs::Progress& progress) {
    auto reader = TRY(fs.get_reader(file.path, progress.stop_token()));
    std::uint64_t count = 0;
    for (;;) {
      TRY(progress.checkpoint());
      auto n = TRY(reader->read(std::span<std::byte>(buffer_), progress.stop_token()));
      if (n == 0) break;
      if (n > budget) return fail(Error(kByteLimit));
      budget -= n;
      count += n;
      sha_.update(buffer_.data(), n);
    }
    return count;
  }

  core::Sha256 sha_;
  std::vector<std::byte> buffer_ = std::vector<std::byte>(kChunk);
  std::string whole_;                                       // the path of a file kept whole, while it is read
  std::unordered_map<const std::string*, Folder> folders_;  // by the shared text of the entries' folder
};

std::string hex(const Digest& digest) { return core::to_hex(digest.data(), digest.size()); }

// A device-and-inode identity as a key.
struct IdentityHash {
  std::size_t operator()(const vfs::Identity& id) const noexcept {
    return std::hash<std::uint64_t>()(id.inode * 0x9e3779b97f4a7c15ULL ^ id.device);
  }
};

// The files of `files` named by `candidates` (indexes, smallest first), hashed by `work` side by side
// on a few threads of the runtime when they are local and all of them fit the budget together (each
// costs what `cost` says): the budget then cannot decide which of them are read, so the order in which
// they are read changes nothing but the time. Each file's answer lands at its index; nothing is done
// (and false answered) otherwise, and the caller hashes them one after another. The answer of the k-th
// candidate is answers[k]; a file not tried because the report was cancelled keeps none.
template <typename Answer, typename Cost, typename Work>
bool hash_side_by_side(const std::string& root, const std::vector<vfs::FileMeta>& files,
                       const std::vector<std::uint32_t>& candidates, std::uint64_t& budget, vfs::Progress& progress,
                       std::vector<std::optional<Result<Answer>>>& answers, const Cost& cost, const Work& work) {
  constexpr std::size_t kSideBySideFrom = 64;  // fewer files are not worth the threads
  constexpr std::size_t kBlock = 16;           // files a thread claims at once
  if (candidates.size() < kSideBySideFrom || !router::Location(root).local_path()) return false;
  std::uint64_t total = 0;
  for (auto index : candidates) {
    total += cost(files[index]);
    if (total > budget) return false;
  }
  const std::size_t processors = platform::host::usable_processors().value_or(2);
  const std::size_t threads = std::clamp<std::size_t>(processors, 1, 4);
  if (threads < 2) return false;
  std::atomic<std::uint64_t> left{budget};
  const std::size_t blocks = (candidates.size() + kBlock - 1) / kBlock;
  core::for_each_bounded(blocks, threads, [&](std::size_t block) {
    Hasher hasher;
    const std::size_t end = std::min(candidates.size(), (block + 1) * kBlock);
    for (std::size_t k = block * kBlock; k < end; ++k) {
      if (progress.cancelled()) return;
      const auto& file = files[candidates[k]];
      progress.set_current(file.name);
      // Every file fits what is left, so each reads against all of it and gives back what it took;
      // only a file that grows while it is read can take more than its size.
      const std::uint64_t before = left.load();
      std::uint64_t mine = before;
      answers[k] = work(hasher, file, mine);
      const std::uint64_t took = before - mine;
      std::uint64_t now = left.load();
      while (!left.compare_exchange_weak(now, now > took ? now - took : 0)) {
      }
    }
  });
  budget = left.load();
  return true;
}

}  // namespace

Result<std::string> hash(vfs::FileSystem& fs, const vfs::FileMeta& file, std::uint64_t& budget,
                         vfs::Progress& progress) {
  Hasher hasher;
  return hex(TRY(hasher.digest(fs, file, budget, progress)));
}

Report report(vfs::FileSystem& fs, const std::string& root, const std::shared_ptr<vfs::Progress>& shared) {
  vfs::Progress& progress = *shared;
  Report out;
  // The candidates as the walk hands them over, in inventory order: no folders, no links, and of the
  // hard links of one file only the first.
  std::vector<vfs::FileMeta> files;
  std::unordered_set<vfs::Identity, IdentityHash> seen;
  out.inventory = inventory(fs, root, shared, [&](vfs::FileMeta&& file) {
    if (file.is_dir || file.is_symlink) return;
    if (file.identity && !seen.insert(*file.identity).second) return;  // a further hard link
    core::grow_large(files, std::max<std::size_t>(1024, files.size() + 1));
    files.push_back(std::move(file));
  });
  auto& inv = out.inventory;
  seen = {};

  // By size, smallest first; files of one size in inventory order.
  std::vector<std::uint32_t> order(files.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return files[a].size < files[b].size; });

  // The end of the run of files of one size that starts at `from` in `order`.
  auto size_run_end = [&](std::size_t from) {
    std::size_t to = from + 1;
    while (to < order.size() && files[order[to]].size == files[order[from]].size) ++to;
    return to;
  };

  std::uint64_t budget = kHashBudget;
  // The files that share their size with another, smallest first, read side by side where that changes
  // nothing but the time; their answers are then taken below in the order they would have been made.
  std::vector<std::uint32_t> candidates;
  for (std::size_t from = 0; from < order.size();) {
    const std::size_t to = size_run_end(from);
    if (to - from >= 2)
      candidates.insert(candidates.end(), order.begin() + static_cast<std::ptrdiff_t>(from),
                        order.begin() + static_cast<std::ptrdiff_t>(to));
    from = to;
  }

  // The candidates larger than a prefix are first read only that far; of each size, those whose first
  // bytes no other file shares cannot be duplicates and are not read further. A failure to read a
  // prefix is the file's answer, named where its turn comes below.
  constexpr std::int32_t kNoPrefix = -1;
  std::vector<std::int32_t> prefix_at(files.size(), kNoPrefix);  // a file's index in `prefixed`
  std::vector<std::uint32_t> prefixed;
  for (auto index : candidates)
    if (files[index].size > kPrefix) {
      prefix_at[index] = static_cast<std::int32_t>(prefixed.size());
      prefixed.push_back(index);
    }
  std::vector<std::optional<Result<std::optional<Digest>>>> prefixes(prefixed.size());
  std::vector<bool> unique(files.size(), false);  // told apart from every other file of its size
  if (!prefixed.empty()) {
    auto prefix_cost = [](const vfs::FileMeta& file) { return std::min(file.size, kPrefix); };
    auto prefix_of = [&progress](Hasher& hasher, const vfs::FileMeta& file, std::uint64_t& mine) {
      return hasher.prefix(file, mine, progress);
    };
    if (!hash_side_by_side(root, files, prefixed, budget, progress, prefixes, prefix_cost, prefix_of)) {
      Hasher hasher;
      for (std::size_t k = 0; k < prefixed.size() && !progress.cancelled(); ++k) {
        progress.set_current(files[prefixed[k]].name);
        prefixes[k] = hasher.prefix(files[prefixed[k]], budget, progress);
      }
    }
    // Files of one size are next to each other in `prefixed`.
    std::vector<std::pair<Digest, std::uint32_t>> seen_prefixes;
    for (std::size_t from = 0; from < prefixed.size();) {
      std::size_t to = from + 1;
      while (to < prefixed.size() && files[prefixed[to]].size == files[prefixed[from]].size) ++to;
      seen_prefixes.clear();
      for (std::size_t k = from; k < to; ++k)
        if (prefixes[k] && *prefixes[k] && **prefixes[k]) seen_prefixes.emplace_back(***prefixes[k], prefixed[k]);
      std::sort(seen_prefixes.begin(), seen_prefixes.end());
      for (std::size_t a = 0; a < seen_prefixes.size(); ++a)
        unique[seen_prefixes[a].second] =
            (a == 0 || seen_prefixes[a - 1].first != seen_prefixes[a].first) &&
            (a + 1 == seen_prefixes.size() || seen_prefixes[a + 1].first != seen_prefixes[a].first);
      from = to;
    }
  }
  // What of a file was taken from the budget already: its prefix, when one was read.
  auto counted = [&](std::uint32_t index) -> std::uint64_t {
    const auto at = prefix_at[index];
    return at != kNoPrefix && prefixes[at] && *prefixes[at] && **prefixes[at] ? kPrefix : 0;
  };
  // Read whole: the candidates whose prefix did not settle them.
  std::erase_if(candidates, [&](std::uint32_t index) {
    const auto at = prefix_at[index];
    return unique[index] || (at != kNoPrefix && (!prefixes[at] || !*prefixes[at]));
  });
  std::vector<std::optional<Result<Digest>>> answers;
  bool answered = false;
  if (!candidates.empty()) {
    answers.resize(candidates.size());
    auto whole_cost = [&](const vfs::FileMeta& file) {
      return file.size - counted(static_cast<std::uint32_t>(&file - files.data()));
    };
    auto whole_of = [&](Hasher& hasher, const vfs::FileMeta& file, std::uint64_t& mine) {
      return hasher.digest(fs, file, mine, progress, counted(static_cast<std::uint32_t>(&file - files.data())));
    };
    answered = hash_side_by_side(root, files, candidates, budget, progress, answers, whole_cost, whole_of);
  }
  candidates = {};

  Hasher hasher;
  std::size_t next_answer = 0;                           // the candidates' answers are taken in their order
  std::vector<std::pair<Digest, std::uint32_t>> hashed;  // of one size, in the order hashed
  for (std::size_t from = 0; from < order.size();) {
    const std::size_t to = size_run_end(from);
    if (to - from < 2) {
      from = to;
      continue;
    }
    hashed.clear();
    for (std::size_t k = from; k < to; ++k) {
      const auto& file = files[order[k]];
      if (progress.cancelled()) {
        inv.status = "cancelled";
        break;
      }
      const auto at = prefix_at[order[k]];
      if (at != kNoPrefix && !prefixes[at]) {
        inv.status = "cancelled";
        break;
      }
      if (unique[order[k]]) continue;
      const Error* failed = nullptr;
      Result<Digest> digest = Digest{};
      if (at != kNoPrefix && !*prefixes[at]) {
        failed = &prefixes[at]->error();
      } else {
        if (answered && !answers[next_answer]) {
          inv.status = "cancelled";
          break;
        }
        progress.set_current(file.name);
        digest = answered ? std::move(*answers[next_answer++])
                          : hasher.digest(fs, file, budget, progress, counted(order[k]));
        if (digest) {
          hashed.emplace_back(*digest, order[k]);
          continue;
        }
        failed = &digest.error();
      }
      ++out.skipped;
      if (inv.errors.size() < kErrorLimit) inv.errors.push_back(file.path + ": " + failed->message);
    }
    // Groups by digest (the order of the digests' texts), each in the order its files were hashed.
    std::stable_sort(hashed.begin(), hashed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t a = 0; a < hashed.size();) {
      std::size_t b = a + 1;
      while (b < hashed.size() && hashed[b].first == hashed[a].first) ++b;
      if (b - a >= 2) {
        std::vector<vfs::FileMeta> group;
        group.reserve(b - a);
        for (std::size_t k = a; k < b; ++k) group.push_back(std::move(files[hashed[k].second]));
        out.duplicates.push_back(std::move(group));
      }
      a = b;
    }
    if (progress.cancelled()) {
      inv.status = "cancelled";
      break;
    }
    from = to;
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

Json answer_json(const Report& report) {
  std::size_t entries = 0;
  for (const auto& group : report.duplicates) entries += group.size();
  std::string groups;
  core::reserve_large(groups, state::text_room(entries));
  groups += '[';
  for (std::size_t i = 0; i < report.duplicates.size(); ++i) {
    if (i > 0) groups += ',';
    vfs::append_json(groups, report.duplicates[i]);
  }
  groups += ']';
  Json out = Json::object();
  out["inventory"] = to_json(report.inventory);
  out["duplicates"] = core::raw_json(std::move(groups));
  out["verified_bytes"] = report.verified_bytes;
  out["skipped"] = report.skipped;
  return out;
}

}  // namespace tovrel::analysis

// LocalFS: whole and streamed listings, disk usage of a folder's entries and the threaded tree size.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/blocking.hpp"
#include "core/bounded.hpp"
#include "core/channel.hpp"
#include "core/large_pages.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "local/directory.hpp"
#include "local/local_fs.hpp"
#include "platform/folder_walk.hpp"
#include "platform/host.hpp"
#include "platform/os_error.hpp"
#include "vfs/posix.hpp"
#include "vfs/stream.hpp"

namespace tovrel::local {

namespace {

using Clock = std::chrono::steady_clock;

// Listings of at most this many entries, and the chunks of larger ones, are made on one thread.
constexpr std::size_t kChunkMin = 256;
// A whole listing is cut into about this many chunks for each thread that makes them.
constexpr std::size_t kChunksPerWorker = 8;
constexpr std::size_t kMaxWorkers = 8;
constexpr std::size_t kUnknownWorkers = 4;

// Streamed listings: the first batch holds up to 256 entries, later ones twice as many as the one
// before, up to 2,048; a batch also goes once 30 ms have passed. Child counts go 64 at a time. A batch
// of 2,048 entries is about 400 KB of text, which the page parses and takes in well within a frame
// (a bigger one costs a frame the parse and the garbage of thousands more records at once).
constexpr std::size_t kFirstBatch = 256;
constexpr std::size_t kLargestBatch = 2048;
constexpr std::size_t kCountBatch = 64;
constexpr auto kBatchTime = std::chrono::milliseconds(30);

std::size_t worker_count() {
  auto p = platform::host::usable_processors();
  return p ? std::min(*p, kMaxWorkers) : kUnknownWorkers;
}

Error cannot_read(const std::string& path, int error) { return platform::os_error("cannot read", path, error); }

std::uint64_t allocated_bytes(const struct ::stat& st) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  auto blocks = static_cast<std::uint64_t>(st.st_blocks);
  return blocks > kMax / 512 ? kMax : blocks * 512;
}

// The names of all entries of a folder; the first entry that cannot be read fails the whole.
Result<std::vector<std::string>> read_names(Directory& dir, const std::string& path) {
  std::vector<std::string> names;
  for (;;) {
    auto entry = dir.next();
    if (!entry) return fail(cannot_read(path, entry.error()));
    if (!*entry) return names;
    names.emplace_back((*entry)->name);
  }
}

Result<std::vector<vfs::FileMeta>> list_folder(const std::string& path) {
  auto dir = Directory::open(path);
  if (!dir) return fail(cannot_read(path, dir.error()));
  auto names = TRY(read_names(*dir, path));
  // The records are made in the listing's order of the names; only the folders move ahead afterwards.
  vfs::sort_names(names);
  const std::size_t n = names.size();
  const auto folder = LocalFS::folder_text(path);

  // Every thread writes its records straight into their places: no part is gathered and moved again,
  // and no thread keeps a large free block in an allocator area of its own afterwards.
  std::vector<vfs::FileMeta> entries;
  core::reserve_large(entries, n);
  entries.resize(n);
  auto make = [&](std::size_t from, std::size_t to) {
    // Each thread counts references to a folder text of its own.
    const vfs::FolderText own{std::string(*folder)};
    for (std::size_t i = from; i < to; ++i) entries[i] = LocalFS::entry_meta(*dir, own, names[i], true);
  };

  // The chunks are made side by side on the runtime, this thread taking part. Each thread takes the
  // next chunk when it is done with one, so that a thread the system holds back (other work on the
  // same processors) leaves little for the others to wait on at the end.
  const std::size_t workers = worker_count();
  const std::size_t chunk = std::max((n + workers * kChunksPerWorker - 1) / (workers * kChunksPerWorker), kChunkMin);
  const std::size_t chunks = (n + chunk - 1) / chunk;
  core::for_each_bounded(chunks, workers, [&](std::size_t c) { make(c * chunk, std::min(n, (c + 1) * chunk)); });
  names = {};
  vfs::folders_first(entries);
  return entries;
}

// ---- streamed listing -----------------------------------------------------------------------------

using Sender = core::Sender<vfs::ListingItem>;

// The records (no child counts) of `names`, entries of the open folder `dir`, in the same order. The
// status reads are spread over up to `workers` threads of the runtime in chunks of at least kChunkMin
// names; the first chunk is made on this thread. Each chunk owns its names and the open folder is
// shared, so a chunk that outlives its caller still reads valid memory. Absent when a chunk failed.
std::optional<std::vector<vfs::FileMeta>> records_in_order(const std::shared_ptr<const Directory>& dir,
                                                           const vfs::EntryPath::Folder& folder,
                                                           std::vector<std::string> names, std::size_t workers) {
  const std::size_t n = names.size();
  auto make = [](const Directory& d, const vfs::EntryPath::Folder& f, const std::vector<std::string>& some) {
    std::vector<vfs::FileMeta> out;
    out.reserve(some.size());
    for (const auto& name : some) out.push_back(LocalFS::entry_meta(d, f, name, false));
    return out;
  };
  const std::size_t chunk = std::max((n + workers - 1) / workers, kChunkMin);
  if (n <= chunk) return make(*dir, folder, names);

  using Part = std::vector<vfs::FileMeta>;
  std::vector<core::Background<Part>> others;
  for (std::size_t from = chunk; from < n; from += chunk) {
    std::vector<std::string> some(
        std::make_move_iterator(names.begin() + static_cast<std::ptrdiff_t>(from)),
        std::make_move_iterator(names.begin() + static_cast<std::ptrdiff_t>(std::min(n, from + chunk))));
    // Each thread counts references to a folder text of its own.
    others.push_back(core::start_blocking([dir, own = vfs::FolderText(std::string(*folder)), make,
                                           some = std::move(some)] { return make(*dir, own, some); }));
  }
  names.resize(chunk);
  std::vector<vfs::FileMeta> out = make(*dir, folder, names);
  out.reserve(n);
  for (auto& other : others) {
    auto part = other.wait();
    if (!part) return std::nullopt;
    for (auto& m : *part) out.push_back(std::move(m));
  }
  return out;
}

// Reads a folder and sends its batches; ends early when the stream is dropped.
void produce(const std::string& path, Sender tx) {
  auto opened = Directory::open(path);
  if (!opened) {
    tx.send(vfs::ListingItem(std::unexpect, cannot_read(path, opened.error())));
    return;
  }
  const auto dir = std::make_shared<Directory>(std::move(*opened));
  const auto folder = LocalFS::folder_text(path);
  const std::size_t workers = worker_count();
  std::vector<vfs::FileMeta> gathered;
  auto flush = [&](bool complete) {
    return tx.send(vfs::ListingItem(vfs::DirectoryBatch{std::exchange(gathered, {}), complete}));
  };

  // Entry phase: every record at once, without child counts. The names are read a round at a time (at
  // most what the batch still lacks, and kChunkMin per worker), their records made on several threads
  // and gathered in the folder's order; the batch limit and the clock are looked at after each round.
  std::vector<vfs::FileMeta> to_count;  // their names are the system's bytes, to open them by
  std::size_t limit = kFirstBatch;
  auto clock = Clock::now();
  for (bool end = false; !end;) {
    if (tx.receiver_gone()) return;
    const std::size_t want = std::min(limit - gathered.size(), workers * kChunkMin);
    std::vector<std::string> names;
    names.reserve(want);
    while (names.size() < want) {
      auto entry = dir->next();
      if (!entry) {
        tx.send(vfs::ListingItem(std::unexpect, cannot_read(path, entry.error())));
        return;
      }
      if (!*entry) {
        end = true;
        break;
      }
      names.emplace_back((*entry)->name);
    }
    if (names.empty()) break;
    auto records = records_in_order(dir, folder, std::move(names), workers);
    if (!records) {
      tx.send(vfs::ListingItem(std::unexpect, Error(core::kTaskFailed)));
      return;
    }
    for (auto& m : *records) {
      if (m.is_dir) to_count.push_back(m);
      gathered.push_back(std::move(m));
    }
    if (gathered.size() >= limit || Clock::now() - clock >= kBatchTime) {
      if (!flush(false)) return;
      clock = Clock::now();
      limit = std::min(limit * 2, kLargestBatch);
    }
  }
  if (!gathered.empty() && !flush(false)) return;

  // Counting phase: the folders again, now with their counts.
  const std::function<bool()> keep_going = [&tx] { return !tx.receiver_gone(); };
  for (auto& m : to_count) {
    if (tx.receiver_gone()) return;
    ChildCount counted;
    if (auto sub = Directory::open_at(dir->fd(), m.name.c_str())) counted = count_entries(*sub, &keep_going);
    if (counted.abandoned) return;
    m.child_count = counted.count;
    gathered.push_back(std::move(m));
    if (gathered.size() >= kCountBatch || Clock::now() - clock >= kBatchTime) {
      if (!flush(false)) return;
      clock = Clock::now();
    }
  }
  flush(true);
}

// ---- tree size --------------------------------------------------------------------------------------

struct Counters {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  bool partial = false;

  void add_bytes(std::uint64_t size) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    bytes = kMax - bytes < size ? kMax : bytes + size;
  }
};

// Folders whose paths are longer than this are not queued by path: their trees are counted by a walk
// relative to the open folder holding them, which no limit on path lengths stops.
constexpr std::size_t kLongPath = PATH_MAX / 2;

// Counts the tree of the folder `name` in the open folder `at`, the folder itself not counted.
void count_below(int at, const std::string& name, const std::stop_token& stop, Counters& c) {
  platform::filesystem::FolderWalk walk;
  auto entered = walk.enter_root(at, name);
  if (!entered || !*entered) {
    c.partial = true;
    return;
  }
  while (walk.depth() > 0) {
    if (stop.stop_requested()) {
      c.partial = true;
      return;
    }
    auto e = walk.next();
    if (!e) {
      if (!walk.leave()) {
        c.partial = true;
        return;
      }
      continue;
    }
    struct ::stat st;
    bool have_status = false;
    unsigned char type = e->type;
    if (type == DT_UNKNOWN) {
      if (::fstatat(walk.fd(), e->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        c.partial = true;
        continue;
      }
      have_status = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
      ++c.dirs;
      auto inside = walk.enter(e->name);
      if (!inside || !*inside) c.partial = true;
      continue;
    }
    if (!have_status && ::fstatat(walk.fd(), e->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      c.partial = true;
      continue;
    }
    ++c.files;
    c.add_bytes(static_cast<std::uint64_t>(st.st_size));
  }
}

struct Walk {
  std::stop_token stop;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> stack;  // folders still to read (raw paths), last in first out
  std::size_t busy = 0;

  // Reads one folder: its files are counted, its sub-folders returned.
  std::vector<std::string> read(const std::string& folder, Counters& c) {
    std::vector<std::string> found;
    auto dir = Directory::open(folder);
    if (!dir) {
      c.partial = true;
      return found;
    }
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    for (;;) {
      if (stop.stop_requested()) {
        c.partial = true;
        break;
      }
      auto entry = dir->next();
      if (!entry) {  // the rest of the folder cannot be read
        c.partial = true;
        break;
      }
      if (!*entry) break;
      const auto& e = **entry;
      unsigned char type = e.type;
      struct ::stat st;
      bool have_status = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(dir->fd(), e.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          c.partial = true;
          continue;
        }
        have_status = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_DIR) {
        ++c.dirs;
        if (prefix.size() + e.name.size() < kLongPath)
          found.push_back(prefix + std::string(e.name));
        else
          count_below(dir->fd(), std::string(e.name), stop, c);
        continue;
      }
      if (!have_status && ::fstatat(dir->fd(), e.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        c.partial = true;
        continue;
      }
      ++c.files;
      c.add_bytes(static_cast<std::uint64_t>(st.st_size));
    }
    return found;
  }

  Counters work() {
    Counters c;
    std::unique_lock lock(mu);
    for (;;) {
      if (stop.stop_requested() && !stack.empty()) {
        stack.clear();
        c.partial = true;
      }
      if (!stack.empty()) {
        std::string folder = std::move(stack.back());
        stack.pop_back();
        ++busy;
        lock.unlock();
        std::vector<std::string> found;
        try {
          found = read(folder, c);
        } catch (...) {
          c.partial = true;  // this folder counts as unreadable
        }
        lock.lock();
        --busy;
        const bool pushed = !found.empty();
        for (auto& f : found) stack.push_back(std::move(f));
        if (pushed || busy == 0) cv.notify_all();
        continue;
      }
      if (busy == 0) return c;
      cv.wait(lock);
    }
  }
};

vfs::TreeSize walk_tree(const std::string& path, std::stop_token stop) {
  struct ::stat root;
  if (::lstat(path.c_str(), &root) != 0) return vfs::TreeSize{0, 0, 0, true};
  if (!S_ISDIR(root.st_mode)) return vfs::TreeSize{static_cast<std::uint64_t>(root.st_size), 1, 0, false};

  Walk walk{stop, {}, {}, {path}, 0};
  // Every walker takes folders from the shared stack until none is left and none is being read; one that
  // starts late finds the walk over and counts nothing.
  const std::size_t workers = worker_count();
  std::vector<Counters> results(workers);
  core::for_each_bounded(workers, workers, [&](std::size_t i) { results[i] = walk.work(); });
  Counters total;
  for (const auto& r : results) {
    total.add_bytes(r.bytes);
    total.files += r.files;
    total.dirs += r.dirs;
    total.partial = total.partial || r.partial;
  }
  return vfs::TreeSize{total.bytes, total.files, total.dirs, total.partial};
}

}  // namespace

bool LocalFS::is_gvfs_path(std::string_view path) const {
  if (vfs::is_gvfs(path)) return true;
  for (const auto& root : options_.gvfs_roots)
    if (vfs::posix::is_within(path, root)) return true;
  return false;
}

std::optional<core::Deadline> LocalFS::device_deadline(std::string_view path) const {
  if (!is_gvfs_path(path)) return std::nullopt;
  return core::Deadline::after(options_.gvfs_limit, vfs::kDeviceNotResponding);
}

Result<std::vector<vfs::FileMeta>> LocalFS::list_dir(const std::string& path, std::stop_token stop) {
  return core::run_blocking([path] { return list_folder(path); }, stop, device_deadline(path));
}

Result<vfs::StreamPtr<vfs::DirectoryBatch>> LocalFS::stream_dir(const std::string& path, std::stop_token) {
  auto [tx, rx] = core::channel<vfs::ListingItem>(1);
  core::spawn([path, tx = std::move(tx)]() mutable { produce(path, std::move(tx)); });
  auto stream = vfs::stream_from_channel(std::move(rx));
  if (is_gvfs_path(path)) stream = vfs::give_up_when_stalled(std::move(stream), options_.gvfs_limit);
  return stream;
}

Result<std::vector<vfs::FileMeta>> LocalFS::scan_dir(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [path]() -> Result<std::vector<vfs::FileMeta>> {
        auto dir = Directory::open(path);
        if (!dir) return fail(cannot_read(path, dir.error()));
        std::vector<vfs::FileMeta> out;
        const auto folder = folder_text(path);
        for (;;) {
          auto entry = dir->next();
          if (!entry || !*entry) break;  // an entry that cannot be read ends what can be read
          out.push_back(entry_meta(*dir, folder, (*entry)->name, false));
        }
        return out;
      },
      stop);
}

Result<std::vector<vfs::ScannedName>> LocalFS::scan_names(const std::string& path, std::stop_token stop) {
  auto read = [path]() -> Result<std::vector<vfs::ScannedName>> {
    auto dir = Directory::open(path);
    if (!dir) return fail(cannot_read(path, dir.error()));
    std::vector<vfs::ScannedName> out;
    const auto folder = folder_text(path);
    for (;;) {
      auto entry = dir->next();
      if (!entry || !*entry) break;  // an entry that cannot be read ends what can be read
      const auto& e = **entry;
      if (e.type == DT_LNK || e.type == DT_UNKNOWN)
        out.push_back(vfs::ScannedName{entry_meta(*dir, folder, e.name, false), true});
      else
        out.push_back(vfs::ScannedName{listed_meta(folder, e.name, e.type == DT_DIR), false});
    }
    return out;
  };
  // A folder of the local disk is listed on the walk's own thread; one on a mounted device may wait.
  if (!is_gvfs_path(path)) return read();
  return core::run_blocking(read, stop, device_deadline(path));
}

Result<vfs::DiskListing> LocalFS::disk_usage_dir(const std::string& path, std::stop_token stop) {
  auto read = [path]() -> Result<vfs::DiskListing> {
    struct ::stat own;
    if (::lstat(path.c_str(), &own) != 0) return fail(cannot_read(path, errno));
    auto dir = Directory::open(path);
    if (!dir) return fail(cannot_read(path, dir.error()));
    vfs::DiskListing listing;
    listing.device = static_cast<std::uint64_t>(own.st_dev);
    listing.allocated = allocated_bytes(own);
    const auto folder = folder_text(path);
    for (;;) {
      auto entry = dir->next();
      if (!entry || !*entry) break;
      std::string_view name = (*entry)->name;
      vfs::EntryPath entry_path(folder, std::string(name));
      vfs::DiskEntry d;
      struct ::stat st;
      if (::fstatat(dir->fd(), name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        d.meta = file_meta(entry_path, std::string(name), std::unexpected(errno), std::nullopt, std::nullopt);
      } else {
        d.meta = file_meta(entry_path, std::string(name), st, std::nullopt, std::nullopt);
        d.device = static_cast<std::uint64_t>(st.st_dev);
        if (!S_ISDIR(st.st_mode) && st.st_nlink >= 2)
          d.hard_link = std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
        d.allocated = allocated_bytes(st);
      }
      listing.entries.push_back(std::move(d));
    }
    return listing;
  };
  // A folder of the local disk is listed on the walk's own thread; one on a mounted device may wait.
  if (!is_gvfs_path(path)) return read();
  return core::run_blocking(read, stop);
}

vfs::TreeSize LocalFS::tree_size(const std::string& path, std::stop_token stop) {
  // A stop ends the walk soon, and its answer is what it counted until then: waited for, not abandoned.
  auto walk = core::start_blocking([path, stop] { return walk_tree(path, stop); });
  auto counted = walk.wait();
  return counted ? *counted : vfs::TreeSize{0, 0, 0, true};
}

}  // namespace tovrel::local

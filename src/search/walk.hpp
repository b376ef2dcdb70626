#pragma once
// Directory walks and their reuse. A walk lists the entries below a search root once, as a task of its
// own, and appends them in batches to a list that any number of readers follow while it grows. Each tab
// keeps its last walk (in the backend's search walks) so that the tab's next query with the same walk
// key reuses it, while it runs or within its reuse window after it finished.
//
// Lock order inside a walk: the state lock, then the entry list's lock (readers that need both take
// them so); the announcement has its own lock, taken alone. `publish` lets go of the list before it
// takes the state lock and `finish` lets go of the state before it reads the list.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/large_pages.hpp"
#include "core/result.hpp"
#include "search/matcher.hpp"
#include "search/query.hpp"
#include "state/search_slots.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::search {

struct Snapshot;

// One walked entry: the entry as the back end listed it, the folder it was found in, and its depth
// below the root (0 for the root's own entries). Without `status`, `meta` holds only what the folder's
// listing told (vfs::ScannedName): a search reads the rest of the record for the entries it keeps. The
// entries of one folder share its text.
struct Entry {
  vfs::FileMeta meta;
  vfs::FolderText parent;
  std::uint64_t depth = 0;
  bool status = true;
};

// A walk's entries, in blocks of a fixed capacity: appending never moves an entry already listed, and
// the list grows a block at a time rather than by an allocation every few entries. The first entries
// have a small block of their own, so that a small walk holds little; the others go in blocks of 6 MiB,
// each first touched in large pages from its first byte to its last (a page fault per 2 MiB).
class EntryList {
 public:
  static constexpr std::size_t kFirst = 4096;
  static constexpr std::size_t kBlock = (std::size_t{6} << 20) / sizeof(Entry);

  std::size_t size() const { return size_; }
  const Entry& operator[](std::size_t i) const {
    if (i < kFirst) return blocks_[0][i];
    i -= kFirst;
    return blocks_[1 + i / kBlock][i % kBlock];
  }
  void push_back(Entry e) {
    if (size_ == 0)
      blocks_.emplace_back().reserve(kFirst);
    else if (size_ >= kFirst && (size_ - kFirst) % kBlock == 0)
      blocks_.emplace_back().reserve(kBlock);
    blocks_.back().push_back(std::move(e));
    ++size_;
  }

 private:
  // each at its reserved capacity, so never reallocated
  std::vector<std::vector<Entry, core::LargePageAllocator<Entry>>> blocks_;
  std::size_t size_ = 0;
};

// What decides whether a walk can serve a query.
struct WalkKey {
  std::string root;
  std::vector<std::string> ignore;
  std::string engine;
  bool recursive = true;
  bool hidden = false;
  bool case_sensitive = false;
  bool host_tools = true;
  // Every entry's record is read whole while walking: the query's filters look at sizes or times.
  bool statuses = false;

  static WalkKey of(const std::string& root, const Query& q);
  bool operator==(const WalkKey&) const = default;
};

inline constexpr std::uint64_t kScanLimit = 200'000;
inline constexpr std::size_t kWarningsKept = 10;
inline constexpr const char* kNeedIndex = "Build a snapshot index for this folder first";

class Walk final : public state::TabWalk {
 public:
  // The counters and outcome, read under the state lock.
  struct State {
    std::vector<std::string> warnings;
    std::optional<std::chrono::steady_clock::time_point> finished_at;
    std::uint64_t scanned = 0;
    std::uint64_t unreadable = 0;
    std::optional<std::string> status;  // "complete", "cancelled" or "scan_limit" once finished
  };

  Walk(WalkKey key, std::chrono::nanoseconds reuse_window, bool snapshot);

  const WalkKey key;
  const std::chrono::nanoseconds reuse_window;
  const bool snapshot;
  std::atomic<bool> on_host{false};

  // Sets the stop flag: a running walk ends "cancelled", a finished one is no longer reusable.
  void stop() override { stop_.request_stop(); }
  bool stopped() const { return stop_.stop_requested(); }
  std::stop_token stop_token() const { return stop_.get_token(); }

  bool reusable(const WalkKey& k) const;

  // The writers.
  void publish(std::vector<Entry> batch, std::uint64_t scanned);
  void finish(std::string status);
  void unreadable(std::string message);
  void warn(std::string message);

  // The reader: appends the addresses of the entries from `pos` on to `out` once a batch of them is
  // announced (or within about 10 ms of the first) and moves `pos` past them. The addresses stay valid for the walk's
  // life (entries are only ever appended, and appending never moves them). Answers false once the walk has finished and
  // every entry was read, or when `stop` is stopped (then `out` may hold nothing).
  bool read(std::size_t& pos, std::vector<const Entry*>& out, std::stop_token stop) const;

  // Calls f(state, entries) under the state lock and the list's read lock.
  template <class F>
  void inspect(F&& f) const {
    std::lock_guard state(state_mu_);
    std::shared_lock list(list_mu_);
    f(state_, entries_);
  }
  State counters() const {
    std::lock_guard lock(state_mu_);
    return state_;
  }
  bool finished() const;

  // The body of the walk's task: the server walk where the host offers one and the key allows it,
  // else the listing walk.
  void scan(const vfs::FileSystemPtr& router, const std::vector<Pattern>& ignore, std::uint64_t concurrency);
  // Whether the walk keeps an entry: not hidden (unless hidden entries are included) and named by no
  // ignore pattern.
  static bool keeps(bool hidden, const vfs::FileMeta& meta, const std::vector<Pattern>& ignore);

 private:
  void list_walk(const vfs::FileSystemPtr& router, const std::vector<Pattern>& ignore, std::uint64_t concurrency);
  // false when the host walk gave nothing but error lines (the listing walk takes over)
  bool host_walk(const vfs::FileSystemPtr& router, vfs::StreamPtr<vfs::HostWalkEvent> stream,
                 const std::vector<Pattern>& ignore);
  void announce(std::size_t count, bool finished);

  mutable std::mutex state_mu_;
  State state_;
  mutable std::shared_mutex list_mu_;
  EntryList entries_;
  mutable std::mutex announce_mu_;
  mutable std::condition_variable_any announce_cv_;
  static constexpr std::size_t kNobodyWaits = std::numeric_limits<std::size_t>::max();
  std::size_t count_ = 0;
  bool finished_ = false;
  mutable std::size_t wanted_ = kNobodyWaits;  // the least count a waiting reader is woken for
  std::stop_source stop_;
};

using WalkPtr = std::shared_ptr<Walk>;

// Whether the tab's cached walk can serve the query in `root`.
bool reusable(state::SearchWalks& cache, const std::string& tab, const std::string& root, const Query& q);

// The tab's walk for `key`: the cached one when it is reusable and `fresh` is false; otherwise a new
// walk (filled at once from `snapshot` when one is given, else walking on the runtime) that replaces
// and stops the cached one. Fails with "Build a snapshot index for this folder first" when the key asks
// for the index engine and no snapshot is given.
Result<WalkPtr> start_walk(const vfs::FileSystemPtr& router, state::SearchWalks& cache, const std::string& tab,
                           const WalkKey& key, bool fresh, const vfs::SearchProfile& profile,
                           const std::vector<Pattern>& ignore, const Snapshot* snapshot);

}  // namespace tovrel::search

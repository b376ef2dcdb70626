/*
 * Gathers the entries below a search root into a growing list that readers follow by position.
 * start_walk returns the tab's cached walk when it still fits; otherwise it fills one from an
 * index snapshot on the spot, or spawns a scan that tries the host's own walk and falls back to
 * listing folders. Entries go in through publish, and finish sets the final status. Separate locks
 * guard the list, the figures and the announced count; the methods here take them one after
 * another, not nested.
 */
#include "search/walk.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <variant>

#include "core/runtime.hpp"
#include "search/index.hpp"
#include "vfs/walk.hpp"

namespace tovrel::search {

namespace {

constexpr std::size_t kHostErrorsKept = 5;
constexpr std::size_t kReadBatch = 4096;
constexpr auto kReadWait = std::chrono::milliseconds(10);

}  // namespace

// Only what changes the list of entries belongs in the key. A new search text or a minimum size
// raised from 10 to 20 can reuse the walk; adding the first size or time bound cannot, because
// `statuses` turns true.
WalkKey WalkKey::of(const std::string& root, const Query& q) {
  const bool statuses = q.min_size || q.max_size || q.after || q.before;
  return WalkKey{root, q.ignore, q.engine, q.recursive, q.hidden, q.case_sensitive, q.host_tools, statuses};
}

Walk::Walk(WalkKey k, std::chrono::nanoseconds window, bool snap)
    : key(std::move(k)), reuse_window(window), snapshot(snap) {}

// A running walk can be shared at once, a finished one only while its age is below reuse_window.
// Stopped and cancelled walks are refused, as their lists may be cut short.
bool Walk::reusable(const WalkKey& k) const {
  if (!(key == k) || stopped()) return false;
  std::lock_guard lock(state_mu_);
  if (state_.status == "cancelled") return false;
  if (!state_.finished_at) return true;
  return std::chrono::steady_clock::now() - *state_.finished_at < reuse_window;
}

// `wanted_` is the smallest count a waiting reader asked for; below it nobody is woken. Waking
// resets it, so readers still short must ask again. `finished_` stays set once set.
void Walk::announce(std::size_t count, bool finished) {
  std::lock_guard lock(announce_mu_);
  count_ = count;
  finished_ = finished_ || finished;
  if (!finished_ && count_ < wanted_) return;
  wanted_ = kNobodyWaits;
  announce_cv_.notify_all();
}

// Entries go in before their count is announced, so a reader told of a count finds them in the
// list. `scanned` also covers entries that were sifted out.
void Walk::publish(std::vector<Entry> batch, std::uint64_t scanned) {
  std::size_t count = 0;
  {
    std::unique_lock list(list_mu_);
    for (auto& e : batch) entries_.push_back(std::move(e));
    count = entries_.size();
  }
  {
    std::lock_guard state(state_mu_);
    state_.scanned += scanned;
  }
  announce(count, false);
}

// The first status wins and later calls change nothing. It is set before the announcement, so a
// reader told of the end finds it in place.
void Walk::finish(std::string status) {
  {
    std::lock_guard state(state_mu_);
    if (state_.status) return;
    state_.status = std::move(status);
    state_.finished_at = std::chrono::steady_clock::now();
  }
  std::size_t count = 0;
  {
    std::shared_lock list(list_mu_);
    count = entries_.size();
  }
  announce(count, true);
}

void Walk::unreadable(std::string message) {
  std::lock_guard state(state_mu_);
  ++state_.unreadable;
  if (state_.warnings.size() < kWarningsKept) state_.warnings.push_back(std::move(message));
}

void Walk::warn(std::string message) {
  std::lock_guard state(state_mu_);
  state_.warnings.push_back(std::move(message));
}

bool Walk::finished() const {
  std::lock_guard state(state_mu_);
  return state_.status.has_value();
}

// Appends the entries from `pos` on to `out` and moves `pos` past them. For 10 ms it holds out for
// 4096 new entries, then takes what there is; if there is nothing, it waits without a deadline for
// one. False means nothing new came and the walk has finished or `stop` was requested.
bool Walk::read(std::size_t& pos, std::vector<const Entry*>& out, std::stop_token stop) const {
  std::size_t count = 0;
  bool finished = false;
  {
    std::unique_lock lock(announce_mu_);
    // A reader that has caught up waits for a batch of entries, or for what came within a short while:
    // a walk of many small folders wakes it once a batch, not once a folder.
    const auto deadline = std::chrono::steady_clock::now() + kReadWait;
    std::size_t target = pos + kReadBatch;
    for (;;) {
      if (finished_ || count_ >= target || stop.stop_requested()) break;
      const bool late = std::chrono::steady_clock::now() >= deadline;
      if (late && count_ > pos) break;
      if (late) target = pos + 1;  // nothing yet: the first entry to come is worth the wake-up
      wanted_ = std::min(wanted_, target);
      // `wanted_` above the target means a wake-up reset it, so the loop must run again and
      // register this target. With targets 4096 and 5000, a count of 4100 wakes both readers and
      // the second registers 5000 anew.
      auto woken = [&] { return finished_ || count_ >= target || wanted_ > target; };
      if (late)
        announce_cv_.wait(lock, stop, woken);
      else
        announce_cv_.wait_until(lock, stop, deadline, woken);
    }
    count = count_;
    finished = finished_;
  }
  if (count > pos) {
    std::shared_lock list(list_mu_);
    out.reserve(out.size() + (count - pos));
    // The pointers are used after the lock is gone, so `entries_` must keep its elements in place
    // as it grows.
    for (auto i = pos; i < count; ++i) out.push_back(&entries_[i]);
    pos = count;
    return true;
  }
  return !finished && !stop.stop_requested();
}

bool Walk::keeps(bool hidden, const vfs::FileMeta& meta, const std::vector<Pattern>& ignore) {
  if (!hidden && meta.hidden) return false;
  return std::ranges::none_of(ignore, [&](const Pattern& p) { return found(p, meta.name); });
}

void Walk::scan(const vfs::FileSystemPtr& router, const std::vector<Pattern>& ignore, std::uint64_t concurrency) {
  if (key.host_tools) {
    vfs::HostWalkRequest request{key.ignore, key.recursive, key.hidden, !key.case_sensitive};
    if (auto stream = router->host_walk(key.root, request, stop_token())) {
      // False comes back only when the host gave no batch, so the folder listing that follows
      // cannot add an entry twice.
      if (host_walk(router, std::move(stream), ignore)) return;
    }
  }
  list_walk(router, ignore, concurrency);
}

bool Walk::host_walk(const vfs::FileSystemPtr& router, vfs::StreamPtr<vfs::HostWalkEvent> stream,
                     const std::vector<Pattern>& ignore) {
  std::vector<std::string> errors;
  bool batches = false;
  for (;;) {
    if (stopped()) {
      finish("cancelled");
      return true;
    }
    auto item = stream->next(stop_token());
    // Checked again because a stop may arrive while next waits; the end of the stream would then
    // pass for completion.
    if (stopped()) {
      finish("cancelled");
      return true;
    }
    if (!item) break;
    if (!*item) {
      errors.push_back(item->error().message);
      continue;
    }
    if (auto* batch = std::get_if<std::vector<vfs::HostEntry>>(&**item)) {
      batches = true;
      on_host = true;
      std::vector<Entry> kept;
      for (auto& e : *batch) {
        if (!keeps(key.hidden, e.meta, ignore)) continue;
        // A link's record is replaced by the router's own; if that cannot be read the entry is
        // dropped, though it still counts as scanned.
        if (e.meta.is_symlink) {
          auto meta = router->meta(e.meta.path, stop_token());
          if (!meta) continue;
          e.meta = std::move(*meta);
        }
        kept.push_back(Entry{std::move(e.meta), vfs::FolderText(std::move(e.parent)), e.depth});
      }
      const auto size = batch->size();
      publish(std::move(kept), size);
      if (counters().scanned > kScanLimit) {
        finish("scan_limit");
        return true;
      }
    } else if (auto* bad = std::get_if<vfs::HostWalkUnreadable>(&**item)) {
      unreadable(bad->message);
    } else if (auto* line = std::get_if<vfs::HostWalkError>(&**item)) {
      errors.push_back(line->line);
    }
  }
  // Errors without a single batch hand the walk to list_walk, while an empty stream without errors
  // is a complete walk that found nothing. After a batch, at most five lines starting with "find:"
  // become warnings.
  if (!batches && !errors.empty()) return false;
  std::size_t kept = 0;
  for (auto& line : errors) {
    if (kept == kHostErrorsKept) break;
    if (!line.starts_with("find:")) continue;
    warn(std::move(line));
    ++kept;
  }
  finish("complete");
  return true;
}

void Walk::list_walk(const vfs::FileSystemPtr& router, const std::vector<Pattern>& ignore, std::uint64_t concurrency) {
  // A folder's entries are made and sifted on the thread that listed it; the visit only queues the
  // folders found and appends the entries, one folder after another.
  struct Listed {
    std::optional<std::string> error;
    std::vector<Entry> entries;
    std::vector<std::string> folders;  // to descend into
    std::uint64_t delivered = 0;
  };
  // Without filters on sizes or times, most entries are looked at by name only: the walk lists names
  // and kinds, and a search reads the records of the entries it keeps.
  auto list = [router, ignore, k = key](const std::string& folder, const std::uint64_t& depth,
                                        std::stop_token stop) -> Listed {
    Listed out;
    Result<std::vector<vfs::ScannedName>> listing = fail(Error(""));
    if (!k.statuses) {
      listing = router->scan_names(folder, stop);
    } else if (auto records = router->scan_dir(folder, stop)) {
      std::vector<vfs::ScannedName> names;
      names.reserve(records->size());
      for (auto& record : *records) names.push_back(vfs::ScannedName{std::move(record), true});
      listing = std::move(names);
    } else {
      listing = fail(std::move(records).error());
    }
    if (!listing) {
      out.error = folder + ": " + listing.error().message;
      return out;
    }
    out.delivered = listing->size();
    out.entries.reserve(listing->size());
    const vfs::FolderText parent(folder);
    for (auto& [meta, status] : *listing) {
      if (!keeps(k.hidden, meta, ignore)) continue;
      // Needs the path, so it runs before the record is moved into its entry. Links to folders are
      // listed but not followed, and a folder sifted out above is not descended into.
      if (meta.is_dir && !meta.is_symlink && k.recursive && !router->skip_search(meta.path))
        out.folders.push_back(meta.path);
      out.entries.push_back(Entry{std::move(meta), parent, depth, status});
    }
    return out;
  };
  std::unordered_set<std::string> visited{key.root};
  std::uint64_t scanned = 0;
  bool over = false;
  auto visit = [&](const std::string&, std::uint64_t& depth, Listed&& listed,
                   vfs::walk::WalkQueue<std::uint64_t>& queue) -> std::expected<void, bool> {
    if (listed.error) {
      unreadable(std::move(*listed.error));
      return {};
    }
    for (auto& folder : listed.folders)
      if (visited.insert(folder).second) queue.push(std::move(folder), depth + 1);
    publish(std::move(listed.entries), listed.delivered);
    scanned += listed.delivered;
    // The listing that crosses the limit is still published whole. `over` keeps this end apart
    // from a cancelled walk.
    if (scanned > kScanLimit) {
      over = true;
      return std::unexpected(true);
    }
    return {};
  };
  auto outcome = vfs::walk::walk_directories<std::uint64_t>(
      {{key.root, 0}}, static_cast<std::int64_t>(std::max<std::uint64_t>(concurrency, 1)), list, visit, stop_token());
  if (over)
    finish("scan_limit");
  else if (stopped() || (outcome && *outcome == vfs::walk::WalkEnd::stopped))
    finish("cancelled");
  else
    finish("complete");
}

bool reusable(state::SearchWalks& cache, const std::string& tab, const std::string& root, const Query& q) {
  auto [lock, map] = cache.lock();
  auto it = map->find(tab);
  if (it == map->end()) return false;
  auto walk = std::dynamic_pointer_cast<Walk>(it->second);
  return walk && walk->reusable(WalkKey::of(root, q));
}

namespace {

// Fills a walk on the calling thread and returns it already finished. Depth is the number of parts
// less one, so an entry with parts a and b gets 1; this matches list_walk, where the root's own
// entries have 0.
WalkPtr fill_snapshot(const vfs::FileSystemPtr& router, const WalkKey& key, const std::vector<Pattern>& ignore,
                      const Snapshot& s) {
  WalkKey k = key;
  k.engine = "index";
  auto walk = std::make_shared<Walk>(k, std::chrono::nanoseconds::max(), true);
  walk->warn("Index snapshot from " + std::to_string(s.created) + " ms since epoch; rebuild to include new files");
  std::set<std::vector<std::string>> hidden_folders;
  // Collected in a pass of its own, since a folder may come after its contents in the snapshot.
  // For parts a, b, c the prefixes a and a, b are looked up; the entry's own flag covers the
  // whole.
  if (!k.hidden)
    for (const auto& e : s.entries)
      if (e.file.hidden && e.file.is_dir && !e.file.is_symlink) hidden_folders.insert(e.parts);
  std::vector<Entry> kept;
  for (const auto& e : s.entries) {
    if (!router->is_within(e.file.path, k.root)) continue;
    if (!k.recursive && e.parts.size() != 1) continue;
    if (!k.hidden) {
      if (e.file.hidden) continue;
      bool below_hidden = false;
      for (std::size_t j = 1; j < e.parts.size() && !below_hidden; ++j)
        below_hidden = hidden_folders.contains(std::vector<std::string>(e.parts.begin(), e.parts.begin() + j));
      if (below_hidden) continue;
    }
    if (std::ranges::any_of(e.parts, [&](const std::string& part) {
          return std::ranges::any_of(ignore, [&](const Pattern& p) { return found(p, part); });
        }))
      continue;
    kept.push_back(Entry{e.file, vfs::FolderText(router->entry_parent(e.file.path).value_or(std::string())),
                         e.parts.empty() ? 0 : e.parts.size() - 1});
  }
  walk->publish(std::move(kept), s.entries.size());
  walk->finish("complete");
  return walk;
}

}  // namespace

Result<WalkPtr> start_walk(const vfs::FileSystemPtr& router, state::SearchWalks& cache, const std::string& tab,
                           const WalkKey& key, bool fresh, const vfs::SearchProfile& profile,
                           const std::vector<Pattern>& ignore, const Snapshot* snapshot) {
  // Held to the end, so finding, stopping and replacing the tab's walk is one step to other
  // requests.
  auto [lock, map] = cache.lock();
  if (auto it = map->find(tab); it != map->end()) {
    auto walk = std::dynamic_pointer_cast<Walk>(it->second);
    if (walk && !fresh && walk->reusable(key)) return walk;
    it->second->stop();
  }
  WalkPtr walk;
  if (!snapshot) {
    // An index search does not fall back to a live scan: with no walk to reuse and no snapshot, it
    // fails.
    if (key.engine == "index") return fail(Error(kNeedIndex));
    walk = std::make_shared<Walk>(key, profile.walk_reuse, false);
    // The task holds its own reference, so the walk lives on even when the map replaces it.
    core::spawn([walk, router, ignore, n = profile.walk_concurrency] { walk->scan(router, ignore, n); });
  } else {
    walk = fill_snapshot(router, key, ignore, *snapshot);
  }
  map->insert_or_assign(tab, walk);
  return walk;
}

}  // namespace tovrel::search

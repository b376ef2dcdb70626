#pragma once
// The folder watcher: inotify watches on single folders (not their sub-folders), a debouncer that hands
// their events over in batches, the change log that remembers per watched folder which entries changed,
// and the thread that follows the set of watched folders.
//
// Threads: the inotify reader (runs the event filter), the debouncer (records a batch in the change log,
// then calls the change callback), and the watch thread (adds and removes inotify watches). The change
// log's mutex is the only lock; nobody holds it while calling inotify or the callback.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tovrel::local {

// Raised when events may have been missed (the kernel's queue overflowed, or reading events failed);
// the next `ChangeLog::take` consumes it and marks every folder's changes lost.
inline std::atomic<bool> CHANGES_LOST{false};

// Per watched folder, the entries that changed since the last take. Paths are the system's bytes.
struct ChangeLog {
  // The most paths a folder's record holds; one more and the record is lost.
  static constexpr std::size_t kLimit = 4096;

  std::set<std::string> watched;
  // A present set lists the changed entries' paths; an absent one means the changes were lost.
  std::map<std::string, std::optional<std::set<std::string>>> changes;

  // Replaces the watched folders; folders that stay watched keep their records.
  void set_watched(const std::set<std::string>& folders);
  // Records one batch of changed paths (raw system bytes).
  void record(const std::vector<std::string>& paths);
  // The changes of a watched folder since the last take, restarting its record; absent when the folder
  // is not watched or its changes were lost. Consumes CHANGES_LOST first.
  std::optional<std::vector<std::string>> take(const std::string& folder);
  // Marks a watched folder's changes lost.
  void lose(const std::string& folder);
};

struct LockedChangeLog {
  std::mutex mu;
  ChangeLog log;
};

// The list the change callback receives for a batch: each path and its parent folder (the system's bytes),
// sorted by plain text order, without repeats.
std::vector<std::string> changed_locations(const std::vector<std::string>& paths);

// One event of a watched folder, as the event filter sees it.
enum class WatchKind {
  access,       // a read: opened, accessed, closed without writing
  close_write,  // a file opened for writing was closed
  other,        // a change: created, deleted, moved, modified, attributes, the folder itself went away
};
struct WatchEvent {
  WatchKind kind = WatchKind::other;
  std::vector<std::string> paths;  // raw system bytes; none for a queue overflow
  bool rescan = false;             // the kernel's queue overflowed
};

// The event filter between inotify and the debouncer.
struct ListingWatcher {
  // Whether the event goes on to the debouncer. Raises CHANGES_LOST on a rescan event; reads (except
  // the close of a file opened for writing) are dropped, so listing a folder never reports a change.
  // Errors always go on.
  static bool filter(const Result<WatchEvent>& event);
};

// Records a batch in the change log and calls `on_change` with its locations; an error batch only
// raises CHANGES_LOST. This is the debouncer's handler.
void handle_batch(LockedChangeLog& log, const std::function<void(std::vector<std::string>)>& on_change,
                  const Result<std::vector<std::string>>& batch);

// inotify with a debouncer that delivers the changed paths of each burst of events in one batch, at
// most `timeout` after the burst's first event.
class Debouncer {
 public:
  using Handler = std::function<void(const Result<std::vector<std::string>>&)>;
  using Filter = std::function<bool(const Result<WatchEvent>&)>;

  // Starts the inotify reader and the debouncer threads; fails with the system error text.
  static Result<std::unique_ptr<Debouncer>> start(std::chrono::milliseconds timeout, Filter filter, Handler handler);
  ~Debouncer();  // stops both threads
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Watches one folder's own entries (not recursive).
  Result<void> watch(const std::string& path);
  Result<void> unwatch(const std::string& path);
  // The watched paths whose watches the kernel removed by itself (the folder was deleted, moved away
  // or unmounted) since the last call.
  std::vector<std::string> take_dropped();

  struct State;

 private:
  explicit Debouncer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The watcher a LocalFS holds: a debouncer and the watch thread fed with folder sets.
class FolderWatcher {
 public:
  // Starts watching with the debounce time of 250 ms; batches are recorded in `log` and then given to
  // `on_change`. Fails with the error text of inotify.
  static Result<std::unique_ptr<FolderWatcher>> start(std::shared_ptr<LockedChangeLog> log,
                                                      std::function<void(std::vector<std::string>)> on_change);
  ~FolderWatcher();  // ends the watch thread, which stops all watching
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Hands the watch thread the new set of watched folders (raw paths); never blocks on inotify.
  void send(std::set<std::string> folders);

  struct Impl;

 private:
  explicit FolderWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrel::local

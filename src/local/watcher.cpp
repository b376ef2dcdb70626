/*
 * Watches folders through inotify and gathers which paths changed, so that a listing can be
 * updated in part. The Debouncer's reader thread translates and filters kernel events into a
 * pending batch, and its second thread hands the batch to handle_batch, which records it in the
 * ChangeLog and then calls on_change. FolderWatcher runs a further thread that adds and removes
 * watches to match the newest folder set sent to it. Lost events are marked by CHANGES_LOST or by
 * a folder entry without a set, and both make take ask for a whole listing.
 */
#include "local/watcher.hpp"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>

#include "core/channel.hpp"
#include "core/text.hpp"
#include "local/paths.hpp"
#include "platform/inotify.hpp"
#include "platform/os_error.hpp"

namespace tovrel::local {

// ---- change log ---------------------------------------------------------------------------------------

void ChangeLog::set_watched(const std::set<std::string>& folders) {
  // Folders that stay watched keep what they have gathered. A new folder starts with an empty set,
  // meaning no change so far; an entry without a set means the details are lost.
  std::erase_if(changes, [&](const auto& entry) { return !folders.contains(entry.first); });
  for (const auto& folder : folders)
    if (!watched.contains(folder)) changes[folder] = std::set<std::string>();
  watched = folders;
}

void ChangeLog::record(const std::vector<std::string>& paths) {
  for (const auto& raw : paths) {
    const std::string& path = raw;
    if (auto folder = paths::parent(raw)) {
      const std::string& key = *folder;
      if (watched.contains(key)) {
        auto& entry = changes[key];  // a watched folder always has one; this only guards the invariant
        if (entry) {
          entry->insert(path);
          // Past the limit the set is dropped, and later paths are not added until take puts a new
          // set in place.
          if (entry->size() > kLimit) entry.reset();
        }
      }
    }
    // The watched folder itself changed (removed, moved, its attributes): list it whole.
    if (watched.contains(path)) changes[path].reset();
  }
}

std::optional<std::vector<std::string>> ChangeLog::take(const std::string& folder) {
  // The first take after a loss clears the flag, so the loss is written into every folder's entry
  // here: take(A) consumes the flag, and B's next take is still absent.
  if (CHANGES_LOST.exchange(false))
    for (auto& [_, entry] : changes) entry.reset();
  if (!watched.contains(folder)) return std::nullopt;
  auto it = changes.find(folder);
  if (it == changes.end()) {
    changes[folder] = std::set<std::string>();
    return std::nullopt;
  }
  // An empty list means nothing changed; an absent answer means the folder has to be listed whole.
  // Either way a new set starts, so the next take reports only what comes later.
  auto previous = std::exchange(it->second, std::set<std::string>());
  if (!previous) return std::nullopt;
  return std::vector<std::string>(previous->begin(), previous->end());
}

void ChangeLog::lose(const std::string& folder) {
  if (watched.contains(folder)) changes[folder].reset();
}

std::vector<std::string> changed_locations(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size() * 2);
  for (const auto& raw : paths) {
    // For /a/x and /a/y the result is /a, /a/x, /a/y: sorting brings the doubled parent together
    // so that unique can drop it.
    out.push_back(raw);
    if (auto folder = paths::parent(raw)) out.push_back(*folder);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- event filter and debounce handler ------------------------------------------------------------

bool ListingWatcher::filter(const Result<WatchEvent>& event) {
  if (!event) return true;
  // An overflow event carries no paths, so the loss is kept in this flag until the next take.
  if (event->rescan) CHANGES_LOST.store(true);
  return event->kind != WatchKind::access;
}

void handle_batch(LockedChangeLog& log, const std::function<void(std::vector<std::string>)>& on_change,
                  const Result<std::vector<std::string>>& batch) {
  if (!batch) {
    CHANGES_LOST.store(true);
    return;
  }
  {
    // The lock ends before on_change runs, so the callback may lock the log itself.
    std::lock_guard lock(log.mu);
    log.log.record(*batch);
  }
  if (on_change) on_change(changed_locations(*batch));
}

// ---- debouncer ------------------------------------------------------------------------------------------

namespace {

// Everything but reads of file contents, which would flood the reader while a file is read.
constexpr std::uint32_t kWatchMask = IN_ALL_EVENTS & ~IN_ACCESS;

using Clock = std::chrono::steady_clock;

}  // namespace

// Shared by the Debouncer and both its threads through shared_ptr, so a detached thread still has
// valid state to finish on.
struct Debouncer::State {
  explicit State(platform::Inotify i) : inotify(std::move(i)) {}

  platform::Inotify inotify;
  int wake_fd = -1;
  std::chrono::milliseconds timeout{250};
  Filter filter;
  Handler handler;

  std::mutex mu;  // everything below
  std::condition_variable cv;
  bool stopping = false;
  std::map<int, std::string> paths_by_wd;
  std::map<std::string, int> wds_by_path;
  std::multiset<int> removing;  // watches removed on request, whose IN_IGNORED is still to come
  std::vector<std::string> dropped;
  // The batch being gathered.
  std::vector<std::string> pending;
  std::set<std::string> pending_seen;
  std::optional<Error> pending_error;
  Clock::time_point first{};

  std::thread reader;
  std::thread debouncer;

  ~State() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  bool has_pending() const { return !pending.empty() || pending_error.has_value(); }

  void add(const Result<WatchEvent>& event) {
    // The window is timed from the first event of a batch, not the latest, so a steady stream of
    // changes cannot postpone delivery. Called under `mu`.
    if (!has_pending()) first = Clock::now();
    if (!event) {
      if (!pending_error) pending_error = event.error();
    } else {
      for (const auto& p : event->paths)
        if (pending_seen.insert(p).second) pending.push_back(p);
    }
    cv.notify_all();
  }

  // Turns raw events into watch events; IN_IGNORED only updates the watch tables. Called under `mu`.
  std::vector<WatchEvent> translate(const std::vector<platform::InotifyEvent>& raw) {
    std::vector<WatchEvent> out;
    for (const auto& e : raw) {
      if (e.mask & IN_Q_OVERFLOW) {
        out.push_back(WatchEvent{WatchKind::other, {}, true});
        continue;
      }
      auto it = paths_by_wd.find(e.wd);
      if (e.mask & IN_IGNORED) {
        // A requested removal has already left the tables, so only its mark is cleared. Otherwise
        // the kernel ended the watch itself, and the folder goes to dropped for the watch thread
        // to pick up.
        if (auto r = removing.find(e.wd); r != removing.end()) {
          removing.erase(r);
        } else if (it != paths_by_wd.end()) {
          dropped.push_back(it->second);
          wds_by_path.erase(it->second);
          paths_by_wd.erase(it);
        }
        continue;
      }
      if (it == paths_by_wd.end()) continue;  // a watch removed meanwhile
      WatchEvent event;
      if (e.mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE))
        event.kind = WatchKind::access;
      else if (e.mask & IN_CLOSE_WRITE)
        event.kind = WatchKind::close_write;
      std::string path = it->second;
      // An event without a name is about the watched folder itself. Watch /a with name x gives
      // /a/x, and watch / gives /x; without a name the path stays /a, which ChangeLog::record
      // marks for a whole listing.
      if (!e.name.empty()) {
        if (path.empty() || path.back() != '/') path += '/';
        path += e.name;
      }
      event.paths.push_back(std::move(path));
      out.push_back(std::move(event));
    }
    return out;
  }

  void read_loop() {
    for (;;) {
      // The blocking read happens without the lock; stopping is checked once the lock is held, so
      // nothing is added after shutdown began.
      auto events = inotify.read(wake_fd);
      std::lock_guard lock(mu);
      if (stopping) return;
      if (!events) {
        Result<WatchEvent> error(std::unexpect, events.error());
        if (filter(error)) add(error);
        return;  // the instance is unusable; the lost changes force whole listings
      }
      for (auto& event : translate(*events)) {
        Result<WatchEvent> item(std::move(event));
        if (filter(item)) add(item);
      }
    }
  }

  void debounce_loop() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stopping || has_pending(); });
      if (stopping) return;
      // Only stopping ends this wait early. With 250 ms, events at 0, 100 and 240 ms go out
      // together at about 250, and one at 260 opens the next batch.
      cv.wait_until(lock, first + timeout, [&] { return stopping; });
      if (stopping) return;
      auto paths = std::exchange(pending, {});
      // Cleared together with pending, or a path reported once would not be queued again.
      pending_seen.clear();
      auto error = std::exchange(pending_error, std::nullopt);
      // The handler runs unlocked, so the reader can gather the next batch meanwhile, and a
      // handler that destroys the Debouncer does not deadlock on `mu`.
      lock.unlock();
      if (error) handler(Result<std::vector<std::string>>(std::unexpect, std::move(*error)));
      if (!paths.empty()) handler(Result<std::vector<std::string>>(std::move(paths)));
      lock.lock();
    }
  }
};

Debouncer::Debouncer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<Debouncer>> Debouncer::start(std::chrono::milliseconds timeout, Filter filter, Handler handler) {
  auto inotify = TRY(platform::Inotify::open());
  auto state = std::make_shared<State>(std::move(inotify));
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake_fd < 0) return fail(Error(platform::os_error_text(errno), errno));
  state->timeout = timeout;
  state->filter = std::move(filter);
  state->handler = std::move(handler);
  try {
    state->reader = std::thread([s = state] { s->read_loop(); });
    state->debouncer = std::thread([s = state] { s->debounce_loop(); });
  } catch (const std::system_error& e) {
    {
      // The reader may already run when the second thread fails to start. It is stopped and joined
      // here because destroying a joinable std::thread ends the program.
      std::lock_guard lock(state->mu);
      state->stopping = true;
      state->cv.notify_all();
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(state->wake_fd, &one, sizeof one);
    if (state->reader.joinable()) state->reader.join();
    return fail(Error(platform::os_error_text(e.code().value()), e.code().value()));
  }
  return std::unique_ptr<Debouncer>(new Debouncer(std::move(state)));
}

Debouncer::~Debouncer() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->cv.notify_all();
  }
  // The condition variable wakes the debounce thread; the reader waits in inotify and needs the
  // eventfd.
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(state_->wake_fd, &one, sizeof one);
  for (auto* t : {&state_->reader, &state_->debouncer}) {
    if (!t->joinable()) continue;
    // A handler may drop the last owner on the debounce thread, which cannot join itself. It is
    // detached and finishes on its own reference to the state.
    if (t->get_id() == std::this_thread::get_id())
      t->detach();
    else
      t->join();
  }
}

Result<void> Debouncer::watch(const std::string& path) {
  int wd = TRY(state_->inotify.add_watch(path, kWatchMask));
  std::lock_guard lock(state_->mu);
  // A path that now names a different folder gets another descriptor; the old one leaves the table
  // so that translate ignores its late events.
  if (auto old = state_->wds_by_path.find(path); old != state_->wds_by_path.end() && old->second != wd)
    state_->paths_by_wd.erase(old->second);
  state_->paths_by_wd[wd] = path;
  state_->wds_by_path[path] = wd;
  return {};
}

Result<void> Debouncer::unwatch(const std::string& path) {
  int wd;
  {
    // The tables are cleared and the mark set before the kernel call, so events already queued are
    // ignored and the IN_IGNORED that follows is known as requested. A path without a watch counts
    // as success.
    std::lock_guard lock(state_->mu);
    auto it = state_->wds_by_path.find(path);
    if (it == state_->wds_by_path.end()) return {};
    wd = it->second;
    state_->wds_by_path.erase(it);
    state_->paths_by_wd.erase(wd);
    state_->removing.insert(wd);
  }
  auto r = state_->inotify.remove_watch(wd);
  if (!r) {
    std::lock_guard lock(state_->mu);
    if (auto it = state_->removing.find(wd); it != state_->removing.end()) state_->removing.erase(it);
  }
  return r;
}

std::vector<std::string> Debouncer::take_dropped() {
  std::lock_guard lock(state_->mu);
  return std::exchange(state_->dropped, {});
}

// ---- watch thread ---------------------------------------------------------------------------------------

struct FolderWatcher::Impl {
  core::Sender<std::set<std::string>> sender;
  std::thread thread;
};

FolderWatcher::FolderWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(std::shared_ptr<LockedChangeLog> log,
                                                            std::function<void(std::vector<std::string>)> on_change) {
  auto handler = [log, on_change = std::move(on_change)](const Result<std::vector<std::string>>& batch) {
    handle_batch(*log, on_change, batch);
  };
  std::shared_ptr<Debouncer> debouncer =
      TRY(Debouncer::start(std::chrono::milliseconds(250), &ListingWatcher::filter, std::move(handler)));
  auto [tx, rx] = core::channel<std::set<std::string>>();
  auto impl = std::make_unique<Impl>();
  impl->sender = std::move(tx);
  try {
    impl->thread = std::thread([debouncer = std::move(debouncer), rx = std::move(rx)]() mutable {
      std::set<std::string> current;
      while (auto next = rx.recv()) {
        // Each message is a whole set, so only the newest counts: of three sets waiting, the first
        // two are skipped.
        std::set<std::string> wanted = std::move(*next);
        while (auto newer = rx.try_recv()) wanted = std::move(*newer);
        // A folder whose watch the kernel removed (deleted, moved away) is watched again once it can be.
        for (const auto& gone : debouncer->take_dropped()) current.erase(gone);
        for (auto it = current.begin(); it != current.end();) {
          if (wanted.contains(*it)) {
            ++it;
            continue;
          }
          (void)debouncer->unwatch(
              *it);  // forgotten either way; the system drops a watch it refused to remove with its folder
          it = current.erase(it);
        }
        // A folder that cannot be watched stays out of current and is tried again with the next
        // set sent.
        for (const auto& folder : wanted)
          if (!current.contains(folder) && debouncer->watch(folder)) current.insert(folder);
      }
      debouncer.reset();  // stops all watching
    });
  } catch (const std::system_error& e) {
    return fail(Error(platform::os_error_text(e.code().value()), e.code().value()));
  }
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(impl)));
}

FolderWatcher::~FolderWatcher() {
  // Closing the channel ends the recv loop, and the watch thread then releases the Debouncer.
  impl_->sender.close();
  if (!impl_->thread.joinable()) return;
  if (impl_->thread.get_id() == std::this_thread::get_id())
    impl_->thread.detach();
  else
    impl_->thread.join();
}

// The set replaces the earlier one, so a folder left out of it is unwatched. The watch thread does
// the work, and a watch may not be in place yet on return.
void FolderWatcher::send(std::set<std::string> folders) { impl_->sender.send(std::move(folders)); }

}  // namespace tovrel::local

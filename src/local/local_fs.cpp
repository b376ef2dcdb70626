// LocalFS: construction, the folder watcher's operations, and the operations built elsewhere.
#include "local/local_fs.hpp"
#include "local/places.hpp"

#include <cstdio>

#include "core/text.hpp"

namespace tovrel::local {

// The members are initialised in declaration order, options_ first, so the probes must be read
// from options_; the parameter has already been moved from by then.
LocalFS::LocalFS(LocalOptions options)
    : options_(std::move(options)),
      volumes_(std::make_unique<Volumes>(options_.probes)),
      log_(std::make_shared<LockedChangeLog>()) {}

LocalFS::~LocalFS() = default;

std::shared_ptr<LocalFS> LocalFS::with_watcher(OnChange on_change, LocalOptions options) {
  auto fs = std::make_shared<LocalFS>(std::move(options));
  // The watcher is handed the same log that take_changes and lose_changes use, which is why every
  // access to it here holds the log's mutex.
  auto watcher = FolderWatcher::start(fs->log_, std::move(on_change));
  if (!watcher) {
    std::fprintf(stderr, "file watching unavailable: %s\n", watcher.error().message.c_str());
    return fs;
  }
  fs->watcher_ = std::move(*watcher);
  return fs;
}

// ---- folder watcher ---------------------------------------------------------------------------------

void LocalFS::watch(const std::vector<std::string>& folders) {
  if (!watcher_) return;
  // Sets collapse repeated folders: {"/a", "/a", "/b"} becomes two entries.
  std::set<std::string> wanted;
  std::set<std::string> keys;
  for (const auto& folder : folders) {
    if (is_gvfs_path(folder)) continue;  // a device that may stop answering is never watched
    wanted.insert(folder);
    keys.insert(folder);
  }
  {
    // The log has the new set before the watcher is told of it, and the inner scope releases the
    // lock before the send.
    std::lock_guard lock(log_->mu);
    log_->log.set_watched(keys);
  }
  watcher_->send(std::move(wanted));
}

// Needs no check of watcher_: without one, watch returns before set_watched, so the log is never
// given a folder.
std::optional<std::vector<std::string>> LocalFS::take_changes(const std::string& folder) {
  std::lock_guard lock(log_->mu);
  return log_->log.take(folder);
}

void LocalFS::lose_changes(const std::string& folder) {
  std::lock_guard lock(log_->mu);
  log_->log.lose(folder);
}

// ---- places, volumes and free space -------------------------------------------------------------------

std::vector<vfs::Place> LocalFS::places(std::stop_token) { return local::places(); }

std::vector<vfs::Volume> LocalFS::volumes(std::stop_token stop) { return volumes_->read(stop); }

std::optional<vfs::Usage> LocalFS::usage(const std::string& path, std::stop_token stop) {
  return volumes_->space(path, stop);
}

}  // namespace tovrel::local

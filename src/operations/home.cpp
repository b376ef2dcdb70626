/*
 * Admits operations into a capped registry, keeps the job list, hands out the mutation lock and
 * records undo entries. An operation passes through start, may wait in lock, and leaves through
 * unregister, which its guard calls on release. Each plain mutex is taken for one short step, so
 * no method here holds two of them together.
 */
#include "operations/home.hpp"

#include "core/stop.hpp"

#include <algorithm>

#include "core/ticker.hpp"

namespace tovrel::operations {

Result<Operation> Home::start(std::string id) {
  if (id.empty()) return fail(Error(std::string(kEmptyOperationId)));
  auto registry = running_.lock();
  // The limit is tested before the id, so a duplicate id meets this error when the registry is
  // full. One lock spans both tests and the insertion, so two starts cannot both claim an id.
  if (registry->size() >= kMaxOperations) return fail(Error("Too many active operations; wait for one to finish"));
  if (registry->contains(id)) return fail(Error("operation " + id + " is already running"));
  auto progress = vfs::Progress::make();
  registry->emplace(id, progress);
  return Operation(std::move(id), *this, std::move(progress));
}

std::shared_ptr<vfs::Progress> Home::find(std::string_view id) {
  auto registry = running_.lock();
  auto it = registry->find(std::string(id));
  return it == registry->end() ? nullptr : it->second;
}

void Home::unregister(const std::string& id, const vfs::Progress* progress) {
  auto registry = running_.lock();
  auto it = registry->find(id);
  // Comparing the progress pointer keeps a guard from erasing a registration that another
  // operation made under the same id.
  if (it != registry->end() && it->second.get() == progress) registry->erase(it);
}

std::uint64_t Home::add_job(jobs::Job job) {
  auto list = jobs_.lock();
  // Serials start at 1, leaving the default 0 for records not yet added.
  job.serial = ++last_serial_;
  const auto serial = job.serial;
  jobs::add_job(*list, std::move(job));
  return serial;
}

void Home::update_job(std::uint64_t serial, const std::function<void(jobs::Job&)>& change) {
  auto list = jobs_.lock();
  auto it = std::find_if(list->begin(), list->end(), [serial](const jobs::Job& j) { return j.serial == serial; });
  // The callback runs with the jobs mutex held, so it must be short and must not call back into
  // the job methods.
  if (it != list->end()) change(*it);
}

std::optional<jobs::Job> Home::job(std::string_view id) {
  auto list = jobs_.lock();
  auto it = std::find_if(list->rbegin(), list->rend(), [id](const jobs::Job& j) { return j.report.id == id; });
  if (it == list->rend()) return std::nullopt;
  return *it;
}

std::vector<jobs::Report> Home::history() { return jobs::history(*jobs_.lock()); }

// A default stop token can never be stopped, hence the unchecked dereference.
core::FifoLock::Guard Home::lock() { return *mutation.acquire(std::stop_token()); }

std::optional<core::FifoLock::Guard> Home::lock(vfs::Progress& progress, std::stop_token abandon) {
  progress.queued = true;
  // Clears the flag on every return path, after the result has been built.
  struct ClearQueued {
    vfs::Progress& progress;
    ~ClearQueued() { progress.queued = false; }
  } clear{progress};

  auto acquired = [&](std::optional<core::FifoLock::Guard> guard) -> std::optional<core::FifoLock::Guard> {
    // Cancelled at the moment of acquiring: let the lock go at once.
    if (!guard || progress.cancelled()) return std::nullopt;
    return guard;
  };

  if (progress.cancelled() || abandon.stop_requested()) return std::nullopt;
  if (auto guard = mutation.try_acquire()) return acquired(std::move(guard));

  // Wait in turn, until cancelled or abandoned.
  core::EitherStop give_up(progress.stop_token(), std::move(abandon));
  return acquired(mutation.acquire(give_up.token()));
}

void Home::record_undo(std::string label, UndoOp op) {
  if (op.entries.empty()) return;
  {
    auto history = undo_history.lock();
    // The label is copied because the listener still needs it after the lock is gone.
    history->push_back({label, std::move(op)});
    if (history->size() > kUndoHistory) history->erase(history->begin());
  }
  tell_undo_label(std::move(label));
}

}  // namespace tovrel::operations

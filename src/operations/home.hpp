#pragma once
// The home of running operations, held once by the backend for the life of the process: the registry
// of running operations by id, the job records, the mutation lock that serializes file-changing work
// and the undo history.
//
// Locks: the registry, the jobs and the history are plain mutexes held for a short step in memory, never
// two at a time, never across file-system work, except that an undo holds the history lock across its
// file work (after the mutation lock). The mutation lock is held by one mutating operation for its whole
// work; any of the others may be taken while it is held. The undo label listener is called with none of
// the plain mutexes held.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "batch/journal.hpp"
#include "core/fifo_lock.hpp"
#include "core/locked.hpp"
#include "core/result.hpp"
#include "operations/jobs.hpp"
#include "operations/registry.hpp"
#include "operations/undo.hpp"
#include "vfs/progress.hpp"

namespace tovrel::operations {

class Home {
 public:
  Home() = default;
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  // Registers an operation under `id` with a fresh progress. Errors: "operation id cannot be empty",
  // "Too many active operations; wait for one to finish" (32 registered), "operation <id> is already
  // running".
  Result<Operation> start(std::string id);
  // The progress of a registered operation; null for an id that is not registered.
  std::shared_ptr<vfs::Progress> find(std::string_view id);

  // Adds a job record by the rule of the job list (jobs::add_job) and answers its serial, by which the
  // job reaches its own record even when an earlier job ran under the same id.
  std::uint64_t add_job(jobs::Job job);
  // Changes the kept job with this serial, if it is still kept.
  void update_job(std::uint64_t serial, const std::function<void(jobs::Job&)>& change);
  // A copy of the newest kept job with this id (an id may be used again once its job has ended).
  std::optional<jobs::Job> job(std::string_view id);
  // The reports of all kept jobs, newest first.
  std::vector<jobs::Report> history();

  // Serializes mutating operations; served in arrival order.
  core::FifoLock mutation;
  // Waits for the mutation lock silently and without a way to cancel the wait.
  core::FifoLock::Guard lock();
  // Takes the mutation lock in turn for an operation with this progress. The progress shows `queued`
  // while it waits. Absent when the progress is cancelled before the lock is held (a cancel ends the wait
  // at once; one that comes just as the lock is acquired lets it go at once) or when `abandon` is
  // stopped (the waiting command was dropped); the queued flag is cleared either way.
  std::optional<core::FifoLock::Guard> lock(vfs::Progress& progress, std::stop_token abandon = {});

  // Labelled operations that can be taken back, oldest first (operations/undo.hpp).
  core::Locked<UndoHistory> undo_history;
  // Appends a labelled operation, dropping the oldest beyond kUndoHistory, and tells the listener its
  // label; an operation without entries changes nothing, the label included.
  void record_undo(std::string label, UndoOp op);
  // Called with the label of the newest kept operation whenever it changes (none: the history is
  // empty). Set once by the owner before any operation runs.
  using UndoLabelListener = std::function<void(std::optional<std::string>)>;
  void on_undo_label(UndoLabelListener listener) { undo_label_ = std::move(listener); }

  // Where batch renames and their undos write their relocation journals (batch/journal.hpp); set once
  // at start-up, before any operation runs. Empty: no journals.
  batch::JournalFolder journals;

 private:
  friend class Operation;
  friend class UndoTask;
  void unregister(const std::string& id, const vfs::Progress* progress);
  void tell_undo_label(std::optional<std::string> label) {
    if (undo_label_) undo_label_(std::move(label));
  }

  core::Locked<std::unordered_map<std::string, std::shared_ptr<vfs::Progress>>> running_;
  core::Locked<std::vector<jobs::Job>> jobs_;
  std::uint64_t last_serial_ = 0;  // under the lock of jobs_
  UndoLabelListener undo_label_;
};

}  // namespace tovrel::operations

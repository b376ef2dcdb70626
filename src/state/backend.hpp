#pragma once
// The one shared object that every file-changing or navigating command receives as `backend`: the
// router, the live model of the window, the registry of running operations, the job records, the
// mutation lock and the tab counter. Created once at start-up and kept for the life of the process.
//
// Locks: `state`, `operations` and `jobs` are plain mutexes, each held only for a short step in
// memory, never across file-system or network work and never two at a time. The mutation lock is held
// by one mutating operation for its whole work; it may be held while any of the others is taken.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "batch/plan.hpp"
#include "core/fifo_lock.hpp"
#include "core/result.hpp"
#include "router/vfs_router.hpp"
#include "state/app_state.hpp"
#include "state/jobs.hpp"
#include "state/locked.hpp"
#include "state/operation.hpp"
#include "state/undo.hpp"
#include "vfs/file_system.hpp"
#include "vfs/progress.hpp"

namespace tovrel::state {

class Backend {
 public:
  // `router` is the location router through which every command reaches files; make_tab needs it.
  explicit Backend(std::shared_ptr<router::VfsRouter> router) : router(std::move(router)) {}
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  const std::shared_ptr<router::VfsRouter> router;

  // The window's model; absent until the web view's first init_state builds it.
  Locked<std::optional<AppState>> state;
  // Running operations by id.
  Locked<std::unordered_map<std::string, std::shared_ptr<vfs::Progress>>> operations;
  // Job records, oldest first.
  Locked<std::vector<jobs::Job>> jobs;
  // Serializes mutating operations; served in arrival order.
  core::FifoLock mutation;
  // Numbers tab ids for the life of the process; the first tab gets 1.
  std::atomic<std::uint64_t> tab_counter{1};

  // The undo history, the folder comparisons, the batch-rename plans, the search references and the
  // running search walks are added here by their modules.
  // Labelled operations that can be taken back, oldest first (state/undo.hpp). Unlike the locks above,
  // an undo holds this one across its file work: taken after the mutation lock, let go before `state`.
  Locked<operations::UndoHistory> undo_history;
  // Appends a labelled operation, dropping the oldest beyond operations::kUndoHistory, and shows its
  // label; an operation without entries changes nothing, the label included.
  void record_undo(std::string label, operations::UndoOp op);
  // Shows `label` as the app state's undo label and raises its revision; nothing before init_state.
  void set_undo_label(std::optional<std::string> label);

  // Batch-rename plans kept by the previews until a batch rename takes one (batch/plan.hpp). Held only
  // to store a plan or to take one out.
  Locked<batch::Plans> rename_plans;

  // Each refresh of the tabs takes the next value as its ticket; nothing else uses it.
  std::atomic<std::uint64_t> refresh_counter{0};

  // A new tab "tab-<n>" (n from the tab counter) at `path` showing `files`: revision 1, not loading,
  // empty histories, a fresh cancellation token and an activity flag that is false.
  TabState make_tab(std::string path, std::vector<vfs::FileMeta> files);

  // Registers an operation under `id` with a fresh progress. Errors: "operation id cannot be empty",
  // "Too many active operations; wait for one to finish" (32 registered), "operation <id> is already
  // running".
  Result<Operation> operation(std::string id);
  // The progress of a registered operation; null for an id that is not registered.
  std::shared_ptr<vfs::Progress> find_operation(std::string_view id);

  // Adds a job record by the rule of the job list (jobs::add_job).
  void add_job(jobs::Job job);

 private:
  friend class Operation;
  void unregister(const std::string& id, const vfs::Progress* progress);
};

}  // namespace tovrel::state

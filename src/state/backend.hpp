#pragma once
// The one shared object that every file-changing or navigating command receives as `backend`: the
// router, the live model of the window, the home of running operations (registry, job records, mutation
// lock, undo history) and the tab counter. Created once at start-up and kept for the life of the process.
//
// Locks: `state`, `rename_plans` and `conflict_reviews` are plain mutexes, each held only for a short step in memory,
// never across file-system or network work and never two at a time; the locks of `operations` come before them
// (operations/home.hpp).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "batch/plan.hpp"
#include "core/locked.hpp"
#include "core/result.hpp"
#include "operations/home.hpp"
#include "router/vfs_router.hpp"
#include "state/app_state.hpp"
#include "state/search_slots.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::state {

class Backend {
 public:
  // `router` is the location router through which every command reaches files; make_tab needs it.
  explicit Backend(std::shared_ptr<router::VfsRouter> router);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  const std::shared_ptr<router::VfsRouter> router;

  // The window's model; absent until the web view's first init_state builds it.
  core::Locked<std::optional<AppState>> state;
  // Running operations, job records, the mutation lock and the undo history. The newest undo label
  // shows in the app state.
  operations::Home operations;
  // Numbers tab ids for the life of the process; the first tab gets 1.
  std::atomic<std::uint64_t> tab_counter{1};

  // The folder comparisons are added here by their module.

  // The reference names of each tab's search results and the search walk each tab keeps for reuse
  // (filled by the search; file commands resolve "@search/" names here, closing a tab stops its walk).
  SearchReferences search_references;
  SearchWalks search_walks;

  // Shows `label` as the app state's undo label and raises its revision; nothing before init_state.
  void set_undo_label(std::optional<std::string> label);

  // Batch-rename plans kept by the previews until a batch rename takes one (batch/plan.hpp). Held only
  // to store a plan or to take one out.
  core::Locked<batch::Plans> rename_plans;

  // The target records of the conflict reviews answered to the page, by review id, kept until the
  // transfer that was reviewed takes its own (files/transfers.hpp). Held only to store or take one.
  core::Locked<std::unordered_map<std::string, std::vector<vfs::FileMeta>>> conflict_reviews;

  // Each refresh of the tabs takes the next value as its ticket; nothing else uses it.
  std::atomic<std::uint64_t> refresh_counter{0};

  // A new tab "tab-<n>" (n from the tab counter) at `path` showing `files`: revision 1, not loading,
  // empty histories, a fresh cancellation token and an activity flag that is false.
  TabState make_tab(const router::Location& path, std::vector<vfs::FileMeta> files);
};

}  // namespace tovrel::state

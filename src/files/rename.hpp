#pragma once
// Giving items new names in their own folders: one entry of a tab at a time, or a reviewed batch. A batch
// is first previewed (`preview_rename`), which keeps its plan in the backend under an id; applying the id
// takes the plan out for good and moves every item through temporary names, so that names can be
// swapped or rotated inside the batch.
//
// The renaming features hold the mutation lock from before they resolve their items until their outcome
// is built, the refresh included; the preview takes no mutation lock. Lock order: the mutation lock, then
// the plans' lock (only to take a plan out), then the app state's lock.
#include <string>
#include <vector>

#include "batch/plan.hpp"
#include "core/result.hpp"
#include "files/outcome.hpp"
#include "operations/run.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"

namespace tovrel::files {

inline constexpr const char* kPlanExpired = "Rename preview expired; preview again";
inline constexpr const char* kUnresolved = "Resolve all rename conflicts before applying";

// Renames the entry `name` of the tab to `new_name` in its folder, never replacing an existing entry.
// Records an undo step labelled “Rename “<name>” to “<new name>”” and answers the new name.
Result<Outcome> rename_item(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                            const std::string& name, const std::string& new_name, operations::AppHandle app = {});

// Plans renaming the chosen entries of the tab to `new_names` (one per entry, in order) and keeps the plan
// under a fresh id. Changes nothing on disk.
Result<batch::Plan> preview_rename(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                   const std::vector<std::string>& names, const std::vector<std::string>& new_names);

// Applies the kept plan `id`, which is used up whatever happens. Refuses a plan with conflicts or
// without rows, and a plan one of whose items changed since the preview; failures while moving come
// back as the outcome's errors, with everything put back that could be.
Result<Outcome> rename_batch(state::Backend& backend, const std::string& id, operations::AppHandle app = {});

}  // namespace tovrel::files

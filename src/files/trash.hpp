#pragma once
// Taking items away from their folders and bringing them back from the trash: deleting for good, moving
// to the trash (chosen entries of a tab, or explicit locations), restoring chosen items of the trash
// folder and emptying the trash.
//
// Each holds the mutation lock from before it resolves its targets until its outcome is built, the
// refresh included. A problem with one item is a text in the outcome's errors; a problem with the
// request as a whole is the failure.
#include <string>
#include <vector>

#include "core/result.hpp"
#include "files/outcome.hpp"
#include "operations/run.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"
#include "state/updates.hpp"
#include "vfs/records.hpp"

namespace tovrel::files {

inline constexpr const char* kReadOnly = "this location is read-only";
inline constexpr const char* kNoTrash = "this location has no trash; use the explicit Delete Permanently action";

// Deletes the chosen entries for good, folders with their contents. A failed item is a text in the
// errors; the first entry whose location cannot be written ends the command with "this location is
// read-only" (the entries before it stay deleted, nothing is refreshed). Records no undo step.
Result<Outcome> delete_items(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                             const std::vector<std::string>& names, operations::AppHandle app = {});

// Moves the chosen entries of a tab to the trash (see trash_found).
Result<Outcome> trash_items(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                            const std::vector<std::string>& names, operations::AppHandle app = {});

// Moves the items at `paths`, taken exactly as given, to the trash (see trash_found).
Result<Outcome> trash_paths(state::Backend& backend, const std::vector<std::string>& paths,
                            operations::AppHandle app = {});

// The body of both trash commands; the caller holds the mutation lock. Nothing moves when any location
// has no trash. Where the first location's trash can be restored from, each trashed item's receipt
// becomes one entry of an undo step labelled "Move “{name}” to Trash" for one location and
// "Move {n} items to Trash" otherwise. Refreshes the items' folders and the trash folder. With `listed`
// (the records a listing gave, one per location), each item is moved only while it is still the entry
// that was listed, in the folder it was listed in.
Result<Outcome> trash_found(state::Backend& backend, const std::vector<std::string>& locations,
                            const std::vector<vfs::FileMeta>* listed = nullptr);

// Puts the chosen items of the trash folder back where they came from and refreshes every local tab.
Result<Outcome> restore_items(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                              const std::vector<std::string>& names, operations::AppHandle app = {});

// Deletes everything in the trash for good and refreshes the tabs that show the trash folder.
Result<state::AppUpdate> empty_trash(state::Backend& backend, operations::AppHandle app = {});

}  // namespace tovrel::files

#pragma once
// Making symbolic links next to chosen entries of a tab, and setting the permission bits of one entry.
//
// Both hold the mutation lock from before they resolve the entries until their outcome is built, the
// refresh included. Neither has an operation id or reports progress; a wait for the mutation lock is
// shown and can be cancelled (`operations::take_turn`).
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "files/outcome.hpp"
#include "operations/run.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"

namespace tovrel::files {

inline constexpr const char* kCannotLinkRoot = "Cannot link a root";
inline constexpr const char* kNoPermissionEditing = "permission editing is not supported here";
inline constexpr const char* kCreateLinks = "Create links";

// Makes, next to each chosen entry, a symbolic link to the entry's full location named "Link to {name}"
// (or the first free variant of that name in the entry's folder); a name given twice makes one link.
// A link that cannot be created is a text in the errors and the next entry is tried; a folder that
// cannot be found or named ends the command, the links made before it staying without an undo step or
// refresh. Fails with "this location is read-only" before anything is made when the tab's folder cannot
// be written. One undo step, "Create links", takes back the links made where their location has a trash.
Result<Outcome> make_links(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                           const std::vector<std::string>& names, operations::AppHandle app = {});

// Sets the permission bits of the one entry `name` to `mode`, exactly as given: nothing is masked or
// added, and a folder's contents are left alone. Records no undo step.
Result<Outcome> set_permissions(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                const std::string& name, std::uint32_t mode, operations::AppHandle app = {});

}  // namespace tovrel::files

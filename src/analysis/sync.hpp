#pragma once
// Applying a comparison: the one-way sync that copies the selected source entries of a stored
// comparison to their places in the destination tree. Missing entries are created; entries that differ
// or conflict in kind are replaced recoverably (the old one goes to the trash with a receipt). Nothing
// is deleted for being absent from the source. Before anything is written every selected entry, the
// contents of every selected folder and every destination entry are checked to be as compared; any
// doubt refuses the whole sync. The copies run as one mutating operation and make one undo step.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/compare.hpp"
#include "core/result.hpp"
#include "files/outcome.hpp"
#include "operations/run.hpp"
#include "state/backend.hpp"

namespace tovrel::analysis {

inline constexpr const char* kSyncLabel = "Syncing reviewed files";
inline constexpr const char* kSyncUndo = "Sync reviewed files";
inline constexpr const char* kSyncCancelled = "Sync cancelled";
inline constexpr const char* kExpired = "Comparison expired; compare again";
inline constexpr const char* kNotComplete = "Only a complete comparison can be applied";
inline constexpr const char* kInvalidEntry = "Invalid comparison entry";
inline constexpr const char* kSourceFolderChanged = "A source folder changed; compare again";
inline constexpr const char* kDestinationChanged = "A destination changed; compare again";
inline constexpr const char* kInvalidTarget = "Invalid target";
inline constexpr const char* kMissingParent = "Select the missing containing folder before its children";
inline constexpr const char* kNoSymlinkTraversal = "Sync does not traverse destination symlinks";
inline constexpr const char* kNoRecoverableReplace = "Recoverable replacement is unavailable at the destination";
// Copying a tree into a folder inside itself (or the other way round) would never end well.
inline constexpr const char* kNested = "Cannot sync a folder with a folder inside it";

// Applies the rows `selected` (indices into the comparison's rows; a repeated index counts once) of the
// stored comparison `id`, which leaves the store whatever happens. A refusal before anything is copied
// is the failure; once copies were made the answer is the outcome, with the errors of single copies,
// "Sync cancelled" after a cancel, and the failure of the final refresh of the tabs, if any.
Result<files::Outcome> apply(state::Backend& backend, Comparisons& store, const std::string& id,
                             const std::vector<std::uint64_t>& selected, std::string op_id, operations::AppHandle app,
                             std::stop_token abandon = {});

}  // namespace tovrel::analysis

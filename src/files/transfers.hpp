#pragma once
// Copies and moves of the user: the one transfer job that every copy, move, paste, duplicate, drop and
// retry runs through, the transfer of one item under its conflict policy (keep both, merge, recoverable
// replacement), the measuring of the work, and the conflict preflight that the conflict commands answer.
//
// A job registers its operation id, keeps a job record for the history, waits for the mutation lock
// (shown as queued), measures its sources, transfers them one after another through the router, and
// records one undo step for the whole job. A problem with one item ends that item only: its text goes to
// the errors and the source stays pending for a retry.
//
// Everything blocks the calling thread (a runtime thread); all file work goes through the router.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "files/outcome.hpp"
#include "operations/jobs.hpp"
#include "operations/run.hpp"
#include "operations/undo.hpp"
#include "router/vfs_router.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"
#include "vfs/progress.hpp"
#include "vfs/records.hpp"

namespace tovrel::files::transfers {

inline constexpr const char* kReviewChanged =
    "The copy changed after review. Start it again to review alternate streams.";
inline constexpr const char* kDestinationReadOnly = "this destination is read-only";
inline constexpr const char* kSourceReadOnly = "this source is read-only; copy it instead";
inline constexpr const char* kInsideItself = "Cannot transfer a folder inside itself";
inline constexpr const char* kMergeNeedsFolders = "Merge requires two real folders";
inline constexpr const char* kMergeNotMove =
    "Folder merge copies missing children and preserves both source folders; choose Copy";
inline constexpr const char* kNoReplace = "recoverable replacement is unavailable here; choose Skip or Keep Both";
inline constexpr const char* kReplaceRoot = "cannot replace a filesystem root";
inline constexpr const char* kMergeCancelled = "Merge cancelled";
inline constexpr const char* kOperationCancelled = "Operation cancelled";
inline constexpr const char* kRestoreReplaced = "Restore replaced destination";
inline constexpr const char* kReviewGone = "The review of this transfer is no longer kept. Start it again.";
// Storing a conflict review when this many (or more) are kept discards all of them first.
inline constexpr std::size_t kKeptReviews = 32;

// ---- the job ----------------------------------------------------------------------------------------

// What a job answers when it ran (however its items ended).
struct Transferred {
  std::vector<std::string> names;         // the file name of each item's new place, in source order
  std::vector<std::string> errors;        // per-item error and warning texts, in the order they arose
  std::vector<std::string> pending;       // sources not transferred, or (for a move) still in place
  std::vector<router::Location> sources;  // the job's sources and destination, as it parsed them
  router::Location destination;
};

// Runs one copy (`operation` copy) or move (cut) job of `sources` into the folder `destination` under
// `op_id`, reporting progress through `app`. `listed` holds the records of sources as a listing showed
// them: such a source is acted on only while it is still that entry (the others are recorded when the
// job starts). `reviewed`, present when the user reviewed the job's conflicts, holds the targets as the
// review showed them (reviewed_targets): a replacement or merge acts on its target only while it is
// still that entry, and never on one the review did not show; otherwise the item fails with the stamp
// check's message. Fails as a whole only before any item is touched: a stream
// review that does not fit the job (kReviewChanged) and the registration refusals of the id. A source
// without a name (a root) fails as one item ("{} has no name") and the job goes on. `abandon` stops the
// job like a cancel when the calling command is dropped.
Result<Transferred> transfer(operations::jobs::TransferPolicy policy, operations::AppHandle app,
                             state::Backend& backend, std::string op_id, std::vector<router::Location> sources,
                             router::Location destination, state::ClipboardOp operation, std::stop_token abandon = {},
                             const std::vector<vfs::FileMeta>& listed = {},
                             std::optional<std::vector<vfs::FileMeta>> reviewed = std::nullopt);

// The answer of the commands that run a job: refreshes the tabs that show the job's sources' folders
// and its destination, with the job's names and errors. A failed job is the failure.
Result<Outcome> outcome_of(state::Backend& backend, state::ClipboardOp operation, Result<Transferred> job);

// The bytes of each source, in the order of `sources`, measured with the router's tree_size at most 8
// at a time. An empty source counts 0, and so does every source not measured once `stop` is requested.
std::vector<std::uint64_t> measure_each(router::VfsRouter& router, const std::vector<router::Location>& sources,
                                        std::stop_token stop);

// ---- one item ---------------------------------------------------------------------------------------

// The undo steps that take back one item.
using UndoQueue = std::deque<operations::UndoStep>;

// How one item ended.
struct Done {
  router::Location target;        // where the item now is
  std::optional<UndoQueue> undo;  // present for a merge and a replacement
  std::optional<std::string> warning;
  bool source_removed = false;  // a completed move
};
struct Skipped {};    // the policy "skip" met an existing target
struct Unchanged {};  // a move onto its own place
using ItemResult = std::variant<Done, Skipped, Unchanged, Error>;

// The records an item is acted on by: the source's (as listed) and the destination folder's. With both,
// the item reaches the source and the folder only while they are still the recorded entries (reached
// without following a link, on the local disk); a difference fails the item with the stamp check's
// message. `reviewed` is present when the conflicts were reviewed: the target's record as the review
// showed it, or null when the review found no entry of that name; a replacement or merge then acts on
// the target only while it is still that entry.
struct Recorded {
  const vfs::FileMeta* source = nullptr;
  const vfs::FileMeta* destination = nullptr;
  std::optional<const vfs::FileMeta*> reviewed;
};

// Copies or moves the item `source` into the folder `destination`, settling an existing entry of its
// name by `policy`. `allow_stream_loss` lets a copy inside one back end drop extended attributes. Copies
// count their bytes into `progress` and stop at its pause points.
ItemResult transfer_one(state::Backend& backend, const router::Location& source, const router::Location& destination,
                        operations::jobs::ConflictPolicy policy, state::ClipboardOp operation, bool allow_stream_loss,
                        const std::shared_ptr<vfs::Progress>& progress, const Recorded& recorded = {});

// ---- the conflict preflight ---------------------------------------------------------------------------

// One source that would meet an entry of its name in the destination.
struct ConflictInfo {
  vfs::FileMeta source;
  vfs::FileMeta destination;
  bool can_merge = false;  // both are real folders
};

// A source whose extended attributes a streamed copy would lose. Never reported by this system.
struct StreamLoss {
  std::string path;
  std::string name;
};

// The answer of every conflict command. `review` names the targets' records as this answer showed
// them, kept for the transfer the user starts from it (keep_review); absent without conflicts.
struct TransferPreflight {
  std::string destination;
  std::vector<ConflictInfo> conflicts;
  std::vector<StreamLoss> stream_loss;
  std::optional<std::string> review;
};
Json to_json(const TransferPreflight& p);

// The conflicts of transferring `sources` into the folder `destination` (taken as given), one per source
// whose target exists and is not the source itself, in source order. Changes nothing; `operation` does
// not change the answer. A source without a name, a target that cannot be joined and metadata that
// cannot be read fail the whole preflight with the router's text.
Result<TransferPreflight> transfer_preflight(router::VfsRouter& router, const std::vector<router::Location>& sources,
                                             const router::Location& destination, state::ClipboardOp operation);

// Keeps the targets' records of `preflight`'s conflicts under a fresh review id, which goes into
// `preflight.review`; nothing is kept without conflicts. When kKeptReviews or more are kept, every kept
// review is discarded first.
void keep_review(state::Backend& backend, TransferPreflight& preflight);

// The targets' records kept under `review`, taken out of the store: absent without an id, kReviewGone
// for an id that is not kept.
Result<std::optional<std::vector<vfs::FileMeta>>> reviewed_targets(state::Backend& backend,
                                                                   const std::optional<std::string>& review);

// The canonical form of the destination folder the user chose. A local or SSH destination is a tab's folder
// (listed by its canonical path) or an entry of a listing: its path may pass through a link only when it
// is itself an entry a tab lists as a link (the user chose the link). Otherwise a link on the way was
// put there since the listing, and the destination fails with the stamp check's message of `location`.
Result<router::Location> chosen_destination(state::Backend& backend, const router::Location& location);

// ---- history and retry ----------------------------------------------------------------------------------

// Runs the pending sources of the finished job `id` again as a new job under `op_id`, with the job's
// policy, destination and direction. Errors: "Operation expired", "Operation is still running", "Source
// was unavailable when the operation started", the stamp check's message, "No failed entries to retry",
// and the new job's own refusals.
Result<Outcome> retry(operations::AppHandle app, state::Backend& backend, const std::string& id, std::string op_id);

}  // namespace tovrel::files::transfers

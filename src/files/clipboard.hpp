#pragma once
// The transfers that start from the window's clipboard mark, from a duplicate and from files that other
// applications hand over (drops and file lists of the system clipboard). Each runs the one transfer job
// of files/transfers.hpp; this file only decides what to transfer where.
//
// The mark lives in the app state and is read and written under its lock only, each change raising the
// revision; no lock is held while files are touched. Everything blocks the calling (runtime) thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "files/outcome.hpp"
#include "files/transfers.hpp"
#include "operations/jobs.hpp"
#include "operations/run.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"

namespace tovrel::files::transfers {

inline constexpr const char* kLocationReadOnly = "this location is read-only";
inline constexpr const char* kNothingToPaste = "nothing to paste: copy or cut something first";
inline constexpr const char* kSelectToDuplicate = "Select files or folders to duplicate";
inline constexpr const char* kOpenContainingFolder = "Open the containing folder to duplicate these items";
inline constexpr const char* kRestoreBeforeDuplicate = "Restore items from Trash before duplicating them";
inline constexpr const char* kTooManyDropped = "Too many dropped entries";
inline constexpr const char* kNativeExchange = "Native file exchange";
// The most entries one drop (or one file list of the system clipboard) may hold.
inline constexpr std::size_t kDropLimit = 10000;

// ---- the clipboard mark ------------------------------------------------------------------------------

// The mark after a change, with the revision and the undo label of the app state at that moment.
struct ClipboardChange {
  std::uint64_t revision = 0;
  std::optional<state::ClipboardContent> clipboard;
  std::optional<std::string> undo_label;
};
Json to_json(const ClipboardChange& c);

// Marks the named entries of a tab for a copy or a cut (a cut only where every entry can be written:
// else "this location is read-only" and the mark stays); no names clear the mark.
Result<ClipboardChange> mark_clipboard(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                       state::ClipboardOp operation, const std::vector<std::string>& names);

// Makes `locations` the window's mark as a copy (a file list that another application left on the system
// clipboard).
Result<ClipboardChange> mark_copied(state::Backend& backend, std::vector<std::string> locations);

// What a paste reads and where it writes, each location parsed once: the mark as it was read (none
// without one) with its entries, and the folder the paste goes into as the tab names it: the tab's
// folder, or the folder `into` names in its listing ("{name} is not a folder" for any other entry).
struct Paste {
  std::optional<state::ClipboardContent> mark;
  std::vector<router::Location> sources;
  Result<router::Location> folder;
};
Paste read_paste(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                 const std::optional<std::string>& into);

// The conflicts of pasting the mark into the paste folder (made canonical by chosen_destination); none
// without a mark. The review is kept (keep_review).
Result<TransferPreflight> paste_conflicts(state::Backend& backend, const Paste& paste);

// Transfers the marked entries into the paste folder (made canonical by chosen_destination) as one job:
// a copy mark copies and stays; a cut mark moves and, when it is still the mark that was pasted, shrinks
// to the entries not moved. `reviewed` as `transfer` takes it.
Result<Outcome> paste_clipboard(operations::AppHandle app, state::Backend& backend, Paste paste,
                                operations::jobs::TransferPolicy policy, std::string op_id,
                                std::optional<std::vector<vfs::FileMeta>> reviewed = std::nullopt);

// ---- duplicate ---------------------------------------------------------------------------------------

// Copies each named entry beside itself under a free name with " (copy)", as one copy job. Only entries
// that lie directly in the tab's folder, never in the trash, on a location that can be written.
Result<Outcome> duplicate_items(operations::AppHandle app, state::Backend& backend, state::PaneId pane,
                                const std::string& tab_id, const std::vector<std::string>& names, std::string op_id);

// ---- files from other applications -------------------------------------------------------------------

// The locations of native paths handed over by another application, in order, each once: at most
// kDropLimit, each an absolute local path that exists, written in the canonical form of its folder (a
// link stays a link). The first that does not pass fails the whole list.
Result<std::vector<router::Location>> native_sources(state::Backend& backend, const std::vector<std::string>& paths);

// The conflicts of copying dropped paths into `destination`. The review is kept (keep_review).
Result<TransferPreflight> external_conflicts(state::Backend& backend, const std::vector<std::string>& paths,
                                             const router::Location& destination);

// Copies dropped paths into `destination` as one job (a drop always copies); `reviewed` as `transfer`
// takes it.
Result<Outcome> external_transfer(operations::AppHandle app, state::Backend& backend,
                                  const std::vector<std::string>& paths, const router::Location& destination,
                                  operations::jobs::TransferPolicy policy, std::string op_id,
                                  std::optional<std::vector<vfs::FileMeta>> reviewed = std::nullopt);

}  // namespace tovrel::files::transfers

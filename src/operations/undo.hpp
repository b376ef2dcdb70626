#pragma once
// The undo history: every operation that changes files and can be taken back records, under a label for
// the user, the elementary steps that bring each item it touched back. The backend keeps the last 50
// labelled operations; `undo_latest` takes back the newest.
//
// Taking back is careful: before a step touches an item it checks the entry stamp taken when the step was
// recorded, and an item that changed since is left alone and reported. What cannot be taken back stays in
// the history, so that the user can fix the cause and undo again.
//
// Lock order: the mutation lock, then the history lock (Home::undo_history), then whatever the undo
// label listener takes. An undo holds the first two for its whole file work; the history lock is let go
// before the listener is called.
#include <cstddef>
#include <deque>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "batch/journal.hpp"
#include "core/result.hpp"
#include "operations/run.hpp"
#include "operations/stamps.hpp"
#include "router/location.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::operations {

class Home;

// Most labelled operations the history keeps.
inline constexpr std::size_t kUndoHistory = 50;

inline constexpr const char* kNothingToUndo = "nothing to undo";

// One elementary step that brings one item back. Its places are kept as locations, parsed when the step
// was recorded.
struct UndoStep {
  // The operation made the item at `path`; taking it back moves it to the trash.
  struct Created {
    router::Location path;
    EntryStamp stamp;  // taken just after it was made
  };
  // The operation moved or renamed the item from `origin` to `current`; taking it back moves it home.
  struct Moved {
    EntryStamp stamp;  // of the item at `current`
    router::Location current;
    router::Location origin;
  };
  // One item of a batch rename: where it is now, where it was, and its stamp where it is now.
  struct Placed {
    router::Location current;
    router::Location origin;
    EntryStamp stamp;
  };
  // A batch rename; taking it back moves all items home at once through a two-phase relocation, so that
  // swapped and rotated names come back too.
  struct Relocated {
    std::vector<Placed> moves;
  };
  // The operation moved the item to the trash; taking it back restores exactly that trashed version.
  struct Trashed {
    vfs::TrashReceipt receipt;
  };

  std::variant<Created, Moved, Relocated, Trashed> kind;

  // Takes the step back through `fs` (the router). A changed item is left alone with the stamp's message.
  // A relocation that could not be fully reversed keeps the step with its items' places updated to where
  // they are now, and fails with the relocation's errors joined by "; ". A relocation writes its journal
  // in `journal`.
  Result<void> apply(router::VfsRouter& router, const batch::JournalFolder& journal = {});

  // The places the step touches when taken back, for the refresh of the tabs that show them.
  void touched(std::vector<router::Location>& out) const;
};

// The steps that bring back one item, taken back from the front; done when empty.
struct UndoEntry {
  std::deque<UndoStep> steps;

  bool done() const { return steps.empty(); }
};

// One operation that can be taken back: one entry per item it touched, in recording order.
struct UndoOp {
  std::vector<UndoEntry> entries;

  using Pairs = std::vector<std::pair<router::Location, router::Location>>;

  // A `Created` entry for each location that has a trash and can be stamped now.
  static UndoOp created(router::VfsRouter& router, const std::vector<router::Location>& paths,
                        std::stop_token stop = {});
  // A `Moved` entry for each (from, to) pair whose new place can be stamped now.
  static UndoOp moved(router::VfsRouter& router, const Pairs& pairs, std::stop_token stop = {});
  // At most one entry of one `Relocated` step for the (old, new) pairs of a batch rename; pairs that did not
  // change and pairs whose new place cannot be stamped are left out.
  static UndoOp renamed(router::VfsRouter& router, const Pairs& pairs, std::stop_token stop = {});

  // Takes back the entries from the last to the first, each from its first step on until one fails; the
  // failed step and the steps behind it stay. Entries that are done are removed. Answers one error text
  // per entry that was not taken back completely.
  std::vector<std::string> apply(router::VfsRouter& router, const batch::JournalFolder& journal = {});

  // Every place the steps touch, in entry and step order.
  std::vector<router::Location> touched() const;
};

// One labelled operation of the history.
struct UndoRecord {
  std::string label;
  UndoOp op;
};
// Oldest first, at most kUndoHistory.
using UndoHistory = std::vector<UndoRecord>;

// What one undo took back.
struct TakenBack {
  std::string label;                    // of the operation taken back
  std::vector<std::string> errors;      // one per entry that was not taken back completely
  std::vector<router::Location> paths;  // touched by its steps, collected before anything was done
};

// Takes back the newest operation of the history through the router, as an operation of one item
// (operations/task.hpp). It waits for the mutation lock behind running operations as every change does
// (`take_turn`: while it waits it is shown through `app` as an operation of its own, labelled
// "Undo {label}"); a cancel there, or `abandon`, ends the wait with "cancelled" and takes nothing
// back. The operation leaves the history only when nothing of it is left; the undo label listener then
// hears the newest operation still kept. Fails otherwise only with "nothing to undo". The caller
// refreshes the tabs that show the touched paths.
Result<TakenBack> undo_latest(Home& home, router::VfsRouter& router, AppHandle app = {}, std::stop_token abandon = {});

}  // namespace tovrel::operations

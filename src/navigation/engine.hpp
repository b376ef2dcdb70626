#pragma once
// The navigation engine: moves one tab to a new location and lists it. It resolves the target (a
// location, its parent, a step in the tab's history, or a remote location to connect), connects and
// canonicalizes it through the router, reads the folder as a stream of batches, commits every batch
// into the tab under the backend state's lock and hands it to the caller as a listing update.
//
// Every change of a tab follows one pattern: lock the backend state, read, unlock before any file-system
// or network work, lock again, find the tab again by id, and write only while its `generation` is still
// the one the work began with. A newer navigation of the tab raises the generation and cancels the
// older one's token, so the older one commits nothing more. Waits on the router take the tab's token
// and look at it first when they return: when both the work and the cancellation are ready, the
// cancellation wins.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "router/vfs_router.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"
#include "state/failure.hpp"
#include "vfs/records.hpp"

namespace tovrel::navigation {

// Why a navigation failed: the error, and when it came from reading a location on a server, that
// server's service and whether a live session to it still existed at the time. The command edge turns it
// into the page's failure record (failure_of), classified for the service.
struct Fault : Error {
  std::optional<router::RemoteState> remote;

  Fault() = default;
  Fault(Error e) : Error(std::move(e)) {}  // NOLINT: a plain error is a fault about no server
  Fault(Error e, std::optional<router::RemoteState> at) : Error(std::move(e)), remote(at) {}
};
template <class T>
using Listed = std::expected<T, Fault>;

// The messages of a listing that did not finish.
// A listing at least this long, once dropped (a listing superseded, a tab closed), is worth giving its
// memory back to the system for; below it the trim costs more than it gives.
inline constexpr std::size_t kManyEntries = 50'000;
inline constexpr const char* kInterrupted = "Folder listing was interrupted; refresh to load all entries";
inline constexpr const char* kEndedEarly = "Folder listing ended before completion; refresh to try again";

// Where a navigation goes.
struct Destination {
  enum class Kind : std::uint8_t { path, connect, history };
  Kind kind = Kind::path;
  router::Location path;  // path, connect: the location (".." exactly: the parent of the current path)
  std::string request;    // connect: the id the web view chose for this connection attempt
  bool forward = false;   // history: one step forward (true) or back (false)

  static Destination to(router::Location path) { return {Kind::path, std::move(path), {}, false}; }
  static Destination connect(router::Location path, std::string request) {
    return {Kind::connect, std::move(path), std::move(request), false};
  }
  static Destination history(bool forward) { return {Kind::history, {}, {}, forward}; }
};

// What the first committed batch does to the tab's history.
enum class HistoryMove : std::uint8_t { keep, open, back, forward };

// One message on the onUpdate channel.
struct ListingUpdate {
  std::optional<state::TabState> tab;  // sent whole (its files as they are)
  std::uint64_t revision = 0;
  // The batch's entries as a JSON array, written before they moved into the tab; empty means none.
  std::string entries;
  bool complete = false;
  std::optional<Failure> error;
};
// {"tab" (only when carried), "revision", "entries", "complete", "error"}.
Json to_json(const ListingUpdate& u);
// The same written straight to text.
std::string to_text(const ListingUpdate& u);

using Emit = std::function<void(ListingUpdate)>;

// The updates of one command call, sent on its channel. A send that fails (throws) is counted as failed
// and the listing goes on.
class ListingSink {
 public:
  using Send = std::function<void(Json)>;
  using SendText = std::function<void(std::string)>;
  // A sink that hands every update over as a JSON value. A sink without a channel fails every send.
  explicit ListingSink(Send send) : send_(std::move(send)) {}
  // A sink that hands every update over as its JSON text (what a channel to the page sends).
  static ListingSink text(SendText send) {
    ListingSink sink(nullptr);
    sink.send_text_ = std::move(send);
    return sink;
  }

  void emit(const ListingUpdate& update);

  bool emitted = false;
  std::uint64_t last_revision = 0;
  std::uint32_t count = 0;
  bool failed = false;

 private:
  Send send_;
  SendText send_text_;
};

// The answer of the navigation commands and of load_tab.
struct NavigationReply {
  state::TabState tab;  // files empty when streamed
  std::uint32_t updates = 0;
  bool streamed = false;
};
// {"tab", "updates", "streamed"}.
Json to_json(const NavigationReply& r);
// The same written straight to text, as a value written ahead (core::raw_json).
Json json_text(const NavigationReply& r);
// The reply for the tab a listing ended with: streamed when no send failed, at least one was sent and
// the last one carried the tab's revision; the tab's files are then left out.
NavigationReply reply(state::TabState tab, const ListingSink& sink);

struct Navigated {
  state::TabState tab;
  bool still_current = false;  // the tab still carries this navigation's generation
};

// Asked once a listing has sent its last update: whether the answer must carry the tab's entries (the
// caller could not pass every update on). Without it the answer always carries them.
using FilesWanted = std::function<bool()>;

// Moves the tab `tab_id` of `pane` to `destination` and lists it. A navigation replaced by a newer one
// answers the tab as it is now (not an error). Errors: "state not initialized", "no tab {id}", "tab {id}
// not found", "no history in that direction", and the faults of resolving and listing.
Listed<Navigated> navigate(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                           const Destination& destination, const Emit& emit, const FilesWanted& files_wanted = {});

// Lists `path` into the tab as navigation `generation`, committing batch by batch and emitting each.
// The tab as it ends (or as it is, when the generation is no longer ours), or the failure. A listing
// that completes answers the tab without its entries when `files_wanted` says they are not needed, so
// that a large listing is not copied only to be left out of the reply.
Listed<state::TabState> show_streamed(state::Backend& backend, const std::string& tab_id, std::uint64_t generation,
                                      const router::Location& path, HistoryMove move, const Emit& emit,
                                      const FilesWanted& files_wanted = {});

// A copy of the tab with that id, whichever pane holds it.
Result<state::TabState> current_tab(state::Backend& backend, std::string_view tab_id);

// Hands the router the current paths of all listed tabs (left pane, then right, in tab order; tabs that
// still need their listing are left out), so that exactly those folders are watched.
void sync_watch(state::Backend& backend);

// The fault of an error about `location`: with the state of the location's server now, when it is on one.
Fault fault(router::VfsRouter& router, const router::Location& location, Error error);
// The failure record of a fault, as a tab keeps it and the page is sent it: classified for the server's
// service (and whether it still had a live session) when the text names no kind of its own.
Failure failure_of(const Fault& fault);

// The app state of an initialized backend, or the error "state not initialized".
Result<state::AppState*> app_of(std::optional<state::AppState>& slot);
// The tab with that id in either pane (the left searched first).
Result<state::TabState*> find_tab(state::AppState& app, std::string_view tab_id);

}  // namespace tovrel::navigation

#pragma once
// The live model of the window that the web view mirrors: two panes of tabs, the active pane, the
// in-app clipboard mark and the undo label, with their JSON forms and the small operations on panes
// and tabs that navigation and the command handlers build on.
//
// Every change of the app state raises AppState::revision by one and stamps each pane and tab it
// touched with the new value, so the web view can tell which of its mirrored panes and tabs are stale.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/stop.hpp"
#include "router/location.hpp"
#include "state/failure.hpp"
#include "vfs/file_system.hpp"
#include "vfs/records.hpp"

namespace tovrel::router {
class Location;
class VfsRouter;
}  // namespace tovrel::router

namespace tovrel::state {

// Most entries a tab's back history keeps.
inline constexpr std::size_t kBackHistory = 50;

enum class PaneId : std::uint8_t { left, right };
enum class ClipboardOp : std::uint8_t { copy, cut };

std::string_view wire_name(PaneId id);
std::string_view wire_name(ClipboardOp op);
// Exactly "left" / "right" and "copy" / "cut", with exact case; anything else is refused.
Result<PaneId> read_pane_id(const Json& v);
Result<ClipboardOp> read_clipboard_op(const Json& v);

// The in-app clipboard mark.
struct ClipboardContent {
  ClipboardOp operation = ClipboardOp::copy;
  std::vector<std::string> paths;  // location strings

  bool operator==(const ClipboardContent&) const = default;
};

// Whether a navigation of a tab runs: shared by the tab and the navigation's guard.
using ActivityFlag = std::shared_ptr<std::atomic<bool>>;
inline ActivityFlag make_activity(bool running) { return std::make_shared<std::atomic<bool>>(running); }

// The guard a running navigation holds: the activity flag and the cancellation token its tab installed
// for it. Dropping it (whichever way the navigation ends) clears that flag and cancels that token; the
// flag of a newer navigation of the tab is a different flag and is not touched.
class NavigationActivity {
 public:
  NavigationActivity(ActivityFlag flag, std::stop_source cancel) : flag_(std::move(flag)), cancel_(std::move(cancel)) {}
  NavigationActivity(NavigationActivity&&) noexcept = default;
  NavigationActivity& operator=(NavigationActivity&& o) noexcept {
    if (this != &o) {
      end();
      flag_ = std::move(o.flag_);
      cancel_ = std::move(o.cancel_);
    }
    return *this;
  }
  NavigationActivity(const NavigationActivity&) = delete;
  NavigationActivity& operator=(const NavigationActivity&) = delete;
  ~NavigationActivity() { end(); }

  const ActivityFlag& flag() const { return flag_; }
  std::stop_token token() const { return cancel_.get_token(); }

 private:
  void end() {
    if (flag_) flag_->store(false);
    cancel_.request_stop();
  }
  ActivityFlag flag_;
  std::stop_source cancel_{std::nostopstate};
};

struct TabState {
  // Sent to the web view, in this order.
  std::string id;
  std::uint64_t revision = 1;
  bool loading = false;
  bool needs_listing = false;
  router::Location current_path;  // parsed once, where the tab was given its folder
  std::optional<Failure> unavailable;
  std::string title;
  std::vector<vfs::Crumb> crumbs;
  vfs::Capabilities capabilities;
  std::vector<vfs::FileMeta> files;
  std::vector<std::string> back;  // oldest first, at most kBackHistory
  std::vector<std::string> forward;

  // Never sent. Copying a tab copies all of these except `activity` and `cancel`, which the copies
  // share: the navigation task waits on them without the state lock, and cancelling one copy cancels
  // the other.
  std::optional<std::string> connect_request;    // request id of the tab's latest connect navigation
  ActivityFlag activity = make_activity(false);  // true while a navigation of the tab runs
  std::stop_source cancel;                       // cancellation of the tab's current navigation
  std::uint64_t generation = 0;                  // raised by one per navigation
  std::uint64_t listed_generation = 0;           // the generation whose listing the tab holds
  std::uint64_t refresh_ticket = 0;              // the last refresh that selected the tab
  bool prepared = false;                         // a remote location shown without connecting

  // Shows `path` with `files`: title, crumbs and capabilities from the router for that path (computed
  // from the location alone); clears `unavailable`, `loading`, `needs_listing` and `prepared`.
  // Leaves the revision and the histories.
  void set_listing(router::VfsRouter& router, const router::Location& path, std::vector<vfs::FileMeta> files);

  // Appends the current path to `back` (dropping the oldest beyond kBackHistory) and empties `forward`.
  void push_history();

  // A copy of the tab without its entries, as a delta or an answer carries it (the entries are set
  // aside while the rest is copied, never copied themselves).
  TabState without_files();

  struct Navigation {
    std::uint64_t generation;
    NavigationActivity activity;
  };
  // Cancels the running navigation's token and installs a new one, raises the generation, drops the
  // pending connect request and installs a new activity flag set to true (holders of the old flag keep
  // their own). Answers the new generation and the guard holding the new flag and token.
  Navigation begin_navigation();
};

struct PaneState {
  PaneId id = PaneId::left;
  std::uint64_t revision = 0;
  std::vector<TabState> tabs;  // display order; never empty while the app state exists
  std::string active_tab_id;

  // Linear search by exact id; "no tab {id}" when absent.
  Result<TabState*> tab(std::string_view tab_id);
  Result<const TabState*> tab(std::string_view tab_id) const;
  Result<std::size_t> index_of(std::string_view tab_id) const;

  // Stamps the tab with `revision`, makes it active and inserts it at `index` (past the end appends);
  // the pane gets `revision` too.
  void insert_active(std::size_t index, TabState tab, std::uint64_t revision);

  // Removes and answers the tab at `index`. When it was active, the tab now at the same index becomes
  // active, or the last tab when the removed one was last. The pane gets `revision`. Needs a valid
  // index and at least two tabs (closing the only tab adds a fresh one first); otherwise nothing
  // changes and the answer is empty.
  std::optional<TabState> remove(std::size_t index, std::uint64_t revision);
};

struct AppState {
  std::uint64_t revision = 0;
  PaneState left_pane{PaneId::left};
  PaneState right_pane{PaneId::right};
  PaneId active_pane = PaneId::left;
  std::optional<ClipboardContent> clipboard;
  std::optional<std::string> undo_label;

  PaneState& pane(PaneId id) { return id == PaneId::left ? left_pane : right_pane; }
  const PaneState& pane(PaneId id) const { return id == PaneId::left ? left_pane : right_pane; }

  // The pane holding the tab, the left pane searched first; "tab {id} not found" when neither does.
  Result<PaneId> tab_pane(std::string_view tab_id) const;
};

// The app state of a backend whose web view has not called init_state yet fails with this.
inline constexpr std::string_view kStateNotInitialized = "state not initialized";
// The app state, or the error "state not initialized" while it is absent.
Result<AppState*> initialized(std::optional<AppState>& slot);

Json to_json(const ClipboardContent& c);
Json to_json(const TabState& t);
// The tab as a delta sends it: `files` is an empty list.
Json to_json_without_files(const TabState& t);
Json to_json(const PaneState& p);
Json to_json(const AppState& s);

}  // namespace tovrel::state

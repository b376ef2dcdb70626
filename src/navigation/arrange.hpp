#pragma once
// Opening, closing and reopening tabs, and arranging tabs and panes: the work behind new_tab,
// close_tab, reopen_tab, set_active_tab, reorder_tab, move_tab and set_active_pane.
//
// Every function that changes a pane raises the app state's revision by exactly one and stamps the new
// number on the panes (and the tabs it inserts) it changed; a failure changes nothing. The backend
// state's lock is never held across file-system work: opening and reopening list the folder first and
// insert the tab under the lock afterwards, re-checking the room in the pane.
//
// Lock order: the backend state, then the sessions object's `closed_tabs` (close_tab takes both);
// reopen_tab takes `closed_tabs` only while it holds nothing else.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "config/session.hpp"
#include "navigation/engine.hpp"

namespace tovrel::navigation {

// Most tabs a pane holds.
inline constexpr std::size_t kPaneLimit = session::kPaneTabs;
// Most closed tabs remembered for reopening.
inline constexpr std::size_t kClosedTabs = 20;

inline constexpr const char* kNoClosedTab = "No recently closed tab";
inline constexpr const char* kPaneChanged = "pane changed while closing tab, try again";
inline constexpr const char* kListingIncomplete = "Folder listing is incomplete; refresh to load all entries";
// "A pane can contain at most 40 tabs".
std::string pane_full();

// What a tab command answers is made from the pane (or both panes) it changed while the backend state
// is still locked, so that no pane of large tabs is copied to be written: the functions taking one of
// these call it once, on success, under the lock. The forms without it answer copies of the panes.
using SeePane = std::function<void(const state::PaneState&)>;
using SeePanes = std::function<void(const state::PaneState& source, const state::PaneState& destination)>;

// Fails with "state not initialized" or, when the pane already holds kPaneLimit tabs, with pane_full().
// Changes nothing.
Result<void> check_room(state::Backend& backend, state::PaneId pane);

// Puts `tab` at the end of the pane as its active tab, with the new app revision on tab and pane, and
// answers a copy of the pane. Fails (and drops the tab) like check_room.
Result<state::PaneState> append_tab(state::Backend& backend, state::PaneId pane, state::TabState tab);
Result<void> append_tab(state::Backend& backend, state::PaneId pane, state::TabState tab, const SeePane& see);

// Connects, canonicalizes and lists `path` in one piece, then appends a tab on it to the pane. Nothing
// is streamed and the visit is not recorded. Answers the pane.
Result<state::PaneState> new_tab(state::Backend& backend, state::PaneId pane, const std::string& path);
Result<void> new_tab(state::Backend& backend, state::PaneId pane, const std::string& path, const SeePane& see);

// Removes the tab from the pane, cancels its navigation and remembers its saved form among the closed
// tabs (the oldest forgotten beyond kClosedTabs). Closing a pane's only tab puts a tab on the listed
// home folder in its place. Answers the pane.
Result<state::PaneState> close_tab(state::Backend& backend, session::Sessions& sessions, state::PaneId pane,
                                   const std::string& tab_id);
Result<void> close_tab(state::Backend& backend, session::Sessions& sessions, state::PaneId pane,
                       const std::string& tab_id, const SeePane& see);

// Brings the most recently closed tab back at the end of the pane, as its active tab. When the pane is
// full the closed tab stays remembered. Answers the pane.
Result<state::PaneState> reopen_tab(state::Backend& backend, session::Sessions& sessions, state::PaneId pane);
Result<void> reopen_tab(state::Backend& backend, session::Sessions& sessions, state::PaneId pane, const SeePane& see);

// What set_active_tab answers.
struct ActiveTab {
  state::PaneId id = state::PaneId::left;
  std::uint64_t revision = 0;
  std::string active_tab_id;
};
// {"id", "revision", "active_tab_id"}.
Json to_json(const ActiveTab& a);

// Makes the tab the pane's active tab; the tab itself is left as it is.
Result<ActiveTab> set_active_tab(state::Backend& backend, state::PaneId pane, const std::string& tab_id);

// Moves the tab to `index` among the pane's other tabs (the end when beyond it). Answers the pane.
Result<state::PaneState> reorder_tab(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                     std::uint64_t index);
Result<void> reorder_tab(state::Backend& backend, state::PaneId pane, const std::string& tab_id, std::uint64_t index,
                         const SeePane& see);

// Carries the tab from `source` to the other pane, at `index` (the end when absent or beyond it), as the
// destination's active tab, and makes the destination the active pane. The tab keeps its id, histories,
// listing and token. A source left without tabs gets a new tab on the same folder with a copy of the
// listing (still pending or prepared when the moved tab was). Answers [source, destination].
Result<std::pair<state::PaneState, state::PaneState>> move_tab(state::Backend& backend, state::PaneId source,
                                                               const std::string& tab_id,
                                                               std::optional<std::uint64_t> index);
Result<void> move_tab(state::Backend& backend, state::PaneId source, const std::string& tab_id,
                      std::optional<std::uint64_t> index, const SeePanes& see);

// Gives the focus to the pane.
Result<void> set_active_pane(state::Backend& backend, state::PaneId pane);

}  // namespace tovrel::navigation

namespace tovrel::session {

// A live tab made from a remembered one: a server location gets no entries and the note kNotConnected
// (nothing connects); any other location is listed, a local folder that cannot be listed giving way to
// its nearest listable ancestor, and a listing that still fails is recorded as the tab's `unavailable`.
// The histories keep their last kRestoredHistory entries.
state::TabState restore_tab(state::Backend& backend, const SavedTab& saved);

}  // namespace tovrel::session

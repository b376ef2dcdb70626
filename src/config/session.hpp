#pragma once
// The saved form of a window's panes, tabs and terminal lists (session.json, the "workspace" of a live
// state file, the "panes" of a workspace definition, the recently closed tabs), turning a saved layout
// back into a live app state, and the per-window sessions object that keeps the restored terminal lists
// for the web view.
//
// Locks of Sessions: `closed_tabs`, `restored_` and `live_` are plain mutexes, each held only to replace,
// copy or take its value and never two at once. When one of them is taken while the backend state's
// lock is held, the backend state's lock is the one taken first.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/json_file.hpp"
#include "core/fifo_lock.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/result.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"

namespace tovrel::session {

struct SavedTerminal {
  std::string name;
  bool named = false;
  std::string folder;
  std::optional<std::string> scrollback;

  bool operator==(const SavedTerminal&) const = default;
};

struct SavedTerminals {
  std::vector<SavedTerminal> terminals;
  std::uint64_t active = 0;
  bool shown = false;
  std::uint32_t next_number = 0;

  bool operator==(const SavedTerminals&) const = default;
};

struct SavedTab {
  std::string path;
  std::vector<std::string> back;
  std::vector<std::string> forward;
  std::optional<SavedTerminals> terminals;

  // The saved form of a live tab: its path and both whole histories, no terminals.
  static SavedTab from(const state::TabState& tab);

  bool operator==(const SavedTab&) const = default;
};

struct SavedPane {
  std::vector<SavedTab> tabs;
  std::uint64_t active = 0;  // may point past the end; restoring holds it to the last tab

  bool operator==(const SavedPane&) const = default;
};

// Tab id -> the terminal list of that tab.
using TerminalMap = std::map<std::string, SavedTerminals>;
// Per saved tab of one pane, in tab order: its terminal list, or none.
using TerminalList = std::vector<std::optional<SavedTerminals>>;

struct Workspace {
  SavedPane left;
  SavedPane right;
  state::PaneId active = state::PaneId::left;

  // Takes the terminal lists out of the layout, left pane then right pane, one entry per saved tab among
  // the first 40 of each pane, cleaned for restoring: at most 16 terminals, none without a folder, the
  // output cut to its last 256 KiB starting at a whole line, the active index held to the last terminal;
  // a list left empty gives none. The layout keeps its tabs without terminals.
  std::pair<TerminalList, TerminalList> terminal_lists();

  // The saved form of the live panes: every tab with its location and whole histories, no terminals;
  // a pane whose active id names none of its tabs saves position 0 as active.
  static Workspace from(const state::AppState& app);
  // The same with each tab's terminals taken from `terminals` by the live tab's id (none without an entry).
  static Workspace with_terminals(const state::AppState& app, const TerminalMap& terminals);

  bool operator==(const Workspace&) const = default;
};

// Readers. A record is a JSON object (keys in any order, unknown keys ignored) or a JSON array of its
// values in field order, where trailing values that have a default may be left out. Errors carry the
// reader's messages ("missing field `path`", "invalid type: ..., expected struct SavedTab", ...).
Result<Workspace> read_workspace(const Json& value);
// The same over a node of a parsed file, which also refuses a key given twice ("duplicate field `x`").
Result<Workspace> read_workspace(const SortedJson& value, const config::Document& doc);
Result<SavedTab> read_tab(const Json& value);
Result<SavedTerminals> read_terminals(const Json& value);

// Written forms: keys in field order; "terminals" of a tab and "scrollback" of a terminal are left out
// when absent.
Json to_json(const SavedTerminal& t);
Json to_json(const SavedTerminals& t);
Json to_json(const SavedTab& t);
Json to_json(const SavedPane& p);
Json to_json(const Workspace& w);
Json to_json(const TerminalMap& m);

// Most tabs a pane holds.
inline constexpr std::size_t kPaneTabs = 40;
// Most entries each restored history keeps.
inline constexpr std::size_t kRestoredHistory = 50;
// The note of a restored tab on a server, which restoring never connects.
inline constexpr const char* kNotConnected = "Not connected: restoring a session never signs in to remote hosts";

// A new tab at the normalized location, marked as needing a listing; nothing is read.
state::TabState pending_tab(state::Backend& backend, std::string_view path);
// One restored tab: pending, histories cut to their last 50 entries, the note on server locations.
state::TabState prepare_tab(state::Backend& backend, const SavedTab& saved);
// A new app state from a saved layout (revision 1, every tab pending). Fails only when a pane saved no
// tab and the home folder cannot be found.
Result<state::AppState> restore(const Workspace& workspace, state::Backend& backend);
// The restored tabs paired by position with the lists of `terminal_lists`: tab id -> terminals.
TerminalMap terminals_by_id(const state::AppState& restored, const std::pair<TerminalList, TerminalList>& lists);

// The per-window sessions object.
class Sessions {
 public:
  Sessions() = default;
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // The recently closed tabs, oldest first.
  core::Locked<std::vector<SavedTab>> closed_tabs;
  // Held by saving a session and by switching workspaces for their whole run.
  core::FifoLock session_lock;

  // Makes `map` the restored terminal lists the web view collects, and the live ones.
  void install_terminals(TerminalMap map);
  // Takes the restored terminal lists out, leaving none.
  TerminalMap take_restored_terminals();
  // The live terminal lists: what the web view reported last, or what the last install put there.
  TerminalMap live_terminals();
  void set_live_terminals(TerminalMap map);

 private:
  std::mutex restored_mu_;
  TerminalMap restored_;
  std::mutex live_mu_;
  TerminalMap live_;
};

}  // namespace tovrel::session

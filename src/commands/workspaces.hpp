#pragma once
// The workspace commands: listing, creating, editing, capturing, deleting and ordering workspaces, the
// machine's default, the window's layout view, switching the window to another workspace, new windows
// and what the command line says about this window.
//
// Inside namespace tovrel::commands the name `workspaces` means the namespace below: reach the
// workspace store there as tovrel::workspaces.
#include <expected>
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "config/session.hpp"
#include "config/workspace_store.hpp"
#include "state/backend.hpp"
#include "state/failure.hpp"

namespace tovrel::commands {

void register_workspaces(Dispatcher& d);

namespace workspaces {

// The answer of a switch: the window's new state and the store's overview.
struct Switched {
  state::AppState state;
  tovrel::workspaces::Overview overview;
};
// {"state", "overview"}.
Json to_json(const Switched& s);

// Moves the window to workspace `id` (none: no workspace), saving its current session first. The
// target is checked and its lock taken before anything changes, and the store is moved before the
// panes are replaced: a switch that fails leaves the window's panes, lock and store as they were.
// The caller holds the sessions object's session lock.
std::expected<Switched, Failure> switch_workspace_locked(state::Backend& backend, session::Sessions& sessions,
                                                         const tovrel::workspaces::Workspaces& store,
                                                         const std::optional<std::string>& id, bool reset,
                                                         const std::optional<session::TerminalMap>& terminals);

// Puts `next` in place of the window's state: a revision above every one the web view has seen, the
// clipboard mark and undo label kept, the old tabs' navigations cancelled, the watcher moved to the
// new tabs. Answers the state as installed, or "state not initialized".
std::expected<state::AppState, Failure> install_state(state::Backend& backend, state::AppState next);

}  // namespace workspaces

}  // namespace tovrel::commands

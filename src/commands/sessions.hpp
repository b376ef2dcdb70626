#pragma once
// The session commands: saving the window's session (save_session) and handing the terminals of a
// restored session to the web view (take_restored_terminals), and the window's live panes in their
// saved form for the workspace commands.
//
// Inside namespace tovrel::commands the name `workspaces` means the namespace below: reach the
// workspace store there as tovrel::workspaces.
#include <expected>
#include <optional>

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "config/session.hpp"
#include "state/backend.hpp"
#include "state/failure.hpp"

namespace tovrel::commands {

// A map from tab id to terminal list; any other value, or a list that fails its reader, is refused.
template <>
struct ArgReader<session::TerminalMap> {
  static Result<session::TerminalMap> read(const Json& v);
};

// save_session, take_restored_terminals.
void register_sessions(Dispatcher& d);

namespace workspaces {

// The window's live panes as a saved session without terminals; "state not initialized" before the
// window's first state exists. Reads and writes no file.
std::expected<session::Workspace, Failure> open_tabs(state::Backend& backend);

// The window's current session: each tab with its terminals from `terminals` when given, otherwise
// from the live terminal lists. None before the window's first state exists.
std::optional<session::Workspace> open_tabs_with_terminals(state::Backend& backend, session::Sessions& sessions,
                                                           const std::optional<session::TerminalMap>& terminals);

}  // namespace workspaces

}  // namespace tovrel::commands

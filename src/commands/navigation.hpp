#pragma once
// The navigation commands: the window's first state, opening folders in tabs (streamed on onUpdate),
// history steps, lazy listing of restored tabs, preparing, connecting and cancelling remote locations,
// and the location queries.
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "navigation/engine.hpp"
#include "state/app_state.hpp"

namespace tovrel::commands {

// init_state, load_tab, change_dir, go_history, connect_remote_location, cancel_navigation,
// prepare_remote_location, can_browse, resolve_location, location_capabilities, list_entries, list_dirs.
void register_navigation(Dispatcher& d);

namespace navigation {

// The shared body of change_dir, go_history and connect_remote_location: runs the navigation with its
// updates on the call's onUpdate channel, records the visit of a navigation that is still the tab's own
// (detached), and answers {tab, updates, streamed}.
Answer navigate(Call& call, state::PaneId pane, const std::string& tab_id,
                const tovrel::navigation::Destination& destination);

// The folder a tab opens for a path handed over by another launch.
std::expected<std::string, Failure> start_folder(router::VfsRouter& router, const std::string& path);

}  // namespace navigation

}  // namespace tovrel::commands

#pragma once
// Listing restored tabs when the web view shows them, building the window's first app state, and the
// tab steps of opening remote locations: preparing a tab without connecting and cancelling a connect.
#include <optional>
#include <string>
#include <string_view>

#include "config/session.hpp"
#include "config/workspace_store.hpp"
#include "navigation/engine.hpp"

namespace tovrel::navigation {

// Lists a pending tab (one restored or created at start-up and never listed): connects and resolves its
// location, streams the listing like a navigation without touching the history, falls back to the
// nearest listable ancestor of a local folder that cannot be listed, and records any other failure in
// the tab. A tab that is not pending is answered as it is. Fails only when the state or the tab cannot
// be found.
// `files_wanted` as for show_streamed; `listed` is told the folder this call listed into the tab (the
// location, or the ancestor it fell back to), and is not called when the tab was listed already or the
// listing failed or was overtaken by a navigation.
Result<state::TabState> load_tab(state::Backend& backend, const std::string& tab_id, const Emit& emit,
                                 const FilesWanted& files_wanted = {},
                                 const std::function<void(const router::Location&)>& listed = {});

// The window's app state, built once: from `requested` (a folder named on the command line), else from
// the layout saved for the window's workspace in `store`, else at the home folder; every tab pending.
// Later calls answer the installed state unchanged. Restored terminal lists go to `sessions`.
Result<state::AppState> init_state(state::Backend& backend, session::Sessions& sessions,
                                   const workspaces::Workspaces* store, const std::optional<std::string>& requested);

// The folder a tab opens for a path handed over by another launch: the canonical path when it is a
// folder, else its parent. Errors: the router's texts and "{path} is not a folder".
Result<std::string> start_folder(router::VfsRouter& router, const std::string& path);

// Ends the connect attempt `request` of the tab when the tab shows `path` and that attempt is its latest:
// the generation moves on, the token is cancelled, the tab stops loading. Answers the tab.
Result<state::TabState> cancel_navigation(state::Backend& backend, const std::string& tab_id, const std::string& path,
                                          const std::string& request);

// Shows a server location in a tab without connecting (the given tab, or a new one appended to the pane
// and made active), marked "Connect to browse this folder". Answers the pane.
Result<state::PaneState> prepare_remote_location(state::Backend& backend, state::PaneId pane,
                                                 const std::optional<std::string>& tab_id, const std::string& path);

// The note of a prepared location.
inline constexpr const char* kConnectToBrowse = "Connect to browse this folder";

}  // namespace tovrel::navigation

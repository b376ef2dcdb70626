// The window's first app state, and the start folder of a hand-over.
#include "navigation/tabs.hpp"

namespace tovrel::navigation {

namespace {

// Both panes show `folder` in one pending tab each; the left pane is active.
state::AppState default_layout(state::Backend& backend, const std::string& folder) {
  state::AppState app;
  app.revision = 1;
  for (auto id : {state::PaneId::left, state::PaneId::right}) {
    state::PaneState& pane = app.pane(id);
    pane.id = id;
    pane.revision = 1;
    pane.tabs.push_back(session::pending_tab(backend, folder));
    pane.active_tab_id = pane.tabs.back().id;
  }
  app.active_pane = state::PaneId::left;
  return app;
}

}  // namespace

Result<state::AppState> init_state(state::Backend& backend, session::Sessions& sessions,
                                   const workspaces::Workspaces* store, const std::optional<std::string>& requested) {
  {
    auto slot = backend.state.lock();
    if (*slot) return **slot;
  }

  state::AppState built;
  std::optional<session::TerminalMap> terminals;
  std::optional<workspaces::SavedLayout> saved;
  if (!requested && store) {
    auto layout = store->saved_layout();
    if (!layout) return std::unexpected(layout.error());
    saved = std::move(*layout);
  }
  std::optional<session::Workspace> workspace;
  if (saved) {
    // A layout that does not read as a saved window counts, like a broken session file, as nothing
    // saved: the window starts at the home folder, without a report.
    if (auto read = session::read_workspace(*saved)) workspace = std::move(*read);
  }
  if (requested) {
    built = default_layout(backend, *requested);
  } else if (workspace) {
    auto lists = workspace->terminal_lists();
    auto restored = session::restore(*workspace, backend);
    if (!restored) return std::unexpected(restored.error());
    built = std::move(*restored);
    terminals = session::terminals_by_id(built, lists);
  } else {
    auto home = backend.router->home_dir({});
    if (!home) return std::unexpected(home.error());
    built = default_layout(backend, *home);
  }

  state::AppState installed;
  {
    auto slot = backend.state.lock();
    if (!*slot) {
      if (terminals) sessions.install_terminals(std::move(*terminals));
      *slot = std::move(built);
    }
    installed = **slot;
  }
  sync_watch(backend);
  return installed;
}

Result<std::string> start_folder(router::VfsRouter& router, const std::string& path) {
  auto canonical = TRY(router.canonical(router::Location(path), {}));
  auto meta = TRY(router.meta(canonical, {}));
  if (meta.is_dir) return canonical.text();
  auto up = TRY(router.parent(canonical, {}));
  if (!up) return fail(Error(canonical.text() + " is not a folder"));
  return *up;
}

}  // namespace tovrel::navigation

// Showing a server location before connecting it, and giving up a connect attempt.
#include "navigation/tabs.hpp"
#include "router/location.hpp"

namespace tovrel::navigation {

Result<state::TabState> cancel_navigation(state::Backend& backend, const std::string& tab_id, const std::string& path,
                                          const std::string& request) {
  auto slot = backend.state.lock();
  auto app = app_of(*slot);
  if (!app) return std::unexpected(app.error());
  auto found = find_tab(**app, tab_id);
  if (!found) return std::unexpected(found.error());
  state::TabState& tab = **found;
  // A cancel that arrives late changes nothing and still succeeds. The request id matters because
  // a newer attempt may target the same path: cancelling "a" while "b" is current must leave "b"
  // running.
  if (tab.current_path.text() != path || !tab.connect_request || *tab.connect_request != request) return tab;
  const std::uint64_t revision = ++(*app)->revision;
  tab.cancel.request_stop();
  // A refresh that selected this tab earlier compares generations at commit, so it now passes the
  // tab over.
  ++tab.generation;
  tab.activity->store(false);
  tab.loading = false;
  tab.revision = revision;
  return tab;
}

Result<state::PaneState> prepare_remote_location(state::Backend& backend, state::PaneId pane_id,
                                                 const std::optional<std::string>& tab_id, const std::string& path) {
  const router::Location at(path);
  if (!at.server_key()) return fail(Error("Only server locations can be prepared without connecting"));
  auto slot = backend.state.lock();
  auto app = app_of(*slot);
  if (!app) return std::unexpected(app.error());
  state::PaneState& pane = (*app)->pane(pane_id);
  state::TabState* tab = nullptr;
  if (tab_id) {
    auto found = pane.tab(*tab_id);
    if (!found) return std::unexpected(found.error());
    tab = *found;
  } else if (pane.tabs.size() >= session::kPaneTabs) {
    return fail(Error("A pane can contain at most " + std::to_string(session::kPaneTabs) + " tabs"));
  }
  // Taken only after the checks above, so an unknown tab or a full pane leaves the app's revision
  // as it was.
  const std::uint64_t revision = ++(*app)->revision;
  if (tab) {
    { auto begun = tab->begin_navigation(); }  // supersedes any running navigation; nothing runs for this one
    // A tab already at this path keeps its files and gains no history step. Otherwise history is
    // pushed first, while the tab still holds the old folder, and the new one starts empty.
    if (tab->current_path.text() != path) {
      tab->push_history();
      tab->set_listing(*backend.router, at, {});
    }
    // While this is set, a refresh counts the tab as not settled and reads its folder whole
    // instead of through a change set.
    tab->unavailable = Failure::from(kConnectToBrowse);
    tab->prepared = true;
    tab->loading = false;
    tab->revision = revision;
    pane.revision = revision;
  } else {
    auto fresh = backend.make_tab(at, {});
    fresh.unavailable = Failure::from(kConnectToBrowse);
    fresh.prepared = true;
    pane.insert_active(pane.tabs.size(), std::move(fresh), revision);
  }
  return pane;
}

}  // namespace tovrel::navigation

/*
 * Serves the workspace and window commands, mostly by running a store call inside blocking() and
 * turning the result into JSON. Switching takes more steps: under the session lock it saves the
 * open tabs, claims the target, restores its panes aside from the window, commits the store, and
 * only then installs the new state and terminals. install_state makes the swap under the state
 * lock. Because of that order, a failure up to and including the commit leaves the window's panes
 * as they were.
 */
#include "commands/workspaces.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <utility>

#include "commands/sessions.hpp"
#include "core/json_read.hpp"
#include "desktop/command_line.hpp"
#include "desktop/new_window.hpp"
#include "navigation/engine.hpp"

namespace tovrel::commands {

namespace ws = tovrel::workspaces;

namespace workspaces {

Json to_json(const Switched& s) {
  Json j = Json::object();
  j["state"] = state::to_json(s.state);
  j["overview"] = ws::to_json(s.overview);
  return j;
}

// Swaps in a complete state in one step and returns a copy of what was installed. It fails,
// changing nothing, when the window has no state yet.
std::expected<state::AppState, Failure> install_state(state::Backend& backend, state::AppState next) {
  state::AppState installed;
  std::vector<std::string> replaced;  // the tabs that go, whose searches end with them
  {
    auto slot = backend.state.lock();
    if (!*slot) return std::unexpected(Failure::from(std::string(state::kStateNotInitialized)));
    state::AppState& current = **slot;
    // The new revision has to lie above those of the state and of the tabs in both panes. With the
    // state at 7 and tabs at 5 and 9, the maximum is 9 and the new revision 10, so the new panes
    // count as newer than what they replace.
    std::uint64_t revision = current.revision;
    for (const auto* pane : {&current.left_pane, &current.right_pane})
      for (const auto& tab : pane->tabs) revision = std::max(revision, tab.revision);
    ++revision;
    // The clipboard and the undo label are carried over from the running window, since `next`
    // would otherwise overwrite them.
    next.clipboard = current.clipboard;
    next.undo_label = current.undo_label;
    for (auto* pane : {&current.left_pane, &current.right_pane})
      for (auto& tab : pane->tabs) {
        // The stop is requested before the move below overwrites the old tabs, after which their
        // `cancel` could no longer be reached.
        tab.cancel.request_stop();
        replaced.push_back(tab.id);
      }
    // The state, both panes and all their tabs get the same number, replacing whatever revisions
    // `next` came with.
    next.revision = revision;
    for (auto* pane : {&next.left_pane, &next.right_pane}) {
      pane->revision = revision;
      for (auto& tab : pane->tabs) tab.revision = revision;
    }
    current = std::move(next);
    // Copied while the lock is still held, so the answer is exactly the state installed and not
    // one changed by another call in between.
    installed = current;
  }
  // The block above has released the state lock by now, so the state is not held while searches
  // are stopped and the watch is brought up to date.
  for (const auto& tab : replaced) backend.search_walks.stop(tab);
  tovrel::navigation::sync_watch(backend);
  return installed;
}

// The caller must hold the session lock, as the switch_workspace handler does; nothing in here
// takes it.
std::expected<Switched, Failure> switch_workspace_locked(state::Backend& backend, session::Sessions& sessions,
                                                         const ws::Workspaces& store,
                                                         const std::optional<std::string>& id, bool reset,
                                                         const std::optional<session::TerminalMap>& terminals) {
  // 1. and 2. The current session, saved into the workspace the window leaves.
  auto current = open_tabs_with_terminals(backend, sessions, terminals);
  if (!current) return std::unexpected(Failure::from(std::string(state::kStateNotInitialized)));
  // This save remains even if a later step fails; the window then keeps the tabs that were just
  // saved.
  if (auto saved = blocking([&] { return store.save_tabs(session::to_json(*current)); }); !saved)
    return std::unexpected(saved.error());

  // 3. The target checked and locked, and the session it opens with.
  auto claim = blocking([&] { return store.claim(id, reset); });
  if (!claim) return std::unexpected(claim.error());
  // Stays a default session when the claim carries no workspace or one that cannot be read;
  // restore() then works from that.
  session::Workspace target;
  if (claim->live.workspace) {
    // A saved layout that does not read counts as none, as at start-up.
    if (auto read = session::read_workspace(*claim->live.workspace)) target = std::move(*read);
  }

  // 4. and 5. Its terminals and its panes, made without touching the window.
  auto lists = target.terminal_lists();
  // The terminal lists taken above are not used until the last step, where they are matched with
  // the tabs of the installed state.
  auto restored = session::restore(target, backend);
  if (!restored) return std::unexpected(Failure::from(restored.error().message));

  // 6. The store moves first: when its writes fail, the window is left exactly as it was.
  auto overview = blocking([&] { return store.commit(std::move(*claim)); });
  if (!overview) return std::unexpected(overview.error());

  // 7. and 8. The new panes and their terminals. The state never goes away once made, so this
  // cannot fail after step 1 found it.
  auto installed = install_state(backend, std::move(*restored));
  if (!installed) return std::unexpected(installed.error());
  // Must run before the return below, which moves the installed state away.
  sessions.install_terminals(session::terminals_by_id(*installed, lists));
  return Switched{std::move(*installed), std::move(*overview)};
}

}  // namespace workspaces

namespace {

// Bridges the two JSON types: calls deliver Json, while the store takes its patches as SortedJson.
SortedJson sorted(const Json& value) { return SortedJson(value); }

Json overview_json(const ws::Overview& o) { return ws::to_json(o); }
Json definition_json(const ws::Definition& d) { return ws::to_json(d); }

}  // namespace

void register_workspaces(Dispatcher& d) {
  d.add_async("load_workspaces", [](Call& call) -> Answer {
    auto store = call.state<ws::Workspaces>("store");
    auto overview = blocking([&] { return store->overview(); });
    if (!overview) return std::unexpected(overview.error());
    return overview_json(*overview);
  });

  d.add_async("create_workspace", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto store = call.state<ws::Workspaces>("store");
    auto draft_value = call.arg<Json>("draft");
    bool capture = call.arg<bool>("captureTabs");
    // read_draft wants the value and a document around it, so the draft is wrapped in a document
    // made only for this call.
    config::Document doc;
    doc.value = sorted(draft_value);
    auto draft = ws::read_draft(doc.value, doc);
    // A draft that cannot be read counts as a bad argument and is thrown as one; failures of the
    // store are returned instead.
    if (!draft) throw call.args().invalid("draft", draft.error().message);
    // Stays empty unless captureTabs is set, and the workspace is then created without a layout
    // taken from this window.
    std::optional<ws::SavedLayout> captured;
    if (capture) {
      auto tabs = workspaces::open_tabs(*backend);
      if (!tabs) return std::unexpected(tabs.error());
      captured = session::to_json(*tabs);
    }
    auto made = blocking([&] { return store->create(*draft, std::move(captured)); });
    if (!made) return std::unexpected(made.error());
    return definition_json(*made);
  });

  d.add_async("update_workspace", [](Call& call) -> Answer {
    auto store = call.state<ws::Workspaces>("store");
    auto id = call.arg<std::string>("id");
    auto patch = call.arg<JsonObject>("patch");
    auto changed = blocking([&] { return store->update(id, sorted(patch.value)); });
    if (!changed) return std::unexpected(changed.error());
    return definition_json(*changed);
  });

  d.add_async("capture_workspace", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto store = call.state<ws::Workspaces>("store");
    auto id = call.arg<std::string>("id");
    auto view = call.arg<JsonObject>("view");
    auto tabs = workspaces::open_tabs(*backend);
    if (!tabs) return std::unexpected(tabs.error());
    // Builds {"layout": {"panes": ..., "view": ...}} and sends it through the same update() as
    // update_workspace. The panes come from the backend's open tabs, the view from the web view.
    SortedJson layout = SortedJson::object();
    layout["panes"] = SortedJson(session::to_json(*tabs));
    layout["view"] = sorted(view.value);
    SortedJson patch = SortedJson::object();
    patch["layout"] = std::move(layout);
    auto changed = blocking([&] { return store->update(id, patch); });
    if (!changed) return std::unexpected(changed.error());
    return definition_json(*changed);
  });

  d.add_async("delete_workspace", [](Call& call) -> Answer {
    auto store = call.state<ws::Workspaces>("store");
    auto id = call.arg<std::string>("id");
    auto overview = blocking([&] { return store->remove(id); });
    if (!overview) return std::unexpected(overview.error());
    return overview_json(*overview);
  });

  d.add_async("reorder_workspaces", [](Call& call) -> Answer {
    auto store = call.state<ws::Workspaces>("store");
    auto order = call.arg<std::vector<std::string>>("order");
    auto overview = blocking([&] { return store->reorder(order); });
    if (!overview) return std::unexpected(overview.error());
    return overview_json(*overview);
  });

  d.add_async("set_default_workspace", [](Call& call) -> Answer {
    auto store = call.state<ws::Workspaces>("store");
    // The id may be left out; the store is then called with an empty optional and the call is not
    // refused.
    auto id = call.opt<std::string>("id");
    auto overview = blocking([&] { return store->set_default(id); });
    if (!overview) return std::unexpected(overview.error());
    return overview_json(*overview);
  });

  d.add_async("save_workspace_view", [](Call& call) -> Answer {
    auto store = call.state<ws::Workspaces>("store");
    auto patch = call.arg<JsonObject>("patch");
    auto saved = blocking([&] { return store->save_view(sorted(patch.value)); });
    if (!saved) return std::unexpected(saved.error());
    // There is nothing to report beyond success, so the answer is null.
    return Json(nullptr);
  });

  d.add_async("switch_workspace", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto sessions = call.state<session::Sessions>("sessions");
    auto store = call.state<ws::Workspaces>("store");
    auto id = call.opt<std::string>("id");
    bool reset = call.arg<bool>("reset");
    auto terminals = call.opt<session::TerminalMap>("terminals");
    // Saves and switches of this window run one at a time, in the order they asked.
    auto guard = sessions->session_lock.acquire(std::stop_token{});
    // The guard taken above lives until the handler returns, so it covers the whole switch. Its
    // stop token is a default one, which can never signal a stop, so the wait for the lock cannot
    // be cancelled through it.
    auto switched = workspaces::switch_workspace_locked(*backend, *sessions, *store, id, reset, terminals);
    if (!switched) return std::unexpected(switched.error());
    return workspaces::to_json(*switched);
  });

  d.add_async("open_window", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto path = call.arg<std::string>("path");
    // Resolved before the launch, so that a folder that cannot be reached is reported here and no
    // window is started for it.
    auto canonical = backend->router->canonicalize(router::Location(path), {});
    if (!canonical) return std::unexpected(Failure::from(canonical.error().message));
    return answer(desktop::launch_window("--directory", *canonical));
  });

  d.add_async("open_workspace_window", [](Call& call) -> Answer {
    auto store = call.state<ws::Workspaces>("store");
    auto id = call.arg<std::string>("id");
    // The store is asked first, and a refusal ends the call before a process is launched.
    if (auto checked = blocking([&] { return store->check_new_window(id); }); !checked)
      return std::unexpected(checked.error());
    return answer(desktop::launch_window("--workspace", id));
  });

  // Tells only whether a folder was requested, not which one.
  d.add_async("launched_with_folder", [](Call&) -> Answer { return Json(desktop::requested_directory().has_value()); });

  d.add_async("opened_by_tovrel",
              [](Call&) -> Answer { return Json(desktop::opened_by_tovrel(desktop::process_arguments())); });
}

}  // namespace tovrel::commands

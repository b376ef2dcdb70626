/*
 * Connects the page's requests to the navigation engine and turns its results into replies.
 * Opening a folder, stepping through history and connecting to a server share one body: updates go
 * out over the call's channel while the engine works, a visit that still counts is recorded, and
 * the final tab is returned together with the state of the sink. Loading a tab works in much the
 * same way but records its visit through a callback. The remaining commands are single calls into
 * the navigation layer or the router whose results are converted to JSON.
 */
#include "commands/navigation.hpp"

#include <nlohmann/json.hpp>

#include "commands/jumps.hpp"
#include "commands/operations.hpp"
#include "config/session.hpp"
#include "config/workspace_store.hpp"
#include "desktop/command_line.hpp"
#include "navigation/queries.hpp"
#include "navigation/tabs.hpp"
#include "router/location.hpp"
#include "state/backend.hpp"
#include "state/text.hpp"

namespace tovrel::commands {

namespace nav = tovrel::navigation;

namespace {

// The sink over the call's channel `key`; without that argument every send counts as failed.
nav::ListingSink sink_of(Call& call, bool optional) {
  // The presence test comes first so that only a key that exists is indexed. An optional channel
  // that is missing or null gives a sink without a target, and call.channel is not reached.
  if (optional && (!call.args().has("onUpdate") || call.args().json()["onUpdate"].is_null()))
    return nav::ListingSink(nullptr);
  auto channel = call.channel("onUpdate");
  // The closure holds its own copy of the channel handle, so the sink stays usable after this
  // function returns.
  return nav::ListingSink::text([channel](std::string message) { channel->send_text(std::move(message)); });
}

// Shared by list_entries and list_dirs, so both reply with the same form of record. An empty list
// gives an empty array, not null.
Json entries_json(const std::vector<vfs::FileMeta>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(vfs::to_json(e));
  return out;
}

// Both callbacks refer to the local sink, so the engine may use them only until this function
// returns. The second one is true while nothing has been emitted or once a send has failed, so its
// answer can change during the navigation.
Answer navigate_with(Call& call, nav::ListingSink sink, state::PaneId pane, const std::string& tab_id,
                     const nav::Destination& destination) {
  auto backend = call.state<state::Backend>("backend");
  auto done = nav::navigate(
      *backend, pane, tab_id, destination, [&sink](nav::ListingUpdate u) { sink.emit(u); },
      [&sink] { return sink.failed || !sink.emitted; });
  if (!done) return std::unexpected(nav::failure_of(done.error()));
  // A navigation that is no longer the tab's current one records no visit. This has to stay ahead
  // of the reply, which moves the tab, and current_path with it, out of the result.
  if (done->still_current) locations::jump_add(call, done->tab.current_path);
  return nav::json_text(nav::reply(std::move(done->tab), sink));
}

}  // namespace

namespace navigation {

// Asks for the channel unconditionally. The history command, which may do without one, calls
// navigate_with directly.
Answer navigate(Call& call, state::PaneId pane, const std::string& tab_id, const nav::Destination& destination) {
  return navigate_with(call, sink_of(call, false), pane, tab_id, destination);
}

// Only the message of the router's error is carried into the Failure.
std::expected<std::string, Failure> start_folder(router::VfsRouter& router, const std::string& path) {
  auto folder = nav::start_folder(router, path);
  if (!folder) return std::unexpected(Failure::from(folder.error().message));
  return *folder;
}

}  // namespace navigation

void register_navigation(Dispatcher& d) {
  d.add_async("init_state", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto sessions = call.state<session::Sessions>("sessions");
    auto store = call.state<workspaces::Workspaces>("store");
    // The store knows whether this window was started for a folder named on its command line.
    std::optional<std::string> requested;
    // When the store reports that there is no folder, the command line is not consulted and
    // requested stays empty.
    if (!store->without_folder()) requested = desktop::requested_directory();
    auto app = nav::init_state(*backend, *sessions, store.get(), requested);
    if (!app) return std::unexpected(Failure::from(app.error()));
    return state::json_text(*app);
  });

  d.add_async("load_tab", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto tab_id = call.arg<std::string>("tabId");
    auto sink = sink_of(call, false);
    // The folder shown at start (or when a restored tab is first shown) is a visit like any other.
    auto tab = nav::load_tab(
        *backend, tab_id, [&sink](nav::ListingUpdate u) { sink.emit(u); },
        [&sink] { return sink.failed || !sink.emitted; },
        [&call](const router::Location& folder) { locations::jump_add(call, folder); });
    // Unlike navigate_with, this path builds the failure straight from the error and does not go
    // through failure_of.
    if (!tab) return std::unexpected(Failure::from(tab.error()));
    return nav::json_text(nav::reply(std::move(*tab), sink));
  });

  d.add_async("change_dir", [](Call& call) -> Answer {
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto path = call.arg<std::string>("newPath");
    return navigation::navigate(call, pane, tab_id, nav::Destination::to(router::Location(path)));
  });

  d.add_async("go_history", [](Call& call) -> Answer {
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    bool forward = call.arg<bool>("forward");
    // The true makes onUpdate optional for this command alone.
    return navigate_with(call, sink_of(call, true), pane, tab_id, nav::Destination::history(forward));
  });

  d.add_async("connect_remote_location", [](Call& call) -> Answer {
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto path = call.arg<std::string>("path");
    auto request = call.arg<std::string>("requestId");
    auto sink = sink_of(call, false);
    router::Location at(path);
    // A location without a server key is refused before the engine is called, so the request
    // leaves the tab as it was. The test also has to precede the move of the location below.
    if (!at.server_key()) return std::unexpected(Failure::from("Only server locations can be connected"));
    return navigate_with(call, std::move(sink), pane, tab_id, nav::Destination::connect(std::move(at), request));
  });

  d.add_async("cancel_navigation", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto tab_id = call.arg<std::string>("tabId");
    auto path = call.arg<std::string>("path");
    auto request = call.arg<std::string>("requestId");
    auto tab = nav::cancel_navigation(*backend, tab_id, path, request);
    if (!tab) return std::unexpected(Failure::from(tab.error()));
    return state::json_text(*tab);
  });

  d.add_async("prepare_remote_location", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    // The tab id may be left out here, so a location can be prepared for a pane without naming a
    // tab.
    auto tab_id = call.opt<std::string>("tabId");
    auto path = call.arg<std::string>("path");
    auto prepared = nav::prepare_remote_location(*backend, pane, tab_id, path);
    if (!prepared) return std::unexpected(Failure::from(prepared.error()));
    return state::json_text(*prepared);
  });

  d.add_async("can_browse", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    return Json(nav::can_browse(*backend->router, call.arg<std::string>("path")));
  });

  d.add_async("resolve_location", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto base = call.arg<std::string>("basePath");
    auto input = call.arg<std::string>("input");
    return answer(nav::resolve_location(*backend->router, base, input), [](const std::string& s) { return Json(s); });
  });

  // Answers from the router's fixed table: no I/O, so it runs inside the dispatcher.
  d.add_sync("location_capabilities", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    return vfs::to_json(backend->router->capabilities(router::Location(call.arg<std::string>("path"))));
  });

  d.add_async("list_entries", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    return answer(nav::list_entries(*backend->router, call.arg<std::string>("path")), entries_json);
  });

  d.add_async("list_dirs", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    return answer(nav::list_dirs(*backend->router, call.arg<std::string>("path")), entries_json);
  });
}

}  // namespace tovrel::commands

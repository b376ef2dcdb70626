/*
 * Reads folders again and sends the page the result as JSON: an update for the named folders, the
 * whole application state, or a single tab. Each handler makes one call into the navigation layer
 * and turns its error into a failure.
 */
#include "commands/refresh.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "navigation/refresh.hpp"
#include "state/backend.hpp"
#include "state/text.hpp"
#include "state/updates.hpp"

namespace tovrel::commands {

namespace nav = tovrel::navigation;

void register_refresh(Dispatcher& d) {
  // The folders named by "fs-changed", read through the watcher's change sets where the tabs allow it.
  d.add_async("refresh_dirs", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto dirs = call.arg<std::vector<std::string>>("dirs");
    auto update = nav::refresh(*backend, dirs, true);
    if (!update) return std::unexpected(Failure::from(update.error()));
    return state::json_text(*update);
  });

  d.add_async("refresh_all", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    // The state reaches the callback by reference and is converted there, so no reference to it is
    // kept after the call. If the callback is not run, written stays null.
    Json written;
    auto done =
        nav::refresh_all_tabs(*backend, [&written](const state::AppState& app) { written = state::json_text(app); });
    if (!done) return std::unexpected(Failure::from(done.error()));
    return written;
  });

  d.add_async("tab_listing", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto tab = nav::current_tab(*backend, call.arg<std::string>("tabId"));
    if (!tab) return std::unexpected(Failure::from(tab.error()));
    return state::json_text(*tab);
  });
}

}  // namespace tovrel::commands

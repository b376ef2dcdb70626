/*
 * Registers two file-changing commands that act on items of a pane's tab: one passes a list of
 * names to files::make_links, the other a single name and a 32-bit mode to files::set_permissions.
 * Both hand over an event handle made from the call and reply through the shared
 * outcome-or-failure answer.
 */
#include "commands/links.hpp"

#include <nlohmann/json.hpp>

#include "commands/operations.hpp"
#include "files/links.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

void register_links(Dispatcher& d) {
  d.add_async("make_links", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    return answer(files::make_links(*backend, pane, tab_id, names, app_handle(call.app())));
  });

  d.add_async("set_permissions", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto name = call.arg<std::string>("fileName");
    auto mode = call.arg<std::uint32_t>("mode");
    return answer(files::set_permissions(*backend, pane, tab_id, name, mode, app_handle(call.app())));
  });
}

}  // namespace tovrel::commands

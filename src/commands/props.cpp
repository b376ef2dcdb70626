/*
 * Answers questions about items and their sizes. Two commands name the items by pane, tab and file
 * names, the third by a path; the two that return a total also pass the page's operation id to the
 * files layer. Errors become failures, and results are converted to JSON.
 */
#include "commands/props.hpp"

#include <nlohmann/json.hpp>

#include "commands/operations.hpp"
#include "files/props.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

void register_props(Dispatcher& d) {
  d.add_async("properties", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    auto p = files::properties(*backend, pane, tab_id, names);
    if (!p) return std::unexpected(Failure::from(p.error()));
    return files::to_json(*p);
  });

  d.add_async("measure", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    auto op_id = call.arg<std::string>("opId");
    auto total = files::measure(*backend, pane, tab_id, names, op_id);
    if (!total) return std::unexpected(Failure::from(total.error()));
    return vfs::to_json(*total);
  });

  d.add_async("folder_size", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto location = call.arg<std::string>("path");
    auto op_id = call.arg<std::string>("opId");
    // No pane or tab is involved: the location comes straight from the page. The total is
    // converted by the same vfs::to_json call as in measure.
    auto total = files::folder_size(*backend, location, op_id);
    if (!total) return std::unexpected(Failure::from(total.error()));
    return vfs::to_json(*total);
  });
}

}  // namespace tovrel::commands

/*
 * Renames items singly or as a batch, and works out a plan for a set of new names. Both renaming
 * commands pass the application handle for events and reply with an outcome, while the preview
 * gets no handle and replies with the plan itself.
 */
#include "commands/rename.hpp"

#include <nlohmann/json.hpp>

#include "batch/plan.hpp"
#include "commands/operations.hpp"
#include "files/rename.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

void register_rename(Dispatcher& d) {
  d.add_async("rename_item", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto name = call.arg<std::string>("fileName");
    auto new_name = call.arg<std::string>("newName");
    return answer(files::rename_item(*backend, pane, tab_id, name, new_name, app_handle(call.app())));
  });

  d.add_async("rename_batch", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto id = call.arg<std::string>("id");
    // Only the id comes from the page, so the old and new names must already be known to the
    // backend under it.
    return answer(files::rename_batch(*backend, id, app_handle(call.app())));
  });

  d.add_async("rename_preview", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    auto new_names = call.arg<std::vector<std::string>>("newNames");
    auto plan = files::preview_rename(*backend, pane, tab_id, names, new_names);
    if (!plan) return std::unexpected(Failure::from(plan.error()));
    return batch::to_json(*plan);
  });
}

}  // namespace tovrel::commands

/*
 * Makes folders and files in a tab's folder and lists the templates a new file can start from. The
 * handlers name the place by pane and tab id and leave the work to the files functions, giving
 * those that create something the app handle as well.
 */
#include "commands/create.hpp"

#include <nlohmann/json.hpp>

#include "commands/operations.hpp"
#include "files/create.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

void register_create(Dispatcher& d) {
  d.add_async("create_directory", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto name = call.arg<std::string>("folderName");
    return answer(files::create_directory(*backend, pane, tab_id, name, app_handle(call.app())));
  });

  d.add_async("create_folder_path", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto placeholder = call.arg<std::string>("placeholder");
    auto path = call.arg<std::string>("folderPath");
    // Success answers with a record of what was made, so the result is unpacked here and an error
    // becomes a failure record by hand.
    auto made = files::make_folder_path(*backend, pane, tab_id, placeholder, path, app_handle(call.app()));
    if (!made) return std::unexpected(Failure::from(made.error()));
    return files::to_json(*made);
  });

  d.add_async("templates", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto found = files::templates(*backend);
    if (!found) return std::unexpected(Failure::from(found.error()));
    // Starts as an array so that no templates answers with [] and not with null.
    Json out = Json::array();
    for (const auto& entry : *found) out.push_back(vfs::to_json(entry));
    return out;
  });

  d.add_async("create_file", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto name = call.arg<std::string>("fileName");
    // Optional: the absent value is passed on as it is, and create_file decides what a file
    // without a template holds.
    auto template_path = call.opt<std::string>("template");
    return answer(files::create_file(*backend, pane, tab_id, name, template_path, app_handle(call.app())));
  });
}

}  // namespace tovrel::commands

/*
 * Connects the delete, trash and restore commands to the functions in files/trash.hpp. Each
 * handler fetches the backend, reads its arguments and passes them on with a handle made from the
 * call's events. They run as tasks, so slow file work does not hold up the delivering thread.
 */
#include "commands/files.hpp"

#include <nlohmann/json.hpp>

#include "commands/operations.hpp"
#include "files/trash.hpp"
#include "state/backend.hpp"
#include "state/text.hpp"

namespace tovrel::commands {

void register_files(Dispatcher& d) {
  d.add_async("delete_items", [](Call& call) -> Answer {
    // The backend and all arguments are read before any file is touched. A missing object or
    // unreadable argument throws ArgsError, which the dispatcher reports as a shell error.
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    return answer(files::delete_items(*backend, pane, tab_id, names, app_handle(call.app())));
  });

  d.add_async("trash_items", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    return answer(files::trash_items(*backend, pane, tab_id, names, app_handle(call.app())));
  });

  // Takes whole paths instead of a pane, a tab and file names, so it does not depend on what a tab
  // is showing.
  d.add_async("trash_paths", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto paths = call.arg<std::vector<std::string>>("paths");
    return answer(files::trash_paths(*backend, paths, app_handle(call.app())));
  });

  d.add_async("restore_items", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    return answer(files::restore_items(*backend, pane, tab_id, names, app_handle(call.app())));
  });

  d.add_async("empty_trash", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    // Unlike the handlers above, this one answers with a value of its own, so the error is
    // converted by hand and the update is written with state::json_text.
    auto update = files::empty_trash(*backend, app_handle(call.app()));
    if (!update) return std::unexpected(Failure::from(update.error()));
    return state::json_text(*update);
  });
}

}  // namespace tovrel::commands

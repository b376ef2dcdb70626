/*
 * Registers three asynchronous commands that pass the page's arguments on to the archive functions
 * of the files layer. Each handler first reads its arguments, then takes the job id, and starts
 * work only when both succeed. Extraction also connects its destination, when one was given,
 * before it starts.
 */
#include "commands/archives.hpp"

#include "commands/connected.hpp"
#include "commands/operations.hpp"
#include "files/archives.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

void register_archives(Dispatcher& d) {
  d.add_async("create_archive", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    auto name = call.arg<std::string>("name");
    auto format = call.arg<std::string>("format");
    auto policy = call.arg<operations::jobs::ConflictPolicy>("policy");
    // An absent password is passed on as nullopt, which stays distinct from an empty string.
    auto password = call.opt<std::string>("password");
    auto op_id = job_id(call);
    // A refused job id ends the call here, before files::create_archive is reached.
    if (!op_id) return refused(op_id.error());
    return answer(files::create_archive(app_handle(call.app()), *backend, pane, tab_id, names, name, format, policy,
                                        std::move(password), *op_id));
  });

  // Unlike create_archive, this reads neither a name nor a conflict policy, so none is passed on.
  d.add_async("compress_folders", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    auto format = call.arg<std::string>("format");
    auto password = call.opt<std::string>("password");
    auto op_id = job_id(call);
    if (!op_id) return refused(op_id.error());
    return answer(files::compress_folders(app_handle(call.app()), *backend, pane, tab_id, names, format,
                                          std::move(password), *op_id));
  });

  d.add_async("extract_archives", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    auto mode = call.arg<std::string>("mode");
    std::optional<router::Location> destination;
    // Without a destination the optional stays empty and is handed to files::extract_archives like
    // that.
    if (auto text = call.opt<std::string>("destination")) destination.emplace(std::move(*text));
    auto op_id = job_id(call);
    if (!op_id) return refused(op_id.error());
    // Comes after the id check, so a call with a refused id connects nothing; a refusal from
    // connecting becomes the answer and no extraction starts.
    if (destination)
      if (auto refusal = connect_locations(*backend->router, {*destination})) return std::move(*refusal);
    return answer(
        files::extract_archives(app_handle(call.app()), *backend, pane, tab_id, names, mode, destination, *op_id));
  });
}

}  // namespace tovrel::commands

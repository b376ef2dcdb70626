#include "commands/operations.hpp"

#include <nlohmann/json.hpp>

#include "state/backend.hpp"

namespace tovrel::commands {

operations::AppHandle app_handle(Events& events) {
  return [&events](std::string_view event, Json payload) { events.emit(event, std::move(payload)); };
}

Result<std::string> job_id(const Call& call) {
  auto id = call.arg<std::string>("opId");
  if (id.empty()) return fail(Error(std::string(operations::kEmptyOperationId)));
  return id;
}

void register_operations(Dispatcher& d) {
  // Answers at once, also for an id that is not registered; it does not wait for the operation to stop.
  d.add_sync("cancel_operation", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    if (auto progress = backend->operations.find(call.arg<std::string>("opId"))) progress->cancel();
    return Json(nullptr);
  });

  d.add_sync("pause_operation", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto id = call.arg<std::string>("opId");
    bool paused = call.arg<bool>("paused");
    if (auto progress = backend->operations.find(id)) progress->set_paused(paused);
    return Json(nullptr);
  });

  // The reports of all kept jobs, newest first.
  d.add_sync("operation_history", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    Json out = Json::array();
    for (const auto& r : backend->operations.history()) out.push_back(operations::jobs::to_json(r));
    return out;
  });
}

Answer answer(Result<files::Outcome> o) {
  if (!o) return std::unexpected(Failure::from(o.error()));
  return files::to_json(*o);
}

}  // namespace tovrel::commands

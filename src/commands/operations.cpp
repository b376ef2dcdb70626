#include "commands/operations.hpp"

#include <nlohmann/json.hpp>

#include "state/backend.hpp"

namespace tovrel::commands {

state::AppHandle app_handle(Events& events) {
  return [&events](std::string_view event, Json payload) { events.emit(event, std::move(payload)); };
}

Json to_json(const Outcome& o) {
  Json out = Json::object();
  out["state"] = state::to_json(o.state);
  out["names"] = o.names;
  out["errors"] = o.errors;
  return out;
}

std::expected<Outcome, Failure> outcome(state::Backend& backend, tovrel::navigation::RefreshScope scope,
                                        std::vector<std::string> names,
                                        std::vector<std::string> errors) {
  auto update = tovrel::navigation::refresh_affected(backend, std::move(scope));
  if (!update) return std::unexpected(update.error());
  return Outcome{std::move(*update), std::move(names), std::move(errors)};
}

void register_operations(Dispatcher& d) {
  // Answers at once, also for an id that is not registered; it does not wait for the operation to stop.
  d.add_sync("cancel_operation", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    if (auto progress = backend->find_operation(call.arg<std::string>("opId"))) progress->cancel();
    return Json(nullptr);
  });

  d.add_sync("pause_operation", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto id = call.arg<std::string>("opId");
    bool paused = call.arg<bool>("paused");
    if (auto progress = backend->find_operation(id)) progress->set_paused(paused);
    return Json(nullptr);
  });

  // The reports of all kept jobs, newest first.
  d.add_sync("operation_history", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto reports = jobs::history(*backend->jobs.lock());
    Json out = Json::array();
    for (const auto& r : reports) out.push_back(jobs::to_json(r));
    return out;
  });
}

Answer answer(std::expected<Outcome, Failure> o) {
  if (!o) return std::unexpected(std::move(o).error());
  return to_json(*o);
}

core::FifoLock::Guard mutation_lock(state::Backend& backend) { return *backend.mutation.acquire(std::stop_token()); }

}  // namespace tovrel::commands

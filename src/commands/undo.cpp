#include "commands/undo.hpp"

#include <nlohmann/json.hpp>

#include "navigation/refresh.hpp"
#include "state/undo.hpp"

namespace tovrel::commands {

namespace files {

Json to_json(const UndoOutcome& o) {
  Json out = Json::object();
  out["state"] = state::to_json(o.state);
  out["label"] = o.label;
  out["errors"] = o.errors;
  return out;
}

std::expected<UndoOutcome, Failure> undo(state::Backend& backend) {
  auto taken = operations::undo_latest(backend);
  if (!taken) return std::unexpected(Failure::from(taken.error()));
  navigation::RefreshScope scope;
  scope.paths = std::move(taken->paths);
  scope.include_trash = true;
  auto update = navigation::refresh_affected(backend, std::move(scope));
  if (!update) return std::unexpected(std::move(update).error());
  return UndoOutcome{std::move(*update), std::move(taken->label), std::move(taken->errors)};
}

}  // namespace files

void register_undo(Dispatcher& d) {
  d.add_async("undo", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto outcome = files::undo(*backend);
    if (!outcome) return std::unexpected(std::move(outcome).error());
    return files::to_json(*outcome);
  });
}

}  // namespace tovrel::commands

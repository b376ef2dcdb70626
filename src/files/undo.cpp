#include "files/undo.hpp"

#include <nlohmann/json.hpp>

#include "navigation/refresh.hpp"
#include "operations/undo.hpp"

namespace tovrel::files {

Json to_json(const UndoOutcome& o) {
  Json out = Json::object();
  out["state"] = state::to_json(o.state);
  out["label"] = o.label;
  out["errors"] = o.errors;
  return out;
}

std::expected<UndoOutcome, Failure> undo(state::Backend& backend) {
  auto taken = operations::undo_latest(backend.operations, *backend.router);
  if (!taken) return std::unexpected(Failure::from(taken.error()));
  operations::RefreshScope scope;
  scope.paths = std::move(taken->paths);
  scope.include_trash = true;
  auto update = navigation::refresh_affected(backend, std::move(scope));
  if (!update) return std::unexpected(std::move(update).error());
  return UndoOutcome{std::move(*update), std::move(taken->label), std::move(taken->errors)};
}

}  // namespace tovrel::files

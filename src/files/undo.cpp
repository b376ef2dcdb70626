/*
 * Takes back the latest recorded operation, then refreshes the tabs showing the paths it touched
 * and passes on its label and errors.
 */
#include "files/undo.hpp"

#include <nlohmann/json.hpp>

#include "files/outcome.hpp"
#include "operations/undo.hpp"

namespace tovrel::files {

Json to_json(const UndoOutcome& o) {
  Json out = Json::object();
  out["state"] = state::to_json(o.state);
  out["label"] = o.label;
  out["errors"] = o.errors;
  return out;
}

Result<UndoOutcome> undo(state::Backend& backend, operations::AppHandle app) {
  auto taken = operations::undo_latest(backend.operations, *backend.router, std::move(app));
  if (!taken) return fail(taken.error());
  operations::RefreshScope scope;
  // Only the paths move out here; the label and errors stay in `taken` until the refresh has
  // succeeded.
  scope.locations = std::move(taken->paths);
  scope.include_trash = true;
  auto update = TRY(refreshed(backend, std::move(scope)));
  return UndoOutcome{std::move(update), std::move(taken->label), std::move(taken->errors)};
}

}  // namespace tovrel::files

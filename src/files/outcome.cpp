/*
 * Turns the scope of a finished change into the command's answer: outcome() refreshes first,
 * through refreshed(), and packs the names and errors only afterwards, so a failed refresh
 * discards both and is answered as the error.
 */
#include "files/outcome.hpp"

#include <nlohmann/json.hpp>

#include "navigation/refresh.hpp"

namespace tovrel::files {

Json to_json(const Outcome& o) {
  Json out = Json::object();
  out["state"] = state::to_json(o.state);
  out["names"] = o.names;
  out["errors"] = o.errors;
  return out;
}

Result<state::AppUpdate> refreshed(state::Backend& backend, operations::RefreshScope scope) {
  return navigation::refresh_affected(backend, std::move(scope));
}

Result<Outcome> outcome(state::Backend& backend, operations::RefreshScope scope, std::vector<std::string> names,
                        std::vector<std::string> errors) {
  auto update = TRY(refreshed(backend, std::move(scope)));
  return Outcome{std::move(update), std::move(names), std::move(errors)};
}

}  // namespace tovrel::files

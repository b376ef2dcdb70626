#pragma once
// The outcome of every file-changing feature: the update of the tabs it affected, the names it created
// or changed and the per-item errors, with the refresh that produces the update.
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "operations/refresh_scope.hpp"
#include "state/backend.hpp"
#include "state/updates.hpp"

namespace tovrel::files {

// The names are in the command's order; the errors are per item (the command as a whole succeeded).
struct Outcome {
  state::AppUpdate state;
  std::vector<std::string> names;
  std::vector<std::string> errors;
};
Json to_json(const Outcome& o);

// Refreshes the tabs that `scope` touched (full listings). It fails only for want of the app state, a
// plain sentence that its message carries whole.
Result<state::AppUpdate> refreshed(state::Backend& backend, operations::RefreshScope scope);

// Refreshes the tabs that `scope` touched (full listings) and wraps their update with the names and
// per-item errors. A failed refresh is the outcome's failure.
Result<Outcome> outcome(state::Backend& backend, operations::RefreshScope scope, std::vector<std::string> names,
                        std::vector<std::string> errors);

}  // namespace tovrel::files

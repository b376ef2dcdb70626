#pragma once
// Taking back the newest operation of the undo history and refreshing the tabs that show what it touched,
// the trash folder included.
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "operations/run.hpp"
#include "state/backend.hpp"
#include "state/updates.hpp"

namespace tovrel::files {

// The answer of `undo`.
struct UndoOutcome {
  state::AppUpdate state;
  std::string label;                // of the operation taken back
  std::vector<std::string> errors;  // one per item that was not taken back completely
};
// {"state", "label", "errors"}, in that order.
Json to_json(const UndoOutcome& o);

// Takes back the newest operation and refreshes the affected tabs. Its wait for its turn is shown
// through `app` and can be cancelled there ("cancelled", nothing taken back). Fails with "nothing to
// undo", or with the refresh's failure (what was taken back stays taken back). Errors of single items do
// not fail it.
Result<UndoOutcome> undo(state::Backend& backend, operations::AppHandle app = {});

}  // namespace tovrel::files

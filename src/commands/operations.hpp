#pragma once
// The commands that reach running operations (cancel, pause) and the job history, the reply of every
// file-changing command, and the readers of the argument types the backend state defines.
#include <string>
#include <vector>

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "core/json.hpp"
#include "files/outcome.hpp"
#include "operations/jobs.hpp"
#include "operations/run.hpp"
#include "state/app_state.hpp"

namespace tovrel::commands {

// cancel_operation, pause_operation, operation_history.
void register_operations(Dispatcher& d);

// The application handle of a call, as the operation frame sends its events through it.
operations::AppHandle app_handle(Events& events);

// The reply of a file-changing command: its outcome as JSON, or its failure.
Answer answer(Result<files::Outcome> o);

// The `opId` of a command that starts a job, refused when it is empty: a job without an id could be
// neither cancelled nor paused, and its record would never be found again.
Result<std::string> job_id(const Call& call);

template <>
struct ArgReader<state::PaneId> {
  static Result<state::PaneId> read(const Json& v) { return state::read_pane_id(v); }
};
template <>
struct ArgReader<state::ClipboardOp> {
  static Result<state::ClipboardOp> read(const Json& v) { return state::read_clipboard_op(v); }
};
template <>
struct ArgReader<operations::jobs::ConflictPolicy> {
  static Result<operations::jobs::ConflictPolicy> read(const Json& v) {
    return operations::jobs::read_conflict_policy(v);
  }
};
template <>
struct ArgReader<operations::jobs::TransferPolicy> {
  // A field of the object form given twice in the page's text is an error.
  static Result<operations::jobs::TransferPolicy> read(const Json& v, const json_read::Parsed<Json>& text) {
    return operations::jobs::read_transfer_policy(v, &text);
  }
};

}  // namespace tovrel::commands

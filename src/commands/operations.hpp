#pragma once
// The commands that reach running operations (cancel, pause) and the job history, the answer of every
// file-changing command, and the readers of the argument types the backend state defines.
#include <string>
#include <vector>

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "core/fifo_lock.hpp"
#include "core/json.hpp"
#include "navigation/refresh.hpp"
#include "state/app_state.hpp"
#include "state/jobs.hpp"
#include "state/updates.hpp"
#include "state/workflow.hpp"

namespace tovrel::commands {

// cancel_operation, pause_operation, operation_history.
void register_operations(Dispatcher& d);

// The application handle of a call, as the operation frame sends its events through it.
state::AppHandle app_handle(Events& events);

// The answer of every file-changing command: the update of the tabs it affected, the names it created
// or changed (in the command's order) and the per-item errors (the command as a whole succeeded).
struct Outcome {
  state::AppUpdate state;
  std::vector<std::string> names;
  std::vector<std::string> errors;
};
Json to_json(const Outcome& o);

// The outcome of a file-changing command: refreshes the tabs that `scope` touched (full listings) and
// wraps their update with the names and per-item errors. A failed refresh is the command's failure.
std::expected<Outcome, Failure> outcome(state::Backend& backend, tovrel::navigation::RefreshScope scope,
                                        std::vector<std::string> names,
                                        std::vector<std::string> errors);

// The reply of a file-changing command: its outcome as JSON, or its failure.
Answer answer(std::expected<Outcome, Failure> o);

// Waits for the backend's mutation lock, as the file-changing commands do: silently, and without a way
// to cancel the wait.
core::FifoLock::Guard mutation_lock(state::Backend& backend);

template <>
struct ArgReader<state::PaneId> {
  static Result<state::PaneId> read(const Json& v) { return state::read_pane_id(v); }
};
template <>
struct ArgReader<state::ClipboardOp> {
  static Result<state::ClipboardOp> read(const Json& v) { return state::read_clipboard_op(v); }
};
template <>
struct ArgReader<jobs::ConflictPolicy> {
  static Result<jobs::ConflictPolicy> read(const Json& v) { return jobs::read_conflict_policy(v); }
};
template <>
struct ArgReader<jobs::TransferPolicy> {
  static Result<jobs::TransferPolicy> read(const Json& v) { return jobs::read_transfer_policy(v); }
};

}  // namespace tovrel::commands

#pragma once
// The one shape of a long or file-changing operation: a task lists its items first (plan), is then
// stepped once per item, and is finished exactly once however the run ended. The run around it owns
// everything else: the registration under the command's id (so cancel and pause reach it), the progress
// events with their ticker, the pause points and the stop source, the mutation lock, the counts reduced
// from the per-item results, one undo record for the whole run, the job record of the history and the
// scope of folders to refresh.
//
// Calling order inside `run`: registration and the first progress event (with an id); the job record
// ("queued"); the mutation lock (when the task changes files); the job record "running"; plan; for each
// item a pause point, then step; finish; the job record's end; the final progress event; the undo record
// (once, when a step or finish recorded any entry); then the mutation lock and the registration are let
// go. A failed plan or step ends the run (finish still runs);
// a cancel ends it at the next pause point or when a step answers the cancellation error. A run with a
// job record that is cancelled while it waits for the mutation lock still plans, with its stop token
// stopped and without the lock, only to leave every planned item undone: the plan of a task run with a
// job record reads and checks, it changes nothing.
//
// Progress: `items` is the number of planned items and `total` the sum of their planned units (their
// bytes; one unit per item when none has bytes). A step may add to `done` as it goes (Context::advance,
// or a back end counting into Context::progress); when an item ends, `done` is raised to the units of
// all ended items if it is below them, so skipped and failed items count as done. A plan may instead
// leave the progress to its steps (Plan::own_progress), which count in a unit of their own.
//
// The mutation lock: a run that mutates holds it from before the plan to after the undo record. A run
// that changes files only in part of each step (after unpacking or converting without it) does not
// mutate as a whole; its steps take the lock for that part with Context::lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/fifo_lock.hpp"
#include "core/result.hpp"
#include "operations/jobs.hpp"
#include "operations/refresh_scope.hpp"
#include "operations/run.hpp"
#include "operations/undo.hpp"
#include "vfs/progress.hpp"

namespace tovrel::operations {

class Home;

// One planned item.
struct Item {
  std::string name;         // shown as the progress's current item while it is worked on
  std::uint64_t bytes = 0;  // its share of the work; 0 for none
};

// What a task plans before it changes anything.
struct Plan {
  std::vector<Item> items;
  std::string undo_label;  // the label of the run's undo record, when its steps record entries
  // The steps keep the progress's figures themselves, in a unit of their own (the members of an
  // archive): the run then sets none of `items`, `total`, `done`, the per-item counts or the current
  // item, and only reduces the steps' results into the Summary.
  bool own_progress = false;
};

// How one step ended for its item.
enum class ItemResult : std::uint8_t { processed, skipped, failed };

// How the whole run ended.
enum class Ending : std::uint8_t { completed, cancelled, failed };

// What a task sees of its run while it plans and steps.
class Context {
 public:
  // Stopped when the operation is cancelled or the run is abandoned; hand it to every blocking call.
  std::stop_token stop() const { return stop_.get_token(); }
  // Whether the run is ending by a cancel or an abandon: a step's failure is then the cancel's doing.
  bool cancelled() const { return stop_.stop_requested() || progress_->cancelled(); }
  // The run's progress, for back-end calls that count their bytes into `done` themselves.
  const std::shared_ptr<vfs::Progress>& progress() const { return progress_; }
  // Adds finished work to `done`, in the plan's unit.
  void advance(std::uint64_t units);
  // A per-item error text, kept in order for the outcome and the job record. The step still answers
  // how its item ended.
  void error(std::string text);
  // An entry of the run's undo record (one per item it can take back), from a step or from finish.
  void undo(UndoEntry entry);
  // Replaces the plan's label of the undo record (for a label that counts what was done), from finish.
  void undo_label(std::string label) { undo_label_ = std::move(label); }
  // Leaves an item undone, for a retry: it joins the run's undone items (the job record's `failed`) in
  // step order. Steps that answer failed need not call it; their item is undone already.
  void pend(std::string item) { undone_.push_back(std::move(item)); }
  // Paths and flags for the refresh after the run.
  RefreshScope& scope() { return scope_; }
  // Waits for the mutation lock for the part of a step that changes files, in a run that does not
  // mutate as a whole (RunOptions::mutates false; a mutating run holds the lock already). The wait is
  // shown as queued and ends when the run is cancelled or abandoned: then absent, and the step ends
  // as cancelled.
  std::optional<core::FifoLock::Guard> lock() { return turn_(); }

 private:
  friend struct Runner;
  using Turn = std::function<std::optional<core::FifoLock::Guard>()>;
  Context(std::shared_ptr<vfs::Progress> progress) : progress_(std::move(progress)) {}

  std::shared_ptr<vfs::Progress> progress_;
  Turn turn_;
  std::stop_source stop_;
  std::vector<std::string> errors_;
  std::vector<UndoEntry> undo_;
  std::optional<std::string> undo_label_;
  std::vector<std::string> undone_;
  RefreshScope scope_;
};

class Task {
 public:
  virtual ~Task() = default;
  // Lists the items, checks what must hold before anything changes (a conflict preflight, a read-only
  // folder) and names the undo record. A failure ends the run before the first step.
  virtual Result<Plan> plan(Context& context) = 0;
  // Works on the item `index` of the plan. An error ends the run: the cancellation error as cancelled,
  // any other as failed (items already done stay done).
  virtual Result<ItemResult> step(std::size_t index, const Item& item, Context& context) = 0;
  // Called exactly once, whatever happened before: after the last step, after a failure or a cancel,
  // and even when the run could not start. Cleans up what the task holds of its own, and may add undo
  // entries that are only worth recording for some endings.
  virtual void finish(Ending ending, Context& context) = 0;
};

// How a task is run.
struct RunOptions {
  // The id the web view chose; empty: the run is not registered and sends no progress events (for the
  // quick commands that never did).
  std::string id;
  std::string label;  // of the progress events
  // Where the events go; required with an id. Without an id, where a wait for the mutation lock is
  // shown (`take_turn`).
  AppHandle app;
  // Waits for the mutation lock before planning and holds it to the end; false: the steps take it
  // where they need it (Context::lock).
  bool mutates = true;
  // Sends the progress events, by which the page lists the run among its operations. False: a read
  // whose command answers on a channel of its own (a folder's usage, a search, a preview): the run is
  // registered all the same, so that cancel reaches it by its id (an empty id is refused), but it
  // sends no event.
  bool reports = true;
  // A record kept in the job history from the start of the run, its counts and end filled in by the run.
  // Its status: "queued" until the wait for the mutation lock ends, then "running"; at the end
  // "cancelled", "failed" (the run failed, or an item failed or left an error text while items stayed
  // undone), "completed_with_warnings" (error texts, nothing undone) or "complete".
  std::optional<jobs::Job> job;
  // Shown by the progress events from the first one on: the number of items and their units when the
  // caller knows them before the plan (the plan's figures replace them), the sources' folders and the
  // destination.
  std::size_t items = 0;
  std::uint64_t total = 0;
  std::vector<std::string> source_locations;
  std::optional<std::string> destination;
  // Dropped by the caller (the command was abandoned): stops the run like a cancel.
  std::stop_token abandon;
};

// What the run reduced from its steps.
struct Summary {
  Ending ending = Ending::completed;
  std::optional<Error> error;  // the failure (or the cancellation) that ended the run early
  std::size_t steps = 0;       // items stepped, however each ended
  std::uint64_t processed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  // Names of the items left undone, in plan order: those whose step answered failed or that the task
  // pended, and after a cancel or failure the item that ended the run and every item after it (every
  // item, for a job cancelled while queued).
  std::vector<std::string> undone;
  std::vector<std::string> errors;  // per-item texts, in order
  RefreshScope scope;
  std::vector<Item> items;  // as planned
};

// Runs `task` to its end on the calling thread (a runtime thread: it blocks).
Summary run(Home& home, Task& task, RunOptions options);

// The task of a read: one step that makes the answer.
template <typename T>
class ReadTask final : public Task {
 public:
  using Work = std::function<Result<T>(Context&)>;
  explicit ReadTask(Work work) : work_(std::move(work)) {}

  Result<Plan> plan(Context&) override {
    Plan plan;
    plan.items.emplace_back();
    plan.own_progress = true;  // what the read counts, it counts itself
    return plan;
  }
  Result<ItemResult> step(std::size_t, const Item&, Context& context) override {
    answer.emplace(work_(context));
    return ItemResult::processed;
  }
  void finish(Ending, Context&) override {}

  std::optional<Result<T>> answer;

 private:
  Work work_;
};

// Runs a read that answers a value (a folder's size, a preview, a search) as a silent task of one
// step (RunOptions::reports false) registered under `id`, holding no mutation lock. The work reads
// through the context: its progress, its stop token for every wait. Answers the work's result, or
// the refusal of the id, or "cancelled" when the read was cancelled before its work began.
template <typename T>
Result<T> read(Home& home, std::string id, typename ReadTask<T>::Work work) {
  ReadTask<T> task(std::move(work));
  RunOptions options;
  options.id = std::move(id);
  options.mutates = false;
  options.reports = false;
  auto summary = run(home, task, std::move(options));
  if (task.answer) return std::move(*task.answer);
  return fail(summary.error.value_or(Error::cancelled()));
}

}  // namespace tovrel::operations

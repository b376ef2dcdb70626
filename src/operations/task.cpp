#include "operations/task.hpp"

#include <utility>

#include "core/ticker.hpp"
#include "operations/home.hpp"

namespace tovrel::operations {

void Context::advance(std::uint64_t units) { progress_->done += units; }

void Context::error(std::string text) { errors_.push_back(std::move(text)); }

void Context::undo(UndoEntry entry) { undo_.push_back(std::move(entry)); }

namespace {

Ending ending_of(const Error& e) { return e.is_cancelled() ? Ending::cancelled : Ending::failed; }

jobs::Status status_of(const Summary& s) {
  switch (s.ending) {
    case Ending::cancelled: return jobs::Status::cancelled;
    case Ending::failed: return jobs::Status::failed;
    case Ending::completed: break;
  }
  if (s.errors.empty() && s.failed == 0) return jobs::Status::complete;
  return s.undone.empty() ? jobs::Status::completed_with_warnings : jobs::Status::failed;
}

}  // namespace

struct Runner {
  static Summary go(Home& home, Task& task, RunOptions options);
  // The steps, from the plan on; the mutation lock is held when the task needs it.
  static void steps(Task& task, Context& context, vfs::Progress& progress, Summary& out, std::string& undo_label);
  // A job cancelled before it held the mutation lock: its plan, made with the stop already requested,
  // names the items that all stay undone, so that the record lists them for a retry.
  static void unplanned(Task& task, Context& context, vfs::Progress& progress, Summary& out);
};

Summary run(Home& home, Task& task, RunOptions options) { return Runner::go(home, task, std::move(options)); }

Summary Runner::go(Home& home, Task& task, RunOptions options) {
  Summary out;
  // A silent run keeps its registration itself; a reporting one hands it to its frame.
  std::optional<Operation> silent;
  std::optional<Run> frame;
  std::shared_ptr<vfs::Progress> progress;
  const bool registered = !options.id.empty() || !options.reports;
  if (!registered) {
    progress = vfs::Progress::make();
  } else {
    auto started = home.start(options.id);
    if (!started) {
      Context context(vfs::Progress::make());
      out.ending = Ending::failed;
      out.error = std::move(started).error();
      task.finish(out.ending, context);
      return out;
    }
    progress = started->progress();
    progress->items = options.items;
    progress->total = options.total;
    progress->set_source_locations(std::move(options.source_locations));
    progress->set_destination(std::move(options.destination));
    // A run that needs the mutation lock is queued from its first event on, until the lock is held.
    if (options.mutates) progress->queued = true;
    if (options.reports)
      frame.emplace(Run::start(options.app, home, std::move(*started), options.label));
    else
      silent.emplace(std::move(*started));
  }
  // Waits for the mutation lock: a registered run shows the wait as itself queued, one without an id
  // as a wait of its own.
  auto turn = [&] {
    return registered ? home.lock(*progress, options.abandon)
                      : take_turn(options.app, home, options.label, options.abandon);
  };

  Context context(progress);
  if (!options.mutates) context.turn_ = turn;
  std::stop_callback on_abandon(options.abandon, [&context] { context.stop_.request_stop(); });
  // A registered run is cancelled through its progress; its blocking calls wait on the token.
  std::optional<std::stop_callback<std::function<void()>>> on_cancel;
  if (registered)
    on_cancel.emplace(progress->stop_token(), std::function<void()>([&context] { context.stop_.request_stop(); }));

  std::optional<std::uint64_t> job_id;
  if (options.job) {
    options.job->report.status = jobs::Status::queued;
    options.job->report.started = jobs::now();
    job_id = home.add_job(std::move(*options.job));
  }

  std::string undo_label;
  {
    std::optional<core::FifoLock::Guard> guard;
    if (options.mutates) guard = turn();
    if (job_id) home.update_job(*job_id, [](jobs::Job& job) { job.report.status = jobs::Status::running; });
    if (!options.mutates || guard) {
      steps(task, context, *progress, out, undo_label);
    } else {
      out.ending = Ending::cancelled;
      out.error = Error::cancelled();
      if (job_id) unplanned(task, context, *progress, out);
    }

    task.finish(out.ending, context);
    out.errors = std::move(context.errors_);
    out.undone = std::move(context.undone_);
    if (job_id)
      home.update_job(*job_id, [&out](jobs::Job& job) {
        auto& r = job.report;
        r.status = status_of(out);
        r.processed = out.processed;
        r.skipped = out.skipped;
        r.failed = out.undone;
        r.errors = out.errors;
        if (out.error && !out.error->is_cancelled()) r.errors.push_back(out.error->message);
        r.finished = jobs::now();
      });
    if (frame) frame->reporter().finish();
    if (!context.undo_.empty()) {
      UndoOp op;
      op.entries = std::move(context.undo_);
      context.undo_.clear();
      if (context.undo_label_) undo_label = std::move(*context.undo_label_);
      home.record_undo(std::move(undo_label), std::move(op));
    }
    out.scope = std::move(context.scope_);
  }
  // The mutation lock went first; the registration goes with the frame (or on its own, when silent).
  return out;
}

void Runner::unplanned(Task& task, Context& context, vfs::Progress& progress, Summary& out) {
  auto plan = task.plan(context);
  if (!plan) return;
  out.items = std::move(plan->items);
  if (!plan->own_progress) progress.items = out.items.size();
  for (const auto& item : out.items) context.undone_.push_back(item.name);
}

void Runner::steps(Task& task, Context& context, vfs::Progress& progress, Summary& out, std::string& undo_label) {
  auto plan = task.plan(context);
  if (!plan) {
    out.ending = ending_of(plan.error());
    out.error = std::move(plan).error();
    return;
  }
  undo_label = std::move(plan->undo_label);
  out.items = std::move(plan->items);
  // Whether the run keeps the progress's figures; else the steps do, in their own unit.
  const bool counting = !plan->own_progress;

  std::uint64_t bytes = 0;
  for (const auto& item : out.items) bytes += item.bytes;
  const bool by_bytes = bytes > 0;
  if (counting) {
    progress.items = out.items.size();
    progress.total = by_bytes ? bytes : out.items.size();
  }

  // After a cancel or failure, the item that ended the run and those after it stay undone.
  auto leave_undone = [&](std::size_t from) {
    for (std::size_t j = from; j < out.items.size(); ++j) context.undone_.push_back(out.items[j].name);
  };

  std::uint64_t ended = 0;
  for (std::size_t i = 0; i < out.items.size(); ++i) {
    const Item& item = out.items[i];
    if (auto go_on = progress.checkpoint(context.stop()); !go_on) {
      out.ending = Ending::cancelled;
      out.error = std::move(go_on).error();
      leave_undone(i);
      return;
    }
    if (counting) progress.set_current(item.name);
    const std::uint64_t counted_before = progress.done.load();
    auto result = task.step(i, item, context);
    if (!result) {
      out.ending = ending_of(result.error());
      out.error = std::move(result).error();
      leave_undone(i);
      return;
    }
    ++out.steps;
    switch (*result) {
      case ItemResult::processed:
        ++out.processed;
        if (counting) ++progress.processed;
        break;
      case ItemResult::skipped:
        ++out.skipped;
        if (counting) ++progress.skipped;
        break;
      case ItemResult::failed:
        ++out.failed;
        if (counting) ++progress.failed;
        context.undone_.push_back(item.name);
        break;
    }
    // A finished item counts whole, whatever its step counted; a failed one only what its step counted,
    // so that a run with a failed item never reads as complete.
    ended += *result != ItemResult::failed ? (by_bytes ? item.bytes : 1) : progress.done.load() - counted_before;
    if (counting && progress.done.load() < ended) progress.done = ended;
  }
}

}  // namespace tovrel::operations

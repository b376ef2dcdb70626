/*
 * Runs a long file operation from start to end: it reports progress to the app and takes the
 * backend's mutation lock. A run starts with one event sent at once, after which a ticker repeats
 * snapshots of the shared progress until finish() sends the last one. Ticks and the final event
 * share the emitter's mutex, which keeps the final one last. Waiting for the mutation lock ends
 * early when the operation is cancelled or the caller abandons it.
 */
#include "state/workflow.hpp"

#include <nlohmann/json.hpp>

#include "core/stop.hpp"
#include "state/backend.hpp"

namespace tovrel::state {

ProgressEvent ProgressEvent::snapshot(const std::string& id, const std::string& label, const vfs::Progress& progress,
                                      bool finished) {
  // The values are read one after another while the work may still be running, so one event can
  // mix counts from slightly different moments.
  ProgressEvent e;
  e.id = id;
  e.label = label;
  e.total = progress.total.load();
  e.done = progress.done.load();
  e.current = progress.current();
  e.finished = finished;
  e.queued = progress.queued.load();
  e.paused = progress.paused();
  e.processed = progress.processed.load();
  e.skipped = progress.skipped.load();
  e.failed = progress.failed.load();
  e.items = progress.items.load();
  e.source_locations = progress.source_locations();
  e.destination = progress.destination();
  return e;
}

Json to_json(const ProgressEvent& e) {
  Json out = Json::object();
  out["id"] = e.id;
  out["label"] = e.label;
  out["total"] = e.total;
  out["done"] = e.done;
  out["current"] = e.current;
  out["finished"] = e.finished;
  out["queued"] = e.queued;
  out["paused"] = e.paused;
  out["processed"] = e.processed;
  out["skipped"] = e.skipped;
  out["failed"] = e.failed;
  out["items"] = e.items;
  out["source_locations"] = e.source_locations;
  out["destination"] = e.destination ? Json(*e.destination) : Json(nullptr);
  return out;
}

ProgressReporter& ProgressReporter::operator=(ProgressReporter&& o) noexcept {
  if (this != &o) {
    // Ends the run held so far, with its finished event, before its ticker and emitter are
    // replaced.
    finish();
    ticker_ = std::move(o.ticker_);
    emitter_ = std::move(o.emitter_);
  }
  return *this;
}

ProgressReporter ProgressReporter::start(AppHandle app, std::string id, std::string label,
                                         std::shared_ptr<vfs::Progress> progress) {
  return with_emitter([app = std::move(app), id = std::move(id), label = std::move(label),
                       progress = std::move(progress)](bool finished) {
    // A failure to build or send one event is not the operation's failure; the run goes on.
    try {
      app(kProgressEvent, to_json(ProgressEvent::snapshot(id, label, *progress, finished)));
    } catch (...) {
    }
  });
}

ProgressReporter ProgressReporter::with_emitter(EmitFn emit) {
  ProgressReporter reporter;
  reporter.emitter_ = std::make_shared<Emitter>();
  // Sent on the caller's thread before the ticker exists, so the first event cannot overlap a tick
  // and even a very short run reports its start.
  emit(false);
  reporter.emitter_->emit = std::move(emit);
  // The tick holds its own reference to the emitter, not to the reporter, so the reporter can be
  // moved while ticks go on.
  reporter.ticker_ = std::make_unique<core::Ticker>(kProgressPeriod, [emitter = reporter.emitter_] {
    std::lock_guard lock(emitter->mu);
    if (emitter->emit) emitter->emit(false);
  });
  return reporter;
}

void ProgressReporter::finish() {
  if (ticker_) {
    ticker_->stop();
    ticker_.reset();
  }
  if (!emitter_) return;
  {
    // Taken out under the lock, so a tick that was already waiting for the lock finds nothing to send.
    std::lock_guard lock(emitter_->mu);
    EmitFn emit = std::move(emitter_->emit);
    // Moving from a function does not promise to leave it empty, and a late tick decides by that
    // test whether to send.
    emitter_->emit = nullptr;
    if (emit) emit(true);
  }
  emitter_.reset();
}

// The finished event goes out while the operation is still registered; release() then cancels its
// progress and unregisters it.
OperationRun::~OperationRun() {
  reporter_.finish();
  operation_.release();
}

OperationRun OperationRun::start(AppHandle app, Backend& backend, Operation operation, std::string label) {
  // The id and progress are read here because the next line moves the operation away.
  auto reporter = ProgressReporter::start(std::move(app), operation.id(), std::move(label), operation.progress());
  return OperationRun(std::move(reporter), std::move(operation), backend);
}

std::optional<core::FifoLock::Guard> OperationRun::lock(std::stop_token abandon) {
  return mutation_lock(*backend_, *operation_.progress(), std::move(abandon));
}

std::optional<core::FifoLock::Guard> mutation_lock(Backend& backend, vfs::Progress& progress,
                                                   std::stop_token abandon) {
  progress.queued = true;
  // Clears the queued mark on every way out, whether the lock was obtained, given up or an
  // exception passed through.
  struct ClearQueued {
    vfs::Progress& progress;
    ~ClearQueued() { progress.queued = false; }
  } clear{progress};

  auto acquired = [&](std::optional<core::FifoLock::Guard> guard) -> std::optional<core::FifoLock::Guard> {
    // Cancelled at the moment of acquiring: let the lock go at once.
    if (!guard || progress.cancelled()) return std::nullopt;
    return guard;
  };

  if (progress.cancelled() || abandon.stop_requested()) return std::nullopt;
  // A free lock is taken without setting up the combined stop token, which only a wait needs.
  if (auto guard = backend.mutation.try_acquire()) return acquired(std::move(guard));

  // Wait in turn, until cancelled or abandoned.
  core::EitherStop give_up(progress.stop_token(), std::move(abandon));
  return acquired(backend.mutation.acquire(give_up.token()));
}

// With the verb "Copy" and the noun "items", one entry a.txt gives Copy “a.txt” and three entries
// give "Copy 3 items".
std::string batch_label(std::string_view verb, const std::vector<vfs::FileMeta>& items, std::string_view noun) {
  if (items.size() == 1) return std::string(verb) + " \u201c" + items.front().name + "\u201d";
  return std::string(verb) + " " + std::to_string(items.size()) + " " + std::string(noun);
}

}  // namespace tovrel::state

/*
 * Reports a running operation to the page and ties that reporting to its registration and its turn
 * at the mutation lock. A reporter sends one event at once, more from a ticker, and a last one
 * marked finished. Run owns the reporter and the operation, and its destructor ends them in that
 * order. take_turn uses a short-lived Run to make waiting for the lock visible and cancellable.
 */
#include "operations/run.hpp"

#include <nlohmann/json.hpp>

#include <atomic>

#include "operations/home.hpp"
#include "platform/leftovers.hpp"

namespace tovrel::operations {

// Each value is read on its own while the work goes on, so one event may mix counts from slightly
// different moments.
ProgressEvent ProgressEvent::snapshot(const std::string& id, const std::string& label, const vfs::Progress& progress,
                                      bool finished) {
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
    // The reporter being replaced sends its final event before its parts are overwritten.
    finish();
    ticker_ = std::move(o.ticker_);
    emitter_ = std::move(o.emitter_);
  }
  return *this;
}

ProgressReporter ProgressReporter::start(AppHandle app, std::string id, std::string label,
                                         std::shared_ptr<vfs::Progress> progress) {
  // The lambda shares ownership of the progress, so a tick can read it whatever the operation has
  // released. Exceptions must stay inside, as it also runs on ticks and from Run's destructor.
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
  // Sent before the ticker exists, so no lock is needed and the first event cannot be overtaken by
  // a tick.
  emit(false);
  reporter.emitter_->emit = std::move(emit);
  // The ticker holds the shared emitter, not the reporter, so the reporter can be moved while
  // ticks continue.
  reporter.ticker_ = std::make_unique<core::Ticker>(kProgressPeriod, [emitter = reporter.emitter_] {
    std::lock_guard lock(emitter->mu);
    if (emitter->emit) emitter->emit(false);
  });
  return reporter;
}

// Stopping the ticker first makes the finished event the last one. A second call finds no emitter
// and sends nothing.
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
    emitter_->emit = nullptr;
    if (emit) emit(true);
  }
  emitter_.reset();
}

Run::~Run() {
  // The final event precedes the release: once the id is free, a new operation could take it and
  // its events would mix with this one's.
  reporter_.finish();
  operation_.release();
  // The work entries that processes which ended left.
  platform::leftovers::sweep_ended();
}

Run Run::start(AppHandle app, Home& home, Operation operation, std::string label) {
  // The reporter gets its own copies of the id and the progress pointer before the operation is
  // moved on the next line.
  auto reporter = ProgressReporter::start(std::move(app), operation.id(), std::move(label), operation.progress());
  return Run(std::move(reporter), std::move(operation), home);
}

std::optional<core::FifoLock::Guard> Run::lock(std::stop_token abandon) {
  return home_->lock(*operation_.progress(), std::move(abandon));
}

// A free lock is returned straight away, with no registration and no events. Otherwise the wait is
// registered as an operation of its own, so the page can show and cancel it.
std::optional<core::FifoLock::Guard> take_turn(AppHandle app, Home& home, std::string label, std::stop_token abandon) {
  if (auto free = home.mutation.try_acquire()) return free;
  static std::atomic<std::uint64_t> serial{0};
  std::optional<Operation> waiting;
  if (app) {
    // An id the page chose may already be "wait-<n>": the next number is tried.
    for (int attempt = 0; attempt < 4 && !waiting; ++attempt)
      if (auto started = home.start("wait-" + std::to_string(++serial))) waiting.emplace(std::move(*started));
  }
  // Without a listener or a registration the wait is silent, and just `abandon` can end it.
  if (!waiting) return home.mutation.acquire(abandon);
  // Set before the run starts, so that its first event already shows the wait as queued.
  waiting->progress()->queued = true;
  // The wait's final event goes out as the turn comes or the wait is cancelled.
  auto run = Run::start(std::move(app), home, std::move(*waiting), std::move(label));
  // The guard is built before `run` is destroyed, so ending the wait's registration cancels the
  // wait's own progress and leaves the lock held by the caller.
  return run.lock(std::move(abandon));
}

namespace {

// With verb "Copy" and noun "items", one entry named a.txt gives Copy “a.txt” and three give Copy
// 3 items.
std::string counted(std::string_view verb, std::size_t count, std::string_view first, std::string_view noun) {
  if (count == 1) return std::string(verb) + " \u201c" + std::string(first) + "\u201d";
  return std::string(verb) + " " + std::to_string(count) + " " + std::string(noun);
}

}  // namespace

std::string batch_label(std::string_view verb, const std::vector<vfs::FileMeta>& items, std::string_view noun) {
  // An empty list must not reach front(); its label simply counts 0.
  return counted(verb, items.size(), items.empty() ? "" : items.front().name, noun);
}

std::string batch_label(std::string_view verb, const std::vector<std::string>& names, std::string_view noun) {
  return counted(verb, names.size(), names.empty() ? "" : names.front(), noun);
}

}  // namespace tovrel::operations

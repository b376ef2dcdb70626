#pragma once
// The frame of a long or mutating operation: the run that reports its progress to the web view as the
// global event "operation-progress" (at once, every 200 ms, and once more when it ends) and that may
// have to wait its turn for the backend's mutation lock.
//
// Calling order of a run: make the label (batch_label); register the operation (Home::start) with
// the command's opId; Run::start (the first event goes out at once); Run::lock
// (nothing means cancelled); the work, which updates the progress and passes its pause points;
// ProgressReporter::finish as soon as the work is done; undo recording and the outcome; then release
// the mutation lock and the run.
//
// Locks: a reporter's emitter mutex is held while one event is built and sent, so the progress's text
// locks are taken inside it, one after another, never together. The mutation lock may be held around
// all of this.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/fifo_lock.hpp"
#include "core/json.hpp"
#include "core/ticker.hpp"
#include "operations/registry.hpp"
#include "vfs/progress.hpp"
#include "vfs/records.hpp"

namespace tovrel::operations {

class Home;

inline constexpr std::string_view kProgressEvent = "operation-progress";
inline constexpr std::chrono::milliseconds kProgressPeriod{200};

// The application handle as the frame uses it: sends one global event to every listener of the web
// view. It may be called from any thread.
using AppHandle = std::function<void(std::string_view event, Json payload)>;

// The payload of "operation-progress": a snapshot of the progress taken without a global lock.
struct ProgressEvent {
  std::string id;
  std::string label;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::string current;
  bool finished = false;
  bool queued = false;
  bool paused = false;
  std::uint64_t processed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::uint64_t items = 0;
  std::vector<std::string> source_locations;
  std::optional<std::string> destination;

  static ProgressEvent snapshot(const std::string& id, const std::string& label, const vfs::Progress& progress,
                                bool finished);
};

// Every key is always written, `destination` as null when there is none.
Json to_json(const ProgressEvent& e);

// Sends the progress events of one run: the first at once, then one every 200 ms from a ticker, and the
// final one from finish(). No event follows the final one.
class ProgressReporter {
 public:
  // Sends one event; `finished` is true only for the last.
  using EmitFn = std::function<void(bool finished)>;

  ProgressReporter() = default;
  ProgressReporter(ProgressReporter&&) noexcept = default;
  ProgressReporter& operator=(ProgressReporter&& o) noexcept;
  ~ProgressReporter() { finish(); }

  static ProgressReporter start(AppHandle app, std::string id, std::string label,
                                std::shared_ptr<vfs::Progress> progress);
  // Calls `emit` with false at once, then every 200 ms until finish().
  static ProgressReporter with_emitter(EmitFn emit);

  // Ends the ticker and sends the final event. A second call sends nothing.
  void finish();

 private:
  struct Emitter {
    std::mutex mu;
    EmitFn emit;  // empty once the final event has gone
  };
  std::unique_ptr<core::Ticker> ticker_;
  std::shared_ptr<Emitter> emitter_;
};

// The frame of an operation that reports progress and may wait for the mutation lock. Releasing it sends
// the final event if it has not gone yet, ends the ticker, and last releases the registration (which
// cancels the progress and unregisters the id).
class Run {
 public:
  Run(Run&&) noexcept = default;
  Run& operator=(Run&&) = delete;
  ~Run();

  // Starts reporting (the first event goes out at once). Cannot fail.
  static Run start(AppHandle app, Home& home, Operation operation, std::string label);

  // Waits for the mutation lock (see Home::lock). Absent when the operation was cancelled first; the
  // caller then ends the operation as cancelled.
  std::optional<core::FifoLock::Guard> lock(std::stop_token abandon = {});

  ProgressReporter& reporter() { return reporter_; }
  const std::string& id() const { return operation_.id(); }
  const std::shared_ptr<vfs::Progress>& progress() const { return operation_.progress(); }

 private:
  Run(ProgressReporter reporter, Operation operation, Home& home)
      : reporter_(std::move(reporter)), operation_(std::move(operation)), home_(&home) {}

  ProgressReporter reporter_;
  Operation operation_;
  Home* home_;
};

// The mutation lock for work that runs without an operation id of its own (creating, renaming,
// trashing, linking). Free, it is taken at once and nothing is shown. Held by another operation, the
// wait is shown as an operation of its own until it ends: registered under a fresh id, labelled
// `label`, queued from its first event, so that the page can cancel it by that id. Absent when it was
// cancelled while it waited, or when `abandon` was stopped (the waiting command was dropped): the
// caller then ends as cancelled and changes nothing. Without `app`, or when no more operations can be
// registered, it waits without being shown, until the turn comes or `abandon` is stopped.
std::optional<core::FifoLock::Guard> take_turn(AppHandle app, Home& home, std::string label,
                                               std::stop_token abandon = {});

// The label of an operation on several items: `<verb> “<name>”` for exactly one item, else
// `<verb> <count> <noun>` (also for none). Callers pass a capitalised verb and a plural noun.
std::string batch_label(std::string_view verb, const std::vector<vfs::FileMeta>& items, std::string_view noun);
// The same from the items' names.
std::string batch_label(std::string_view verb, const std::vector<std::string>& names, std::string_view noun);

}  // namespace tovrel::operations

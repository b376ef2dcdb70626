#pragma once
// The shared state of one running operation (its progress, its stop source and pause gate), its pause
// points, and the helpers that let cancellation end a step that hangs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/blocking.hpp"
#include "core/pause.hpp"
#include "core/result.hpp"
#include "core/stop.hpp"

namespace tovrel::vfs {

// Pause and cancel state that a back end may hand out with a reader or writer so that pausing and
// cancelling reach its own transfer machinery: while attached to an operation (Progress::with_controls)
// the operation's cancel stops `stop`, and its pause and resume reach `gate`.
struct TransferControl {
  std::stop_source stop;
  core::PauseGate gate;
};

// One per running operation, always held through shared pointers: the registry of running operations,
// the ticker that reports them, the pause and cancel commands and the working tasks share it. Counters
// are atomics read without locks; cancelling is a stop source and pausing a pause gate; the three texts
// each have their own mutex, held only while they are copied or replaced.
class Progress {
 public:
  std::atomic<std::uint64_t> total{0};      // the amount of work, in the operation's unit
  std::atomic<std::uint64_t> done{0};       // the amount finished, same unit
  std::atomic<std::uint64_t> processed{0};  // items finished
  std::atomic<std::uint64_t> skipped{0};    // items skipped
  std::atomic<std::uint64_t> failed{0};     // items that failed
  std::atomic<std::uint64_t> items{0};      // the item count the operation sets
  std::atomic<bool> queued{false};          // the operation waits for its turn

  static std::shared_ptr<Progress> make() { return std::make_shared<Progress>(); }

  // Cancels the operation for good: its token is stopped, which ends its pause points, its waits and
  // its interruptible steps, and reaches the attached transfer controls.
  void cancel();
  bool cancelled() const { return stop_.stop_requested(); }
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Pauses or resumes the operation (the pause command); attached transfer controls follow.
  void set_paused(bool paused);
  bool paused() const { return gate_.paused(); }
  const core::PauseGate& pause_gate() const { return gate_; }

  // The item being worked on, as shown to the user.
  std::string current() const;
  void set_current(std::string text);

  // The locations the operation reads from.
  std::vector<std::string> source_locations() const;
  void set_source_locations(std::vector<std::string> locations);

  // The location it writes to, if any.
  std::optional<std::string> destination() const;
  void set_destination(std::optional<std::string> location);

  // What a step left out without failing (an entry the destination cannot hold), one sentence each, for
  // the item that runs the step to report; `take_left_out` answers them and forgets them.
  void leave_out(std::string sentence);
  std::vector<std::string> take_left_out();

  // The pause point of all work: waits while paused unless cancelled, then fails with the cancellation
  // error when cancelled. A stopped token counts as cancelled.
  Result<void> checkpoint(std::stop_token stop = {}) const;

  // Runs one step (an open, a read, a write, a flush) by core::run_blocking so that cancellation ends it
  // even while it hangs. When cancelled first (or `stop` is stopped), the step is abandoned (its stop
  // token is stopped; it must keep its own state alive, e.g. in shared pointers, and may finish later)
  // and the result is the cancellation error. The step is called with a std::stop_token when it accepts
  // one, and answers a Result.
  template <class Step>
  core::detail::work_result_t<Step> interruptible(Step step, std::stop_token stop = {}) const {
    core::EitherStop either(stop_token(), std::move(stop));
    return core::run_blocking(std::move(step), either.token());
  }

  // Runs `step` on this thread with `controls` attached: this progress's cancel and pause reach them at
  // once and for as long as the step runs. The result is the step's.
  template <class Step>
  core::detail::work_result_t<Step> with_controls(const std::vector<std::shared_ptr<TransferControl>>& controls,
                                                  Step step, std::stop_token stop = {}) {
    Attached attached(*this, controls);
    return core::detail::call_work(step, std::move(stop));
  }

 private:
  // Keeps transfer controls attached for its lifetime.
  class Attached {
   public:
    Attached(Progress& progress, std::vector<std::shared_ptr<TransferControl>> controls);
    ~Attached();
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

   private:
    Progress& progress_;
    std::vector<std::shared_ptr<TransferControl>> controls_;
  };

  std::stop_source stop_;
  core::PauseGate gate_;
  std::mutex controls_mu_;  // held while controls are attached, detached, paused or cancelled
  std::vector<std::shared_ptr<TransferControl>> controls_;
  mutable std::mutex current_mu_;
  std::string current_;
  mutable std::mutex sources_mu_;
  std::vector<std::string> source_locations_;
  mutable std::mutex destination_mu_;
  std::optional<std::string> destination_;
  std::mutex left_out_mu_;
  std::vector<std::string> left_out_;
};

}  // namespace tovrel::vfs

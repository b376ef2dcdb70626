#pragma once
// The shared state of one running operation (its progress, pause and cancel flags), its pause points,
// and the helpers that let cancellation end a step that hangs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace tovrel::vfs {

// Pause and cancel state that a back end may hand out with a reader or writer so that pausing and
// cancelling reach its own transfer machinery.
struct TransferControl {
  std::atomic<bool> paused{false};
  std::atomic<bool> cancelled{false};
};

namespace detail {

template <class Step>
decltype(auto) call_step(Step& step, std::stop_token stop) {
  if constexpr (std::is_invocable_v<Step&, std::stop_token>)
    return step(std::move(stop));
  else
    return step();
}

template <class Step>
using step_result_t = std::remove_cvref_t<decltype(call_step(std::declval<Step&>(), std::stop_token{}))>;

template <class R>
struct RaceState {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<R> result;
  std::stop_source abandon;
};

// Runs `step` on the runtime and waits for its result, looking at `give_up()` at once and then at least
// every `period`, and at the caller's token. Absent when the step was given up: the step then keeps
// running on its own, holds nothing of the caller's but what it captured, and its stop token is stopped.
template <class Step, class GiveUp>
std::optional<step_result_t<Step>> race(Step step, GiveUp give_up, std::chrono::milliseconds period,
                                        std::stop_token stop) {
  using R = step_result_t<Step>;
  if (give_up() || stop.stop_requested()) return std::nullopt;
  auto state = std::make_shared<RaceState<R>>();
  core::spawn([state, step = std::move(step)]() mutable {
    R r = call_step(step, state->abandon.get_token());
    std::lock_guard lock(state->mu);
    state->result.emplace(std::move(r));
    state->cv.notify_all();
  });
  std::unique_lock lock(state->mu);
  for (;;) {
    if (state->cv.wait_for(lock, stop, period, [&] { return state->result.has_value(); }))
      return std::move(state->result);
    if (give_up() || stop.stop_requested()) {
      state->abandon.request_stop();
      return std::nullopt;
    }
  }
}

}  // namespace detail

// One per running operation, always held through shared pointers: the registry of running operations,
// the ticker that reports them, the pause and cancel commands and the working tasks share it. Counters
// and flags are atomics read without locks; the three texts each have their own mutex, held only while
// they are copied or replaced.
class Progress {
 public:
  std::atomic<std::uint64_t> total{0};      // the amount of work, in the operation's unit
  std::atomic<std::uint64_t> done{0};       // the amount finished, same unit
  std::atomic<std::uint64_t> processed{0};  // items finished
  std::atomic<std::uint64_t> skipped{0};    // items skipped
  std::atomic<std::uint64_t> failed{0};     // items that failed
  std::atomic<std::uint64_t> items{0};      // the item count the operation sets
  std::atomic<bool> cancelled{false};       // the operation is to stop
  std::atomic<bool> paused{false};          // set and cleared by the pause command
  std::atomic<bool> queued{false};          // the operation waits for its turn

  static std::shared_ptr<Progress> make() { return std::make_shared<Progress>(); }

  // The item being worked on, as shown to the user.
  std::string current() const;
  void set_current(std::string text);

  // The locations the operation reads from.
  std::vector<std::string> source_locations() const;
  void set_source_locations(std::vector<std::string> locations);

  // The location it writes to, if any.
  std::optional<std::string> destination() const;
  void set_destination(std::optional<std::string> location);

  // The pause point of all work: waits while paused (looking again every 50 ms) unless cancelled, then
  // fails with the cancellation error when cancelled. A stopped token counts as cancelled.
  Result<void> checkpoint(std::stop_token stop = {}) const;

  // Runs one step (an open, a read, a write, a flush) on the runtime so that cancellation ends it even
  // while it hangs: the flag is looked at once at the start and then every 100 ms. When cancelled first,
  // the step is abandoned (its stop token is stopped; it must keep its own state alive, e.g. in shared
  // pointers, and may finish later) and the result is the cancellation error. The step is called with a
  // std::stop_token when it accepts one, and answers a Result.
  template <class Step>
  detail::step_result_t<Step> interruptible(Step step, std::stop_token stop = {}) const {
    using R = detail::step_result_t<Step>;
    auto r = detail::race(std::move(step), [this] { return cancelled.load(); },
                          std::chrono::milliseconds(100), stop);
    if (r) return std::move(*r);
    return R(std::unexpect, Error::cancelled());
  }

  // Runs `step` on this thread while passing this progress's pause and cancel state on to every control
  // (at once, then every 20 ms). The result is the step's.
  template <class Step>
  detail::step_result_t<Step> with_controls(const std::vector<std::shared_ptr<TransferControl>>& controls,
                                            Step step, std::stop_token stop = {}) const {
    if (controls.empty()) return detail::call_step(step, stop);
    Forwarder forwarder(*this, controls);
    return detail::call_step(step, stop);
  }

 private:
  // Copies the flags into the controls until destroyed; the destructor waits for its task to end.
  class Forwarder {
   public:
    Forwarder(const Progress& progress, std::vector<std::shared_ptr<TransferControl>> controls);
    ~Forwarder();
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

   private:
    struct State;
    std::shared_ptr<State> state_;
  };

  mutable std::mutex current_mu_;
  std::string current_;
  mutable std::mutex sources_mu_;
  std::vector<std::string> source_locations_;
  mutable std::mutex destination_mu_;
  std::optional<std::string> destination_;
};

}  // namespace tovrel::vfs

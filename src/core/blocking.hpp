#pragma once
// The one way to wait on blocking work (a system call that may hang, a connect, a walk): the work runs
// on the runtime while the caller waits for its answer, its stop token or its deadline, whichever comes
// first. A caller that stops waiting is answered at once; the work goes on by itself, keeps alive only
// what it captured, and its answer is dropped when it comes.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace tovrel::core {

using Clock = std::chrono::steady_clock;

// The answer of work that ended by an exception (or could not be started).
inline constexpr const char* kTaskFailed = "background task failed";

// A time after which a wait gives up, and the error it then answers.
struct Deadline {
  Clock::time_point at;
  const char* error = kTaskFailed;

  // `limit` from now; a limit too large to add never passes.
  static Deadline after(Clock::duration limit, const char* error = kTaskFailed) {
    const auto now = Clock::now();
    if (limit > Clock::time_point::max() - now) return Deadline{Clock::time_point::max(), error};
    return Deadline{now + limit, error};
  }
  bool passed() const { return Clock::now() >= at; }
};

// Why a wait ended without the work's answer.
enum class Unanswered { stopped, deadline, failed };

namespace detail {

template <class F>
decltype(auto) call_work(F& work, std::stop_token stop) {
  if constexpr (std::is_invocable_v<F&, std::stop_token>)
    return work(std::move(stop));
  else
    return work();
}

template <class F>
using work_result_t = std::remove_cvref_t<decltype(call_work(std::declval<F&>(), std::stop_token{}))>;

template <class R>
struct BlockingState {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<R> answer;
  bool failed = false;
  std::stop_source abandon;

  bool over() const { return answer.has_value() || failed; }
};

}  // namespace detail

template <class R>
class Background;

template <class F>
Background<detail::work_result_t<F>> start_blocking(F work);

// Work running on the runtime, started by start_blocking. Destroying it (or abandon()) stops the work's
// token and drops its answer.
template <class R>
class Background {
 public:
  Background(Background&&) noexcept = default;
  Background& operator=(Background&& other) noexcept {
    if (this != &other) {
      abandon();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Background() { abandon(); }

  // Waits until the work answers, `stop` is stopped or `deadline` passes. An answer already there wins
  // over a stop or a passed deadline. Work that did not answer goes on and may be waited for again.
  std::expected<R, Unanswered> wait(std::stop_token stop = {}, std::optional<Clock::time_point> deadline = {}) {
    std::unique_lock lock(state_->mu);
    auto over = [&] { return state_->over(); };
    const bool arrived =
        deadline ? state_->cv.wait_until(lock, stop, *deadline, over) : state_->cv.wait(lock, stop, over);
    if (!arrived) return std::unexpected(stop.stop_requested() ? Unanswered::stopped : Unanswered::deadline);
    if (state_->failed) return std::unexpected(Unanswered::failed);
    R answer = std::move(*state_->answer);
    state_->answer.reset();
    state_->failed = true;  // taken: a second wait answers "failed" rather than waiting forever
    return answer;
  }

  // Stops the work's token; whatever it answers later is dropped.
  void abandon() {
    if (state_) state_->abandon.request_stop();
  }

 private:
  template <class F>
  friend Background<detail::work_result_t<F>> start_blocking(F work);
  explicit Background(std::shared_ptr<detail::BlockingState<R>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::BlockingState<R>> state_;
};

// Starts `work` on the runtime. It is called with a std::stop_token when it takes one: the token is
// stopped when the caller abandons it. The work must keep what it uses alive itself (capture by value or
// by shared pointer), since the caller may be gone before it ends.
template <class F>
Background<detail::work_result_t<F>> start_blocking(F work) {
  using R = detail::work_result_t<F>;
  auto state = std::make_shared<detail::BlockingState<R>>();
  try {
    spawn([state, work = std::move(work)]() mutable {
      std::optional<R> answer;
      try {
        answer.emplace(detail::call_work(work, state->abandon.get_token()));
      } catch (...) {
      }
      std::lock_guard lock(state->mu);
      if (answer)
        state->answer = std::move(answer);
      else
        state->failed = true;
      state->cv.notify_all();
    });
  } catch (...) {
    std::lock_guard lock(state->mu);
    state->failed = true;
  }
  return Background<R>(std::move(state));
}

// Runs `work` (answering a Result) on the runtime and waits for it. A stopped token answers the
// cancellation error and a passed deadline the deadline's error, both at once; neither starts work that
// was not started yet. Work that ends by an exception answers "background task failed".
template <class F>
detail::work_result_t<F> run_blocking(F work, std::stop_token stop = {}, std::optional<Deadline> deadline = {}) {
  using R = detail::work_result_t<F>;
  if (stop.stop_requested()) return R(std::unexpect, Error::cancelled());
  if (deadline && deadline->passed()) return R(std::unexpect, Error(deadline->error));
  auto background = start_blocking(std::move(work));
  std::optional<Clock::time_point> until;
  if (deadline && deadline->at != Clock::time_point::max()) until = deadline->at;
  auto answer = background.wait(stop, until);
  if (answer) return std::move(*answer);
  switch (answer.error()) {
    case Unanswered::stopped: return R(std::unexpect, Error::cancelled());
    case Unanswered::deadline: return R(std::unexpect, Error(deadline->error));
    case Unanswered::failed: break;
  }
  return R(std::unexpect, Error(kTaskFailed));
}

}  // namespace tovrel::core

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/blocking.hpp"
#include "core/pause.hpp"
#include "core/result.hpp"
#include "support/shown.hpp"
#include "support/wait.hpp"

using namespace tovrel;
using namespace std::chrono_literals;

using tovrel::testing::eventually;
using tovrel::testing::fails_with;
using tovrel::testing::gives;

namespace {

// A switch the work waits on, shared so that work left running holds it after the test's frame is gone.
struct Gate {
  std::latch open{1};
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> saw_stop{false};
};

// Work that waits for its gate, then answers `value`.
auto gated(std::shared_ptr<Gate> gate, int value) {
  return [gate, value](std::stop_token token) -> Result<int> {
    gate->started = true;
    gate->open.wait();
    gate->saw_stop = token.stop_requested();
    gate->finished = true;
    return value;
  };
}

}  // namespace

TEST(RunBlocking, AnswersTheWorkWhenItEndsBeforeTheDeadline) {
  std::stop_source stop;
  auto r = core::run_blocking([] { return gives(41); }, stop.get_token(), core::Deadline::after(1h, "late"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 41);
  auto v = core::run_blocking([]() -> Result<void> { return {}; });
  EXPECT_TRUE(v.has_value());
  auto e = core::run_blocking([] { return fails_with("no such file"); });
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message, "no such file");
}

TEST(RunBlocking, StopAnswersAtOnceAndTheWorkFinishesAlone) {
  auto gate = std::make_shared<Gate>();
  std::stop_source stop;
  std::atomic<bool> answered{false};
  Result<int> r = 0;
  std::thread caller([&] {
    r = core::run_blocking(gated(gate, 1), stop.get_token());
    answered = true;
  });
  ASSERT_TRUE(eventually([&] { return gate->started.load(); }));
  stop.request_stop();
  caller.join();  // returns while the work still waits for its gate
  EXPECT_FALSE(gate->finished.load());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().message, "cancelled");
  gate->open.count_down();
  ASSERT_TRUE(eventually([&] { return gate->finished.load(); }));
  EXPECT_TRUE(gate->saw_stop.load());  // the work was told its answer is no longer wanted
}

TEST(RunBlocking, PassedDeadlineAnswersItsError) {
  auto gate = std::make_shared<Gate>();
  auto r = core::run_blocking(gated(gate, 1), {}, core::Deadline::after(30ms, "device not responding"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "device not responding");
  EXPECT_FALSE(r.error().is_cancelled());
  gate->open.count_down();
  ASSERT_TRUE(eventually([&] { return gate->finished.load(); }));
}

TEST(RunBlocking, StoppedOrLateBeforeStartingNeverStartsTheWork) {
  std::atomic<int> ran{0};
  auto work = [&ran] {
    ++ran;
    return gives(1);
  };
  std::stop_source stopped;
  stopped.request_stop();
  auto a = core::run_blocking(work, stopped.get_token());
  auto b = core::run_blocking(work, {}, core::Deadline::after(0s, "too late"));
  auto c = core::run_blocking(work, {}, core::Deadline::after(-1s, "too late"));
  ASSERT_FALSE(a.has_value());
  EXPECT_TRUE(a.error().is_cancelled());
  for (const auto* late : {&b, &c}) {
    ASSERT_FALSE(late->has_value());
    EXPECT_EQ(late->error().message, "too late");
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ran.load(), 0);
}

TEST(RunBlocking, AnExceptionInTheWorkIsTheTaskFailedError) {
  auto r = core::run_blocking([]() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "background task failed");
  auto v = core::run_blocking([]() -> Result<void> { throw 3; }, {}, core::Deadline::after(1h, "late"));
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message, "background task failed");
}

TEST(RunBlocking, AnswerArrivingAfterTheCallerLeftTouchesNothingOfIts) {
  // The caller's frame (and the string the work copied from it) is gone before the work answers; the
  // work's answer is dropped. Run under ThreadSanitizer this also proves there is no race on the drop.
  auto gate = std::make_shared<Gate>();
  {
    std::stop_source stop;
    auto text = std::make_unique<std::string>("caller's own");
    std::thread caller([&] {
      auto r = core::run_blocking(
          [gate, copy = *text](std::stop_token) -> Result<std::string> {
            gate->started = true;
            gate->open.wait();
            gate->finished = true;
            return copy + " answer";
          },
          stop.get_token());
      EXPECT_FALSE(r.has_value());
    });
    ASSERT_TRUE(eventually([&] { return gate->started.load(); }));
    stop.request_stop();
    caller.join();
    text.reset();
  }
  gate->open.count_down();
  EXPECT_TRUE(eventually([&] { return gate->finished.load() && gate.use_count() == 1; }));
}

TEST(Background, AnAnswerAlreadyThereWinsAndAStoppedWaitCanBeResumed) {
  // Several pieces of work share one deadline: the ones done by then give their answers even when the
  // deadline has passed by the time they are looked at.
  auto done = core::start_blocking([] { return 5; });
  ASSERT_TRUE(eventually([&] { return done.wait({}, core::Clock::now()).has_value(); }));

  auto gate = std::make_shared<Gate>();
  auto slow = core::start_blocking(gated(gate, 9));
  std::stop_source first;
  first.request_stop();
  auto r = slow.wait(first.get_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), core::Unanswered::stopped);
  auto late = slow.wait({}, core::Clock::now() + 10ms);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), core::Unanswered::deadline);
  gate->open.count_down();
  auto again = slow.wait();  // the same work, waited for again, still answers
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(again->has_value());
  EXPECT_EQ(**again, 9);
  EXPECT_FALSE(gate->saw_stop.load());  // waiting gave up twice but never abandoned the work
}

TEST(PauseGate, HoldsWorkWhilePausedAndLetsItGoOnResumeOrStop) {
  core::PauseGate gate;
  EXPECT_TRUE(gate.wait_if_paused());  // not paused: at once

  struct Case {
    bool stop;    // end the pause by a stop rather than a resume
    bool answer;  // what wait_if_paused answers
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    gate.pause();
    EXPECT_TRUE(gate.paused());
    std::stop_source stop;
    std::atomic<int> result{-1};
    std::thread worker([&] { result = gate.wait_if_paused(stop.get_token()) ? 1 : 0; });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(result.load(), -1) << "a paused gate let the work through";
    if (c.stop)
      stop.request_stop();
    else
      gate.resume();
    worker.join();
    EXPECT_EQ(result.load(), c.answer ? 1 : 0);
    gate.resume();
  }
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(gate.wait_if_paused(stopped.get_token()));  // a stopped token answers false, paused or not
}

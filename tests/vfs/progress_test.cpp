/*
 * Tests how a running operation reports its counts and texts, and how it is held, cancelled or
 * given up from another thread. A worker meets these requests in checkpoint(), which passes,
 * blocks or fails, while interruptible() and with_controls() wrap a whole step. Cancellation is
 * recognised by an Error with the message "cancelled" and the interrupted flag set. Where a caller
 * has to block, it runs through std::async: a short wait on its future shows that it is still
 * held, and a ten second wait bounds its return.
 */
#include "vfs/progress.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace tovrel;
using namespace std::chrono_literals;
using tovrel::testing::eventually;

namespace {

// Waits (generously) until pred holds; a hang fails the test instead of hanging the suite.

void expect_cancelled(const Error& e) {
  EXPECT_EQ(e.message, "cancelled");
  EXPECT_TRUE(e.interrupted);
}

}  // namespace

TEST(Progress, StartsEmptyAndKeepsItsTexts) {
  auto p = vfs::Progress::make();
  // One sum covers six counters, so a failure here shows the total and not which counter was off.
  EXPECT_EQ(p->total + p->done + p->processed + p->skipped + p->failed + p->items, 0u);
  EXPECT_FALSE(p->cancelled() || p->paused() || p->queued);
  EXPECT_EQ(p->current(), "");
  EXPECT_TRUE(p->source_locations().empty());
  EXPECT_FALSE(p->destination().has_value());

  // The longer text goes first, so that a leftover tail of it would show once the shorter one is
  // set.
  p->set_current("a long name");
  p->set_current("b");
  EXPECT_EQ(p->current(), "b");
  p->set_source_locations({"/x", "/y"});
  EXPECT_EQ(p->source_locations(), (std::vector<std::string>{"/x", "/y"}));
  p->set_destination("/z");
  EXPECT_EQ(p->destination(), "/z");
}

TEST(Progress, CheckpointPassesOrFailsAtOnce) {
  struct Case {
    bool paused, cancelled, ok;
  };
  // The third case is both paused and cancelled. It runs on the test's own thread with nobody to
  // resume it, so cancellation has to win over the pause.
  for (auto c : {Case{false, false, true}, Case{false, true, false}, Case{true, true, false}}) {
    auto p = vfs::Progress::make();
    p->set_paused(c.paused);
    if (c.cancelled) p->cancel();
    auto r = p->checkpoint();
    EXPECT_EQ(r.has_value(), c.ok) << c.paused << c.cancelled;
    if (!r) expect_cancelled(r.error());
  }
  std::stop_source stopped;
  stopped.request_stop();
  // Nothing calls cancel() on this object: a stopped token alone must give the same error.
  auto r = vfs::Progress::make()->checkpoint(stopped.get_token());
  ASSERT_FALSE(r);
  expect_cancelled(r.error());
}

TEST(Progress, PausedCheckpointWaitsUntilResumedOrCancelled) {
  for (bool cancel : {false, true}) {
    auto p = vfs::Progress::make();
    p->set_paused(true);
    auto waiting = std::async(std::launch::async, [p] { return p->checkpoint(); });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "a paused checkpoint returned";
    if (cancel)
      p->cancel();
    else
      p->set_paused(false);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    auto r = waiting.get();
    EXPECT_EQ(r.has_value(), !cancel);
    if (!r) expect_cancelled(r.error());
  }
}

TEST(Progress, InterruptiblePassesTheStepsResult) {
  auto p = vfs::Progress::make();
  auto value = p->interruptible([]() -> Result<int> { return 7; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
  // This step takes a stop token and returns no value, while the one above takes nothing and
  // returns an int; both forms are accepted.
  auto failed = p->interruptible([](std::stop_token) -> Result<void> { return fail(Error("disk full", 28)); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "disk full");
  EXPECT_EQ(failed.error().os_code, 28);

  // Cancelled before it starts: the step does not run.
  p->cancel();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto skipped = p->interruptible([ran]() -> Result<int> {
    ran->store(true);
    return 1;
  });
  ASSERT_FALSE(skipped);
  expect_cancelled(skipped.error());
  EXPECT_FALSE(ran->load());
}

TEST(Progress, InterruptibleAbandonsAStepThatNeverCompletes) {
  auto p = vfs::Progress::make();
  // The step ignores its token and hangs until the test lets it go; it keeps its state in shared pointers.
  auto release = std::make_shared<std::promise<void>>();
  // The shared future is copied into the step, so an abandoned step can go on waiting without
  // touching the test's stack.
  auto released = release->get_future().share();
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto token_stopped = std::make_shared<std::atomic<bool>>(false);
  auto running = std::async(std::launch::async, [&] {
    return p->interruptible([=](std::stop_token stop) -> Result<int> {
      started->store(true);
      released.wait();
      token_stopped->store(stop.stop_requested());
      return 1;
    });
  });
  // Cancelling before the step has started would take the path where it does not run at all, so
  // the test waits for it first.
  ASSERT_TRUE(eventually([&] { return started->load(); }));
  EXPECT_EQ(running.wait_for(200ms), std::future_status::timeout);
  p->cancel();
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto r = running.get();
  ASSERT_FALSE(r);
  expect_cancelled(r.error());
  // The abandoned step finishes later on its own and sees that it was given up.
  release->set_value();
  EXPECT_TRUE(eventually([&] { return token_stopped->load(); }));
}

TEST(Progress, WithControlsForwardsPauseAndCancel) {
  auto p = vfs::Progress::make();
  auto a = std::make_shared<vfs::TransferControl>();
  auto b = std::make_shared<vfs::TransferControl>();
  p->set_paused(true);
  auto r = p->with_controls({a, b}, [&]() -> Result<int> {
    // The state at the start is passed on at once.
    if (!a->gate.paused() || !b->gate.paused()) return fail(Error("not forwarded at once"));
    p->set_paused(false);
    if (a->gate.paused() || b->gate.paused()) return fail(Error("resume not forwarded"));
    p->cancel();
    if (!a->stop.stop_requested() || !b->stop.stop_requested()) return fail(Error("cancel not forwarded"));
    // The step finishes with a value although it was cancelled on the way, and with_controls()
    // hands out that value and not a cancellation error.
    return 5;
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 5);
  // Once the step is over the controls are no longer attached: a later pause does not reach them.
  auto c = std::make_shared<vfs::TransferControl>();
  auto q = vfs::Progress::make();
  EXPECT_TRUE(q->with_controls({c}, [] { return Result<void>(); }));
  q->set_paused(true);
  EXPECT_FALSE(c->gate.paused());
}

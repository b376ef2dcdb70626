// The run around a task: counts and progress reduced from per-item results, the pause point before each
// item, cancelling and abandoning, finish called exactly once whatever happens, one undo record per run
// and the job record of the history. Driven with a scripted task of a few items.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "operations/home.hpp"
#include "operations/recorder.hpp"
#include "operations/task.hpp"
#include "support/wait.hpp"

using namespace tovrel;
using namespace tovrel::operations;
using tovrel::testing::eventually;
using tovrel::testing::Recorder;

namespace {

// A step that waits until the test lets it go, or until the run's token stops.
class Hold {
 public:
  // Blocks the caller; answers false when the token stopped first.
  bool wait(std::stop_token stop) {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    return cv_.wait(lock, stop, [&] { return released_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool entered() {
    std::lock_guard lock(mu_);
    return entered_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool entered_ = false;
  bool released_ = false;
};

UndoEntry entry_for(const std::string& path) {
  vfs::FileMeta meta;
  meta.name = path;
  meta.path = path;
  UndoEntry e;
  e.steps.push_back(UndoStep{UndoStep::Created{router::Location(path), EntryStamp::of_entry(meta)}});
  return e;
}

// A task of named items whose steps answer what the script says.
struct Scripted final : Task {
  std::vector<Item> items;
  std::vector<ItemResult> results;  // one per item; processed when missing
  std::optional<Error> plan_error;
  std::optional<std::size_t> fail_at;  // this step answers an error
  std::optional<std::size_t> hold_at;  // this step waits on `hold`
  bool advance_half = false;           // each step reports half its bytes itself
  bool record_undo = true;             // each processed step records one undo entry
  bool own_progress = false;           // the steps count in a unit of their own: ten per item
  std::optional<std::size_t> lock_at;  // this step takes the mutation lock for itself
  Hold hold;

  std::mutex mu;
  std::vector<std::size_t> stepped;
  std::vector<Ending> finishes;

  Result<Plan> plan(Context&) override {
    if (plan_error) return fail(*plan_error);
    return Plan{items, "Doing " + std::to_string(items.size()) + " things", own_progress};
  }

  Result<ItemResult> step(std::size_t index, const Item& item, Context& context) override {
    {
      std::lock_guard lock(mu);
      stepped.push_back(index);
    }
    if (hold_at == index && !hold.wait(context.stop())) return fail(Error::cancelled());
    if (lock_at == index && !context.lock()) return fail(Error::cancelled());
    if (own_progress) {
      context.progress()->items += 10;
      context.progress()->processed += 10;
    }
    if (fail_at == index) return fail(Error("cannot work on " + item.name));
    if (advance_half) context.advance(item.bytes / 2);
    auto result = index < results.size() ? results[index] : ItemResult::processed;
    if (result == ItemResult::failed) context.error(item.name + ": broken");
    if (result == ItemResult::processed && record_undo) context.undo(entry_for("/w/" + item.name));
    context.scope().paths.push_back("/w/" + item.name);
    return result;
  }

  void finish(Ending ending, Context&) override {
    std::lock_guard lock(mu);
    finishes.push_back(ending);
  }

  std::size_t steps() {
    std::lock_guard lock(mu);
    return stepped.size();
  }
};

std::vector<Item> named(std::vector<std::uint64_t> bytes) {
  std::vector<Item> out;
  for (std::size_t i = 0; i < bytes.size(); ++i) out.push_back({"item-" + std::to_string(i), bytes[i]});
  return out;
}

RunOptions registered(const std::string& id, Recorder& recorder) {
  RunOptions options;
  options.id = id;
  options.label = "Working";
  options.app = recorder.handle();
  return options;
}

}  // namespace

TEST(TaskRun, ReducesCountsAndProgressFromEachItemsResult) {
  using R = ItemResult;
  struct Case {
    const char* name;
    std::vector<std::uint64_t> bytes;
    std::vector<R> results;
    bool advance_half;
    bool own_progress;
    std::uint64_t total;
    std::uint64_t done;                               // at the end
    std::uint64_t items, processed, skipped, failed;  // as the progress shows them
  };
  const std::vector<Case> cases = {
      {"items without bytes count one each", {0, 0, 0}, {}, false, false, 3, 3, 3, 3, 0, 0},
      // A failed item counts only what its step counted: a run with a failure never reads as complete.
      {"skipped items count as done, failed ones do not",
       {10, 0, 30},
       {R::processed, R::skipped, R::failed},
       false,
       false,
       40,
       10,
       3,
       1,
       1,
       1},
      {"a failed item keeps what its step counted",
       {10, 20},
       {R::failed, R::processed},
       true,
       false,
       30,
       25,
       2,
       1,
       0,
       1},
      {"bytes a step reports are not counted twice", {10, 20}, {}, true, false, 30, 30, 2, 2, 0, 0},
      {"an empty plan", {}, {}, false, false, 0, 0, 0, 0, 0, 0},
      // The summary still counts items; the progress shows only what the steps counted.
      {"the steps count the progress in their own unit",
       {10, 0},
       {R::processed, R::failed},
       false,
       true,
       0,
       0,
       20,
       20,
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    Recorder recorder;
    Scripted task;
    task.items = named(c.bytes);
    task.results = c.results;
    task.advance_half = c.advance_half;
    task.own_progress = c.own_progress;

    auto summary = run(home, task, registered("op", recorder));

    EXPECT_EQ(summary.ending, Ending::completed);
    EXPECT_FALSE(summary.error);
    EXPECT_EQ(summary.steps, c.bytes.size());
    const auto failed = static_cast<std::uint64_t>(std::count(c.results.begin(), c.results.end(), R::failed));
    const auto skipped = static_cast<std::uint64_t>(std::count(c.results.begin(), c.results.end(), R::skipped));
    EXPECT_EQ(summary.processed, c.bytes.size() - failed - skipped);
    EXPECT_EQ(summary.skipped, skipped);
    EXPECT_EQ(summary.failed, failed);
    EXPECT_EQ(summary.errors.size(), failed);
    EXPECT_EQ(summary.scope.paths.size(), c.bytes.size());

    auto events = recorder.events();
    ASSERT_GE(events.size(), 2u);
    const auto& last = events.back();
    EXPECT_EQ(last["finished"], true);
    EXPECT_EQ(last["total"], c.total);
    EXPECT_EQ(last["done"], c.done);
    EXPECT_EQ(last["items"], c.items);
    EXPECT_EQ(last["processed"], c.processed);
    EXPECT_EQ(last["skipped"], c.skipped);
    EXPECT_EQ(last["failed"], c.failed);
    EXPECT_EQ(home.find("op"), nullptr);  // unregistered once it ended
  }
}

TEST(TaskRun, APauseHoldsTheNextItemUntilResumed) {
  Home home;
  Recorder recorder;
  Scripted task;
  task.items = named({0, 0, 0});
  task.hold_at = 0;
  auto summary = std::async(std::launch::async, [&] { return run(home, task, registered("op", recorder)); });

  ASSERT_TRUE(eventually([&] { return task.hold.entered(); }));
  home.find("op")->set_paused(true);
  task.hold.release();
  // Paused before the second item: the events say so, and the item does not start.
  ASSERT_TRUE(eventually([&] {
    auto events = recorder.events();
    return !events.empty() && events.back()["paused"] == true && events.back()["processed"] == 1;
  }));
  EXPECT_EQ(task.steps(), 1u);

  home.find("op")->set_paused(false);
  EXPECT_EQ(summary.get().ending, Ending::completed);
  EXPECT_EQ(task.steps(), 3u);
}

TEST(TaskRun, ACancelOrAnAbandonStopsTheRunningStepAndEndsEarly) {
  for (bool abandon : {false, true}) {
    SCOPED_TRACE(abandon ? "abandoned" : "cancelled");
    Home home;
    Recorder recorder;
    Scripted task;
    task.items = named({0, 0, 0, 0});
    task.hold_at = 1;
    std::stop_source dropped;
    auto options = registered("op", recorder);
    options.abandon = dropped.get_token();
    auto summary = std::async(std::launch::async, [&] { return run(home, task, options); });

    ASSERT_TRUE(eventually([&] { return task.hold.entered(); }));
    if (abandon)
      dropped.request_stop();
    else
      home.find("op")->cancel();
    // The held step wakes through its stop token alone; nothing releases it.
    auto s = summary.get();
    EXPECT_EQ(s.ending, Ending::cancelled);
    ASSERT_TRUE(s.error);
    EXPECT_TRUE(s.error->is_cancelled());
    EXPECT_EQ(s.steps, 1u);
    EXPECT_EQ(task.steps(), 2u);  // item 1 started, items 2 and 3 never did
    EXPECT_EQ(task.finishes, std::vector<Ending>{Ending::cancelled});
    // What was done before the cancel can be taken back.
    auto history = home.undo_history.lock();
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->front().op.entries.size(), 1u);
  }
}

// A run that does not mutate as a whole: a step waits for the lock shown as queued, a cancel ends that
// wait, and what the steps before it did is recorded for undo without waiting for the lock.
TEST(TaskRun, AStepWaitsForTheLockItTakesUntilCancelled) {
  Home home;
  Recorder recorder;
  Scripted task;
  task.items = named({0, 0, 0});
  task.lock_at = 1;
  auto options = registered("op", recorder);
  options.mutates = false;
  std::optional<core::FifoLock::Guard> busy(home.mutation.try_acquire());
  ASSERT_TRUE(busy);
  auto summary = std::async(std::launch::async, [&] { return run(home, task, options); });

  ASSERT_TRUE(eventually([&] {
    auto events = recorder.events();
    return home.mutation.waiting() == 1 && !events.empty() && events.back()["queued"] == true &&
           events.back()["processed"] == 1;
  }));
  home.find("op")->cancel();
  auto s = summary.get();  // while the lock is still held elsewhere
  busy.reset();
  EXPECT_EQ(s.ending, Ending::cancelled);
  EXPECT_EQ(s.steps, 1u);
  EXPECT_EQ(s.undone, (std::vector<std::string>{"item-1", "item-2"}));
  EXPECT_EQ(recorder.events().back()["queued"], false);
  auto history = home.undo_history.lock();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front().op.entries.size(), 1u);
}

// A silent run (a read whose command answers on its own channel) is registered under its id while it
// runs, so a cancel by that id stops its step and the id cannot be taken twice, yet it sends no progress
// event, by which the page would list it among its operations.
TEST(TaskRun, ASilentRunIsCancelledByItsIdAndSendsNoEvent) {
  Home home;
  Recorder recorder;
  Scripted task;
  task.items = named({5, 5});
  task.hold_at = 0;
  auto options = registered("read", recorder);
  options.reports = false;
  options.mutates = false;
  auto summary = std::async(std::launch::async, [&] { return run(home, task, options); });

  ASSERT_TRUE(eventually([&] { return task.hold.entered(); }));
  auto again = home.start("read");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "operation read is already running");
  ASSERT_NE(home.find("read"), nullptr);
  home.find("read")->cancel();
  auto s = summary.get();
  EXPECT_EQ(s.ending, Ending::cancelled);
  EXPECT_EQ(task.steps(), 1u);
  EXPECT_EQ(task.finishes, std::vector<Ending>{Ending::cancelled});
  EXPECT_EQ(home.find("read"), nullptr);
  EXPECT_TRUE(recorder.events().empty());

  // Silent, an empty id is refused rather than run unregistered, where nothing could cancel it.
  Scripted unnamed;
  unnamed.items = named({0});
  auto refused = registered("", recorder);
  refused.reports = false;
  auto r = run(home, unnamed, refused);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, kEmptyOperationId);
  EXPECT_EQ(unnamed.steps(), 0u);
}

// A read answers its work's result, the refusal of its id, or, cancelled while it waits, what its work
// answers then.
TEST(TaskRun, AReadAnswersItsWorkOrTheRefusalOfItsId) {
  Home home;
  EXPECT_EQ(operations::read<int>(home, "size", [](Context&) -> Result<int> { return 42; }), 42);
  EXPECT_EQ(home.find("size"), nullptr);

  bool worked = false;
  auto work = [&](Context&) -> Result<int> {
    worked = true;
    return 1;
  };
  auto held = home.start("busy");
  ASSERT_TRUE(held);
  for (const auto& [id, refusal] : {std::pair<std::string, std::string>{"", std::string(kEmptyOperationId)},
                                    {"busy", "operation busy is already running"}}) {
    auto r = operations::read<int>(home, id, work);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message, refusal);
  }
  EXPECT_FALSE(worked);

  Hold hold;
  auto waiting = std::async(std::launch::async, [&] {
    return operations::read<int>(home, "wait", [&](Context& context) -> Result<int> {
      if (!hold.wait(context.stop())) return fail(Error("stopped while waiting"));
      return 0;
    });
  });
  ASSERT_TRUE(eventually([&] { return hold.entered(); }));
  home.find("wait")->cancel();
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "stopped while waiting");
}

TEST(TaskRun, FinishRunsOnceAndUndoIsRecordedOnceHoweverTheRunEnds) {
  struct Case {
    const char* name;
    std::function<void(Home&, Scripted&, RunOptions&)> arrange;
    Ending ending;
    std::size_t steps;
    std::optional<std::size_t> undo_entries;  // none: nothing recorded
  };
  std::optional<Operation> taken;
  std::optional<core::FifoLock::Guard> busy;
  const std::vector<Case> cases = {
      {"completed", [](Home&, Scripted&, RunOptions&) {}, Ending::completed, 3, 3},
      {"the id is already running", [&](Home& home, Scripted&, RunOptions&) { taken.emplace(*home.start("op")); },
       Ending::failed, 0, std::nullopt},
      {"the plan fails", [](Home&, Scripted& t, RunOptions&) { t.plan_error = Error("destination is gone"); },
       Ending::failed, 0, std::nullopt},
      {"the second step fails", [](Home&, Scripted& t, RunOptions&) { t.fail_at = 1; }, Ending::failed, 1, 1},
      {"cancelled while queued for the mutation lock",
       [&](Home& home, Scripted&, RunOptions& o) {
         busy = home.mutation.try_acquire();
         std::stop_source gone;
         gone.request_stop();
         o.abandon = gone.get_token();
       },
       Ending::cancelled, 0, std::nullopt},
      {"no step records undo", [](Home&, Scripted& t, RunOptions&) { t.record_undo = false; }, Ending::completed, 3,
       std::nullopt},
      {"not registered, silent", [](Home&, Scripted&, RunOptions& o) { o.id.clear(); }, Ending::completed, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    Recorder recorder;
    Scripted task;
    task.items = named({0, 0, 0});
    auto options = registered("op", recorder);
    c.arrange(home, task, options);

    auto summary = run(home, task, options);
    taken.reset();
    busy.reset();

    EXPECT_EQ(summary.ending, c.ending);
    EXPECT_EQ(summary.steps, c.steps);
    EXPECT_EQ(task.finishes, std::vector<Ending>{c.ending});
    auto history = home.undo_history.lock();
    if (c.undo_entries) {
      ASSERT_EQ(history->size(), 1u);
      EXPECT_EQ(history->front().label, "Doing 3 things");
      EXPECT_EQ(history->front().op.entries.size(), *c.undo_entries);
    } else {
      EXPECT_TRUE(history->empty());
    }
    EXPECT_EQ(home.find("op"), nullptr);
    EXPECT_TRUE(home.mutation.try_acquire());  // let go on every path
    if (options.id.empty()) {
      EXPECT_TRUE(recorder.events().empty());
    }
  }
}

TEST(TaskRun, KeepsAJobRecordFromStartToEnd) {
  Home home;
  Recorder recorder;
  Scripted task;
  task.items = named({5, 5, 5});
  task.results = {ItemResult::processed, ItemResult::skipped, ItemResult::failed};
  task.hold_at = 0;
  auto options = registered("op", recorder);
  jobs::Job job{jobs::Report{}, {}, jobs::ConflictPolicy::skip};
  job.report.id = "op";
  job.report.label = "Copying 3 items";
  job.report.destination = "local:///dest";
  options.job = job;
  auto summary = std::async(std::launch::async, [&] { return run(home, task, options); });

  ASSERT_TRUE(eventually([&] { return task.hold.entered(); }));
  auto running = home.history();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].status, jobs::Status::running);
  EXPECT_GT(running[0].started, 0u);
  EXPECT_FALSE(running[0].finished);
  task.hold.release();
  summary.get();

  auto done = home.history();
  ASSERT_EQ(done.size(), 1u);
  const auto& r = done[0];
  EXPECT_EQ(r.status, jobs::Status::failed);  // an item failed and stays undone
  EXPECT_EQ(r.label, "Copying 3 items");
  EXPECT_EQ(r.destination, "local:///dest");
  EXPECT_EQ(r.processed, 1u);
  EXPECT_EQ(r.skipped, 1u);
  EXPECT_EQ(r.failed, std::vector<std::string>{"item-2"});
  EXPECT_EQ(r.errors, std::vector<std::string>{"item-2: broken"});
  ASSERT_TRUE(r.finished);
  EXPECT_GE(*r.finished, r.started);
}

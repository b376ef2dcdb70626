/*
 * Drives the operation registry, the mutation lock and the progress reporter together, partly from
 * threads that each own one run. An id is registered with operations.start, handed to Run::start,
 * may then wait for the lock, and ends with a final event and the release of the id. A Worker
 * takes that path on its own thread while promises and futures let the test see and steer it, and
 * a Recorder collects the events sent. Backend and Recorder are declared before the workers that
 * refer to them, so they outlive the threads.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "operations/recorder.hpp"
#include "operations/run.hpp"
#include "state/backend.hpp"
#include "support/wait.hpp"

using namespace tovrel;
using namespace tovrel::state;
using namespace tovrel::operations;
using tovrel::testing::eventually;
using tovrel::testing::Recorder;

namespace {

// Each event must carry a finished key, because operator[] on a const Json cannot add a missing
// one. The tests expect a result of 1 for a completed run.
std::size_t finals(const std::vector<Json>& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += e["finished"] == true;
  return n;
}

// One mutating operation on a thread of its own: registers, starts its run, waits for the mutation lock,
// then holds it until let go.
class Worker {
 public:
  // The id is captured by value because the thread outlives the constructor's parameter. Backend
  // and recorder are captured by reference and must outlive the worker.
  Worker(Backend& backend, Recorder& recorder, std::string id)
      : thread_([this, &backend, &recorder, id] {
          // The result of start is dereferenced unchecked, so the id must be free and the registry
          // below its limit.
          auto run =
              Run::start(recorder.handle(), backend.operations, *backend.operations.start(id), "Working on " + id);
          auto guard = run.lock();
          // Written before set_value and read after waiting on the future, which orders the two
          // accesses, so a plain bool is enough. The promise is also set when the lock was
          // refused, or wait_locked would never return for a cancelled run.
          holds_ = guard.has_value();
          locked_.set_value();
          // Only a holder stops here; a run whose wait was cancelled goes straight on to its final
          // event.
          if (guard) release_.get_future().wait();
          run.reporter().finish();
          // Counted while the run still exists, so a final event seen here came from finish() and
          // not from the release. On leaving the lambda the guard goes first and the run after it,
          // in reverse order of declaration.
          finals_at_finish_ = finals(recorder.of(id));
        }) {}
  ~Worker() {
    // A holder must be let go before it is joined, or it would wait on release_ for good. After an
    // explicit join() there is nothing left to do.
    if (thread_.joinable()) {
      let_go();
      thread_.join();
    }
  }
  // Waits until the lock wait has ended; true when the lock is held.
  bool wait_locked() {
    locked_future_.wait();
    return holds_;
  }
  // A zero timeout polls without blocking. Ready means the wait has ended, with or without the
  // lock.
  bool lock_wait_over() { return locked_future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  void let_go() {
    // join() and the destructor call let_go too, and a second set_value on the same promise would
    // throw.
    std::call_once(released_, [this] { release_.set_value(); });
  }
  void join() {
    let_go();
    thread_.join();
  }
  // Read this only after join(): the thread writes it after signalling locked_, so wait_locked
  // does not order the access.
  std::size_t finals_at_finish() const { return finals_at_finish_; }

 private:
  std::promise<void> locked_;
  std::shared_future<void> locked_future_ = locked_.get_future().share();
  std::promise<void> release_;
  std::once_flag released_;
  bool holds_ = false;
  std::size_t finals_at_finish_ = 0;
  // Declared last because the thread starts during construction and uses the members above, which
  // must already be initialised.
  std::jthread thread_;
};

}  // namespace

TEST(OperationRegistry, RefusesEmptyDuplicateAndTooManyIds) {
  Backend backend{nullptr};
  // The guards are kept here because destroying one would give its slot back.
  std::vector<Operation> running;
  for (int i = 0; i < 32; ++i) {
    auto op = backend.operations.start("op-" + std::to_string(i));
    ASSERT_TRUE(op) << i;
    running.push_back(std::move(*op));
  }
  // All 32 slots are taken, op-0 to op-31, yet the empty id gets its own message, so that check
  // comes before the count.
  EXPECT_EQ(backend.operations.start("").error().message, "operation id cannot be empty");
  EXPECT_EQ(backend.operations.start("op-32").error().message, "Too many active operations; wait for one to finish");
  // The count is tested before the id.
  EXPECT_EQ(backend.operations.start("op-3").error().message, "Too many active operations; wait for one to finish");

  auto progress = running[5].progress();
  EXPECT_EQ(backend.operations.find("op-5"), progress);
  running[5].release();
  EXPECT_TRUE(progress->cancelled());  // work still holding it stops at its next pause point
  EXPECT_EQ(backend.operations.find("op-5"), nullptr);

  // With op-5 released 31 are active, so the count passes and the duplicate check is reached.
  EXPECT_EQ(backend.operations.start("op-6").error().message, "operation op-6 is already running");
  auto again = backend.operations.start("op-5");
  ASSERT_TRUE(again);
  // A reused id gets a fresh Progress. The old one stays cancelled for work still holding it, and
  // that must not stop the new operation.
  EXPECT_NE(again->progress(), progress);
  EXPECT_FALSE(again->progress()->cancelled());
  EXPECT_EQ(again->progress()->total + again->progress()->done, 0u);
  EXPECT_EQ(backend.operations.start("op-40").error().message, "Too many active operations; wait for one to finish");

  // A moved guard is released once, by its new owner.
  Operation moved = std::move(*again);
  EXPECT_EQ(moved.id(), "op-5");
  // Moving the guard must not unregister the id; only the end of its last owner does.
  EXPECT_NE(backend.operations.find("op-5"), nullptr);
  { Operation gone = std::move(moved); }
  EXPECT_EQ(backend.operations.find("op-5"), nullptr);
  EXPECT_TRUE(backend.operations.start("op-5"));
}

TEST(OperationRun, WaitersTakeTheMutationLockInArrivalOrderAndShowQueued) {
  Backend backend{nullptr};
  Recorder recorder;
  std::vector<std::string> order;
  std::mutex order_mu;

  Worker a(backend, recorder, "a");
  ASSERT_TRUE(a.wait_locked());
  Worker b(backend, recorder, "b");
  // b must be in the queue before c is started, otherwise the scheduler would decide which of them
  // arrives first.
  ASSERT_TRUE(eventually([&] { return backend.operations.mutation.waiting() == 1; }));
  Worker c(backend, recorder, "c");
  ASSERT_TRUE(eventually([&] { return backend.operations.mutation.waiting() == 2; }));

  EXPECT_TRUE(backend.operations.find("b")->queued);
  EXPECT_TRUE(backend.operations.find("c")->queued);
  EXPECT_FALSE(backend.operations.find("a")->queued);
  // The waiting ones report it in their periodic events.
  EXPECT_TRUE(eventually([&] { return recorder.any("b", [](const Json& e) { return e["queued"] == true; }); }));
  EXPECT_TRUE(eventually([&] { return recorder.any("c", [](const Json& e) { return e["queued"] == true; }); }));
  // a found the lock free, so none of its events may show it as queued.
  EXPECT_FALSE(recorder.any("a", [](const Json& e) { return e["queued"] == true; }));

  a.join();
  ASSERT_TRUE(b.wait_locked());
  // b holds the lock until it is let go, so c cannot have it yet and this check does not depend on
  // timing.
  EXPECT_FALSE(c.lock_wait_over());
  EXPECT_FALSE(backend.operations.find("b")->queued);
  EXPECT_TRUE(backend.operations.find("c")->queued);
  b.join();
  ASSERT_TRUE(c.wait_locked());
  c.join();

  for (const char* id : {"a", "b", "c"}) {
    auto events = recorder.of(id);
    ASSERT_GE(events.size(), 2u) << id;
    EXPECT_EQ(events.front()["finished"], false) << id;
    EXPECT_EQ(events.back()["finished"], true) << id;
    EXPECT_EQ(events.back()["queued"], false) << id;
    EXPECT_EQ(finals(events), 1u) << id;
    // join() returns after the thread has destroyed its run, so the id is already unregistered.
    EXPECT_EQ(backend.operations.find(id), nullptr) << id;
  }
  EXPECT_TRUE(backend.operations.mutation.try_acquire());
}

TEST(OperationRun, CancellingAQueuedRunEndsItWithoutTheLock) {
  Backend backend{nullptr};
  Recorder recorder;
  Worker holder(backend, recorder, "holder");
  ASSERT_TRUE(holder.wait_locked());
  Worker queued(backend, recorder, "queued");
  // A queued event proves that the run is registered and waiting, so the find below does not
  // return null.
  ASSERT_TRUE(eventually([&] { return recorder.any("queued", [](const Json& e) { return e["queued"] == true; }); }));

  // What cancel_operation does.
  backend.operations.find("queued")->cancel();
  EXPECT_FALSE(queued.wait_locked());
  queued.join();

  auto events = recorder.of("queued");
  EXPECT_EQ(finals(events), 1u);
  EXPECT_EQ(events.back()["finished"], true);
  EXPECT_EQ(events.back()["queued"], false);
  EXPECT_EQ(queued.finals_at_finish(), 1u);
  // The holder keeps the lock, nobody waits any more, and nothing follows the final event.
  EXPECT_FALSE(backend.operations.mutation.try_acquire());
  EXPECT_EQ(backend.operations.mutation.waiting(), 0u);
  // Three periods give a reporter that was still running time to send again, so an unchanged count
  // shows that it has stopped.
  std::this_thread::sleep_for(3 * kProgressPeriod);
  EXPECT_EQ(recorder.of("queued").size(), events.size());

  holder.join();
  EXPECT_TRUE(backend.operations.mutation.try_acquire());
}

TEST(OperationRun, ACancelledOrAbandonedWaitNeverHoldsTheLock) {
  Backend backend{nullptr};
  // The test thread holds the lock itself, so the request made on another thread has to wait.
  auto held = backend.operations.mutation.try_acquire();
  ASSERT_TRUE(held);

  // Cancelled before asking: no wait at all.
  auto cancelled = vfs::Progress::make();
  cancelled->cancel();
  EXPECT_FALSE(backend.operations.lock(*cancelled));
  EXPECT_FALSE(cancelled->queued);

  // Abandoned while waiting (its command was dropped).
  auto progress = vfs::Progress::make();
  // This Progress is never cancelled; the stop token alone has to end the wait.
  std::stop_source abandon;
  auto waiting = std::async(std::launch::async,
                            [&] { return backend.operations.lock(*progress, abandon.get_token()).has_value(); });
  ASSERT_TRUE(eventually([&] { return backend.operations.mutation.waiting() == 1; }));
  // The flag has to be set by the time the waiter is counted, since it is read right after the
  // count.
  EXPECT_TRUE(progress->queued);
  abandon.request_stop();
  // get() returns once the lock call has ended, so the queued flag must be cleared before that
  // call returns.
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(progress->queued);

  // Free lock: taken at once, and the queued flag is clear again.
  held.reset();
  auto free = vfs::Progress::make();
  auto guard = backend.operations.lock(*free);
  EXPECT_TRUE(guard);
  EXPECT_FALSE(free->queued);
}

TEST(ProgressReporter, SendsTheSnapshotEveryPeriodAndOneFinalEvent) {
  Backend backend{nullptr};
  Recorder recorder;
  auto op = backend.operations.start("op-long");
  ASSERT_TRUE(op);
  // op is moved into the run below, so its Progress is fetched first. The test keeps changing it
  // while the reporter reads it.
  auto progress = op->progress();
  progress->total = 1000;
  progress->done = 400;
  progress->set_current("b.txt");
  progress->processed = 3;
  progress->skipped = 1;
  progress->failed = 2;
  progress->items = 9;
  progress->set_source_locations({"/src", "/other"});

  std::size_t at_finish = 0;
  {
    auto run = Run::start(recorder.handle(), backend.operations, std::move(*op), "Copying 9 items");
    ASSERT_FALSE(recorder.of("op-long").empty());  // the first event goes out at once
    // finish() has not been called yet, so the events after the first are periodic ones.
    ASSERT_TRUE(eventually([&] { return recorder.of("op-long").size() >= 4; }));
    progress->set_paused(true);
    progress->set_destination("/dest");
    ASSERT_TRUE(eventually([&] { return recorder.any("op-long", [](const Json& e) { return e["paused"] == true; }); }));
    run.reporter().finish();
    // Taken between the two finish() calls, so neither the second call nor the release at the end
    // of the block may add an event.
    at_finish = recorder.of("op-long").size();
    run.reporter().finish();
  }
  auto events = recorder.of("op-long");
  EXPECT_EQ(events.size(), at_finish);  // releasing the run after finish sends nothing more
  EXPECT_EQ(finals(events), 1u);
  EXPECT_EQ(events.back()["finished"], true);

  // The first event was sent before the pause and the destination were set, so it shows false and
  // null where the last one shows true and /dest.
  const Json& first = events.front();
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "label", "total", "done", "current", "finished", "queued", "paused",
                                      "processed", "skipped", "failed", "items", "source_locations", "destination"}));
  EXPECT_EQ(first.dump(),
            R"({"id":"op-long","label":"Copying 9 items","total":1000,"done":400,"current":"b.txt","finished":false,)"
            R"("queued":false,"paused":false,"processed":3,"skipped":1,"failed":2,"items":9,)"
            R"("source_locations":["/src","/other"],"destination":null})");
  EXPECT_EQ(events.back()["destination"], "/dest");
  EXPECT_EQ(events.back()["paused"], true);

  // Released: cancelled and unregistered.
  EXPECT_TRUE(progress->cancelled());
  EXPECT_EQ(backend.operations.find("op-long"), nullptr);
}

TEST(ProgressReporter, ReleasingARunSendsTheFinalEventOnce) {
  Backend backend{nullptr};
  Recorder recorder;
  {
    // finish() is not called here, so the final event has to come from the release. Work added to
    // this block must stay shorter than kProgressPeriod, or a periodic event would make the count
    // three.
    auto run =
        Run::start(recorder.handle(), backend.operations, *backend.operations.start("op-short"), "Reducing 2 images");
  }
  auto events = recorder.of("op-short");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["finished"], false);
  EXPECT_EQ(events[1]["finished"], true);

  // An application handle that fails does not stop the run.
  int calls = 0;
  AppHandle failing = [&calls](std::string_view, Json) {
    ++calls;
    throw std::runtime_error("no listener");
  };
  {
    auto run = Run::start(failing, backend.operations, *backend.operations.start("op-fails"), "x");
    EXPECT_TRUE(run.lock());
  }
  // One call for the first event and one for the final: the exception neither suppresses the final
  // event nor causes a retry.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(backend.operations.find("op-fails"), nullptr);
}

TEST(BatchLabel, NamesOneItemAndCountsTheRest) {
  auto items = [](std::vector<std::string> names) {
    std::vector<vfs::FileMeta> out;
    // The path differs from the name, so a label built from the path would fail the comparisons.
    for (auto& n : names) out.push_back(vfs::FileMeta{n, "/p/" + n});
    return out;
  };
  // A single item is named in curly quotes and the noun is left out. The escapes spell the same
  // quotes that the next line writes directly.
  EXPECT_EQ(batch_label("Reducing", items({"a.jpg"}), "images"), "Reducing \u201ca.jpg\u201d");
  EXPECT_EQ(batch_label("Extracting", items({"photos.zip"}), "archives"), "Extracting “photos.zip”");
  EXPECT_EQ(batch_label("Reducing", items({"a.jpg", "b.jpg"}), "images"), "Reducing 2 images");
  // An empty batch takes the counting form, so no first item is needed.
  EXPECT_EQ(batch_label("Reducing", items({}), "images"), "Reducing 0 images");
  EXPECT_EQ(batch_label("Compressing", items({"a", "b", "c"}), "folders"), "Compressing 3 folders");
}

/*
 * Runs the concurrency helpers on real threads: tasks, a first-come lock, waits ended by a stop
 * token, a channel and a ticker. The lock tests hold the lock and poll its queue count until the
 * waiters stand in a known order, and only then release or cancel. The wait and ticker tests sleep
 * briefly to show that a counter stays put.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/channel.hpp"
#include "core/fifo_lock.hpp"
#include "core/runtime.hpp"
#include "core/stop.hpp"
#include "core/ticker.hpp"
#include "support/wait.hpp"

using namespace tovrel;
using namespace std::chrono_literals;

using tovrel::testing::eventually;

TEST(Runtime, BlockedTasksDoNotStarveOthers) {
  core::Runtime rt(16);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) rt.spawn([released] { released.wait(); });
  rt.spawn([&] { done = 1; });  // must not wait behind the four blocked tasks
  EXPECT_TRUE(eventually([&] { return done.load() == 1; }));
  release.set_value();
}

TEST(FifoLock, WaitersAreServedInArrivalOrder) {
  core::FifoLock lock;
  auto first = lock.acquire({});
  ASSERT_TRUE(first);
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  std::array<std::atomic<bool>, 5> queued{};
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      // The guard g lives until the thread's function ends, so i is recorded while the lock is
      // held and the pushes follow the order of service.
      auto g = lock.acquire({}, [&] { queued[i] = true; });
      std::lock_guard l(mu);
      order.push_back(i);
    });
    // each waiter is in the queue, and told so, before the next one arrives
    ASSERT_TRUE(eventually([&] { return lock.waiting() == static_cast<size_t>(i + 1) && queued[i].load(); }));
  }
  first->release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(FifoLock, StoppedWaiterLeavesTheQueueAndOthersGoOn) {
  core::FifoLock lock;
  auto held = lock.acquire({});
  std::stop_source cancel;
  std::promise<bool> result;
  std::thread waiter([&] { result.set_value(lock.acquire(cancel.get_token()).has_value()); });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  std::atomic<bool> second_got{false};
  std::thread second([&] { second_got = lock.acquire({}).has_value(); });
  // The second waiter stands behind the one about to be cancelled, so the count falls from 2 to 1
  // and the release must still reach it.
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));
  cancel.request_stop();
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(f.get());
  waiter.join();
  EXPECT_EQ(lock.waiting(), 1u);
  held->release();
  second.join();
  EXPECT_TRUE(second_got.load());
  EXPECT_TRUE(lock.try_acquire().has_value());  // free again once the second guard is gone
}

TEST(Waits, WakeWhenStopped) {
  // a channel receive, a sleep and a poll on the wake fd all return once the token stops
  std::stop_source src;
  // tx stays in this scope, so the channel keeps a sender and recv can come back empty only
  // because of the stop.
  auto [tx, rx] = core::channel<int>(1);
  std::atomic<int> returned{0};
  std::thread a([&, rx = std::move(rx)]() mutable {
    EXPECT_FALSE(rx.recv(src.get_token()).has_value());
    ++returned;
  });
  std::thread b([&] {
    EXPECT_FALSE(core::sleep_for(1h, src.get_token()));
    ++returned;
  });
  std::thread c([&] {
    core::WakeFd wake(src.get_token());
    pollfd p{wake.fd(), POLLIN, 0};
    // 1 means the descriptor became ready; running out the 60 seconds would give 0.
    EXPECT_EQ(::poll(&p, 1, 60'000), 1);
    ++returned;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(returned.load(), 0);
  src.request_stop();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(returned.load(), 3);
}

TEST(Channel, EndsWhenEverySenderIsGoneAndBoundedSendersWait) {
  auto [tx, rx] = core::channel<int>(2);
  std::thread producer([tx = std::move(tx)]() mutable {
    auto tx2 = tx;
    // Even numbers go through tx and odd ones through its copy; the receive loop ends once both
    // are gone, and got[i] == i shows that they share one order.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE((i % 2 ? tx2 : tx).send(i));
  });
  std::vector<int> got;
  while (auto v = rx.recv()) got.push_back(*v);
  producer.join();
  EXPECT_EQ(got.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], i);
}

TEST(Ticker, TicksUntilStopped) {
  std::atomic<int> ticks{0};
  core::Ticker t(5ms, [&] { ++ticks; });
  EXPECT_TRUE(eventually([&] { return ticks.load() >= 3; }));
  t.stop();
  // Read after stop(), so a tick that ran during the stop is counted; the 30 ms that follow would
  // hold about six more.
  int after = ticks.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks.load(), after);
}

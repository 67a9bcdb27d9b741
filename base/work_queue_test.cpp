#include "base/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/manual_scheduler.h"
#include "base/semaphore.h"

namespace oskel::base {
namespace {

// Counts how many items run at once and the most that ever did.
struct Overlap {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  void enter() {
    int n = ++now;
    int m = most.load();
    while (n > m && !most.compare_exchange_weak(m, n)) {
    }
  }
  void leave() { --now; }
};

TEST(WorkQueue, SerialRunsOneItemAtATimeInPostingOrder) {
  auto queue = WorkQueue::serial("test.serial");
  Overlap overlap;
  std::vector<int> order;  // touched only by the queue's thread
  for (int i = 0; i < 200; ++i)
    queue->post([&, i] {
      overlap.enter();
      order.push_back(i);
      std::this_thread::yield();
      overlap.leave();
    });
  queue->waitUntilIdle();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(overlap.most.load(), 1);
}

TEST(WorkQueue, DelayedItemRunsNoSoonerThanItsDelay) {
  auto queue = WorkQueue::serial("test.delay");
  std::promise<std::chrono::steady_clock::time_point> ranAt;
  const auto posted = std::chrono::steady_clock::now();
  queue->postAfter(0.05, [&] { ranAt.set_value(std::chrono::steady_clock::now()); });
  EXPECT_GE(ranAt.get_future().get() - posted, std::chrono::milliseconds(50));
}

TEST(WorkQueue, DelaysThatAreNotNumbersOrNegativeRunAtOnce) {
  auto queue = WorkQueue::serial("test.nan");
  std::atomic<int> ran{0};
  queue->postAfter(std::nan(""), [&] { ++ran; });
  queue->postAfter(-5, [&] { ++ran; });
  queue->waitUntilIdle();
  EXPECT_EQ(ran.load(), 2);
}

TEST(WorkQueue, PoolRunsUpToItsWorkersAtOnceAndNoMore) {
  // Delayed work shares the pool like work posted to run now.
  for (bool delayed : {false, true}) {
    auto pool = WorkQueue::pool("test.pool", 4);
    const auto put = [&](WorkQueue::Work work) {
      if (delayed)
        pool->postAfter(0.02, std::move(work));
      else
        pool->post(std::move(work));
    };
    Overlap overlap;
    // The first four items are let go only once all four have begun: a pool
    // that ran fewer than four at once would never let them go. Our own
    // semaphore, not std::latch: the mingw-w64 standard library's wait can
    // miss the last arrival and block for good.
    Semaphore begun;
    Semaphore letGo;
    for (int i = 0; i < 4; ++i)
      put([&] {
        overlap.enter();
        begun.release();
        letGo.acquire();
        overlap.leave();
      });
    for (int i = 0; i < 40; ++i)
      put([&] {
        overlap.enter();
        std::this_thread::yield();
        overlap.leave();
      });
    for (int i = 0; i < 4; ++i) begun.acquire();
    for (int i = 0; i < 4; ++i) letGo.release();
    pool->waitUntilIdle();
    EXPECT_EQ(overlap.most.load(), 4) << delayed;
  }
}

TEST(WorkQueue, DestroyingDropsWorkNotBegunAndReleasesIt) {
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  std::atomic<int> ran{0};
  {
    auto queue = WorkQueue::serial("test.drop");
    queue->postAfter(3600, [&ran, token] { ++ran; });
    token.reset();
    // Work posted later passes the waiting item, and waiting for idle does
    // not wait for work that is not yet due.
    std::atomic<bool> passed{false};
    queue->post([&] { passed = true; });
    queue->waitUntilIdle();
    EXPECT_TRUE(passed.load());
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(ran.load(), 0);
}

TEST(WorkQueue, MayBeDestroyedFromItsOwnWork) {
  auto holder = std::make_shared<std::unique_ptr<WorkQueue>>(WorkQueue::serial("test.self"));
  std::promise<bool> done;
  (*holder)->post([holder, &done] {
    const bool wasCurrent = (*holder)->isCurrent();
    holder->reset();  // the queue goes while its own item runs
    done.set_value(wasCurrent);
  });
  EXPECT_TRUE(done.get_future().get());
  EXPECT_FALSE(static_cast<bool>(*holder));
}

TEST(WorkQueue, AThrowingItemDoesNotStopTheQueue) {
  auto queue = WorkQueue::serial("test.throw");
  std::atomic<int> ran{0};
  queue->post([] { throw std::runtime_error("boom"); });
  queue->post([&] { ++ran; });
  queue->waitUntilIdle();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(queue->isCurrent());
}

TEST(WorkQueue, ScheduleOnQueueRunsOnTheGivenQueue) {
  auto queue = WorkQueue::serial("test.schedule");
  std::promise<bool> onQueue;
  scheduleOnQueue()(0.0, *queue, [&] { onQueue.set_value(queue->isCurrent()); });
  EXPECT_TRUE(onQueue.get_future().get());
}

TEST(ManualScheduler, RunsOnlyWhatIsDueInDueOrder) {
  testing::ManualClock clock(Instant{100});
  testing::ManualScheduler scheduler(clock);
  auto queue = WorkQueue::serial("test.manual");
  std::vector<int> order;
  auto schedule = scheduler.schedule();
  schedule(3, *queue, [&] { order.push_back(3); });
  schedule(1, *queue, [&] { order.push_back(1); });
  schedule(std::nan(""), *queue, [&] { order.push_back(0); });
  EXPECT_EQ(scheduler.runDue(), 1);  // only the not-a-number delay is due at once
  clock.advance(3);
  EXPECT_EQ(scheduler.runDue(), 2);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3}));
  ASSERT_EQ(scheduler.requests().size(), 3u);
  EXPECT_EQ(scheduler.requests()[0].due, Instant{103});
  EXPECT_EQ(scheduler.requests()[0].queue, "test.manual");
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

}  // namespace
}  // namespace oskel::base

/*
 * Checks re-arming, disposal and self-disposal against the real worker thread, with callbacks
 * recording their ids in a shared list that the test waits on.
 */
#include "common/link/one_shot_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace oskel::common {
namespace {

using std::chrono::milliseconds;

struct Fired {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> order;
  void Add(int id) {
    std::lock_guard guard(lock);
    order.push_back(id);
    changed.notify_all();
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock guard(lock);
    // The time only bounds a failing run; the wait ends as soon as enough ids are in.
    return changed.wait_for(guard, std::chrono::seconds(90), [&] { return order.size() >= count; });
  }
};

TEST(OneShotTimer, ReArmedAndDisposedTimersOnTheWorker) {
  auto& timers = TimerService::System();
  Fired fired;
  auto disposed = timers.Create([&] { fired.Add(1); });
  auto rearmed = timers.Create([&] { fired.Add(2); });
  auto last = timers.Create([&] { fired.Add(3); });
  disposed->Arm(milliseconds(10));
  rearmed->Arm(std::chrono::hours(1));
  // Must replace the hour, or the wait for two callbacks would time out.
  rearmed->Arm(milliseconds(20));
  disposed->Dispose();
  disposed->Arm(milliseconds(1));  // a disposed timer stays quiet
  // The worker calls in order of due time: had the disposed timer been due,
  // it would have come before this one.
  last->Arm(milliseconds(60));
  ASSERT_TRUE(fired.WaitFor(2));
  EXPECT_EQ(fired.order, (std::vector<int>{2, 3}));
}

TEST(OneShotTimer, ACallbackMayDisposeItsOwnTimer) {
  Fired fired;
  std::unique_ptr<OneShotTimer> self;
  std::mutex lock;
  {
    // Held until the timer is stored and armed, so the callback cannot touch self before then.
    std::lock_guard guard(lock);
    self = TimerService::System().Create([&] {
      std::lock_guard inner(lock);
      // Destroys the timer in the middle of its callback; the captures used next survive because
      // the worker holds its own reference.
      self.reset();
      fired.Add(1);
    });
    self->Arm(milliseconds(1));
  }
  ASSERT_TRUE(fired.WaitFor(1));
  // The callback signals while holding this lock, so taking it waits for the callback to let go of
  // it.
  std::lock_guard guard(lock);
  EXPECT_EQ(self, nullptr);
}

}  // namespace
}  // namespace oskel::common

/*
 * Checks the queue, its timers and the UI guard, turning GLib's default main context by hand.
 * Posted work waits until runFor iterates the loop, so a test can look at the state before and
 * after. Fault and failure counts may already be above zero, so they are compared with a value
 * read first.
 */
#include "settings/gtk/glib_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "settings/gtk/ui_guard.h"
#include "settings/logic/ui_queue.h"

namespace oskel::settings::gtk {
namespace {

// Drains what is ready without blocking, then sleeps half a millisecond so that waiting for a
// timer does not spin.
void runFor(int ms) {
  gint64 end = g_get_monotonic_time() + ms * 1000LL;
  while (g_get_monotonic_time() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(500);
  }
}

TEST(GlibQueue, PostsRunLaterInPriorityOrderAndFailuresStayInside) {
  GlibQueue queue;
  std::vector<std::string> ran;
  auto before = UiQueue::Faults.load();
  EXPECT_TRUE(UiQueue::Post(queue, common::DispatchPriority::Low, [&] { ran.push_back("low"); }));
  EXPECT_TRUE(UiQueue::Post(queue, [&] {
    ran.push_back("normal");
    throw std::runtime_error("broken");
  }));
  EXPECT_TRUE(UiQueue::Post(queue, common::DispatchPriority::High, [&] { ran.push_back("high"); }));
  EXPECT_TRUE(ran.empty());  // never inline
  runFor(20);
  EXPECT_EQ(ran, (std::vector<std::string>{"high", "normal", "low"}));
  EXPECT_EQ(UiQueue::Faults.load(), before + 1);

  // After shutdown posts are refused; what was queued goes with the queue.
  bool late = false;
  EXPECT_TRUE(UiQueue::Post(queue, [&] { late = true; }));
  queue.Shutdown();
  EXPECT_FALSE(UiQueue::Post(queue, [&] { late = true; }));
}

TEST(GlibQueue, DroppedWorkIsFreedWithTheQueue) {
  auto alive = std::make_shared<int>(1);
  {
    GlibQueue queue;
    EXPECT_TRUE(queue.TryEnqueue([alive] {}));
    // One reference is the local one, the other sits in the queued closure.
    EXPECT_EQ(alive.use_count(), 2);
  }
  EXPECT_EQ(alive.use_count(), 1);
  // Turns the loop after the queue is gone, when a source left behind would still fire.
  runFor(5);
}

TEST(GlibQueue, ARestartedTimerTicksOnceAfterTheLastRestart) {
  GlibQueue queue;
  int ticks = 0;
  DispatcherQueueTimerHolder timer(queue, 0.05, [&] { ++ticks; });
  // Restarts fall at about 0, 20, 40 and 60 ms, so the 50 ms interval does not run out in the
  // loop; the last one is due near 110 ms.
  for (int i = 0; i < 4; ++i) {
    timer.Restart();
    runFor(20);
  }
  EXPECT_EQ(ticks, 0);
  runFor(120);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer.Running());
}

TEST(UiGuard, FiveFailuresAreLivedThroughAndTheSixthEnds) {
  int ended = 0;
  UiGuard::SetEnd([&] { ++ended; });
  int before = UiGuard::Count();
  for (int i = 0; i < 5; ++i) UiGuard::Call("test", [] { throw std::runtime_error("x"); });
  EXPECT_EQ(ended, 0);
  UiGuard::Call("test", [] { throw std::logic_error("y"); });
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(UiGuard::Count(), before + 6);
  UiGuard::Call("test", [] {});  // no failure, nothing counted
  EXPECT_EQ(UiGuard::Count(), before + 6);
}

}  // namespace
}  // namespace oskel::settings::gtk

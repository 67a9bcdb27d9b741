/*
 * Exercises posting, fault reporting and the one-shot timer. Tests on a real queue thread use
 * promises to hold the queue up and to wait for it, so their order does not depend on timing. The
 * restart test uses a manual queue whose clock moves by hand, which makes its intervals exact. The
 * log test reads the file back after the queue and the log are closed.
 */
#include "settings/logic/ui_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/scratch_folder.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/thread_queue.h"

namespace oskel::settings {
namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UiQueue, PostsNeverRunInlineAndRunInOrderOnTheQueueThread) {
  ThreadQueue queue;
  std::promise<void> gate;
  // Shared because `std::function` needs a copyable callable, and a plain future cannot be copied.
  auto opened = gate.get_future().share();
  std::vector<int> order;
  std::atomic<bool> elsewhere{true};
  // The queue is held up so that the posts below can only queue.
  ASSERT_TRUE(UiQueue::Post(queue, [opened] { opened.wait(); }));
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(UiQueue::Post(queue, [&, i] {
        order.push_back(i);
        elsewhere = elsewhere && queue.OnQueueThread();
      }));
  });
  // The three normal posts are all queued before the high one follows, so -1 can come first in
  // `order` by priority alone.
  poster.join();
  EXPECT_TRUE(UiQueue::Post(queue, common::DispatchPriority::High, [&] { order.push_back(-1); }));
  // Reading `order` here does not race: the queue's thread is still held at the gate.
  EXPECT_TRUE(order.empty());
  gate.set_value();
  std::promise<void> done;
  // Low priority puts this behind the other posts, so once it has run all four entries are in
  // `order`.
  ASSERT_TRUE(UiQueue::Post(queue, common::DispatchPriority::Low, [&] { done.set_value(); }));
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{-1, 0, 1, 2}));
  EXPECT_TRUE(elsewhere);

  queue.Shutdown();
  EXPECT_FALSE(UiQueue::Post(queue, [] {}));
}

// A named function, because its name must appear in the log line as the poster.
void postsAThrow(common::DispatcherQueue& queue) {
  UiQueue::Post(queue, [] { throw std::runtime_error("the page is gone"); });
}

TEST(UiQueue, AThrowBecomesOneFaultLineNamingThePoster) {
  base::testing::ScratchFolder root;
  Log::Open(root.path());
  // The counter belongs to the whole process, so the test compares against its earlier value.
  auto before = UiQueue::Faults.load();
  {
    ThreadQueue queue;
    postsAThrow(queue);
    // An int is not derived from `std::exception`; it must still be caught, counted and logged.
    UiQueue::Post(queue, [] { throw 42; });
    std::promise<void> done;
    UiQueue::Post(queue, [&] { done.set_value(); });
    done.get_future().wait();
  }
  Log::Close();
  EXPECT_EQ(UiQueue::Faults.load(), before + 2);
  auto text = readAll(root / "Logs/settings.log");
  EXPECT_NE(text.find("error in queued work (ui_queue_test.postsAThrow:"), std::string::npos)
      << text;
  EXPECT_NE(text.find("): runtime_error: the page is gone"), std::string::npos) << text;
  EXPECT_NE(text.find("not an exception"), std::string::npos) << text;
}

TEST(UiQueue, MemberAndPlaceOfTheCaller) {
  const std::pair<const char*, const char*> members[] = {
      {"void oskel::settings::MainWindow::Refresh(int)", "Refresh"},
      {"int main()", "main"},
      {"oskel::settings::{anonymous}::page()::<lambda()>", "page"},
      {"Refresh", "Refresh"},
  };
  for (auto [signature, member] : members) EXPECT_EQ(UiQueue::MemberOf(signature), member);
  EXPECT_EQ(UiQueue::Where("Refresh", "/src/settings/main_window.cpp", 12),
            "main_window.Refresh:12");
}

TEST(DispatcherQueueTimerHolder, RestartsGiveOneTickAnIntervalAfterTheLast) {
  common::ManualDispatcherQueue queue;
  int ticks = 0;
  DispatcherQueueTimerHolder timer(queue, 1.0, [&] { ++ticks; });
  timer.Restart();
  queue.Advance(0.6);
  timer.Restart();
  queue.Advance(0.6);
  timer.Restart();
  // Restarts fell at 0.6 and 1.2. The clock now reads 2.1, only 0.9 after the last one; the next
  // 0.2 passes the 2.2 mark and gives the tick.
  queue.Advance(0.9);
  EXPECT_EQ(ticks, 0);
  queue.Advance(0.2);
  EXPECT_EQ(ticks, 1);
  // Five more intervals bring nothing, since the timer does not repeat.
  queue.Advance(5);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer.Running());
}

TEST(ThreadQueue, TimersTickOnTheQueueThread) {
  ThreadQueue queue;
  std::promise<bool> ticked;
  DispatcherQueueTimerHolder timer(queue, 0.01, [&] { ticked.set_value(queue.OnQueueThread()); });
  // Posted rather than called, because the timer may be used on the queue's thread only.
  UiQueue::Post(queue, [&] { timer.Restart(); });
  EXPECT_TRUE(ticked.get_future().get());
}

}  // namespace
}  // namespace oskel::settings

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "island/loop/ui_loop.h"

namespace oskel::island {
namespace {

TEST(UiLoop, PostsFromOtherThreadsRunInOrderOnTheLoopThread) {
  UiLoop loop;
  std::vector<int> seen;
  auto loopThread = std::this_thread::get_id();
  bool onLoop = true;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(loop.TryEnqueue([&, i] {
        onLoop = onLoop && std::this_thread::get_id() == loopThread;
        seen.push_back(i);
      }));
    loop.TryEnqueue([&] { loop.Quit(7); });
  });
  EXPECT_EQ(loop.Run(), 7);
  poster.join();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(onLoop);
  loop.Shutdown();
  EXPECT_FALSE(loop.TryEnqueue([] {}));
}

TEST(UiLoop, TimersTickOnlyWhileRunningAndAStoppedOneNeverWakesTheLoop) {
  UiLoop loop;
  auto once = loop.CreateTimer();
  auto repeating = loop.CreateTimer();
  auto stopped = loop.CreateTimer();
  int onceTicks = 0, repeatTicks = 0, stoppedTicks = 0;
  once->SetInterval(0.01);
  once->SetRepeating(false);
  once->SetTick([&] { ++onceTicks; });
  repeating->SetInterval(0.001);
  repeating->SetTick([&] {
    if (++repeatTicks == 5) {
      repeating->Stop();
      loop.Quit();
    }
  });
  stopped->SetInterval(0.001);
  stopped->SetTick([&] { ++stoppedTicks; });
  stopped->Start();
  stopped->Stop();
  once->Start();
  repeating->Start();
  loop.Run();
  EXPECT_EQ(repeatTicks, 5);
  EXPECT_FALSE(repeating->Running());
  EXPECT_EQ(stoppedTicks, 0);
  if (onceTicks == 0) {  // the one-shot may still be due: let it fire, then stop
    auto end = loop.CreateTimer();
    end->SetInterval(0.05);
    end->SetTick([&] { loop.Quit(); });
    end->Start();
    loop.Run();
  }
  EXPECT_EQ(onceTicks, 1);
  EXPECT_FALSE(once->Running());
}

// Work done ahead of its time sees that time, on the loop's thread alone,
// and a timer it starts counts from it: that timer ticks no sooner than had
// the work run then.
TEST(UiLoop, WorkRunAsAtATimeSeesItAndTimersItStartsCountFromIt) {
  UiLoop loop;
  const double at = loop.Now() + 1;
  auto timer = loop.CreateTimer();
  timer->SetRepeating(false);
  timer->SetInterval(0.05);
  double ticked = 0;
  timer->SetTick([&] {
    ticked = loop.Now();
    loop.Quit();
  });
  double inside = 0, nested = 0, after = 0, elsewhere = 0;
  ASSERT_TRUE(loop.RunAsAt(at, [&] {
    inside = loop.Now();
    std::thread([&] { elsewhere = loop.Now(); }).join();
    loop.RunAsAt(at + 1, [&] { nested = loop.Now(); });
    after = loop.Now();
    timer->Start();
  }));
  EXPECT_EQ(inside, at);
  EXPECT_EQ(nested, at + 1);
  EXPECT_EQ(after, at) << "a nested hold gives the time back";
  EXPECT_LT(elsewhere, at) << "another thread's time goes on";
  EXPECT_LT(loop.Now(), at);
  loop.Run();
  EXPECT_GE(ticked, at + 0.05);
}

TEST(UiLoop, ANestedRunForDoesTheLoopsWorkAndEndsAtQuit) {
  UiLoop loop;
  std::vector<std::string> seen;
  auto timer = loop.CreateTimer();
  timer->SetInterval(0);
  timer->SetRepeating(false);
  timer->SetTick([&] { seen.push_back("tick"); });
  loop.TryEnqueue([&] {
    loop.TryEnqueue([&] { seen.push_back("post"); });
    timer->Start();
    while (seen.size() < 2) loop.RunFor(0.05);
    // A quit while it runs ends it and the loop around it.
    loop.TryEnqueue([&] { loop.Quit(3); });
    loop.RunFor(1e6);
    seen.push_back("after");
  });
  EXPECT_EQ(loop.Run(), 3);
  ASSERT_EQ(seen.size(), 3u);
  std::sort(seen.begin(), seen.begin() + 2);  // one turn may bring both, in either order
  EXPECT_EQ(seen, (std::vector<std::string>{"post", "tick", "after"}));
}

TEST(UiLoop, IdleLoopWakesOnlyForWork) {
  UiLoop loop;
  auto idle = loop.CreateTimer();  // made but never started
  idle->SetInterval(0.001);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    loop.TryEnqueue([&] { loop.Quit(); });
  });
  loop.Run();
  later.join();
  auto counts = loop.Counted();
  EXPECT_EQ(counts.Wakeups, 1u);
  EXPECT_EQ(counts.TimerTicks, 0u);
  EXPECT_EQ(counts.Posted, 1u);
}

// A resume wakes the loop (the wall clock is set); the time asleep tells it
// from a plain wake-up or a clock merely set by hand.
TEST(UiLoop, AWakeUpAfterASleepIsAResume) {
  std::atomic<double> slept{0};
  UiLoop loop([&] { return slept.load(); });
  int resumes = 0;
  loop.OnResumed([&] { ++resumes; });
  auto turn = [&] {
    loop.TryEnqueue([&] { loop.Quit(); });
    loop.Run();
  };
  turn();
  EXPECT_EQ(resumes, 0);
  slept = 0.2;  // jitter of the clocks, not a sleep
  turn();
  EXPECT_EQ(resumes, 0);
  slept = 3600;
  turn();
  EXPECT_EQ(resumes, 1);
  turn();
  EXPECT_EQ(resumes, 1) << "once per sleep";
}

TEST(UiLoop, WatchedDescriptorsAndTheSessionEnd) {
  UiLoop loop;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  int reads = 0;
  std::uint64_t token = 0;
  token = loop.Watch(pipeFds[0], [&] {
    char c;
    ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);
    ++reads;
    loop.Unwatch(token);
    // The session ends: the signal arrives on this thread, where it is blocked.
    ::raise(SIGTERM);
  });
  bool ended = false;
  loop.OnSessionEnding([&] {
    ended = true;
    loop.Quit(0);
  });
  ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
  ASSERT_EQ(::write(pipeFds[1], "y", 1), 1);  // unwatched: never read
  EXPECT_EQ(loop.Run(), 0);
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(ended);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// A SIGTERM that comes while the loop's thread is busy with long work is
// seen at once: the work can stop early, and the loop then ends the session.
TEST(UiLoop, AnEndIsAskedWhileTheLoopIsBusy) {
  UiLoop loop;
  auto asked = loop.EndAsked();
  EXPECT_FALSE(asked->load());
  bool seenWhileBusy = false;
  loop.TryEnqueue([&] {
    ::kill(::getpid(), SIGTERM);
    // Long work that looks for the end between its steps; the bound only
    // ends a test whose signal never comes.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!asked->load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seenWhileBusy = asked->load();
  });
  bool ended = false;
  loop.OnSessionEnding([&] {
    ended = true;
    loop.Quit(0);
  });
  EXPECT_EQ(loop.Run(), 0);
  EXPECT_TRUE(seenWhileBusy);
  EXPECT_TRUE(ended);
}

// Once the end is asked, the quit it waits for comes before what came due
// meanwhile, and nothing runs after it: the timers behind a costly frame
// that the end cut short do not go first.
TEST(UiLoop, OnceTheEndIsAskedTheQuitComesFirst) {
  UiLoop loop;
  auto timer = loop.CreateTimer();
  bool ticked = false;
  timer->SetInterval(0.001);
  timer->SetTick([&] { ticked = true; });
  loop.TryEnqueue([&] {
    timer->Start();
    // Long work (a frame) while the timer comes due; then the end is asked
    // and the quit posted, as another launch's --quit does.
    auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    while (std::chrono::steady_clock::now() < due)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    loop.AskEnd();
    loop.TryEnqueue([&] { loop.Quit(0); });
  });
  EXPECT_EQ(loop.Run(), 0);
  EXPECT_FALSE(ticked);
}

}  // namespace
}  // namespace oskel::island

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/log/program_log.h"
#include "island/loop/ui_loop.h"

namespace oskel::island {
namespace {

// The loop's own window, which the system's broadcasts reach.
HWND loopWindow() {
  HWND found = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM out) -> BOOL {
        wchar_t name[64] = {};
        ::GetClassNameW(window, name, 64);
        if (std::wstring(name) != L"OskelUiLoop") return TRUE;
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST(UiLoopWindows, WorkPostedFromAnotherThreadRunsOnTheLoop) {
  UiLoop loop;
  DWORD loopThread = ::GetCurrentThreadId();
  std::vector<DWORD> ranOn;
  std::string failure;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(common::UiQueue::Post(loop, "a test post",
                                        [&] { ranOn.push_back(::GetCurrentThreadId()); }));
    // A failing action is caught on the loop and the loop goes on.
    common::UiQueue::Post(
        loop, "a failing post", [] { throw std::runtime_error("boom"); },
        [&](const std::string& text) { failure = text; });
    loop.TryEnqueue([&] { loop.Quit(7); });
  });
  EXPECT_EQ(loop.Run(), 7);
  poster.join();
  EXPECT_EQ(ranOn, (std::vector<DWORD>(3, loopThread)));
  EXPECT_NE(failure.find("error in a failing post"), std::string::npos) << failure;
  EXPECT_EQ(loop.Counted().Posted, 5u);

  loop.Shutdown();
  EXPECT_FALSE(loop.TryEnqueue([] {}));
}

TEST(UiLoopWindows, TimersTickInOrderAndStopWhenStopped) {
  UiLoop loop;
  std::vector<std::string> ticks;
  auto once = loop.CreateTimer();
  once->SetInterval(0.05);
  once->SetRepeating(false);
  once->SetTick([&] { ticks.push_back("once"); });
  auto repeating = loop.CreateTimer();
  repeating->SetInterval(0.01);
  int count = 0;
  repeating->SetTick([&] {
    ticks.push_back("repeat");
    if (++count == 3) repeating->Stop();
  });
  auto stopped = loop.CreateTimer();
  stopped->SetInterval(0.01);
  stopped->SetTick([&] { ticks.push_back("stopped"); });
  stopped->Start();
  stopped->Stop();
  // Started from another thread: the loop's wait is shortened for it.
  std::thread starter([&] { repeating->Start(); });
  starter.join();
  once->Start();
  auto end = loop.CreateTimer();
  end->SetInterval(0.3);
  end->SetTick([&] { loop.Quit(); });
  end->Start();
  loop.Run();
  EXPECT_EQ(std::count(ticks.begin(), ticks.end(), "repeat"), 3);
  EXPECT_EQ(std::count(ticks.begin(), ticks.end(), "once"), 1);
  EXPECT_EQ(std::count(ticks.begin(), ticks.end(), "stopped"), 0);
  EXPECT_FALSE(once->Running());
  EXPECT_GE(loop.Counted().TimerTicks, 5u);
}

// A frame timer is started again from each of its ticks: on the loop's own
// thread that needs no posted wake-up, which would cost a second turn of
// the loop for every tick.
TEST(UiLoopWindows, ATimerRestartedOnTheLoopsThreadWakesItOncePerTick) {
  UiLoop loop;
  auto frame = loop.CreateTimer();
  frame->SetRepeating(false);
  frame->SetInterval(0.005);
  constexpr int kTicks = 20;
  int ticks = 0;
  UiLoop::Counts first;
  frame->SetTick([&] {
    if (++ticks == 1) first = loop.Counted();
    if (ticks == kTicks) {
      loop.Quit();
      return;
    }
    frame->Start();
  });
  frame->Start();
  loop.Run();
  auto last = loop.Counted();
  ASSERT_EQ(ticks, kTicks);
  // One turn per tick; a stray message of the system's may add a few.
  EXPECT_LT(last.Wakeups - first.Wakeups, kTicks + kTicks / 2);
}

// While drawing falls behind the frame rate, every frame arms the next one
// already due. The loop still serves its queue between frames: the system's
// own timers (a window's WM_TIMER; the system sends the pointer's leave
// notice from one) and the work posted from other threads.
TEST(UiLoopWindows, AnOverdueTimerLeavesTheQueueServed) {
  UiLoop loop;
  auto frame = loop.CreateTimer();
  frame->SetRepeating(false);
  frame->SetInterval(0);
  int frames = 0;
  frame->SetTick([&] {
    ++frames;
    ::Sleep(1);  // the drawing, which takes longer than the frame's time
    frame->Start();
  });
  frame->Start();
  static int systemTicks;
  systemTicks = 0;
  UINT_PTR timer = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { ++systemTicks; });
  ASSERT_NE(timer, 0u);
  std::atomic<bool> posted{false};
  std::thread poster([&] { loop.TryEnqueue([&] { posted = true; }); });
  auto served = loop.CreateTimer();
  served->SetInterval(0.01);
  served->SetTick([&] {
    if (systemTicks >= 3 && posted) loop.Quit();
  });
  served->Start();
  // A generous cap, which also ends the frames (the loop would not get back
  // to its quit flag while they keep it busy).
  auto cap = loop.CreateTimer();
  cap->SetRepeating(false);
  cap->SetInterval(60);
  cap->SetTick([&] {
    frame->Stop();
    loop.Quit();
  });
  cap->Start();
  loop.Run();
  poster.join();
  ::KillTimer(nullptr, timer);
  EXPECT_GE(systemTicks, 3) << "the system's timer starved behind " << frames << " frames";
  EXPECT_TRUE(posted) << "the posted work starved behind " << frames << " frames";
  EXPECT_GT(frames, 3) << "the frames go on beside the queue";
}

// Wine has no sleep to wake from: the system's power message is sent as a
// resume would send it.
TEST(UiLoopWindows, ResumeAndTheSessionsEndReachTheLoop) {
  UiLoop loop;
  HWND window = loopWindow();
  ASSERT_NE(window, nullptr);
  int resumed = 0;
  bool ending = false;
  loop.OnResumed([&] { ++resumed; });
  loop.OnSessionEnding([&] {
    ending = true;
    loop.Quit(3);
  });
  EXPECT_EQ(::SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), TRUE);
  EXPECT_EQ(::SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
  EXPECT_EQ(resumed, 1);
  ::PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
  ::PostMessageW(window, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(loop.Run(), 3);
  EXPECT_EQ(resumed, 2);
  EXPECT_TRUE(ending);
}

TEST(UiLoopWindows, AWatchedHandleCallsWhenItIsSignalled) {
  UiLoop loop;
  HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  int calls = 0;
  auto token = loop.Watch(static_cast<int>(reinterpret_cast<std::intptr_t>(event)), [&] {
    ++calls;
    loop.Quit();
  });
  std::thread setter([&] { ::SetEvent(event); });
  loop.Run();
  setter.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(loop.Counted().Watched, 1u);
  loop.Unwatch(token);
  ::SetEvent(event);
  loop.RunFor(0.05);
  EXPECT_EQ(calls, 1);
  ::CloseHandle(event);
}

}  // namespace
}  // namespace oskel::island

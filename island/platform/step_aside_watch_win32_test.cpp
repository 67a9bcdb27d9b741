/*
 * Tests the watch on the real desktop, first with windows of this process and then with a peer
 * program driven by lines of text. The peer is needed because the foreground and minimise hooks
 * skip the process that set them. Events arrive as the thread pumps its messages, while the
 * watch's timers run on a manual queue, so a test has to do both: pump, then advance the time.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/kernel/peer_process_win32_test_support.h"
#include "island/platform/step_aside_watch.h"

namespace oskel::island {
namespace {

std::uint64_t HandleOf(const void* window) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
}

StepAsideWatch::Monitor Primary() {
  HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the size is filled in first.
  info.cbSize = sizeof info;
  ::GetMonitorInfoW(monitor, &info);
  const RECT& r = info.rcMonitor;
  return {HandleOf(monitor), RectI{r.left, r.top, r.right, r.bottom}};
}

// Hands on the thread's messages (the desktop's events arrive among them)
// and runs the queue's posted work until `done`; false after a minute.
bool PumpUntil(common::ManualDispatcherQueue& queue, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Each wait lasts at most 50 ms, so `done` is asked again even when no message comes.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    queue.RunPending();
  }
  return true;
}

// The watch is declared last and so destroyed first, while the connection, the queue and the
// vectors its callbacks write to still exist. The callbacks hold `this`, so the struct must stay
// where it was made.
struct Watched {
  std::vector<std::string> log;
  std::vector<StepAsideDecision> decisions;
  std::unique_ptr<DisplayConnection> x = DisplayConnection::Open(
      std::nullopt, [this](const std::string& line) { log.push_back(line); });
  common::ManualDispatcherQueue queue;
  StepAsideWatch watch{*x, queue, [] { return std::optional<StepAsideWatch::Monitor>(Primary()); },
                       [this](const StepAsideDecision& d) { decisions.push_back(d); }};
};

// The watch is not started here: facts, walks and a direct Check work without the hooks.
TEST(StepAsideWatchWindows, ReadsOurWindowsFromTheTopAndPassesThemOver) {
  const RectI screen = Primary().Bounds;
  WNDCLASSW wc{};
  wc.lpfnWndProc = ::DefWindowProcW;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OskelStepAsideTest";
  ::RegisterClassW(&wc);
  HWND full = ::CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"full", WS_POPUP | WS_VISIBLE,
                                screen.Left, screen.Top, screen.Width(), screen.Height(), nullptr,
                                nullptr, wc.hInstance, nullptr);
  // The overlapped style brings the caption, and layered together with transparent makes the
  // window click-through.
  HWND tool = ::CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_TRANSPARENT,
                                wc.lpszClassName, L"tool", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20,
                                300, 200, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(full, nullptr);
  ASSERT_NE(tool, nullptr);
  Watched w;
  auto facts = w.watch.Facts(HandleOf(full));
  EXPECT_EQ(facts.ClassName, "OskelStepAsideTest");
  EXPECT_EQ(facts.Bounds, screen);
  EXPECT_TRUE(facts.Visible);
  EXPECT_TRUE(facts.Topmost);
  EXPECT_TRUE(facts.Own);
  EXPECT_FALSE(facts.HasCaption);
  auto toolFacts = w.watch.Facts(HandleOf(tool));
  EXPECT_TRUE(toolFacts.HasCaption);
  EXPECT_TRUE(toolFacts.ToolWindow);
  EXPECT_TRUE(toolFacts.ClickThrough);
  EXPECT_FALSE(toolFacts.Topmost);

  // A topmost window stands above every other.
  auto order = w.watch.ZOrder();
  auto at = [&](const std::vector<WindowFacts>& list, HWND window) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].Handle == HandleOf(window)) return static_cast<int>(i);
    return -1;
  };
  // Other programs' topmost windows may stand above `full`, so its exact place is not tested, only
  // that it is listed and comes before `tool`.
  ASSERT_GE(at(order, full), 0);
  EXPECT_GT(at(order, tool), at(order, full));
  EXPECT_GE(at(w.watch.Above(HandleOf(tool)), full), 0);
  EXPECT_EQ(at(w.watch.Above(HandleOf(full)), tool), -1);

  // The island's own windows never make it step aside.
  w.watch.Check("test");
  ASSERT_EQ(w.decisions.size(), 1u);
  // Whatever else is on the desktop may decide; the test only rules out its own two windows.
  EXPECT_NE(w.decisions[0].Deciding, HandleOf(full)) << w.decisions[0].Reason;
  EXPECT_NE(w.decisions[0].Deciding, HandleOf(tool)) << w.decisions[0].Reason;
  EXPECT_NE(w.watch.Describe().find("; notification state "), std::string::npos);
  ::DestroyWindow(tool);
  ::DestroyWindow(full);
}

TEST(StepAsideWatchWindows, FollowsAnotherProgramsWindowToFullScreenAndBack) {
  const RectI screen = Primary().Bounds;
  Watched w;
  w.watch.Start();
  ASSERT_EQ(w.decisions.size(), 1u);
  common::testing::PeerProcess peer({}, "step_aside_peer_win32_test_program");
  ASSERT_TRUE(peer.started());

  // Its window takes the foreground: one check at once.
  ASSERT_TRUE(peer.Send("full"));
  std::string shown = peer.ReadLine();
  ASSERT_EQ(shown.rfind("shown ", 0), 0u) << shown;
  // The peer answers with its window handle in decimal: "shown 1234" gives 1234 from the sixth
  // character on.
  std::uint64_t window = std::stoull(shown.substr(6));
  const std::string reason =
      "fullscreen window OskelStepAsidePeer " + screen.Text() + " (foreground)";
  // Waits for the exact reason, since the event may take several rounds of messages to arrive.
  ASSERT_TRUE(PumpUntil(w.queue, [&] { return w.watch.Last().Reason == reason; }))
      << w.watch.Last().Reason;
  EXPECT_TRUE(w.watch.Last().StepAside);
  EXPECT_FALSE(w.watch.Last().Exclusive);
  EXPECT_EQ(w.watch.Last().Deciding, window);
  EXPECT_EQ(w.watch.Foreground(), window);
  ASSERT_FALSE(w.log.empty());
  EXPECT_EQ(w.log.back().rfind("fullscreen here ON (foreground): " + reason, 0), 0u)
      << w.log.back();
  // Follow-ups 1, 3 and 8 s later, then nothing.
  int checks = w.watch.Checks();
  // The queue's time stood still while messages were pumped, so the three follow-ups were all
  // still to come.
  w.queue.Advance(8);
  EXPECT_EQ(w.watch.Checks(), checks + 3);
  w.queue.Advance(30);
  EXPECT_EQ(w.watch.Checks(), checks + 3);

  // It moves: its thread's location events give one check a quarter second
  // after the first. Wine (8.0) hands nothing to a hook scoped to another
  // process's thread, which is how the watch follows the foreground window:
  // there the test asks for the check.
  ASSERT_TRUE(peer.Send("small"));
  // Reading the answer first makes sure the peer has reported its move before the test goes on.
  ASSERT_EQ(peer.ReadLine(), "moved");
  if (base::testing::runningUnderWine()) w.watch.Check("moved");
  const std::string small = "top window OskelStepAsidePeer [100,100 800x600] is not fullscreen";
  ASSERT_TRUE(PumpUntil(w.queue, [&] {
    // Each round goes past the quarter second, so a short check started by events in one round
    // runs in the next.
    w.queue.Advance(0.3);
    return w.watch.Last().Reason == small;
  })) << w.watch.Last().Reason;
  EXPECT_FALSE(w.watch.Last().StepAside);
  // The caption is read from the window style, so this window has none even when it is not full
  // screen.
  EXPECT_NE(w.watch.Describe().find("foreground OskelStepAsidePeer [100,100 800x600] max=False "
                                    "caption=False topmost=False"),
            std::string::npos)
      << w.watch.Describe();

  // Minimised, it no longer decides.
  ASSERT_TRUE(peer.Send("minimize"));
  ASSERT_EQ(peer.ReadLine(), "minimized");
  // Which window decides next depends on the desktop, so any other one will do, or none.
  ASSERT_TRUE(PumpUntil(w.queue, [&] {
    w.queue.Advance(0.3);
    return w.watch.Last().Deciding != window;
  })) << w.watch.Last().Reason;

  // The end of its input is the peer's signal to finish, and it should exit with 0.
  peer.CloseInput();
  EXPECT_EQ(peer.Wait(), 0);
  w.watch.Dispose();
}

}  // namespace
}  // namespace oskel::island

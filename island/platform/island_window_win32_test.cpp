#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/test_platform.h"
#include "island/loop/ui_loop.h"
#include "island/platform/desktop_input_win32_test_support.h"
#include "island/platform/island_window.h"
#include "island/platform/island_window_test_support.h"
#include "rig/comp/retained_tree.h"

namespace oskel::island {
namespace {

using testing::SolidSprite;
using namespace testing;

PlacementDecision At(RectI window, double scale = 1) {
  PlacementDecision d;
  d.Display = {"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, true};
  d.Window = window;
  d.Scale = scale;
  return d;
}

HWND hwnd(std::uint64_t handle) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
}

LPARAM point(int x, int y) {
  return static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(x)) |
                             (static_cast<DWORD>(static_cast<WORD>(y)) << 16));
}

struct Desk {
  std::unique_ptr<DisplayConnection> session;
  common::ManualDispatcherQueue queue;
  std::vector<PointerEvent> pointer;
  std::vector<int> swipes;
  int closes = 0, dpiChanges = 0, scaleChanges = 0;
  std::unique_ptr<IslandWindow> island;

  Desk() {
    session = DisplayConnection::Open(std::nullopt, {});
    IslandWindow::Events events;
    events.Pointer = [this](const PointerEvent& e) { pointer.push_back(e); };
    events.Swipe = [this](int d) { swipes.push_back(d); };
    events.CloseRequested = [this] { ++closes; };
    events.DpiChanged = [this] { ++dpiChanges; };
    events.ScaleChanged = [this] { ++scaleChanges; };
    island = std::make_unique<IslandWindow>(*session, queue, events);
    island->Create();
  }
  HWND Visual() const { return hwnd(island->VisualHandle()); }
  HWND Input() const { return hwnd(island->InputHandle()); }
};

std::wstring ClassOf(HWND w) {
  wchar_t name[64] = {};
  ::GetClassNameW(w, name, 64);
  return name;
}
std::wstring TitleOf(HWND w) {
  wchar_t title[64] = {};
  ::GetWindowTextW(w, title, 64);
  return title;
}

TEST(IslandWindowWindows, TwoTopmostWindowsThatNeverTakeFocus) {
  Desk desk;
  HWND visual = desk.Visual(), input = desk.Input();
  ASSERT_TRUE(visual && input);
  EXPECT_EQ(ClassOf(visual), L"OskelIsland");
  EXPECT_EQ(TitleOf(visual), L"Oskel");
  EXPECT_EQ(ClassOf(input), L"OskelIslandInput");
  EXPECT_EQ(TitleOf(input), L"Oskel input");
  EXPECT_EQ(::GetWindow(input, GW_OWNER), visual);
  EXPECT_FALSE(::IsWindowVisible(visual));
  EXPECT_FALSE(::IsWindowVisible(input));

  auto ex = [](HWND w) { return static_cast<DWORD>(::GetWindowLongPtrW(w, GWL_EXSTYLE)); };
  constexpr DWORD kAlways = WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;
  EXPECT_EQ(ex(visual) & (kAlways | WS_EX_LAYERED | WS_EX_TRANSPARENT),
            kAlways | WS_EX_LAYERED | WS_EX_TRANSPARENT);
  EXPECT_EQ(ex(input) & kAlways, kAlways);
  EXPECT_EQ(ex(input) & WS_EX_TRANSPARENT, 0u) << "the input window takes the pointer";
  // Wine draws a window without a redirection bitmap, in black over the
  // desktop: there the input window is the layered one at alpha 1, whatever
  // the environment says (an installed copy has no developer variables).
  if (base::testing::runningUnderWine()) {
    EXPECT_EQ(ex(input) & (WS_EX_LAYERED | WS_EX_NOREDIRECTIONBITMAP), DWORD{WS_EX_LAYERED});
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(::GetLayeredWindowAttributes(input, nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 1);
    EXPECT_EQ(flags & LWA_ALPHA, DWORD{LWA_ALPHA});
  } else if (std::getenv("OSKEL_INPUT_WINDOW") == nullptr) {
    EXPECT_EQ(ex(input) & (WS_EX_LAYERED | WS_EX_NOREDIRECTIONBITMAP),
              DWORD{WS_EX_NOREDIRECTIONBITMAP});
  }

  for (HWND w : {visual, input})
    EXPECT_EQ(::SendMessageW(w, WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
  EXPECT_EQ(::SendMessageW(visual, WM_NCHITTEST, 0, point(0, 0)), HTTRANSPARENT);

  // A close is the owner's to decide: the window stays.
  EXPECT_EQ(::SendMessageW(visual, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(desk.closes, 1);
  EXPECT_TRUE(::IsWindow(visual));

  RECT suggested{0, 0, 10, 10};
  ::SendMessageW(visual, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(desk.dpiChanges, 1);
  desk.island->Apply(At({100, 100, 400, 200}));
  RECT r{};
  ::GetWindowRect(visual, &r);
  EXPECT_EQ((RectI{r.left, r.top, r.right, r.bottom}), (RectI{100, 100, 400, 200}))
      << "placement decides, not the suggested rectangle";
}

TEST(IslandWindowWindows, InputRegionIsTheUnionOfTheTargets) {
  Desk desk;
  desk.island->SetHitTargets({{7, {1, 1, 5, 5}, false}});
  EXPECT_FALSE(desk.island->InputShown()) << "before placing and showing";
  desk.island->Apply(At({100, 100, 400, 200}, 1.5));
  EXPECT_EQ(desk.scaleChanges, 1);
  desk.island->Apply(At({100, 100, 400, 200}, 1.5 + 1e-7));
  EXPECT_EQ(desk.scaleChanges, 1) << "no change within 1e-6";
  desk.island->SetVisible(true);
  desk.island->SetHitTargets({{1, {10, 20, 30, 40}, false},
                              {2, {0, 0, 0, 10}, false},  // no width: no pixels
                              {3, {100, 0, 20, -5}, false}});
  EXPECT_TRUE(desk.island->InputShown());
  HRGN region = ::CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(::GetWindowRgn(desk.Input(), region), ERROR);
  // Pixels from (15, 30) to (60, 90) and nothing of the empty targets. (Wine
  // gives the window's region back one pixel wider and taller than it was
  // set, so the far edges are not probed.)
  struct Probe {
    int x, y;
    bool in;
  } probes[] = {{15, 30, true}, {59, 89, true}, {14, 30, false}, {15, 29, false},
                {0, 0, false},  {0, 9, false},  {150, 2, false}};
  for (const auto& p : probes)
    EXPECT_EQ(::PtInRegion(region, p.x, p.y) != FALSE, p.in) << p.x << ", " << p.y;
  ::DeleteObject(region);

  desk.island->SetHitTargets({});
  EXPECT_FALSE(desk.island->InputShown()) << "no targets: all of the island lets clicks through";
  desk.island->SetHitTargets({{1, {10, 20, 30, 40}, false}});
  EXPECT_TRUE(desk.island->InputShown());
  desk.island->SetVisible(false);
  EXPECT_FALSE(desk.island->InputShown());
  EXPECT_FALSE(desk.island->RaiseToTop(std::nullopt)) << "hidden";
}

TEST(IslandWindowWindows, MouseMessagesBecomePointerEvents) {
  Desk desk;
  desk.island->Apply(At({100, 100, 400, 200}, 2));
  desk.island->SetVisible(true);
  desk.island->SetHitTargets({{3, {0, 0, 20, 20}, true}, {5, {40, 0, 20, 20}, false}});
  desk.pointer.clear();
  HWND input = desk.Input();
  auto send = [&](UINT message, int x, int y, WPARAM w = 0) {
    ::SendMessageW(input, message, w, point(x, y));
  };
  auto kinds = [&] {
    std::vector<std::pair<PointerKind, int>> out;
    for (const auto& e : desk.pointer) out.emplace_back(e.Kind, e.Id);
    desk.pointer.clear();
    return out;
  };
  using K = PointerKind;
  using Seen = std::vector<std::pair<PointerKind, int>>;

  send(WM_MOUSEMOVE, 10, 10);
  EXPECT_EQ(kinds(), (Seen{{K::Enter, 3}}));
  send(WM_MOUSEMOVE, 30, 30);
  ASSERT_EQ(desk.pointer.size(), 1u);
  EXPECT_DOUBLE_EQ(desk.pointer[0].X, 15) << "positions in DIPs";
  EXPECT_EQ(kinds(), (Seen{{K::Move, 3}}));
  send(WM_LBUTTONDOWN, 30, 30);
  send(WM_LBUTTONUP, 32, 32);
  EXPECT_EQ(kinds(), (Seen{{K::Click, 3}}));
  // Pressed on 3, released on 5: no click.
  send(WM_LBUTTONDOWN, 30, 30);
  send(WM_MOUSEMOVE, 90, 10);
  send(WM_LBUTTONUP, 90, 10);
  EXPECT_EQ(kinds(), (Seen{{K::Leave, 3}, {K::Enter, 5}}));
  send(WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(kinds(), (Seen{{K::Leave, 5}}));

  // Only the horizontal wheel swipes, both ways.
  send(WM_MOUSEHWHEEL, 0, 0, MAKEWPARAM(0, static_cast<WORD>(-120)));
  send(WM_MOUSEHWHEEL, 0, 0, MAKEWPARAM(0, 120));
  send(WM_MOUSEWHEEL, 0, 0, MAKEWPARAM(0, 120));
  EXPECT_EQ(desk.swipes, (std::vector<int>{-120, 120}));

  // Hiding while a target is hovered says it was left.
  send(WM_MOUSEMOVE, 10, 10);
  kinds();
  desk.island->SetVisible(false);
  EXPECT_EQ(kinds(), (Seen{{K::Leave, 3}}));
}

// A pointer resting over the island meets targets that come and go under it
// without moving, and the hand shows over the targets that ask for it.
TEST(IslandWindowWindows, ARestingPointerMeetsTargetsAndTheHand) {
  Desk desk;
  desk.island->Apply(At({700, 100, 1000, 200}, 2));
  desk.island->SetVisible(true);
  ::SetCursorPos(700 + 30, 100 + 30);  // DIP 15, 15
  PumpUntil([] { return false; }, 0.3);
  desk.pointer.clear();
  desk.island->SetHitTargets({{3, {0, 0, 20, 20}, true}, {5, {40, 0, 20, 20}, false}});
  ASSERT_EQ(desk.pointer.size(), 1u);
  EXPECT_EQ(desk.pointer[0].Kind, PointerKind::Enter);
  EXPECT_EQ(desk.pointer[0].Id, 3);
  EXPECT_EQ(::SendMessageW(desk.Input(), WM_SETCURSOR, reinterpret_cast<WPARAM>(desk.Input()),
                           MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
            TRUE)
      << "the hand over target 3";

  // The same target with other bounds: nothing; gone: its leave.
  desk.pointer.clear();
  desk.island->SetHitTargets({{3, {0, 0, 30, 20}, true}});
  EXPECT_TRUE(desk.pointer.empty());
  desk.island->SetHitTargets({{5, {40, 0, 20, 20}, false}});
  ASSERT_FALSE(desk.pointer.empty());
  EXPECT_EQ(desk.pointer[0].Kind, PointerKind::Leave);
  EXPECT_EQ(desk.pointer[0].Id, 3);

  ::SetCursorPos(700 + 90, 100 + 10);  // over target 5, which wants no hand
  PumpUntil([] { return false; }, 0.3);
  EXPECT_NE(::SendMessageW(desk.Input(), WM_SETCURSOR, reinterpret_cast<WPARAM>(desk.Input()),
                           MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
            TRUE);
}

// The system sends the pointer's leave notice only if it saw the pointer over
// the input window when the notice was asked for; a request it did not
// grant still succeeds (under Wine its view of the pointer can trail the
// move that reached the window by a second, and then no notice ever comes).
// A pointer counted over a target is looked for until the notice is granted
// or the pointer is seen gone, so a target it has left is always left.
TEST(IslandWindowWindows, APointerOverATargetIsLeftThoughTheSystemGrantedNoNotice) {
  Desk desk;
  desk.island->Apply(At({700, 100, 1000, 200}, 2));
  desk.island->SetVisible(true);
  auto cursorAt = [](int x, int y) {
    return PumpUntil([&] {
      POINT p{};
      return ::GetCursorPos(&p) && p.x == x && p.y == y;
    });
  };
  auto tracked = [&] {
    TRACKMOUSEEVENT query{};
    query.cbSize = sizeof query;
    query.dwFlags = TME_QUERY;
    return ::TrackMouseEvent(&query) && (query.dwFlags & TME_LEAVE) &&
           query.hwndTrack == desk.Input();
  };
  auto left = [&] {
    for (const auto& e : desk.pointer)
      if (e.Kind == PointerKind::Leave && e.Id == 3) return true;
    return false;
  };
  // Each case: a move over target 3 reaches the window while the pointer
  // is far from the island, then the pointer goes where the case says.
  struct Case {
    const char* what;
    bool back;  // the pointer comes onto the target after all
  } cases[] = {{"the pointer is elsewhere", false},
               {"the system's view of the pointer trailed the move", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::SetCursorPos(100, 900);
    ASSERT_TRUE(cursorAt(100, 900));
    desk.island->SetHitTargets({{3, {0, 0, 20, 20}, true}});
    PumpUntil([&] { return !desk.island->PointerOver().has_value(); });
    desk.pointer.clear();
    ::SendMessageW(desk.Input(), WM_MOUSEMOVE, 0, point(10, 10));
    ASSERT_EQ(desk.pointer.size(), 1u);
    EXPECT_EQ(desk.pointer[0].Kind, PointerKind::Enter);
    if (!c.back) {
      EXPECT_TRUE(PumpUntil([&] {
        desk.queue.Advance(0.25);
        return left();
      })) << "the target the pointer is not over is left";
      continue;
    }
    ::SetCursorPos(700 + 20, 100 + 20);  // DIP 10, 10
    ASSERT_TRUE(cursorAt(720, 120));
    EXPECT_TRUE(PumpUntil([&] {
      desk.queue.Advance(0.25);
      return tracked();
    })) << "the leave notice is asked for again until it is granted";
    EXPECT_FALSE(left()) << "the pointer is over the target";
    ::SetCursorPos(100, 900);
    EXPECT_TRUE(PumpUntil([&] {
      desk.queue.Advance(0.25);
      return left();
    })) << "leaving the target ends the hover";
  }
}

void ClickAt(int x, int y) {
  Click({x, y}, false);
}

TEST(IslandWindowWindows, ClicksPassThroughExceptOnTargets) {
  const RectI area{200, 200, 600, 360};
  WindowBeneath beneath(area.Left, area.Top, area.Width(), area.Height());
  ASSERT_TRUE(beneath.window);
  Desk desk;
  desk.island->Apply(At(area));
  // A half-transparent picture over the whole island: what lets clicks
  // through is the style and the region, not the pixels.
  auto frame = rig::comp::Pixels::Make(area.Width(), area.Height());
  for (int y = 0; y < frame.Height; ++y)
    for (int x = 0; x < frame.Width; ++x) {
      std::uint8_t* p = frame.Row(y) + x * 4;
      p[0] = p[1] = p[2] = 60, p[3] = 128;
    }
  desk.island->SetVisible(true);
  desk.island->Present(frame, {0, frame.Height});
  desk.island->SetHitTargets({{4, {0, 0, 100, 160}, false}});
  PumpUntil([] { return false; }, 0.5);

  WindowBeneath::presses = 0;
  ClickAt(area.Left + 300, area.Top + 80);  // an empty part
  EXPECT_TRUE(PumpUntil([] { return WindowBeneath::presses > 0; }))
      << "the window beneath gets the click";

  desk.pointer.clear();
  int before = WindowBeneath::presses;
  ClickAt(area.Left + 50, area.Top + 80);  // over the target
  auto clicked = [&] {
    for (const auto& e : desk.pointer)
      if (e.Kind == PointerKind::Click && e.Id == 4) return true;
    return false;
  };
  EXPECT_TRUE(PumpUntil(clicked)) << "the island takes a click on its target";
  EXPECT_EQ(WindowBeneath::presses, before);
  EXPECT_TRUE(desk.island->PointerOver().has_value());

  // Moving off the targets ends the hover (the leave notice or the move).
  ::SetCursorPos(area.Left + 300, area.Top + 80);
  INPUT move{};
  move.type = INPUT_MOUSE;
  move.mi.dwFlags = MOUSEEVENTF_MOVE;
  ::SendInput(1, &move, sizeof move);
  EXPECT_TRUE(PumpUntil([&] { return !desk.island->PointerOver().has_value(); }));
}

TEST(IslandWindowWindows, PresentsTheTreeAndRestsWhenStill) {
  Desk desk;
  rig::comp::RetainedCompositor compositor;
  rig::CompositionHost host(compositor, *desk.island, true);
  desk.island->Attach(host, [] { return 0.0; });
  auto sprite = SolidSprite(compositor, {255, 20, 200, 60}, {40, 30});
  sprite->Set(rig::comp::prop::Offset, rig::comp::Vector3{10, 20, 0});
  host.Content()->InsertAtTop(sprite);
  desk.island->Apply(At({300, 300, 500, 400}, 2));
  desk.island->SetVisible(true);
  EXPECT_GE(desk.island->Frames(), 1);
  EXPECT_FALSE(desk.island->Presenting()) << "a still tree arms no frame";
  EXPECT_GT(desk.island->RefreshRate(), 0);
  int frames = desk.island->Frames();
  desk.island->Invalidate();
  EXPECT_EQ(desk.island->Frames(), frames) << "an unchanged tree is not presented again";

  // The sprite covers pixels 20..100 × 40..100 of the window at scale 2.
  HDC screen = ::GetDC(nullptr);
  COLORREF inside = CLR_INVALID;
  PumpUntil(
      [&] {
        inside = ::GetPixel(screen, 300 + 60, 300 + 70);
        return inside == RGB(20, 200, 60);
      },
      10);
  ::ReleaseDC(nullptr, screen);
  EXPECT_EQ(inside, RGB(20, 200, 60));
  host.Dispose();
}

// With a compositing manager the island's pixels blend with what lies
// beneath, and the input window over the targets is not seen. (The test leg
// runs one and sets nothing: under Wine, which draws a window without a
// redirection bitmap, the island chooses the layered input window itself.)
TEST(IslandWindowWindows, RealAlphaOverTheWindowBeneath) {
  const RectI area{200, 400, 600, 560};
  WindowBeneath beneath(area.Left, area.Top, area.Width(), area.Height());  // white
  Desk desk;
  desk.island->Apply(At(area));
  auto frame = rig::comp::Pixels::Make(area.Width(), area.Height());
  for (int y = 0; y < frame.Height; ++y)
    for (int x = 200; x < frame.Width; ++x) {  // the right half: grey 60 at half alpha
      std::uint8_t* p = frame.Row(y) + x * 4;
      p[0] = p[1] = p[2] = 60, p[3] = 128;
    }
  desk.island->SetVisible(true);
  desk.island->Present(frame, {0, frame.Height});
  desk.island->SetHitTargets({{4, {0, 0, 100, 160}, false}});
  HDC screen = ::GetDC(nullptr);
  auto grey = [&](int x, int y) {
    COLORREF c = ::GetPixel(screen, area.Left + x, area.Top + y);
    return c == CLR_INVALID ? -1 : static_cast<int>(GetGValue(c));
  };
  // Premultiplied 60 at alpha 128 over white: 60 + 255 × 127 / 255.
  int blended = -1;
  PumpUntil([&] { return (blended = grey(300, 80)) >= 180 && blended <= 195; });
  if (blended == 60) {
    ::ReleaseDC(nullptr, screen);
    GTEST_SKIP() << "no compositing manager: the picture shows unblended";
  }
  EXPECT_NEAR(blended, 187, 4) << "blended with the white window beneath";
  // Wine paints a newly shown window's surface a moment later: what it
  // would show over the target is waited for (a wrong picture stays wrong).
  PumpUntil(
      [&] { return std::abs(grey(150, 80) - 255) <= 4 && std::abs(grey(50, 80) - 255) <= 4; });
  EXPECT_NEAR(grey(150, 80), 255, 4) << "transparent pixels show the window beneath";
  EXPECT_NEAR(grey(50, 80), 255, 4) << "the input window over a target is not seen";
  ::ReleaseDC(nullptr, screen);
}

// The layered window covers what the picture shows, not the island's whole
// rectangle (the system's work for each update grows with its size): it
// follows the picture as it changes and the island as it moves, showing the
// same pixels in the same places of the screen.
TEST(IslandWindowWindows, TheLayeredWindowCoversWhatThePictureShows) {
  const RectI area{200, 500, 800, 800};
  WindowBeneath beneath(area.Left, area.Top, area.Width() + 300, area.Height());  // white
  Desk desk;
  desk.island->Apply(At(area));
  desk.island->SetVisible(true);
  auto frameWith = [&](RectI block) {
    auto frame = rig::comp::Pixels::Make(area.Width(), area.Height());
    for (int y = block.Top; y < block.Bottom; ++y)
      for (int x = block.Left; x < block.Right; ++x) {
        std::uint8_t* p = frame.Row(y) + x * 4;
        p[0] = 60, p[1] = 200, p[2] = 20, p[3] = 255;  // opaque RGB(20, 200, 60)
      }
    return frame;
  };
  auto covers = [&](int x, int y) {  // a point of the island, in its pixels
    RECT r{};
    ::GetWindowRect(desk.Visual(), &r);
    POINT at{area.Left + x, area.Top + y};
    return ::PtInRect(&r, at) != FALSE;
  };
  auto coveredArea = [&] {
    RECT r{};
    ::GetWindowRect(desk.Visual(), &r);
    return static_cast<long>(r.right - r.left) * (r.bottom - r.top);
  };
  HDC screen = ::GetDC(nullptr);
  auto shows = [&](int x, int y, COLORREF colour) {
    return PumpUntil([&] { return ::GetPixel(screen, x, y) == colour; }, 10);
  };
  const COLORREF green = RGB(20, 200, 60), white = RGB(255, 255, 255);
  const long whole = static_cast<long>(area.Width()) * area.Height();

  desk.island->Present(frameWith({100, 50, 140, 80}), {0, area.Height()});
  EXPECT_TRUE(covers(100, 50) && covers(139, 79));
  EXPECT_LT(coveredArea() * 4, whole);
  EXPECT_TRUE(shows(area.Left + 120, area.Top + 65, green));

  // The block moves: the window follows, and where it was shows through.
  desk.island->Present(frameWith({400, 200, 440, 230}), {0, area.Height()});
  EXPECT_TRUE(covers(400, 200) && covers(439, 229));
  EXPECT_FALSE(covers(120, 65));
  EXPECT_TRUE(shows(area.Left + 420, area.Top + 215, green));
  EXPECT_TRUE(shows(area.Left + 120, area.Top + 65, white));

  // The island moves with no new picture (a still tree draws none).
  const RectI moved{area.Left + 300, area.Top, area.Right + 300, area.Bottom};
  desk.island->Apply(At(moved));
  EXPECT_TRUE(shows(moved.Left + 420, moved.Top + 215, green));

  // Nothing shows: the window covers next to nothing.
  desk.island->Present(rig::comp::Pixels::Make(area.Width(), area.Height()), {0, area.Height()});
  EXPECT_LT(coveredArea() * 100, whole);
  EXPECT_TRUE(shows(moved.Left + 420, moved.Top + 215, white));
  ::ReleaseDC(nullptr, screen);
}

// What the screen shows of an island at one place: its pixels, rows top
// down, as 0x00RRGGBB.
std::vector<std::uint32_t> ScreenPixels(const RectI& at) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = at.Width();
  info.bmiHeader.biHeight = -at.Height();
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP picture = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::vector<std::uint32_t> pixels;
  if (picture && bits) {
    HGDIOBJ was = ::SelectObject(memory, picture);
    if (::BitBlt(memory, 0, 0, at.Width(), at.Height(), screen, at.Left, at.Top, SRCCOPY)) {
      ::GdiFlush();
      const auto* p = static_cast<const std::uint32_t*>(bits);
      pixels.assign(p, p + static_cast<std::size_t>(at.Width()) * at.Height());
      for (auto& v : pixels) v &= 0xFFFFFF;
    }
    ::SelectObject(memory, was);
  }
  if (picture) ::DeleteObject(picture);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return pixels;
}

// A window told only where each frame changed (the boxes the renderer
// names) shows, frame after frame, what a window given each frame whole
// shows: no pixel is left behind where a block was, none is missed where
// one came, whether the changes lie together, far apart, at the picture's
// corner, or grow and shrink what the picture covers.
TEST(IslandWindowWindows, PresentingWhatChangedShowsWhatPresentingTheWholeFrameDoes) {
  const int w = 480, h = 120;
  const RectI changedAt{200, 300, 200 + w, 300 + h}, wholeAt{200, 600, 200 + w, 600 + h};
  WindowBeneath beneathChanged(changedAt.Left, changedAt.Top, w, h);  // white
  WindowBeneath beneathWhole(wholeAt.Left, wholeAt.Top, w, h);
  struct Block {
    RectI Box;
    COLORREF Colour;
  };
  // Opaque blocks on a transparent frame.
  auto frameOf = [&](const std::vector<Block>& blocks) {
    auto frame = rig::comp::Pixels::Make(w, h);
    for (const auto& b : blocks)
      for (int y = b.Box.Top; y < b.Box.Bottom; ++y)
        for (int x = b.Box.Left; x < b.Box.Right; ++x) {
          std::uint8_t* p = frame.Row(y) + x * 4;
          p[0] = GetBValue(b.Colour), p[1] = GetGValue(b.Colour), p[2] = GetRValue(b.Colour);
          p[3] = 255;
        }
    return frame;
  };
  // Whether a picture of the screen shows every opaque pixel of `frame` as
  // it is (what shows through the transparent ones depends on whether a
  // compositing manager runs).
  auto showsBlocksOf = [&](const rig::comp::Pixels& frame,
                           const std::vector<std::uint32_t>& shown) {
    if (shown.size() != static_cast<std::size_t>(w) * h) return false;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = frame.Row(y) + x * 4;
        if (p[3] != 0 && shown[static_cast<std::size_t>(y) * w + x] !=
                             static_cast<std::uint32_t>(p[2] << 16 | p[1] << 8 | p[0]))
          return false;
      }
    return true;
  };
  // Where two frames differ: one box for each block that came or went.
  auto boxesOf = [](const std::vector<Block>& before, const std::vector<Block>& after) {
    std::vector<rig::comp::PixelBox> boxes;
    auto add = [&](const Block& b, const std::vector<Block>& other) {
      bool kept = std::any_of(other.begin(), other.end(), [&](const Block& o) {
        return o.Box == b.Box && o.Colour == b.Colour;
      });
      if (!kept) boxes.push_back({b.Box.Left, b.Box.Top, b.Box.Right, b.Box.Bottom});
    };
    for (const auto& b : before) add(b, after);
    for (const auto& b : after) add(b, before);
    return boxes;
  };
  const COLORREF red = RGB(200, 30, 30), green = RGB(20, 200, 60), blue = RGB(30, 40, 220);
  const std::vector<std::vector<Block>> frames{
      {{{20, 20, 60, 60}, red}, {{300, 30, 340, 90}, blue}},
      {{{28, 20, 68, 60}, red}, {{300, 30, 340, 90}, blue}},   // moves a little
      {{{28, 20, 68, 60}, red}, {{300, 30, 340, 90}, green}},  // changes colour
      // One goes, one comes far from it, the other stays between.
      {{{300, 30, 340, 90}, green}, {{440, 80, 480, 120}, blue}},
      {{{300, 30, 340, 90}, green}, {{440, 80, 480, 120}, blue}, {{479, 0, 480, 1}, red}},
      {{{0, 0, 480, 120}, blue}},   // the whole picture
      {{{300, 30, 340, 90}, red}},  // and back to one block
      {},
  };

  Desk changed;
  changed.island->Apply(At(changedAt));
  changed.island->SetVisible(true);
  std::vector<Block> before;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    auto frame = frameOf(frames[i]);
    auto boxes = boxesOf(before, frames[i]);
    rig::comp::RowSpan rows{h, 0};
    rig::comp::ColumnSpan columns{w, 0};
    for (const auto& b : boxes) {
      rows = {std::min(rows.Top, b.Top), std::max(rows.Bottom, b.Bottom)};
      columns = columns.Join(b.Columns());
    }
    if (i == 0) rows = {0, h}, columns = rig::comp::ColumnSpan::All();
    rig::comp::PixelBox all = rig::comp::PixelBox::Of({0, h}, rig::comp::ColumnSpan::All());
    static_cast<rig::CompositionTarget&>(*changed.island)
        .PresentBoxes(frame, rows, columns, i == 0 ? std::vector{all} : boxes);
    before = frames[i];
    // A window made for this frame is given all of it.
    Desk whole;
    whole.island->Apply(At(wholeAt));
    whole.island->SetVisible(true);
    whole.island->Present(frame, {0, h});
    std::vector<std::uint32_t> shownWhole, shownChanged;
    EXPECT_TRUE(
        PumpUntil([&] { return showsBlocksOf(frame, shownWhole = ScreenPixels(wholeAt)); }, 20))
        << "the window given the whole frame shows its blocks";
    auto differing = [&] {
      shownWhole = ScreenPixels(wholeAt), shownChanged = ScreenPixels(changedAt);
      if (shownChanged.empty() || shownChanged.size() != shownWhole.size()) return -1;
      int n = 0;
      for (std::size_t p = 0; p < shownWhole.size(); ++p) n += shownChanged[p] != shownWhole[p];
      return n;
    };
    int differ = -1;
    EXPECT_TRUE(PumpUntil([&] { return (differ = differing()) == 0; }, 20))
        << differ << " pixels differ from the window given the whole frame";
  }
}

// A shown island whose tree stands still arms nothing: the UI thread's loop
// is not woken at all (counted, not timed).
TEST(IslandWindowWindows, AtRestTheLoopDoesNotWake) {
  UiLoop loop;
  auto session = DisplayConnection::Open(std::nullopt, {});
  IslandWindow island(*session, loop, {});
  island.Create();
  rig::comp::RetainedCompositor compositor;
  rig::CompositionHost host(compositor, island, true);
  island.Attach(host);
  auto sprite = SolidSprite(compositor, {255, 200, 40, 40}, {40, 30});
  host.Content()->InsertAtTop(sprite);
  island.Apply(At({700, 500, 900, 600}));
  island.SetVisible(true);
  island.SetHitTargets({{1, {0, 0, 40, 30}, false}});
  // What showing the windows brings (the system's own messages) settles first.
  loop.RunFor(2);
  int frames = island.Frames();
  auto before = loop.Counted();
  loop.RunFor(5);
  auto after = loop.Counted();
  EXPECT_EQ(after.Wakeups, before.Wakeups);
  EXPECT_EQ(after.TimerTicks, before.TimerTicks);
  EXPECT_EQ(island.Frames(), frames);
  EXPECT_FALSE(island.Presenting());
  host.Dispose();
}

}  // namespace
}  // namespace oskel::island

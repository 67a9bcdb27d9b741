#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "island/platform/island_window.h"
#include "island/platform/island_window_test_support.h"
#include "island/platform/step_aside_watch.h"
#include "island/platform/x_native_linux.h"
#include "island/platform/xvfb_linux_test_support.h"
#include "rig/comp/retained_tree.h"

// After our own headers: Xlib's macros (Status, None) would rename words in them.
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

// Xlib names a stacking mode "Above"; here it is the watch's operation.
#undef Above

namespace oskel::island {
namespace {

using testing::SolidSprite;

const RectI kIsland{100, 0, 980, 600};

PlacementDecision At(RectI window, double scale = 1) {
  PlacementDecision d;
  d.Display = {"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, true};
  d.Window = window;
  d.Scale = scale;
  return d;
}

// The island under a private server, seen from a second client that plays
// the other programs on the desktop.
struct Desk {
  testing::Xvfb& server;
  std::vector<std::string> log;
  std::unique_ptr<DisplayConnection> x;
  common::ManualDispatcherQueue queue;
  std::vector<PointerEvent> pointer;
  std::vector<int> swipes;
  int scaleChanges = 0;
  std::vector<std::pair<double, double>> drawn;  // the frames the window drew on its own
  std::unique_ptr<IslandWindow> island;

  explicit Desk(testing::Xvfb& s) : server(s) {
    x = DisplayConnection::Open(s.Name(), [this](const std::string& line) { log.push_back(line); });
    IslandWindow::Events events;
    events.Pointer = [this](const PointerEvent& e) { pointer.push_back(e); };
    events.Swipe = [this](int d) { swipes.push_back(d); };
    events.ScaleChanged = [this] { ++scaleChanges; };
    events.Drew = [this](double seconds, double cpu) { drawn.emplace_back(seconds, cpu); };
    island = std::make_unique<IslandWindow>(*x, queue, events);
  }

  // Requests of two clients are not ordered between them: each side's
  // round trip makes its requests done before the other looks.
  void Pump() {
    x->Sync();
    XSync(server.Client(), False);
    x->Sync();
    x->ProcessPending();
    x->Sync();  // what the handlers asked is done before the test looks
  }

  // A plain window of another program, mapped and waiting for clicks.
  Window Other(RectI r) {
    Display* c = server.Client();
    Window w =
        XCreateSimpleWindow(c, DefaultRootWindow(c), r.Left, r.Top, r.Width(), r.Height(), 0, 0, 0);
    XSelectInput(c, w, ButtonPressMask | ExposureMask);
    XMapWindow(c, w);
    XSync(c, False);
    return w;
  }

  bool OtherGotPress(Window w) {
    XEvent e;
    while (XCheckTypedWindowEvent(server.Client(), w, ButtonPress, &e)) return true;
    return false;
  }

  void PointerTo(int px, int py) {
    XTestFakeMotionEvent(server.Client(), -1, px, py, CurrentTime);
    XSync(server.Client(), False);
  }
  void Button(unsigned button) {
    XTestFakeButtonEvent(server.Client(), button, True, CurrentTime);
    XTestFakeButtonEvent(server.Client(), button, False, CurrentTime);
    XSync(server.Client(), False);
  }

  // The root's children, bottom to top.
  std::vector<Window> Stack() {
    Window r, p, *children = nullptr;
    unsigned n = 0;
    XQueryTree(server.Client(), DefaultRootWindow(server.Client()), &r, &p, &children, &n);
    std::vector<Window> out(children, children + n);
    if (children) XFree(children);
    return out;
  }
  std::ptrdiff_t Level(std::uint64_t w) {
    auto s = Stack();
    return std::find(s.begin(), s.end(), static_cast<Window>(w)) - s.begin();
  }
};

TEST(IslandWindowX11, ClickThroughExceptOnTargets) {
  OSKEL_START_XVFB(server);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(server.Client(), &event, &error, &major, &minor))
    GTEST_SKIP() << "no XTest";
  Desk desk(server);
  ASSERT_TRUE(desk.x);
  Window below = desk.Other({0, 0, 1920, 1080});
  desk.island->Create();
  desk.island->SetHitTargets({{7, {10, 10, 100, 100}, true}});
  desk.island->Apply(At(kIsland));
  EXPECT_EQ(desk.scaleChanges, 1);
  desk.island->SetVisible(true);
  desk.Pump();

  // The visual window takes no input at all.
  int count = -1, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(server.Client(), desk.island->VisualHandle(), ShapeInput,
                                          &count, &ordering);
  if (rects) XFree(rects);
  EXPECT_EQ(count, 0);
  // The input window takes it only over the target.
  rects = XShapeGetRectangles(server.Client(), desk.island->InputHandle(), ShapeInput, &count,
                              &ordering);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(rects[0].x, 10);
  EXPECT_EQ(rects[0].width, 100);
  XFree(rects);
  // Both island windows stand above the other program's.
  EXPECT_GT(desk.Level(desk.island->VisualHandle()), desk.Level(below));
  EXPECT_GT(desk.Level(desk.island->InputHandle()), desk.Level(desk.island->VisualHandle()));

  // An empty spot of the island: the click reaches the window below.
  desk.PointerTo(kIsland.Left + 400, 400);
  desk.Button(1);
  EXPECT_TRUE(testing::PumpUntil([&] { desk.Pump(); }, [&] { return desk.OtherGotPress(below); }));
  EXPECT_TRUE(desk.pointer.empty());

  // Over the target: Enter, then a click on it; the window below gets nothing.
  desk.PointerTo(kIsland.Left + 50, 50);
  ASSERT_TRUE(testing::PumpUntil([&] { desk.Pump(); }, [&] { return !desk.pointer.empty(); }));
  EXPECT_EQ(desk.pointer[0], (PointerEvent{PointerKind::Enter, 7, 50, 50}));
  desk.Button(1);
  desk.Button(7);
  desk.Button(4);  // the vertical wheel is not a swipe
  ASSERT_TRUE(testing::PumpUntil([&] { desk.Pump(); }, [&] { return !desk.swipes.empty(); }));
  EXPECT_EQ(desk.pointer.back(), (PointerEvent{PointerKind::Click, 7, 50, 50}));
  EXPECT_EQ(desk.swipes, std::vector<int>{120});
  EXPECT_FALSE(desk.OtherGotPress(below));

  // Targets gone: the hovered one leaves and the whole island lets clicks through.
  desk.island->SetHitTargets({});
  EXPECT_EQ(desk.pointer.back(), (PointerEvent{PointerKind::Leave, 7, 0, 0}));
  desk.Pump();
  desk.Button(1);
  EXPECT_TRUE(testing::PumpUntil([&] { desk.Pump(); }, [&] { return desk.OtherGotPress(below); }));

  // A target appearing under a resting pointer is entered without a move.
  desk.pointer.clear();
  desk.island->SetHitTargets({{3, {0, 0, 200, 200}}});
  desk.Pump();
  ASSERT_FALSE(desk.pointer.empty());
  EXPECT_EQ(desk.pointer[0].Kind, PointerKind::Enter);
  EXPECT_EQ(desk.pointer[0].Id, 3);

  // Same rectangle and scale again: nothing moves and no scale change.
  desk.island->Apply(At(kIsland));
  EXPECT_EQ(desk.scaleChanges, 1);
  desk.island->Apply(At(kIsland, 1.5));
  EXPECT_EQ(desk.scaleChanges, 2);
}

TEST(IslandWindowX11, StaysAboveANormalWindow) {
  OSKEL_START_XVFB(server);
  Desk desk(server);
  desk.island->Create();
  desk.island->Apply(At(kIsland));
  desk.island->SetVisible(true);
  desk.Pump();
  RaiseGuard guard;
  int raises = 0;
  StepAsideWatch watch(
      *desk.x, desk.queue,
      [] {
        return std::optional<StepAsideWatch::Monitor>({1, {0, 0, 1920, 1080}});
      },
      [&](const StepAsideDecision&) {
        // The keep-on-top step of the application.
        auto plan = StepAside::Raise(watch.Above(desk.island->VisualHandle()), kIsland);
        if (!plan || guard.Ask(plan->Cover.Handle, watch.Foreground(), desk.queue.Now()) !=
                         RaiseGuard::Raise)
          return;
        if (desk.island->RaiseToTop(plan->Under ? std::optional(plan->Under->Handle)
                                                : std::nullopt))
          ++raises;
      });
  watch.Start();
  EXPECT_EQ(watch.Last().Reason, "nothing on this monitor");
  EXPECT_EQ(raises, 0);

  // Another program maps a window over the island: it lands on top, and the
  // watch's check puts the island back above it.
  Window other = desk.Other({50, 0, 800, 500});
  XStoreName(server.Client(), other, "editor");
  desk.Pump();
  EXPECT_LT(desk.Level(desk.island->VisualHandle()), desk.Level(other));
  desk.queue.Advance(0.3);
  desk.Pump();
  EXPECT_EQ(raises, 1);
  EXPECT_GT(desk.Level(desk.island->VisualHandle()), desk.Level(other));
  EXPECT_EQ(watch.Last().Reason, "top window  [50,0 750x500] is not fullscreen");

  // A full-screen window of another program: the island steps aside.
  Window full = desk.Other({0, 0, 1920, 1080});
  XClassHint hint{const_cast<char*>("mpv"), const_cast<char*>("mpv")};
  XSetClassHint(server.Client(), full, &hint);
  desk.Pump();
  desk.queue.Advance(0.3);
  desk.Pump();
  EXPECT_TRUE(watch.Last().StepAside);
  EXPECT_EQ(watch.Last().Deciding, full);
  EXPECT_NE(std::find(desk.log.begin(), desk.log.end(),
                      "fullscreen here ON (follow-up): fullscreen window mpv [0,0 1920x1080]; "
                      "notification state "
                      "Unknown; the island stays on top"),
            desk.log.end());
  EXPECT_NE(watch.Describe().find("; checks so far 3"), std::string::npos) << watch.Describe();

  // Hidden, the island never raises itself.
  desk.island->SetVisible(false);
  EXPECT_FALSE(desk.island->RaiseToTop(std::nullopt));
}

// The held picture ends up equal to the frame over the rows asked for, and
// the box named is exactly the pixels that differed: with runs at both ends
// of a row, one in the middle, rows apart, either side of where the blocks
// compared at a time meet, none at all, and the whole asked for; and the
// same within columns that hold every difference, whose edges fall between
// the blocks' (or past the frame).
TEST(IslandWindowCopy, HoldsTheFrameAndNamesTheBoxThatDiffered) {
  // Wider than two blocks of the comparison, and not a whole number of them.
  constexpr int kW = 45, kH = 6;
  constexpr auto kAll = rig::comp::ColumnSpan::All();
  struct Case {
    std::vector<std::pair<int, int>> Changed;  // pixels (x, y) that differ
    rig::comp::RowSpan Rows;
    bool Whole;
    RectI Box;
    rig::comp::ColumnSpan Columns = kAll;
  };
  const Case cases[] = {
      {{{0, 1}, {44, 1}}, {0, kH}, false, {0, 1, 45, 2}},
      {{{5, 2}, {6, 2}, {4, 4}}, {0, kH}, false, {4, 2, 7, 5}},
      {{{3, 0}, {8, 5}}, {0, kH}, false, {3, 0, 9, 6}},
      {{{15, 2}, {16, 3}}, {0, kH}, false, {15, 2, 17, 4}},
      {{{31, 1}, {32, 1}, {44, 4}}, {0, kH}, false, {31, 1, 45, 5}},
      {{{28, 0}}, {0, kH}, false, {28, 0, 29, 1}},
      {{}, {0, kH}, false, {}},
      {{{2, 3}}, {1, 4}, true, {0, 1, kW, 4}},
      {{{3, 1}, {37, 1}}, {0, kH}, false, {3, 1, 38, 2}, {3, 38}},
      {{{20, 4}}, {0, kH}, false, {20, 4, 21, 5}, {17, 30}},
      {{{17, 2}, {29, 3}}, {0, kH}, false, {17, 2, 30, 4}, {17, 30}},
      {{{40, 5}, {44, 5}}, {0, kH}, false, {40, 5, 45, 6}, {33, 90}},
      {{}, {0, kH}, false, {}, {17, 30}},
      {{}, {0, kH}, false, {}, {}},
      {{{2, 3}}, {1, 4}, true, {0, 1, kW, 4}, {10, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Box.Text());
    auto frame = rig::comp::Pixels::Make(kW, kH);
    std::vector<std::uint8_t> held(static_cast<std::size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW * 4; ++x) frame.Row(y)[x] = held[y * kW * 4 + x] = 7;
    for (auto [x, y] : c.Changed) frame.Row(y)[x * 4 + 1] = 200;
    RectI box = IslandWindow::CopyChanged(held.data(), kW * 4, frame, c.Rows, c.Whole, c.Columns);
    EXPECT_EQ(box, c.Box);
    for (int y = c.Rows.Top; y < c.Rows.Bottom; ++y)
      EXPECT_EQ(std::memcmp(held.data() + y * kW * 4, frame.Row(y), kW * 4), 0) << "row " << y;
  }
}

class IslandPresenting : public ::testing::TestWithParam<bool> {};

// With shared-memory pictures, and through the connection where the server
// refuses them.
TEST_P(IslandPresenting, PresentsTheTreeAndRestsWhenStill) {
  OSKEL_START_XVFB(server);
  Desk desk(server);
  if (!GetParam()) desk.x->native().shm = false;
  desk.island->Create();
  rig::comp::RetainedCompositor compositor;
  rig::CompositionHost host(compositor, *desk.island, true);
  desk.island->Attach(host, [] { return 0.0; });
  auto sprite = SolidSprite(compositor, {255, 20, 200, 60}, {40, 30});
  sprite->Set(rig::comp::prop::Offset, rig::comp::Vector3{10, 20, 0});
  host.Content()->InsertAtTop(sprite);
  desk.island->Apply(At({0, 0, 200, 100}, 2));
  desk.island->SetVisible(true);
  desk.Pump();
  EXPECT_GE(desk.island->Frames(), 1);
  EXPECT_FALSE(desk.island->Presenting()) << "a still tree arms no frame";
  EXPECT_GT(desk.island->RefreshRate(), 0);

  auto pixel = [&](int px, int py) {
    XImage* image =
        XGetImage(server.Client(), desk.island->VisualHandle(), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    unsigned long v = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return v & 0xFFFFFF;
  };
  // The sprite covers DIPs 10..50 × 20..50, pixels 20..100 × 40..100 at scale 2.
  EXPECT_EQ(pixel(60, 70), 0x14C83Cu);
  EXPECT_EQ(pixel(150, 20), 0u);

  // Moved up and right: only the rows that changed are sent, and none of the
  // old square stays behind.
  sprite->Set(rig::comp::prop::Offset, rig::comp::Vector3{60, 2, 0});
  sprite->Set(rig::comp::prop::Size, rig::comp::Vector2{30, 8});
  desk.island->Invalidate();
  desk.Pump();
  EXPECT_EQ(pixel(150, 10), 0x14C83Cu);
  for (auto [px, py] : {std::pair{60, 70}, std::pair{21, 41}, std::pair{99, 99}, std::pair{60, 25}})
    EXPECT_EQ(pixel(px, py), 0u) << px << ", " << py;

  // Hidden and shown again, the window gets the whole picture back.
  desk.island->SetVisible(false);
  desk.Pump();
  desk.island->SetVisible(true);
  desk.Pump();
  EXPECT_EQ(pixel(150, 10), 0x14C83Cu);
  EXPECT_EQ(pixel(60, 70), 0u);
  host.Dispose();
}

INSTANTIATE_TEST_SUITE_P(IslandWindowX11, IslandPresenting, ::testing::Values(true, false),
                         [](const auto& info) {
                           return info.param ? "SharedMemory" : "PlainImage";
                         });

TEST(IslandWindowX11, DrawsAtTheDrawRateOnlyWhileTheTreeMoves) {
  OSKEL_START_XVFB(server);
  Desk desk(server);
  desk.island->Create();
  rig::comp::RetainedCompositor compositor;
  rig::CompositionHost host(compositor, *desk.island, true);
  desk.island->Attach(host);  // the queue's clock
  auto sprite = SolidSprite(compositor, {255, 255, 255, 255}, {10, 10});
  auto slide = rig::comp::Animation::KeyFrames(rig::comp::ValueKind::Vector3);
  slide->Insert(0, rig::comp::Vector3{0, 0, 0});
  slide->Insert(1, rig::comp::Vector3{100, 0, 0});
  slide->Duration = 1;
  sprite->StartAnimation(rig::comp::prop::Offset, slide);
  host.Content()->InsertAtTop(sprite);
  desk.island->Apply(At({0, 0, 200, 100}));
  int placedFrames = desk.island->Frames();
  EXPECT_FALSE(desk.island->Presenting()) << "hidden: drawn once, nothing armed";

  desk.island->SetVisible(true);
  EXPECT_TRUE(desk.island->Presenting());
  desk.queue.Advance(0.5);
  int moving = desk.island->Frames() - placedFrames;
  double rate = desk.island->DrawRate();
  EXPECT_LE(rate, desk.island->RefreshRate());
  EXPECT_LE(rate, rig::FramePacing::kMostPerSecond);
  // About one frame per period of the draw rate while it moves (a frame more
  // or less at the ends).
  EXPECT_NEAR(moving, 0.5 * rate, 2);
  // Every frame is the window's own, and each tells what it cost: the one
  // that showing asked for showed what the hidden window had drawn at the
  // same time, so it was not drawn again.
  EXPECT_EQ(static_cast<int>(desk.drawn.size()), moving);
  for (auto [seconds, cpu] : desk.drawn) {
    EXPECT_GE(seconds, 0);
    EXPECT_GE(cpu, 0);
  }
  desk.queue.Advance(1);
  EXPECT_FALSE(desk.island->Presenting()) << "at rest after the slide";
  int rested = desk.island->Frames();
  desk.queue.Advance(10);
  EXPECT_EQ(desk.island->Frames(), rested);
  sprite->Set(rig::comp::prop::Size, rig::comp::Vector2{10, 12});
  desk.island->Invalidate();
  EXPECT_EQ(desk.island->Frames(), rested + 1);
  EXPECT_EQ(static_cast<int>(desk.drawn.size()), rested - placedFrames)
      << "a frame asked for is the asker's to count";
  desk.island->Invalidate();
  EXPECT_EQ(desk.island->Frames(), rested + 1) << "nothing changed: nothing drawn";
  // The slide ended at its last key: the square now stands at x 100.
  desk.Pump();
  XImage* image =
      XGetImage(server.Client(), desk.island->VisualHandle(), 0, 0, 200, 100, AllPlanes, ZPixmap);
  ASSERT_TRUE(image);
  EXPECT_EQ(XGetPixel(image, 105, 5) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(XGetPixel(image, 5, 5) & 0xFFFFFF, 0u);
  XDestroyImage(image);
  host.Dispose();
}

}  // namespace
}  // namespace oskel::island

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

// Before the headers that bring Xlib, whose macros would rename words in them.
// clang-format off
#include "island/stage/island_demo.h"
#include "island/stage/stage_test_support.h"
// clang-format on

#include "island/platform/island_window.h"
#include "island/platform/island_window_test_support.h"
#include "island/platform/step_aside_watch.h"
#include "island/platform/x_native_linux.h"
#include "island/platform/xvfb_linux_test_support.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"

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

// Each box of the renderer is looked at on its own and gives the box of
// what differed in it: none for a box where nothing did, a box past the
// frame's edges only what lies within them; the pixels that differed are
// held afterwards either way.
TEST(IslandWindowCopy, EachBoxNamesWhatDifferedInItAlone) {
  constexpr int kW = 45, kH = 6;
  using Box = rig::comp::PixelBox;
  struct Case {
    std::vector<Box> Boxes;
    std::vector<std::pair<int, int>> Changed;  // pixels (x, y) that differ, all within the boxes
    std::vector<RectI> Sent;
  };
  const Case cases[] = {
      {{{0, 0, 10, kH}, {30, 0, kW, kH}},
       {{2, 1}, {5, 3}, {40, 4}},
       {{2, 1, 6, 4}, {40, 4, 41, 5}}},
      {{{0, 0, 10, kH}, {30, 0, kW, kH}}, {{33, 2}}, {{33, 2, 34, 3}}},
      {{{0, 0, 20, 3}, {0, 3, 20, kH}}, {{19, 2}, {0, 3}}, {{19, 2, 20, 3}, {0, 3, 1, 4}}},
      {{{40, -3, 60, 9}}, {{44, 5}, {40, 0}}, {{40, 0, 45, 6}}},
      {{{5, 2, 5, 4}, {7, 3, 9, 3}}, {}, {}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "boxes " << c.Boxes.size() << ", first sent "
                                      << (c.Sent.empty() ? "none" : c.Sent[0].Text()));
    auto frame = rig::comp::Pixels::Make(kW, kH);
    std::vector<std::uint8_t> held(static_cast<std::size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW * 4; ++x) frame.Row(y)[x] = held[y * kW * 4 + x] = 7;
    for (auto [x, y] : c.Changed) frame.Row(y)[x * 4 + 2] = 90;
    EXPECT_EQ(IslandWindow::CopyChangedBoxes(held.data(), kW * 4, frame, c.Boxes), c.Sent);
    for (int y = 0; y < kH; ++y)
      EXPECT_EQ(std::memcmp(held.data() + y * kW * 4, frame.Row(y), kW * 4), 0) << "row " << y;
  }
}

// A piece of a frame gives the box of what differed in it and leaves its
// pixels held; one past the frame's edges, or not of its box's size, is
// left out and changes nothing. Pieces that meet are taken in order: the
// later one is held where they meet.
TEST(IslandWindowCopy, EachPieceNamesWhatDifferedInIt) {
  constexpr int kW = 45, kH = 6;
  using Box = rig::comp::PixelBox;
  struct Case {
    Box Place;
    std::vector<std::pair<int, int>> Changed;  // pixels (x, y) of the box that differ
    RectI Sent;
    int PictureWidth = -1;  // the box's when -1
  };
  const Case cases[] = {
      {{3, 1, 40, 5}, {{20, 2}, {35, 4}}, {20, 2, 36, 5}},
      {{0, 0, kW, kH}, {{0, 0}, {44, 5}}, {0, 0, kW, kH}},
      {{30, 2, 45, 3}, {}, {}},
      {{40, 0, 50, kH}, {{41, 1}}, {}},
      {{-1, 0, 5, 2}, {{2, 1}}, {}},
      {{5, 1, 9, 3}, {{6, 2}}, {}, 3},
      {{5, 1, 5, 3}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "piece at " << c.Place.Left << ", " << c.Place.Top);
    std::vector<std::uint8_t> held(static_cast<std::size_t>(kW) * kH * 4, 7);
    const int w = c.PictureWidth >= 0 ? c.PictureWidth : c.Place.Right - c.Place.Left;
    IslandWindow::Piece piece{c.Place, rig::comp::Pixels::Make(w, c.Place.Bottom - c.Place.Top)};
    auto& bytes = *piece.Picture.Bgra;
    std::fill(bytes.begin(), bytes.end(), 7);
    for (auto [x, y] : c.Changed)
      piece.Picture.Row(y - c.Place.Top)[(x - c.Place.Left) * 4 + 2] = 90;
    const auto before = held;
    EXPECT_EQ(IslandWindow::CopyChangedPiece(held.data(), kW * 4, kW, kH, piece), c.Sent);
    if (c.Sent.Bottom <= c.Sent.Top) {
      EXPECT_TRUE(held == before) << "nothing held changed";
      continue;
    }
    for (int y = c.Place.Top; y < c.Place.Bottom; ++y)
      EXPECT_EQ(std::memcmp(held.data() + (y * kW + c.Place.Left) * 4,
                            piece.Picture.Row(y - c.Place.Top), static_cast<std::size_t>(w) * 4),
                0)
          << "row " << y;
  }
  std::vector<std::uint8_t> held(static_cast<std::size_t>(kW) * kH * 4, 7);
  auto paint = [](Box b, std::uint8_t v) {
    IslandWindow::Piece p{b, rig::comp::Pixels::Make(b.Right - b.Left, b.Bottom - b.Top)};
    std::fill(p.Picture.Bgra->begin(), p.Picture.Bgra->end(), v);
    return p;
  };
  for (const auto& p : {paint({0, 0, 10, 4}, 50), paint({5, 2, 20, kH}, 60)})
    IslandWindow::CopyChangedPiece(held.data(), kW * 4, kW, kH, p);
  EXPECT_EQ(held[(3 * kW + 7) * 4], 60) << "the later piece where they meet";
  EXPECT_EQ(held[(1 * kW + 7) * 4], 50);
  EXPECT_EQ(held[(5 * kW + 2) * 4], 7);
}

// Hands the window each frame, keeping a copy of its bytes (holding the
// renderer's own picture would make it draw every frame whole) and of the
// boxes it named.
struct Relay final : rig::CompositionTarget {
  explicit Relay(IslandWindow& w) : window(w) {}
  void Present(const rig::comp::Pixels& frame, rig::comp::RowSpan changed) override {
    PresentBoxes(frame, changed, rig::comp::ColumnSpan::All(), {});
  }
  void PresentBoxes(const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
                    rig::comp::ColumnSpan columns,
                    const std::vector<rig::comp::PixelBox>& boxes) override {
    last.assign(frame.Bgra->begin(), frame.Bgra->end());
    most = std::max(most, boxes.size());
    window.PresentBoxes(frame, changed, columns, boxes);
  }
  IslandWindow& window;
  std::vector<std::uint8_t> last;
  std::size_t most = 0;  // the most boxes a frame named
};

// Ten thinking teams, as `Oskel --cast 10 --cast-state think` shows them,
// with a square bobbing at either end of the window: after every tick the
// window shows what the frame holds, sent box by box, and that frame is the
// tree drawn whole (up to the antialiasing of edges painted through a
// transform). Under no compositing manager the window is cut to its opaque
// pixels; the other client claims to be one, so that the window is shown
// whole and only what it is sent reaches it (a new cut would expose it and
// have it sent whole again).
TEST(IslandWindowX11, ShowsEveryTickOfAnAnimatingCastAsDrawnWhole) {
  OSKEL_START_XVFB(server);
  Desk desk(server);
  Display* c = server.Client();
  Window manager = XCreateSimpleWindow(c, DefaultRootWindow(c), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(c, XInternAtom(c, "_NET_WM_CM_S0", False), manager, CurrentTime);
  XSync(c, False);
  desk.island->Create();
  constexpr int kW = 880, kH = 150;
  testing::StageRig s{kW, kH};
  s.retained.FollowClock([&s] { return s.queue.Now(); });
  Relay relay(*desk.island);
  rig::CompositionHost host(s.retained, relay, true);
  host.Resize(kW, kH, 1);
  host.Content()->InsertAtTop(s.root);
  for (float x : {12.0f, 836.0f}) {
    auto square = SolidSprite(s.retained, {255, 240, 180, 40}, {30, 30});
    auto bob = rig::comp::Animation::KeyFrames(rig::comp::ValueKind::Vector3);
    bob->Insert(0, rig::comp::Vector3{x, 20, 0});
    bob->Insert(0.5, rig::comp::Vector3{x, 90, 0});
    bob->Insert(1, rig::comp::Vector3{x, 20, 0});
    bob->Duration = 1.3;
    bob->Iteration = rig::comp::IterationBehavior::Forever;
    square->StartAnimation(rig::comp::prop::Offset, bob);
    host.Content()->InsertAtTop(square);
  }
  s.stage->Configure([](const motion::StageSettings& st) {
    auto copy = st;
    copy.WorkingState = motion::RigState::Think;
    copy.PerAgent = true;
    return copy;
  });
  s.stage->Apply(DebugInput::Cast(10, {"think"}));
  s.Advance(10);  // the arrivals settle
  desk.island->Apply(At({0, 0, kW, kH}));
  desk.island->SetVisible(true);
  host.Draw(s.queue.Now());
  for (int tick = 0; tick < 16; ++tick) {
    SCOPED_TRACE(::testing::Message() << "tick " << tick);
    s.Advance(1.0 / 30);
    const double t = s.queue.Now();
    int frames = desk.island->Frames();
    host.Draw(t);
    ASSERT_EQ(desk.island->Frames(), frames + 1) << "the squares move at every tick";
    desk.Pump();
    XImage* image =
        XGetImage(server.Client(), desk.island->VisualHandle(), 0, 0, kW, kH, AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    rig::comp::Pixels whole = rig::gfx::CairoRenderer::Render(*host.Root(), t, kW, kH, 1);
    std::size_t stale = 0, off = 0, drawn = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const std::uint8_t* p = relay.last.data() + (static_cast<std::size_t>(y) * kW + x) * 4;
        const std::uint8_t* w = whole.Row(y) + static_cast<std::ptrdiff_t>(x) * 4;
        for (int i = 0; i < 4; ++i) {
          off += std::abs(int{p[i]} - int{w[i]}) > 12;
          drawn += w[i] != 0;
        }
        if (p[3] < 128) continue;
        unsigned long shown = XGetPixel(image, x, y) & 0xFFFFFF;
        unsigned long held =
            p[0] | static_cast<unsigned long>(p[1]) << 8 | static_cast<unsigned long>(p[2]) << 16;
        stale += shown != held;
      }
    XDestroyImage(image);
    EXPECT_EQ(stale, 0u) << "pixels the window shows otherwise than the frame";
    EXPECT_GT(drawn, 10000u);
    // The heads are small: their edges, painted through a moving
    // transform, are a larger share of what they draw than in the
    // renderer's own tests. A figure left out or drawn stale is thousands.
    EXPECT_LE(off, drawn / 40) << off
                               << " channels differ by more than 12 from the tree drawn whole";
  }
  EXPECT_GE(relay.most, 3u) << "the squares and the cast are boxes of their own";
  host.Dispose();
  XDestroyWindow(c, manager);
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

// A white 10 × 10 square sliding 100 px to the right over `seconds`.
rig::comp::ObjectRef SlidingSquare(rig::comp::RetainedCompositor& compositor, double seconds) {
  auto sprite = SolidSprite(compositor, {255, 255, 255, 255}, {10, 10});
  auto slide = rig::comp::Animation::KeyFrames(rig::comp::ValueKind::Vector3);
  slide->Insert(0, rig::comp::Vector3{0, 0, 0});
  slide->Insert(1, rig::comp::Vector3{100, 0, 0});
  slide->Duration = seconds;
  sprite->StartAnimation(rig::comp::prop::Offset, slide);
  return sprite;
}

TEST(IslandWindowX11, DrawsAtTheDrawRateOnlyWhileTheTreeMoves) {
  OSKEL_START_XVFB(server);
  Desk desk(server);
  desk.island->Create();
  rig::comp::RetainedCompositor compositor;
  rig::CompositionHost host(compositor, *desk.island, true);
  desk.island->Attach(host);  // the queue's clock
  auto sprite = SlidingSquare(compositor, 1);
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
  // Frames drawn ahead in a row were presented as pieces, one after the
  // other: the window shows one square, where it was at a frame just gone.
  {
    desk.Pump();
    XImage* image =
        XGetImage(server.Client(), desk.island->VisualHandle(), 0, 0, 200, 100, AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    int first = -1, lit = 0;
    for (int x = 0; x < 200; ++x)
      if ((XGetPixel(image, x, 5) & 0xFFFFFF) == 0xFFFFFFu) {
        if (first < 0) first = x;
        ++lit;
      }
    XDestroyImage(image);
    EXPECT_EQ(lit, 10) << "one square, no trail";
    EXPECT_GE(first, 50 - 100 * 2 / rate - 1);
    EXPECT_LE(first, 51);
  }
  EXPECT_LE(host.Drawn() - host.AheadWaiting(), desk.island->Frames() + 1)
      << "no frame drawn ahead in vain";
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

// A timer of the tree's owner that changes the tree between two frames
// makes a frame drawn ahead for after it be drawn again. Told when it is
// due, the window draws none ahead of it; given its work as well, the
// window does that first, as at its time, and draws on past it. All three
// present the same frames, and none is drawn in vain once the window is
// told.
TEST(IslandWindowX11, FramesDrawnAheadOfATimerThatChangesTheTree) {
  OSKEL_START_XVFB(server);
  enum Told { kUntold, kDue, kRun };
  int presented[3] = {};
  for (Told told : {kUntold, kDue, kRun}) {
    SCOPED_TRACE(told == kUntold ? "untold" : told == kDue ? "told when" : "given the work");
    Desk desk(server);
    desk.island->Create();
    rig::comp::RetainedCompositor compositor;
    rig::CompositionHost host(compositor, *desk.island, true);
    desk.island->Attach(host);  // the queue's clock
    auto sprite = SlidingSquare(compositor, 2);
    host.Content()->InsertAtTop(sprite);
    desk.island->Apply(At({0, 0, 200, 100}));
    desk.island->SetVisible(true);
    // Every 0.1 s, off the frames' times, the square grows a pixel.
    auto grow = desk.queue.CreateTimer();
    double due = desk.queue.Now() + 0.013;
    float height = 10;
    std::vector<double> grewAt;
    int ranAhead = 0;
    auto work = [&] {
      grewAt.push_back(desk.queue.Now());
      sprite->Set(rig::comp::prop::Size, rig::comp::Vector2{10, ++height});
      desk.island->Invalidate();
      due = desk.queue.Now() + 0.1;
      grow->SetInterval(0.1);
      grow->Start();
    };
    grow->SetRepeating(false);
    grow->SetInterval(0.013);
    grow->SetTick(work);
    grow->Start();
    rig::CompositionHost::RowTimers timers{[&] { return due; }, {}};
    if (told == kRun)
      timers.RunBy = [&](double until) {
        if (!grow->Running() || due > until) return false;
        grow->Stop();
        ++ranAhead;
        return desk.queue.RunAsAt(due, work);
      };
    if (told != kUntold) desk.island->SetTimers(timers);
    const double began = desk.queue.Now();
    int drawn = host.Drawn(), frames = desk.island->Frames();
    desk.queue.Advance(1);
    grow->Stop();
    drawn = host.Drawn() - drawn;
    frames = desk.island->Frames() - frames;
    presented[told] = frames;
    if (told == kUntold)
      EXPECT_GT(drawn, frames) << "untold, frames drawn ahead are drawn again";
    else
      EXPECT_EQ(drawn, frames) << "every frame drawn was presented";
    EXPECT_EQ(height, 20);
    // Done ahead or not, each growth came at its own time.
    ASSERT_EQ(grewAt.size(), 10u);
    for (std::size_t i = 0; i < grewAt.size(); ++i)
      EXPECT_NEAR(grewAt[i], began + 0.013 + 0.1 * static_cast<double>(i), 1e-6);
    if (told == kRun) {
      EXPECT_GE(ranAhead, 9) << "all but the first, due before any row";
    }
    host.Dispose();
  }
  EXPECT_EQ(presented[kDue], presented[kUntold]);
  EXPECT_EQ(presented[kRun], presented[kUntold]);
}

}  // namespace
}  // namespace oskel::island

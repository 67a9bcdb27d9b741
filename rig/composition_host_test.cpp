#include "rig/composition_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "base/json_writer.h"
#include "motion/vocabulary/geometry.h"
#include "rig/character_test_support.h"
#include "rig/drawing_check.h"
#include "rig/traced/costly_scenes_test_support.h"

namespace oskel::rig {
namespace {

TEST(CompositionHostTest, ContentInDipsDrawnAtTheScaleIntoPixels) {
  testing::SmallPack p;
  testing::RigHost h;
  PixelsTarget target;
  CompositionHost host(h.compositor, target, true);
  EXPECT_EQ(host.Draw(0).Animating, false) << "nothing drawn before a size";
  EXPECT_EQ(target.Frames, 0);
  host.Resize(200, 100, 2);
  auto c = h.rig->CreateCharacter(p.Load(), 0, CharacterState::Idle, 50, MotionLevel::Still);
  c->Visual()->Set(comp::prop::Offset, comp::Vector3{10, 0, 0});
  host.Content()->InsertAtTop(c->Visual());
  EXPECT_EQ(std::get<comp::Vector2>(host.Content()->Get(comp::prop::Size)),
            (comp::Vector2{100, 50}));
  auto report = host.Draw(0);
  EXPECT_FALSE(report.Animating) << "a still character does not move";
  ASSERT_EQ(target.Frames, 1);
  ASSERT_EQ(target.Last.Width, 200);
  ASSERT_EQ(target.Last.Height, 100);
  // The body fills 20..80 % of the 50 DIP box at x 10 DIP: pixels 40..100 at scale 2.
  auto alpha = [&](int x, int y) { return target.Last.Row(y)[x * 4 + 3]; };
  EXPECT_EQ(alpha(70, 60), 255);
  EXPECT_EQ(alpha(30, 60), 0);
  EXPECT_EQ(alpha(150, 50), 0);

  c->SetMotion(MotionLevel::Full);
  EXPECT_TRUE(host.Draw(0.1).Animating);
  c->Dispose();
  host.Dispose();
  host.Dispose();
  EXPECT_FALSE(host.Draw(0.2).Animating);
  EXPECT_EQ(target.Frames, 2);
}

// Like a window: only the changed rows of each frame reach the picture it
// holds (only their changed columns too, when `Within`), and the
// renderer's own picture is held by nobody else.
struct HeldRows final : CompositionTarget {
  void Present(const comp::Pixels& frame, comp::RowSpan changed) override {
    PresentWithin(frame, changed, comp::ColumnSpan::All());
  }
  void PresentWithin(const comp::Pixels& frame, comp::RowSpan changed,
                     comp::ColumnSpan columns) override {
    if (Held.Width != frame.Width || Held.Height != frame.Height) {
      Held = comp::Pixels::Make(frame.Width, frame.Height);
      changed = {0, frame.Height};
      columns = comp::ColumnSpan::All();
    }
    Columns = columns;
    if (!Within) columns = comp::ColumnSpan::All();
    int left = std::clamp(columns.Left, 0, frame.Width),
        right = std::clamp(columns.Right, left, frame.Width);
    for (int y = std::max(0, changed.Top); y < std::min(frame.Height, changed.Bottom); ++y)
      std::memcpy(Held.Row(y) + left * 4, frame.Row(y) + left * 4,
                  static_cast<std::size_t>(right - left) * 4);
    ++Frames;
  }
  void PresentBoxes(const comp::Pixels& frame, comp::RowSpan changed, comp::ColumnSpan columns,
                    const std::vector<comp::PixelBox>& boxes) override {
    if (!ByBoxes || Held.Width != frame.Width || Held.Height != frame.Height) {
      PresentWithin(frame, changed, columns);
      return;
    }
    Columns = columns;
    for (const auto& b : boxes) {
      EXPECT_TRUE(changed.Top <= b.Top && b.Bottom <= changed.Bottom && columns.Left <= b.Left &&
                  b.Right <= columns.Right)
          << "a box within the rows and columns";
      for (int y = b.Top; y < b.Bottom; ++y)
        std::memcpy(Held.Row(y) + b.Left * 4, frame.Row(y) + b.Left * 4,
                    static_cast<std::size_t>(b.Right - b.Left) * 4);
    }
    ++Frames;
  }
  bool TakesPieces() const override { return ByPieces; }
  void PresentPieces(const std::vector<Piece>& pieces) override {
    EXPECT_TRUE(ByPieces);
    for (const Piece& p : pieces) {
      const comp::PixelBox& b = p.Box;
      EXPECT_TRUE(b.Left >= 0 && b.Top >= 0 && b.Right <= Held.Width && b.Bottom <= Held.Height &&
                  p.Picture.Width == b.Right - b.Left && p.Picture.Height == b.Bottom - b.Top)
          << "a piece within the picture, of its box's size";
      for (int y = b.Top; y < b.Bottom; ++y)
        std::memcpy(Held.Row(y) + b.Left * 4, p.Picture.Row(y - b.Top),
                    static_cast<std::size_t>(b.Right - b.Left) * 4);
    }
    ++Frames;
    ++PieceFrames;
  }
  comp::Pixels Held;
  comp::ColumnSpan Columns;  // as the last frame came
  bool Within = true;
  bool ByBoxes = false;   // copies only the boxes said to change
  bool ByPieces = false;  // takes frames drawn ahead in a row as pieces
  int Frames = 0;
  int PieceFrames = 0;
};

// A host 100 pixels wide (20 high unless asked) showing a white square
// 10 DIP wide, to slide.
template <class Target>
struct SquareOn {
  comp::RetainedCompositor compositor;
  Target target;
  CompositionHost host{compositor, target, true};
  comp::ObjectRef sprite = compositor.Create(comp::ObjectKind::SpriteVisual);
  comp::ObjectRef brush = compositor.Create(comp::ObjectKind::ColorBrush);
  explicit SquareOn(int height = 20) {
    host.Resize(100, height, 1);
    brush->Set(comp::prop::Color, comp::Color{255, 255, 255, 255});
    sprite->Set(comp::prop::Brush, brush);
    sprite->Set(comp::prop::Size, comp::Vector2{10, 10});
    host.Content()->InsertAtTop(sprite);
  }
  ~SquareOn() { host.Dispose(); }
};
using SquareHost = SquareOn<PixelsTarget>;

// A frame that would show what the one before showed is not drawn: a
// stepped slide holds between its keys, and a change made between draws
// always shows.
TEST(CompositionHostTest, DrawsNoFrameThatShowsTheSame) {
  SquareHost square;
  auto& [compositor, target, host, sprite, brush] = square;
  auto slide = comp::Animation::KeyFrames(comp::ValueKind::Vector3);
  slide->Insert(0, comp::Vector3{0, 0, 0});
  slide->Insert(0.5f, comp::Vector3{40, 0, 0}, comp::Easing::Step());
  slide->Insert(1, comp::Vector3{80, 0, 0}, comp::Easing::Step());
  slide->Duration = 2;
  sprite->StartAnimation(comp::prop::Offset, slide);
  auto alphaAt = [&](int x) { return target.Last.Row(5)[x * 4 + 3]; };
  struct Step {
    double t;
    int frames;
    int lit;  // a pixel the square covers then
  };
  for (Step step :
       {Step{0.1, 1, 5}, Step{0.5, 1, 5}, Step{0.9, 1, 5}, Step{1.2, 2, 45}, Step{1.9, 2, 45}}) {
    EXPECT_TRUE(host.Draw(step.t).Animating);
    EXPECT_EQ(target.Frames, step.frames) << step.t;
    EXPECT_EQ(alphaAt(step.lit), 255) << step.t;
  }
  EXPECT_EQ(host.Unchanged(), 3);
  brush->Set(comp::prop::Color, comp::Color{255, 255, 0, 0});
  host.Draw(1.95);
  EXPECT_EQ(target.Frames, 3) << "a change between draws shows";
  EXPECT_EQ(target.Last.Row(5)[45 * 4 + 2], 255);
  host.Resize(120, 20, 1);
  host.Draw(1.96);
  EXPECT_EQ(target.Frames, 4) << "a new size draws anew";
  host.Dispose();
}

// A tree that moves at every frame is drawn at every frame, whether or not
// each is checked against the last; once it stands still, frames stop
// within a few draws (two checks apart, at most), showing where it stopped.
TEST(CompositionHostTest, FramesThatAllDifferAreDrawnAndStopWhenStill) {
  SquareHost square;
  auto& [compositor, target, host, sprite, brush] = square;
  auto slide = comp::Animation::KeyFrames(comp::ValueKind::Vector3);
  slide->Insert(0, comp::Vector3{0, 0, 0});
  slide->Insert(1, comp::Vector3{60, 0, 0});
  slide->Duration = 2;
  sprite->StartAnimation(comp::prop::Offset, slide);
  for (int i = 0; i < 60; ++i) host.Draw(i / 30.0);
  EXPECT_EQ(target.Frames, 60) << "every frame moved";
  EXPECT_EQ(host.Unchanged(), 0);
  for (int i = 0; i < 30; ++i) host.Draw(2.5 + i / 30.0);
  EXPECT_LE(target.Frames, 60 + 17) << "standing still, it stops being drawn";
  EXPECT_GE(host.Unchanged(), 30 - 17);
  EXPECT_EQ(target.Last.Row(5)[65 * 4 + 3], 255) << "where it stopped";
  EXPECT_EQ(target.Last.Row(5)[55 * 4 + 3], 0);
}

// A square sliding down and across for a second, on a host that presents
// into a held picture; with `beside`, a still square stands at the right.
struct SlidingSquare : SquareOn<HeldRows> {
  explicit SlidingSquare(bool beside = false) : SquareOn(40) {
    if (beside) {
      auto still = compositor.Create(comp::ObjectKind::SpriteVisual);
      still->Set(comp::prop::Brush, brush);
      still->Set(comp::prop::Size, comp::Vector2{6, 6});
      still->Set(comp::prop::Offset, comp::Vector3{90, 2, 0});
      host.Content()->InsertAtTop(still);
    }
    auto slide = comp::Animation::KeyFrames(comp::ValueKind::Vector3);
    slide->Insert(0, comp::Vector3{0, 0, 0});
    slide->Insert(1, comp::Vector3{80, 25, 0});
    slide->Duration = 1;
    sprite->StartAnimation(comp::prop::Offset, slide);
  }
  std::string Shown() const {
    const auto& p = target.Held;
    return std::string(reinterpret_cast<const char*>(p.Row(0)),
                       static_cast<std::size_t>(p.Width) * p.Height * 4);
  }
};

// A frame drawn ahead is presented by the draw at about its time (up to
// half a frame late), showing what drawing at its time would; one that a
// change, a new size or a later draw made stale is drawn anew, and so is
// the frame that ends the motion. A twin that only ever draws, at the time
// of the frame presented, and copies whole rows, holds the same picture at
// every step: the columns said to change hold every change, those of
// frames dropped included, and no more than the square's way. So do the
// boxes said to change, beside a square that stands still.
TEST(CompositionHostTest, FramesDrawnAheadShowWhatDrawingAtTheirTimeWould) {
  for (bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside a still square, boxes copied" : "alone, rows copied");
    SlidingSquare ahead(beside), plain(beside);
    plain.target.Within = false;
    ahead.target.ByBoxes = beside;
    struct Step {
      double ahead;  // the time drawn ahead for, before the draw
      std::function<void(SlidingSquare&)> change;
      double t;
      bool drawnAhead;
      const char* what;
    };
    auto red = [](SlidingSquare& s) {
      s.brush->Set(comp::prop::Color, comp::Color{255, 255, 0, 0});
    };
    auto wider = [](SlidingSquare& s) { s.host.Resize(120, 40, 1); };
    const Step steps[] = {
        {-1, {}, 0, false, "the first frame"},
        {0.1, {}, 0.1, true, "on time"},
        {0.2, {}, 0.2005, true, "a little late"},
        {0.3, red, 0.3, false, "the tree changed meanwhile"},
        {0.4, {}, 0.4, true, "after the change"},
        {0.5, {}, 0.6, false, "a frame late"},
        {0.7, wider, 0.7, false, "a new size"},
        {0.8, {}, 0.8, true, "at the new size"},
        {1.0, {}, 1.0, false, "the motion ends"},
    };
    bool afterAhead = false;
    for (const auto& step : steps) {
      int before = ahead.target.Frames;
      if (step.ahead >= 0) ahead.host.DrawAhead(step.ahead);
      EXPECT_EQ(ahead.target.Frames, before) << step.what << ": drawn ahead, nothing presented";
      if (step.change) {
        step.change(ahead);
        step.change(plain);
      }
      ahead.host.Draw(step.t);
      plain.host.Draw(step.drawnAhead ? step.ahead : step.t);
      EXPECT_EQ(ahead.host.DrewAhead(), step.drawnAhead) << step.what;
      EXPECT_EQ(ahead.target.Frames, before + 1) << step.what;
      EXPECT_TRUE(ahead.Shown() == plain.Shown()) << step.what;
      // Beside the still square, a frame after one drawn whole (or after
      // the brush both squares share changed) draws both once more.
      if (step.drawnAhead && (!beside || afterAhead)) {
        EXPECT_LT(ahead.target.Columns.Right - ahead.target.Columns.Left, 40) << step.what;
      }
      afterAhead = step.drawnAhead;
    }
    // At rest a frame drawn ahead would show what is shown: none is drawn.
    int rested = ahead.target.Frames;
    ahead.host.DrawAhead(1.1);
    ahead.host.Draw(1.1);
    EXPECT_FALSE(ahead.host.DrewAhead());
    EXPECT_EQ(ahead.target.Frames, rested);
  }
}

// Frames drawn ahead in a row are presented one after the other at their
// times, each showing what drawing at its time would: the ones before the
// last as the pieces they changed. A change, a draw too late for the next
// one, or the end of the motion drops those still waiting, and the draw
// draws anew. A target that takes no pieces gets one frame ahead at most.
TEST(CompositionHostTest, FramesDrawnAheadInARowShowWhatDrawingAtTheirTimesWould) {
  for (bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside a still square" : "alone");
    SlidingSquare ahead(beside), plain(beside);
    plain.target.Within = false;
    ahead.target.ByBoxes = beside;
    ahead.target.ByPieces = true;
    auto red = [](SlidingSquare& s) {
      s.brush->Set(comp::prop::Color, comp::Color{255, 255, 0, 0});
    };
    struct Step {
      std::vector<double> ahead;  // the times drawn ahead for, before the draw
      std::function<void(SlidingSquare&)> change;
      double t;
      bool drawnAhead;
      const char* what;
    };
    const Step steps[] = {
        {{}, {}, 0, false, "the first frame"},
        {{0.1, 0.2, 0.3}, {}, 0.1, true, "the first of three"},
        {{}, {}, 0.2005, true, "the second, a little late"},
        {{}, {}, 0.3, true, "the last, from the picture"},
        {{0.4, 0.5, 0.6}, {}, 0.4, true, "the first of three again"},
        {{}, red, 0.5, false, "the tree changed meanwhile"},
        {{}, {}, 0.6, false, "those after the change are gone"},
        {{0.7, 0.75, 0.8}, {}, 0.7, true, "one more row"},
        {{}, {}, 0.8, false, "a frame late for the second"},
        {{0.9, 0.95, 1.0}, {}, 0.9, true, "the row to the end"},
        {{}, {}, 0.95, true, "the one before the end"},
        {{}, {}, 1.0, false, "the motion ends"},
    };
    for (const auto& step : steps) {
      int before = ahead.target.Frames;
      for (double t : step.ahead) EXPECT_TRUE(ahead.host.DrawAhead(t)) << step.what;
      EXPECT_EQ(ahead.target.Frames, before) << step.what << ": drawn ahead, nothing presented";
      if (step.change) {
        step.change(ahead);
        step.change(plain);
      }
      ahead.host.Draw(step.t);
      plain.host.Draw(step.drawnAhead ? std::round(step.t * 20) / 20 : step.t);
      EXPECT_EQ(ahead.host.DrewAhead(), step.drawnAhead) << step.what;
      EXPECT_EQ(ahead.target.Frames, before + 1) << step.what;
      EXPECT_TRUE(ahead.Shown() == plain.Shown()) << step.what;
    }
    EXPECT_EQ(ahead.target.PieceFrames, 6) << "all but the last of each row shown as pieces";
    EXPECT_EQ(ahead.host.AheadWaiting(), 0);
  }
  SlidingSquare whole;
  whole.host.Draw(0);
  EXPECT_TRUE(whole.host.DrawAhead(0.1));
  EXPECT_FALSE(whole.host.DrawAhead(0.2)) << "no pieces: no second frame ahead";
  EXPECT_EQ(whole.host.AheadWaiting(), 1);
  whole.host.Draw(0.1);
  EXPECT_TRUE(whole.host.DrewAhead());
}

// A row of frames drawn ahead meets a timer that turns the square red
// between two of them. Without its work the row ends before it; with it,
// the work is done first and the row goes on past it, and every frame
// presented at its time is what a twin that draws only then, and turns
// red at the timer's time, holds.
TEST(CompositionHostTest, ARowDoesATimersWorkFirstAndDrawsOnPastIt) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  auto red = [](SlidingSquare& s) { s.brush->Set(comp::prop::Color, comp::Color{255, 255, 0, 0}); };
  auto next = [](double at) -> std::optional<double> { return at + 0.1; };
  for (bool run : {false, true}) {
    SCOPED_TRACE(run ? "with the timer's work" : "told only when");
    SlidingSquare ahead, plain;
    plain.target.Within = false;
    ahead.target.ByPieces = true;
    ahead.host.Draw(0);
    plain.host.Draw(0);
    bool due = true;
    CompositionHost::RowTimers timers{[&] { return due ? 0.25 : inf; }, {}};
    if (run)
      timers.RunBy = [&](double until) {
        if (!due || until < 0.25) return false;
        due = false;
        red(ahead);
        return true;
      };
    EXPECT_EQ(ahead.host.DrawRow(0.1, 5, next, timers), run ? 5 : 2);
    EXPECT_EQ(ahead.target.Frames, 1) << "drawn ahead, nothing presented";
    for (double t : {0.1, 0.2, 0.3, 0.4, 0.5}) {
      if (!run && t > 0.25 && due) {
        due = false;
        red(ahead);
      }
      if (t > 0.25 && t < 0.35) red(plain);
      ahead.host.Draw(t);
      plain.host.Draw(t);
      EXPECT_EQ(ahead.host.DrewAhead(), run || t < 0.25) << t;
      EXPECT_TRUE(ahead.Shown() == plain.Shown()) << t;
    }
    EXPECT_EQ(ahead.host.Drawn(), ahead.target.Frames) << "none drawn in vain";
  }
}

// Frames come no faster than the pacing's rate nor the display's, just after
// a clocked pose changes, and not at all at rest.
TEST(FramePacingTest, NextFrame) {
  using Report = comp::RetainedCompositor::MotionReport;
  constexpr double inf = std::numeric_limits<double>::infinity();
  auto grid = [](double t) { return (std::floor(t * 30) + 1) / 30; };
  struct Case {
    const char* what;
    Report report;
    double display;
    std::function<double(double)> pose;
    std::optional<double> next;
  } cases[] = {
      {"at rest", {false, inf}, 60, {}, std::nullopt},
      {"a change due later", {false, 12.5}, 60, {}, 12.5},
      {"a change overdue", {false, 9}, 60, {}, 10.001},
      {"moving on a 60 Hz display", {true, inf}, 60, {}, 10 + 1.0 / 30},
      {"moving on a 20 Hz display", {true, inf}, 20, {}, 10.05},
      {"no clocked pose", {true, inf}, 60, [](double) { return inf; }, 10 + 1.0 / 30},
      {"just after the next pose", {true, inf}, 60, grid, grid(10) + FramePacing::kAfterPose},
      {"a pose far off, nothing else moving",
       {true, inf},
       60,
       [](double t) { return t + 0.5; },
       10.5 + FramePacing::kAfterPose},
      {"a pose far off, a glide between",
       {true, inf, true},
       60,
       [](double t) { return t + 0.5; },
       10 + 1.0 / 30},
      {"a pose about to turn over: a refresh later",
       {true, inf},
       60,
       [](double t) { return t + 0.004; },
       10 + 1.0 / 60},
  };
  for (const auto& c : cases) {
    auto next = FramePacing::Next(c.report, 10, c.display, c.pose);
    ASSERT_EQ(next.has_value(), c.next.has_value()) << c.what;
    if (next) {
      EXPECT_NEAR(*next, *c.next, 1e-9) << c.what;
    }
  }
  EXPECT_TRUE(FramePacing::Covers(10.03, 10));
  EXPECT_FALSE(FramePacing::Covers(10.2, 10)) << "a far change: drawn at once";
}

// Frames that run out of their processor budget in a running program, for
// a drawing the builder's bounds let through (thirty half-transparent paths
// over one offscreen, each painting the whole of a large character, whose
// first frames cost about a test build's budget, just over it or just under
// it as fast as the machine's cairo draws: each such frame here starts with
// half its budget spent, so that it overruns on any machine): the host does
// not present the first, tells what it was drawing, and draws again soon;
// the rig builds the scene again, and when its first frame overruns too,
// drops it as it drops one whose build overran, naming pack, file and why,
// and refuses the pack until its files change. The character drawn after it
// in the same frame, where the frame found its time spent, is not blamed.
TEST(CompositionHostTest, AFrameOverItsBudgetDropsTheSceneItWasDrawingAndRefusesItsPack) {
  testing::SmallPack p("gradient", "gradient", 2, {{"idle", 1}});
  const std::string costly = "Traced-gradient-0-idle-0.json.zlib";
  p.dir.write(costly, traced::Performance::Deflate(traced::testing::CostlyJson(
                          {traced::testing::CostlyKind::Stack, 30, 1, 1})));
  testing::RigHost h;
  h.rig->SetScale(2);
  auto pack = p.Load();
  auto slow = h.rig->CreateCharacter(pack, 0, CharacterState::Idle, 600, MotionLevel::Full);
  auto next = h.rig->CreateCharacter(pack, 1, CharacterState::Idle, 600, MotionLevel::Full);
  ASSERT_NE(slow->Scene(), nullptr) << "the bounds let it through";
  const auto* slowScene = slow->Scene()->Visual.get();
  PixelsTarget target;
  CompositionHost host(h.compositor, target, true);
  host.Resize(1200, 1200, 2);
  host.Content()->InsertAtTop(slow->Visual());
  host.Content()->InsertAtTop(next->Visual());
  std::vector<gfx::FrameOverrun> told;
  host.OnOverrun([&](const gfx::FrameOverrun& o) {
    told.push_back(o);
    h.rig->FrameOverran(o);
  });

  gfx::ChargeNextBudgets(gfx::kFrameSeconds / 2);
  auto report = host.Draw(0.3);
  ASSERT_EQ(told.size(), 1u) << "the frame ran out of its budget of " << gfx::kFrameSeconds
                             << " s: it took " << gfx::LastFrameCost().Seconds << " s";
  // What it cost, the charge with it. Not held to the whole budget: under
  // Wine the thread's clock may read a little less at the frame's end than
  // when it found the budget spent.
  EXPECT_GT(told[0].Seconds, gfx::kFrameSeconds / 2);
  ASSERT_NE(told[0].Visual, nullptr);
  bool inSlow = false;
  for (const comp::Object* o = told[0].Visual.get(); o; o = o->Parent())
    inSlow = inSlow || o == slowScene;
  EXPECT_TRUE(inSlow) << "cut in the slow character's scene";
  // Cut short, it is not presented, and the next frame comes soon. The
  // rig builds the drawing again, as it does for one slow frame.
  EXPECT_EQ(target.Frames, 0);
  EXPECT_TRUE(report.Animating);
  h.queue.RunPending();
  ASSERT_NE(slow->Scene(), nullptr);
  EXPECT_NE(slow->Scene()->Visual.get(), slowScene) << "built again";

  // Its first frame overruns again: cut after a dropped one, it is
  // presented as it is, and the rig drops the scene once, and does not say
  // it was what no character draws.
  gfx::ChargeNextBudgets(gfx::kFrameSeconds / 2);
  host.Draw(0.3 + 1.0 / 30);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(target.Frames, 1);
  h.queue.RunPending();
  const std::string reason = DrawingCheck::FrameOverrun() + " (at 600 × 2)";
  const std::string said = "gradient #0 Idle: " + costly + " dropped: " + reason +
                           "; pack 'gradient' is refused until its files change";
  EXPECT_NE(std::find(h.log.begin(), h.log.end(), said), h.log.end())
      << ::testing::PrintToString(h.log);
  // Its one drawing is refused at this size, so it shows nothing, as a
  // character whose scene the builder refused; the other keeps its own.
  EXPECT_EQ(slow->Scene(), nullptr);
  EXPECT_NE(next->Scene(), nullptr);
  EXPECT_EQ(DrawingCheck::Refusal(p.dir.path()), costly + ": " + reason);

  // Not built again while its file stays as it is, and the next frame keeps its budget.
  slow->Rebuild(false);
  EXPECT_EQ(slow->Scene(), nullptr);
  told.clear();
  host.Draw(0.4);
  EXPECT_TRUE(told.empty());
}

// One frame over its budget may be the machine's (a virtual machine's clock
// that charged time slept): the rig says so, builds the drawing again and
// leaves the pack worn, also when it comes again long after; the same
// drawing overrunning again at once is one that costs too much, refused.
TEST(CompositionHostTest, AOneOffFrameOverrunLeavesThePackWornAndARepeatRefusesIt) {
  testing::SmallPack p("gradient", "gradient", 1, {{"idle", 1}});
  testing::RigHost h;
  auto pack = p.Load();
  auto character = h.rig->CreateCharacter(pack, 0, CharacterState::Idle, 40, MotionLevel::Full);
  const struct {
    const char* what;
    double after;  // seconds since the one before
    bool worn;
  } steps[] = {
      {"a one-off", 1, true},
      {"another, a minute later", 60, true},
      {"a repeat, a frame later", 1.0 / 30, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_NE(character->Scene(), nullptr);
    const auto* shown = character->Scene()->Visual.get();
    h.Advance(step.after);
    h.rig->FrameOverran({character->Scene()->Visual, 0.3});
    h.queue.RunPending();
    EXPECT_EQ(character->Scene() != nullptr, step.worn);
    if (step.worn) {
      EXPECT_NE(character->Scene()->Visual.get(), shown) << "built again";
    }
    EXPECT_EQ(DrawingCheck::Refusal(p.dir.path()).has_value(), !step.worn);
  }
  const std::string once =
      "gradient #0 Idle: Traced-gradient-0-idle-0.json.zlib: " + DrawingCheck::FrameOverrun() +
      " (at 40 × 1) once; that frame is dropped, the drawing built again and "
      "pack 'gradient' kept";
  EXPECT_EQ(std::count(h.log.begin(), h.log.end(), once), 2) << ::testing::PrintToString(h.log);
}

// One build over its budget may be the machine's, as one frame may: the rig
// says so, builds the drawing again at once and leaves the pack worn, and
// so does the drawing check; the same build overrunning again at once is
// one that costs too much, refused. (A charge stands for a clock that
// charged time slept: the next budgets made start spent.)
TEST(CompositionHostTest, AOneOffBuildOverrunLeavesThePackWornAndARepeatRefusesIt) {
  testing::SmallPack p("gradient", "gradient", 1, {{"idle", 1}});
  testing::RigHost h;
  auto pack = p.Load();
  auto character = h.rig->CreateCharacter(pack, 0, CharacterState::Idle, 40, MotionLevel::Full);
  ASSERT_NE(character->Scene(), nullptr);
  // Every budget the check makes first (its read or its first build) is
  // charged once: it passes.
  gfx::ChargeNextBudgets(60);
  EXPECT_EQ(DrawingCheck::Refusal(*pack, DrawingCheck::Sizes(*pack)), std::nullopt);
  const struct {
    const char* what;
    double size;
    int charged;  // budgets
    bool worn;
  } steps[] = {
      {"a one-off", 41, 1, true},
      {"another, at once", 42, 1, true},
      {"a repeat, at once", 43, 2, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    h.log.clear();
    // The drawing is read: the next budgets are its builds'.
    const auto* shown = character->Scene()->Visual.get();
    gfx::ChargeNextBudgets(60, step.charged);
    character->SetSize(step.size);
    // Refused, the drawing keeps what it showed.
    ASSERT_NE(character->Scene(), nullptr);
    EXPECT_EQ(character->Scene()->Visual.get() != shown, step.worn) << "built at the new size";
    const std::string once =
        "gradient #0 Idle: Traced-gradient-0-idle-0.json.zlib: performance: "
        "building the scene takes more than " +
        base::formatShortestDouble(gfx::kBuildSeconds) + " s of processor time (at " +
        motion::formatNumber(step.size) +
        " × 1) once; that build is dropped, the drawing built again and "
        "pack 'gradient' kept";
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), once), 1) << ::testing::PrintToString(h.log);
    EXPECT_EQ(DrawingCheck::Refusal(p.dir.path()).has_value(), !step.worn);
  }
}

}  // namespace
}  // namespace oskel::rig

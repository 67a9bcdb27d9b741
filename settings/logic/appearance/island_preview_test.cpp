/*
 * Drives `IslandPreview` against a fake stage that records what it is asked, with a hand-advanced
 * queue and a fixed clock in place of real time. Tests change the fake's geometry fields directly
 * and read them back through the preview, which shows the shift to window coordinates. Others
 * compare the call count before and after a step to prove that nothing reached the stage.
 */
#include "settings/logic/appearance/island_preview.h"

#include <gtest/gtest.h>

namespace oskel::settings {
namespace {

using motion::Box;

// Counts every call and keeps what the preview asked for.
struct CountingStage final : IPreviewStage {
  // Raised by the commands, but not by `MeasureFor`, `Dispose` or the getters, so an unchanged
  // count means no command arrived.
  int calls = 0;
  motion::StageSettings settings;
  std::optional<island::Ground> strip;
  // Starts at -1, so a check for 0 or 0.6 can pass only after the preview has set it.
  double transparency = -1;
  std::vector<std::tuple<std::uint64_t, bool, bool>> frames;
  std::optional<motion::PanelTab> opened;
  int closed = 0;
  std::optional<std::int32_t> faint;
  std::optional<Box> pill;
  std::vector<Box> team;
  motion::PanelPhase phase = motion::PanelPhase::Closed;
  std::optional<Box> panel;
  std::vector<motion::BoardSlot> slots;
  std::function<bool()> names;
  bool disposed = false;

  void Configure(const Change& change) override {
    ++calls;
    // Applies each change to the result of the last one, so settings build up over several calls.
    settings = change(settings);
  }
  void SetGround(const island::Ground&, const std::optional<island::Ground>& s) override {
    ++calls;
    strip = s;
  }
  void SetPanelTransparency(double t) override {
    ++calls;
    transparency = t;
  }
  std::shared_ptr<const motion::ITextMeasure> MeasureFor(common::Language) override {
    // With no measure given, `Apply` leaves the Measure in the settings as it was.
    return nullptr;
  }
  void Wear(const std::string&, bool) override { ++calls; }
  void Frame(std::uint64_t n, std::int64_t, bool teams, bool finish) override {
    ++calls;
    frames.emplace_back(n, teams, finish);
  }
  void HookSamplePanel(std::function<bool()> n) override {
    ++calls;
    names = std::move(n);
  }
  void OpenPanel(motion::PanelTab tab) override {
    ++calls;
    opened = tab;
  }
  void ClosePanel() override {
    ++calls;
    ++closed;
  }
  void SetFaint(std::optional<std::int32_t> slot) override {
    ++calls;
    faint = slot;
  }
  void SetScale(double) override { ++calls; }
  std::optional<Box> DrawnPill() const override { return pill; }
  std::vector<Box> DrawnTeam() const override { return team; }
  motion::PanelPhase PanelPhase() const override { return phase; }
  std::optional<Box> PanelFrame() const override { return panel; }
  std::vector<motion::BoardSlot> SceneSlots() const override { return slots; }
  std::string Describe() const override { return "fake"; }
  void Dispose() override { disposed = true; }
};

struct PreviewFixture : ::testing::Test {
  // The stage and queue must be declared before the preview: its constructor already calls the
  // stage, and its destructor disposes the stage, which members destroyed in reverse order keep
  // alive until then.
  CountingStage stage;
  common::ManualDispatcherQueue queue;
  IslandPreview preview{stage, queue, {}, [] { return std::int64_t{1'700'000'000'000}; }};
};

TEST_F(PreviewFixture, BeforeAFrameTheGeometryIsTheDefaultPill) {
  EXPECT_EQ(preview.Pill(), (Box{880.0 / 2 - 22, 1, 44, 22}));
  EXPECT_EQ(preview.Team(), Box{});
  EXPECT_FALSE(preview.Panel());
  EXPECT_TRUE(preview.BoardSlots().empty());
  stage.pill = Box{-22, 1, 44, 22};
  stage.team = {Box{-60, 0, 40, 30}, Box{20, 0, 40, 30}};
  EXPECT_EQ(preview.Pill(), (Box{418, 1, 44, 22}));
  // The boxes span x from -60 to 60, a union 120 wide, and half of 880 moves its left edge to 380.
  EXPECT_EQ(preview.Team(), (Box{380, 0, 120, 30}));
}

TEST_F(PreviewFixture, EqualLooksCallNothingOnTheStage) {
  // Already above zero here, since building the preview configures the stage; only the difference
  // matters.
  int before = stage.calls;
  preview.Show(IslandPreviewLook{});
  EXPECT_EQ(stage.calls, before);
  // Boards built apart but equal in JSON are the same look.
  IslandPreviewLook a, b;
  a.Board = common::BoardStyle{{{common::WidgetKind::Number, common::WidgetSize::M}}};
  b.Board = common::BoardStyle{};
  b.Board->Items.push_back({common::WidgetKind::Number, common::WidgetSize::M});
  EXPECT_EQ(a, b);
  preview.Show(a);
  int shown = stage.calls;
  EXPECT_GT(shown, before);
  preview.Show(b);
  EXPECT_EQ(stage.calls, shown);
  EXPECT_TRUE(stage.settings.Board);
  EXPECT_TRUE(stage.settings.PerAgent);
}

TEST_F(PreviewFixture, LooksBecomeStageSettings) {
  IslandPreviewLook look;
  look.Edge = common::ScreenEdge::Right;
  look.EdgeShape = common::EdgeShape::Pill;
  look.EdgeShow = common::EdgeShow::One;
  look.PanelTransparency = 0.6;
  preview.Show(look);
  EXPECT_EQ(stage.settings.Edge, common::ScreenEdge::Right);
  EXPECT_FALSE(stage.settings.EdgeStrip);  // a Clear strip is not drawn
  EXPECT_TRUE(stage.settings.OneHead);
  // The strip's ground is set even though the Clear surface leaves EdgeStrip empty.
  EXPECT_TRUE(stage.strip);
  EXPECT_DOUBLE_EQ(stage.transparency, 0.6);
  look.EdgeSurface = common::IslandSurface::Frosted;
  look.TransparencyEffects = false;
  preview.Show(look);
  EXPECT_EQ(stage.settings.EdgeStrip, common::EdgeShape::Pill);
  EXPECT_DOUBLE_EQ(stage.transparency, 0);
  look.Edge.reset();
  preview.Show(look);
  // EdgeShow is still One, but without an edge it has no effect.
  EXPECT_FALSE(stage.settings.OneHead);
  EXPECT_FALSE(stage.strip);
  EXPECT_NE(look.ToString().find("IslandPreviewLook { WindowWidth = 880, "), std::string::npos);
}

TEST_F(PreviewFixture, PanelWordsAndGeometry) {
  preview.OpenPanel(std::string("Hours"));
  EXPECT_EQ(stage.opened, motion::PanelTab::List);
  preview.OpenPanel(std::string("hours"));
  EXPECT_EQ(stage.opened, motion::PanelTab::Hours);
  preview.OpenPanel(std::string("stage"));
  EXPECT_EQ(stage.opened, motion::PanelTab::Stage);
  preview.OpenPanel(std::nullopt);
  EXPECT_EQ(stage.opened, motion::PanelTab::List);

  // While opening, the panel already has a frame to report, but its slots are held back until the
  // phase is Open.
  stage.phase = motion::PanelPhase::Opening;
  stage.panel = Box{-262, 30, 524, 300};
  stage.slots = {{0, Box{10, 20, 100, 50}}};
  // Only x moves: -262 + 440 = 178.
  EXPECT_EQ(preview.Panel(), (Box{178, 30, 524, 300}));
  EXPECT_TRUE(preview.BoardSlots().empty());  // still opening
  stage.phase = motion::PanelPhase::Open;
  ASSERT_EQ(preview.BoardSlots().size(), 1u);
  EXPECT_EQ(preview.BoardSlots()[0].Frame, (Box{188, 50, 100, 50}));
}

TEST_F(PreviewFixture, AMomentBringsTheTeamBackAfterTheLastTry) {
  preview.Sample();
  ASSERT_TRUE(stage.names);
  // The default look has Names off, and the hook reads the look at this moment.
  EXPECT_FALSE(stage.names());
  preview.TryMoment();
  queue.Advance(3);
  preview.TryMoment();
  queue.Advance(5.4);
  // The sample and the two tries made frames 1 to 3. The second try, at 3 s, moved the timer to
  // 8.5 s, so at 8.4 s nothing more has come.
  EXPECT_EQ(stage.frames.size(), 3u);
  queue.Advance(0.2);
  // At 8.6 s the timer has fired once: frame 4 shows the team without the finish, and the first
  // try adds no frame of its own.
  ASSERT_EQ(stage.frames.size(), 4u);
  EXPECT_EQ(stage.frames[2], std::make_tuple(std::uint64_t{3}, true, true));
  EXPECT_EQ(stage.frames[3], std::make_tuple(std::uint64_t{4}, true, false));
}

TEST_F(PreviewFixture, AfterDisposeNothingReachesTheStage) {
  // Leaves a timer pending, so the later 10 s advance would draw a frame if `Dispose` had not
  // stopped it.
  preview.TryMoment();
  preview.Dispose();
  EXPECT_TRUE(stage.disposed);
  int calls = stage.calls;
  IslandPreviewLook look;
  // Makes the look differ from the one shown, so that `Show` is stopped by the disposed check and
  // not by equality.
  look.Names = true;
  preview.Show(look);
  preview.Frame(true, false);
  preview.TryMoment();
  preview.OpenPanel(std::string("stage"));
  preview.ClosePanel();
  preview.SetFaint(1);
  queue.Advance(10);
  EXPECT_EQ(stage.calls, calls);
  EXPECT_EQ(preview.Pill().Width, 44);  // getters still answer
}

}  // namespace
}  // namespace oskel::settings

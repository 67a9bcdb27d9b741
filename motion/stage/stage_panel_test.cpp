/*
 * Plays pointer, swipe and engine events into a Stage at hand-picked times in seconds and checks
 * the panel by its phase, its sampled frames and its logged lines. The clock is the number passed
 * to each call, so the steps of a scenario run in rising time, and a later Sample is what carries
 * an opening or closing to its end. Teams are sent before a panel is expected to open, because the
 * stage refuses without engine data. The geometry cases skip all that and ask for the frame
 * directly.
 */
#include <gtest/gtest.h>

#include "motion/stage/stage.h"
#include "motion/stage/stage_test_support.h"

namespace oskel::motion {
namespace {

using stagetest::Driver;
using stagetest::team;

// Width and Height are enough here, since PanelFrameFor reads nothing else of the scene.
PanelScene scene(double w, double h) {
  PanelScene s;
  s.Width = w;
  s.Height = h;
  return s;
}

TEST(StagePanelGeometry, FramesOnTheIslandAndAlongEachEdge) {
  struct Row {
    std::optional<common::ScreenEdge> edge;
    double windowWidth, windowHeight, w, h;
    Box frame;
  };
  // The first two rows have no edge: 300 - 9 leaves 291 for a 600 high scene, while 100 - 9 = 91
  // is raised to the floor of 126. The Right row cuts a width of 500 to the window's 400. The
  // Bottom row keeps 12 free on both sides, so 900 becomes 800 - 24 = 776, and x is 12 - 400 =
  // -388.
  for (const auto& row : std::vector<Row>{
           {std::nullopt, 880, 300, 340, 600, {-170, 1, 340, 291}},
           {std::nullopt, 880, 100, 340, 600, {-170, 1, 340, 126}},
           {common::ScreenEdge::Left, 400, 600, 340, 286, {-200, 140, 340, 286}},
           {common::ScreenEdge::Right, 400, 600, 500, 286, {-200, 140, 400, 286}},
           {common::ScreenEdge::Bottom, 800, 300, 900, 400, {-388, 0, 776, 300}},
       }) {
    StageSettings settings;
    settings.Edge = row.edge;
    settings.WindowWidth = row.windowWidth;
    settings.WindowHeight = row.windowHeight;
    Stage stage(settings);
    EXPECT_EQ(StageTestAccess::PanelFrameFor(stage, scene(row.w, row.h)), row.frame)
        << row.frame.toString();
  }
}

TEST(StagePanel, OpensOnTheMiddleAndClosesWhenThePointerLeaves) {
  StageSettings tall;
  tall.WindowHeight = 600;
  Driver d(tall);
  // No state has been sent yet, so the call only logs its refusal and leaves the panel closed.
  d.stage.OpenPanel(0);
  EXPECT_TRUE(d.Said("panel", "does not open: nothing from the engine yet"));
  EXPECT_EQ(d.stage.DescribePanel(), "panel closed");
  d.Send(0, {team("t-a", "a", 0, 1), team("t-b", "b", 1, 2)});
  d.stage.Point(PointerTarget::Middle(), 1);
  EXPECT_NE(d.Find("panel", "opens on List: "), nullptr);
  EXPECT_EQ(d.stage.Phase(), PanelPhase::Opening);
  // Opening becomes Open while sampling, one second after the pointer arrived, so the phase is
  // read after this call.
  auto open = d.stage.Sample(2);
  EXPECT_EQ(d.stage.Phase(), PanelPhase::Open);
  ASSERT_TRUE(open.Panel.has_value());
  EXPECT_TRUE(open.Panel->Attended);
  EXPECT_FALSE(open.Panel->Characters->empty());
  EXPECT_EQ(open.Hits->front().Target, PointerTarget::Panel());
  for (const auto& c : *open.Characters) EXPECT_EQ(c.Opacity, 0) << c.TeamId;  // held by the panel

  d.stage.Point(PointerTarget::None(), 3);
  EXPECT_TRUE(d.Said("panel", "closes"));
  auto closing = d.stage.Sample(3.1);
  ASSERT_TRUE(closing.Panel.has_value());
  EXPECT_FALSE(closing.Panel->Attended);
  EXPECT_EQ(closing.Hits->size(), 1u);  // only the middle while closing
  // The close began at 3 and needs a sample past its end before "closed" is logged. From then on a
  // frame carries no panel.
  d.stage.Sample(4);
  EXPECT_TRUE(d.Said("panel", "closed"));
  EXPECT_FALSE(d.stage.Sample(4).Panel.has_value());
}

// A host that closes the panel itself (the settings preview) does it in one
// call, whatever the pointer does, and a closed panel stays closed.
TEST(StagePanel, ClosePanelClosesAnOpenPanelAtOnce) {
  StageSettings tall;
  tall.WindowHeight = 600;
  Driver d(tall);
  d.Send(0, {team("t-a", "a", 0, 1)});
  // Closing an already closed panel must leave the phase at Closed and not start a closing run.
  d.stage.ClosePanel(0.5);
  EXPECT_EQ(d.stage.Phase(), PanelPhase::Closed);
  d.stage.OpenPanel(1);
  d.stage.Sample(2);
  ASSERT_EQ(d.stage.Phase(), PanelPhase::Open);
  // No pointer event comes before this, so the close rests on the call alone. It still runs
  // through Closing, and the panel stays in the frames, unattended, until a later sample ends it.
  d.stage.ClosePanel(2.5);
  EXPECT_EQ(d.stage.Phase(), PanelPhase::Closing);
  EXPECT_TRUE(d.Said("panel", "closes"));
  auto closing = d.stage.Sample(2.6);
  ASSERT_TRUE(closing.Panel.has_value());
  EXPECT_FALSE(closing.Panel->Attended);
  d.stage.Sample(4);
  EXPECT_EQ(d.stage.Phase(), PanelPhase::Closed);
}

TEST(StagePanel, SwipesSwitchTabsOnceEnoughHasGathered) {
  StageSettings tall;
  tall.WindowHeight = 600;
  Driver d(tall);
  d.Send(0, {team("t-a", "a", 0, 1)});
  d.stage.Point(PointerTarget::Middle(), 1);
  d.stage.Swipe(60, 2);
  // 60 + 60 reaches the 120 that a switch takes; the first swipe alone logs no tab.
  d.stage.Swipe(60, 2.1);
  EXPECT_EQ(d.Lines("panel").back(), "tab Stage");
  d.stage.Swipe(120, 2.3);  // within 0.6 s of the switch: gathers only
  EXPECT_EQ(d.Lines("panel").back(), "tab Stage");
  d.stage.Swipe(1, 2.8);  // the gathered sum now switches
  EXPECT_EQ(d.Lines("panel").back(), "tab Hours");
  d.stage.Swipe(120, 4);  // past the last tab: nothing
  EXPECT_EQ(d.Lines("panel").back(), "tab Hours");
  // The sum stands at -100, then -119, and only the last -1 reaches -120. It also shows that the
  // 120 swiped past the last tab was not kept, as it would have cancelled these out.
  d.stage.Swipe(-100, 5);
  d.stage.Swipe(-19, 5.1);
  EXPECT_EQ(d.Lines("panel").back(), "tab Hours");
  d.stage.Swipe(-1, 5.2);
  EXPECT_EQ(d.Lines("panel").back(), "tab Stage");
  auto count = d.Lines("panel").size();
  d.stage.SelectTab(PanelTab::Stage, 6);  // already shown: no line
  EXPECT_EQ(d.Lines("panel").size(), count);
}

// A shorter tab chosen from low in the panel would leave the pointer
// outside it: the panel it was chosen in stays the pointer's until it leaves.
TEST(StagePanel, ATabChosenFromInsideKeepsThePanelUnderThePointer) {
  // Both ways of choosing a tab run through the same steps, each with a fresh Driver so that no
  // hold carries over.
  StageSettings tall;
  tall.WindowHeight = 600;
  for (bool bySwipe : {false, true}) {
    SCOPED_TRACE(bySwipe ? "wheel" : "click");
    Driver d(tall);
    std::vector<common::Team> teams;
    // Six teams make the List tab tall, so that the two tabs chosen later come out shorter.
    for (int i = 0; i < 6; ++i)
      teams.push_back(team("t-" + std::to_string(i), std::string(1, char('a' + i)), i, i + 1));
    d.Send(0, teams);
    d.stage.Point(PointerTarget::Middle(), 1);
    // The panel's own target comes first in the hits, so this is the area the pointer may roam
    // before any tab is chosen.
    const Box list = d.stage.Sample(2).Hits->front().Box;
    d.stage.Point(PointerTarget::Panel(), 2.5);
    double t = 3;
    // Steps are 2 s apart, well past the 0.6 s after a switch in which swipes only gather, and one
    // swipe of 120 is enough for one tab.
    for (PanelTab tab : {PanelTab::Stage, PanelTab::Hours}) {
      if (bySwipe)
        d.stage.Swipe(120, t);
      else
        d.stage.SelectTab(tab, t);
      EXPECT_EQ(d.Lines("panel").back(), "tab " + std::string(toString(tab)));
      auto after = d.stage.Sample(t + 1);
      // The frame shrinks with the tab while the hit box stays equal to the first one, because the
      // hit box joins the frame with the held box.
      EXPECT_LT(StageTestAccess::PanelFrame(d.stage).Height, list.Height) << "a shorter tab";
      EXPECT_EQ(after.Hits->front().Target, PointerTarget::Panel());
      EXPECT_EQ(after.Hits->front().Box, list);
      // The pointer is still on the panel: nothing closes.
      d.stage.Point(PointerTarget::Panel(), t + 1);
      EXPECT_EQ(d.stage.Phase(), PanelPhase::Open);
      t += 2;
    }
    // Leaving it closes the panel as ever, and the next opening forgets the
    // hold: a tab chosen from outside the panel holds nothing.
    d.stage.Point(PointerTarget::None(), t);
    EXPECT_TRUE(d.Said("panel", "closes"));
    d.stage.Sample(t + 2);
    // The pointer is on the middle and not on the panel when the tab is chosen, so the hit box
    // follows the shorter frame.
    d.stage.Point(PointerTarget::Middle(), t + 3);
    d.stage.SelectTab(PanelTab::Stage, t + 3.5);
    EXPECT_LT(d.stage.Sample(t + 4).Hits->front().Box.Height, list.Height);
  }
}

TEST(StagePanel, AnOpenDuringTheCloseOutlivesTheOldCloseTimer) {
  StageSettings tall;
  tall.WindowHeight = 600;
  Driver d(tall);
  d.Send(0, {team("t-a", "a", 0, 1)});
  d.stage.Point(PointerTarget::Middle(), 1);
  d.stage.SelectTab(PanelTab::Hours, 1.5);
  d.stage.Point(PointerTarget::None(), 2);
  // The sample at 4 lies past 2.65, so a close timer left running would have logged "closed" and
  // ended the phase by then. The chosen tab, Hours, must also survive the reopening.
  d.stage.Point(PointerTarget::Middle(), 2.3);  // before "panel closed" at 2.65
  EXPECT_TRUE(d.Said("panel", "opens again on its way closing"));
  d.stage.Sample(4);
  EXPECT_FALSE(d.Said("panel", "closed"));
  EXPECT_EQ(d.stage.Phase(), PanelPhase::Open);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // frame's numbers free.
  EXPECT_EQ(d.stage.DescribePanel().rfind("panel Open, Hours, frame ", 0), 0u)
      << d.stage.DescribePanel();
}

TEST(StagePanel, ClearedUpdateAndHidingResetItAtOnce) {
  StageSettings tall;
  tall.WindowHeight = 600;
  Driver d(tall);
  d.Send(0, {team("t-a", "a", 0, 1)});
  d.stage.Point(PointerTarget::Middle(), 1);
  auto update = d.tracker.Clear();
  ASSERT_TRUE(update.has_value());
  // The reset must happen inside Apply: no Sample follows, and the pointer is still on the middle.
  d.stage.Apply(*update, 1.5);
  EXPECT_TRUE(d.Said("panel", "closed at once: the engine link gave up"));

  // A second Driver starts from an open panel again, since the first one has just been reset.
  Driver h(tall);
  h.Send(0, {team("t-a", "a", 0, 1)});
  h.stage.Point(PointerTarget::Middle(), 1);
  StageSettings hidden = tall;
  hidden.Visible = false;
  // Hiding skips the Closing phase, so Closed is expected straight after Configure, without a
  // sample in between.
  h.stage.Configure(hidden, 2);
  EXPECT_TRUE(h.Said("panel", "closed at once: the island hid or moved"));
  EXPECT_EQ(h.stage.Phase(), PanelPhase::Closed);
}

}  // namespace
}  // namespace oskel::motion

namespace oskel::motion {
namespace {

TEST(StagePanelBoard, ABoardOpensWithoutTabsAndTurnsOnItsWidgetsRhythm) {
  StageSettings settings;
  settings.WindowHeight = 600;
  settings.Board = common::BoardStyle{{{common::WidgetKind::Stage, common::WidgetSize::M},
                                       {common::WidgetKind::Spotlight, common::WidgetSize::M}},
                                      common::BoardWidth::Medium,
                                      false};
  stagetest::Driver d(settings);
  d.Send(0, {stagetest::team("t-a", "a", 0, 2), stagetest::team("t-b", "b", 1, 1)});
  d.stage.OpenPanel(1);
  const Beat* opens = d.Find("panel", "opens a board: ");
  ASSERT_NE(opens, nullptr);
  EXPECT_EQ(opens->Text.find("opens a board: 524 wide, "), 0u) << opens->Text;
  // A board has no tabs, so the choice must pass without a "tab" line.
  d.stage.SelectTab(PanelTab::Stage, 1.5);
  EXPECT_FALSE(d.Said("panel", "tab Stage"));
  // The spotlight turns every 4 s of board time, counted from the open.
  d.stage.Sample(4.9);
  EXPECT_EQ(StageTestAccess::BoardClock(d.stage), 0);
  d.stage.Sample(5.1);
  EXPECT_EQ(StageTestAccess::BoardClock(d.stage), 4);
  d.stage.Sample(9.1);
  EXPECT_EQ(StageTestAccess::BoardClock(d.stage), 8);
}

TEST(StagePanelBoard, APanelSourceSuppliesTheInputAtTheEngineTime) {
  StageSettings settings;
  settings.WindowHeight = 600;
  stagetest::Driver d(settings);
  std::vector<std::int64_t> asked;
  // The source records the time it is asked for and returns an input with nothing but Now set,
  // which is still enough to open on List.
  d.stage.PanelSource([&asked](std::int64_t now) {
    asked.push_back(now);
    PanelInput input;
    input.Now = now;
    return input;
  });
  d.Send(2, {stagetest::team("t-a", "a", 0, 1)});
  d.stage.OpenPanel(3.25);
  ASSERT_FALSE(asked.empty());
  // Engine time is in milliseconds and runs on from the last update: opening at 3.25 s asks for
  // 3250 past the epoch, not the 2000 at which the teams were sent.
  EXPECT_EQ(asked.back(), stagetest::kEpoch + 3250);
  EXPECT_NE(d.Find("panel", "opens on List: "), nullptr);
}

}  // namespace
}  // namespace oskel::motion

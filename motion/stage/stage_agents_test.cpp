/*
 * Drives a stage, mainly in its per-agent form, with small made-up casts and checks what it
 * reports. A Driver sends team lists at chosen times, and sampling the stage at a later time lets
 * the work due by then run. The results are read back from the journal of beats, the line of
 * places and the sampled frame. Times therefore move forward within a test, and a beat due later
 * is looked for after the sample that reaches it.
 */
#include <gtest/gtest.h>

#include "motion/stage/stage_test_support.h"

namespace oskel::motion {
namespace {

using stagetest::Driver;
using stagetest::team;

StageSettings perAgent() {
  StageSettings settings;
  settings.PerAgent = true;
  return settings;
}

// Works on its own copy of the team and returns it. member is an index from 0 and is not checked,
// so it must be smaller than the number of agents the team was made with.
common::Team withHelpers(common::Team t, int member, std::vector<std::string> helpers) {
  auto members = t.MemberItems();
  for (const auto& id : helpers) {
    members[static_cast<std::size_t>(member)].Helpers.push_back(
        common::Helper{id, common::MemberState::Working, stagetest::kEpoch - 30000});
  }
  // MemberItems() was copied into a local vector, so the helpers reach the team only once a list
  // built from it replaces Members.
  t.Members = common::makeMemberList(std::move(members));
  return t;
}

common::Team withFinished(common::Team t, int member) {
  auto members = t.MemberItems();
  members[static_cast<std::size_t>(member)].State = common::MemberState::Finished;
  t.Members = common::makeMemberList(std::move(members));
  return t;
}

bool endsWith(const std::string& text, const std::string& end) {
  // The size test comes first: with a shorter text the subtraction would wrap round to a huge
  // position and compare would throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(StageAgents, WingWidthFollowsScreenAndWindow) {
  // On the 1920 screen the wing narrows with the window, 214, then 24, then 0. The 880 window is
  // wider than the 600 one, yet on its 1000 screen it gets only 144.
  struct Row {
    double screen, window, width;
  } rows[] = {{1920, 600, 214}, {1000, 880, 144}, {1920, 100, 24}, {1920, 20, 0}};
  for (const auto& row : rows) {
    StageSettings settings;
    settings.ScreenWidth = row.screen;
    settings.WindowWidth = row.window;
    EXPECT_DOUBLE_EQ(Stage::AgentWingWidth(settings), row.width)
        << row.screen << " x " << row.window;
  }
}

TEST(StageAgents, EveryAgentGetsAHeadAndALaterOneArrivesAfterTheRoll) {
  Driver d(perAgent());
  d.Send(0, {team("a", "ada", 1, 2)});
  const Beat* cast = d.Find("agents", "ada: m-a0 seat 0 face ");
  ASSERT_NE(cast, nullptr);
  EXPECT_NE(cast->Text.find(", m-a1 seat 1 face "), std::string::npos) << cast->Text;
  for (const char* key : {"m-a0", "m-a1"}) {
    const Beat* placed = d.Find(std::string("ada agent ") + key, "placed at ");
    ASSERT_NE(placed, nullptr) << key;
    EXPECT_TRUE(endsWith(placed->Text, "(no arrival: first state)")) << placed->Text;
  }
  EXPECT_EQ(d.stage.DescribePlaces().find("pill "), 0u);
  EXPECT_NE(d.stage.DescribePlaces().find("ada:s0[Think]"), std::string::npos)
      << d.stage.DescribePlaces();

  // A new agent of a team already working waits for the roll, then slides out of the door.
  d.Send(1, {team("a", "ada", 1, 3)});
  EXPECT_EQ(d.Find("ada agent m-a2", "arrives"), nullptr);
  auto frame = d.stage.Sample(1.5);
  ASSERT_TRUE(frame.NextChange);
  // The agent sent at 1 is due 3 s later. NextChange has to name that moment, or a caller that
  // sleeps until the next change would miss the arrival.
  EXPECT_DOUBLE_EQ(*frame.NextChange, 4);
  frame = d.stage.Sample(4);
  const Beat* arrival = d.Find("ada agent m-a2", "arrives: slides out of the middle (x ");
  ASSERT_NE(arrival, nullptr);
  EXPECT_DOUBLE_EQ(arrival->Time, 4);
  EXPECT_TRUE(
      endsWith(arrival->Text, ": spring 190/23, fade in 0.15 s, lands with a squash at +0.30 s"));
  EXPECT_TRUE(frame.Animating);
  EXPECT_EQ(frame.Characters->size(), 3u);
  bool keyed = false;
  for (const auto& view : *frame.Characters) keyed = keyed || view.Key() == "m-a2";
  EXPECT_TRUE(keyed);
}

TEST(StageAgents, ATimerDueWithTheAgentDeadlineFiresFirst) {
  Driver d(perAgent());
  d.Send(0, {team("a", "ada", 1, 2)});
  d.Send(1, {team("a", "ada", 1, 3)});  // the new agent comes on stage at 4
  // Starts as true so that a probe that never runs fails the test too.
  bool arrivedWhenTimerRan = true;
  // The probe shares the time 4 with the arrival and reads the journal while it runs, so it sees
  // which of the two came first.
  StageTestAccess::After(d.stage, 4, "probe", [&](double) {
    arrivedWhenTimerRan = d.Find("ada agent m-a2", "arrives") != nullptr;
  });
  d.stage.Sample(4);
  EXPECT_FALSE(arrivedWhenTimerRan);
  EXPECT_NE(d.Find("ada agent m-a2", "arrives"), nullptr);
}

TEST(StageAgents, HelpersStandBesideTheirCallerAndANewOneMakesTheCallerWearTheHelperPose) {
  Driver d(perAgent());
  d.Send(0, {withHelpers(team("a", "ada", 1, 1), 0, {"h-1"})});
  ASSERT_NE(d.Find("ada helper h-1", "placed at "), nullptr);
  EXPECT_NE(d.stage.DescribePlaces().find("ada:h["), std::string::npos) << d.stage.DescribePlaces();

  d.Send(1, {withHelpers(team("a", "ada", 1, 1), 0, {"h-1", "h-2"})});
  // Called at 1 and worn for 1.6 s gives 2.6; the sample at that time brings the old state back.
  EXPECT_TRUE(d.Said("ada agent m-a0", "calls a sub agent: wears its helper face until 2.6"));
  EXPECT_TRUE(d.Said("ada agent m-a0", "state Think -> Help"));
  d.stage.Sample(2.6);
  EXPECT_TRUE(d.Said("ada agent m-a0", "state Help -> Think"));

  d.stage.Sample(4);
  const Beat* arrival = d.Find("ada helper h-2", "arrives: slides out of the middle");
  ASSERT_NE(arrival, nullptr);
  EXPECT_NE(arrival->Text.find(", beside its caller: spring"), std::string::npos) << arrival->Text;
  // The helper's head is smaller than its caller's and sits lower.
  auto frame = d.stage.Sample(10);
  const CharacterView* caller = nullptr;
  const CharacterView* helper = nullptr;
  for (const auto& view : *frame.Characters) {
    if (view.Key() == "m-a0") caller = &view;
    if (view.Key() == "h-2") helper = &view;
  }
  ASSERT_TRUE(caller && helper);
  EXPECT_LT(helper->Box.Width, caller->Box.Width);
  EXPECT_GT(helper->Box.Y, caller->Box.Y);
  EXPECT_EQ(helper->Caller, std::optional<std::string>("m-a0"));
}

TEST(StageAgents, AFinishedAgentTurnsAwayInPlaceThenGoesDown) {
  Driver d(perAgent());
  d.Send(0, {team("a", "ada", 1, 2)});
  d.Send(1, {withFinished(team("a", "ada", 1, 2), 1)});
  EXPECT_TRUE(d.Said("ada agent m-a1", "state Think -> Done"));
  EXPECT_TRUE(d.Said("ada agent m-a1", "finished: done in place, turns away by 2.6"));
  // Until the turn is over the agent keeps its place and is listed as done; at 2.6 it starts down
  // and its place is gone from the list.
  EXPECT_NE(d.stage.DescribePlaces().find("[Done]"), std::string::npos);
  d.stage.Sample(2.6);
  const Beat* gone = d.Find("ada agent m-a1", "goes down through the bottom edge");
  ASSERT_NE(gone, nullptr);
  EXPECT_DOUBLE_EQ(gone->Time, 2.6);
  EXPECT_EQ(d.stage.DescribePlaces().find("[Done]"), std::string::npos);
}

TEST(StageAgents, HoverPopsTheHeadOutAndItsBubbleNamesTheAgent) {
  Driver d(perAgent());
  d.Send(0, {team("a", "ada", 1, 1)});
  PointerTarget target{PointerTargetKind::Character, "a", "m-a0", PanelTab::List};
  d.stage.Point(target, 1);
  // Standing heads are 14 / 0.704 = 20 wide; a hovered one 43, its middle 28 + 21.5 down.
  EXPECT_TRUE(
      d.Said("ada agent m-a0", "pops out below the strip: 20 -> 43 pt, y 49.5, spring 190/23"));
  EXPECT_TRUE(d.Said("places", "pill -32..12 | ada:s0[Think] (popped out) ||"));
  auto frame = d.stage.Sample(1.1);
  ASSERT_TRUE(frame.Bubble);
  ASSERT_FALSE(frame.Bubble->Lines->empty());
  EXPECT_EQ(frame.Bubble->Lines->front(), "ada   1m");
  ASSERT_TRUE(frame.NextChange);

  // The agent's head leaves the island under the pointer: the hover ends.
  d.Send(2, {team("b", "bo", 2, 1)});
  // Only bo is in the new list, so m-a0 is no longer there to hover and the pointer falls back to
  // None without another Point call.
  EXPECT_TRUE(d.Said("pointer", "its target left the island: no hover"));
  EXPECT_EQ(d.stage.Pointer().Kind, PointerTargetKind::None);
}

TEST(StageAgents, SwitchingFormsAndStandsIsJournaled) {
  Driver d;
  d.Send(0, {team("a", "ada", 1, 2)});
  // Configure alone places the cast again from the teams already sent; no new Send is needed, and
  // the agents count as a first state, without arrivals.
  d.stage.Configure(perAgent(), 1);
  EXPECT_TRUE(d.Said("island", "the cast is placed again: one character per agent"));
  ASSERT_NE(d.Find("agents", "ada: m-a0 seat 0 face "), nullptr);
  const Beat* placed = d.Find("ada agent m-a0", "placed at ");
  ASSERT_NE(placed, nullptr);
  EXPECT_TRUE(endsWith(placed->Text, "(no arrival: first state)")) << placed->Text;

  auto other = std::make_shared<AgentStand>();
  d.stage.HostAgents(other, 2);
  EXPECT_TRUE(d.Said("agents", "another cast hosts the island's agents"));
  std::size_t lines = d.stage.Beats().size();
  d.stage.HostAgents(other, 3);
  EXPECT_EQ(d.stage.Beats().size(), lines);

  d.stage.Configure(StageSettings{}, 4);
  EXPECT_TRUE(d.Said("island", "the cast is placed again: one character per team"));
  EXPECT_TRUE(d.Said("agents", "nobody"));
  EXPECT_TRUE(d.stage.Agents().Figures().empty());
}

}  // namespace
}  // namespace oskel::motion

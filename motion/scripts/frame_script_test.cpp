/*
 * Checks the line notation through the frames it produces, then the built scripts and the list of
 * scenarios. Most tests start from Scenarios::Cast, feed lines in time order and look at an entry
 * of Frames directly, without building. Tests that need the tracker or a stage go on to Build or
 * Script::Run. Exact ids are compared, so the numbering of members and helpers is part of what is
 * fixed here.
 */
#include "motion/scripts/frame_script.h"

#include <gtest/gtest.h>

#include <set>

#include "motion/scripts/scenarios.h"

namespace oskel::motion {
namespace {

std::vector<std::string> ids(const common::Team& team) {
  std::vector<std::string> out;
  for (const auto& m : team.MemberItems()) out.push_back(m.Id);
  return out;
}

// The index counts frames, restarts and clears alike. It must not point at a clear, which has no
// frame.
const common::Frame& frameAt(const FrameScript& script, std::size_t i) {
  return *script.Frames.at(i).Frame;
}

TEST(FrameScript, NewTeamsAndMembersAreNumberedInArrivalOrder) {
  FrameScript s = Scenarios::Cast();
  s.Frame(0, "a:1 b:2").Frame(0.7, "a:1 b:2 n:1");
  const auto& frame = frameAt(s, 1);
  ASSERT_EQ(frame.TeamItems().size(), 3u);
  EXPECT_EQ(frame.TeamItems()[0].Id, "t-a");
  EXPECT_EQ(frame.TeamItems()[1].Id, "t-b");
  EXPECT_EQ(frame.TeamItems()[2].Id, "t-n");
  // Working agents, teams, finished today: 1 + 2 + 1 agents in three teams, with none finished.
  EXPECT_EQ(frame.Counts, (common::Counts{4, 3, 0}));
  EXPECT_EQ(ids(frame.TeamItems()[0]), (std::vector<std::string>{"m-a0"}));
  EXPECT_EQ(ids(frame.TeamItems()[1]), (std::vector<std::string>{"m-b0", "m-b1"}));
  EXPECT_EQ(ids(frame.TeamItems()[2]), (std::vector<std::string>{"m-n0"}));
  EXPECT_EQ(frame.At, FrameScript::kEpochMs + 700);
  // Since was set when the member was created in the frame at 0, and the frame at 0.7 must not
  // move it.
  EXPECT_EQ(frame.TeamItems()[0].MemberItems()[0].Since, FrameScript::kEpochMs - 900000);
}

TEST(FrameScript, FinishingLeavingAndEndingMembers) {
  FrameScript s = Scenarios::Cast();
  s.Frame(0, "a:2 n:1 b:1").Frame(1, "a:2 n! b:1");
  const auto& done = frameAt(s, 1);
  // Index 1 because all three teams arrived together and the first line names n second.
  const auto* n = &done.TeamItems()[1];
  EXPECT_EQ(n->Id, "t-n");
  EXPECT_EQ(n->State, common::TeamState::Finished);
  ASSERT_EQ(n->MemberItems().size(), 1u);
  EXPECT_EQ(n->MemberItems()[0].State, common::MemberState::Finished);
  // The finished team leaves both sums, so a and b give 3 agents in 2 teams, and its one member is
  // counted as finished.
  EXPECT_EQ(done.Counts, (common::Counts{3, 2, 1}));

  FrameScript e = Scenarios::Cast();
  e.Frame(0, "a:3").Frame(1, "a:2/0").Frame(2, "a:2");
  // The member at index 0 ends, and ended members come after those still working. One frame later
  // m-a0 is gone.
  EXPECT_EQ(ids(frameAt(e, 1).TeamItems()[0]), (std::vector<std::string>{"m-a1", "m-a2", "m-a0"}));
  EXPECT_EQ(frameAt(e, 1).TeamItems()[0].MemberItems()[2].State, common::MemberState::Finished);
  EXPECT_EQ(frameAt(e, 1).TeamItems()[0].Agents, 2);
  EXPECT_EQ(ids(frameAt(e, 2).TeamItems()[0]), (std::vector<std::string>{"m-a1", "m-a2"}));

  FrameScript q = Scenarios::Cast();
  q.Frame(0, "a:1 b:1 c:1").Frame(1, "a:1 b~").Frame(2, "a:1");
  const auto& left = frameAt(q, 1);
  ASSERT_EQ(left.TeamItems().size(), 2u);  // c simply vanished
  EXPECT_EQ(left.TeamItems()[1].State, common::TeamState::Leaving);
  EXPECT_EQ(left.TeamItems()[1].MemberItems()[0].State, common::MemberState::Leaving);
}

TEST(FrameScript, ActivitiesAndHelpersCarryOver) {
  FrameScript s = Scenarios::Cast();
  // The plain "c:2" must keep the activities. "c:1^2" ends m-c1 and gives m-c0 two helpers, and
  // "c:1^1" ends the newer one.
  s.Frame(0, "c:2@reading,-").Frame(1, "c:2").Frame(2, "c:1^2").Frame(3, "c:1^1");
  auto members = frameAt(s, 1).TeamItems()[0].MemberItems();
  EXPECT_EQ(members[0].Activity, common::MemberActivity::Reading);
  EXPECT_EQ(members[1].Activity, std::nullopt);
  auto helpers = frameAt(s, 2).TeamItems()[0].MemberItems()[0].Helpers;
  ASSERT_EQ(helpers.size(), 2u);
  EXPECT_EQ(helpers[0].Id, "h-c0");
  auto fewer = frameAt(s, 3).TeamItems()[0].MemberItems()[0].Helpers;
  // Still two entries, since the helper that ended is shown once more, after the working one.
  ASSERT_EQ(fewer.size(), 2u);
  EXPECT_EQ(fewer[0].State, common::MemberState::Working);
  EXPECT_EQ(fewer[1].Id, "h-c1");
  EXPECT_EQ(fewer[1].State, common::MemberState::Finished);
}

TEST(FrameScript, RepeatedLinesGiveNoStepAndARestartStartsAtSequenceOne) {
  FrameScript s = Scenarios::Cast();
  s.Frame(0, "a:1 b:2").Frame(2, "a:1 b:2").Restart(4).Frame(6, "a:1 b:3 c:1");
  // Entry 2 is the empty frame that Restart adds, so the line at 6 s is entry 3 and has sequence
  // number 2.
  EXPECT_EQ(s.Frames[2].Run, 2);
  EXPECT_EQ(frameAt(s, 2).Seq, 1);
  EXPECT_TRUE(frameAt(s, 2).TeamItems().empty());
  EXPECT_EQ(frameAt(s, 3).Seq, 2);
  Script script = s.Build("x", Scenarios::Settings(), 7);
  std::vector<double> times;
  for (const auto& step : script.Steps) times.push_back(TimeOf(step));
  // The frame at 2 s exists in Frames but changes nothing, so the tracker gives no update for it.
  EXPECT_EQ(std::count(times.begin(), times.end(), 2.0), 0);
}

TEST(FrameScript, TargetsByText) {
  EXPECT_EQ(FrameScript::Target(""), PointerTarget::None());
  EXPECT_EQ(FrameScript::Target("+n"), PointerTarget::Overflow());
  EXPECT_EQ(FrameScript::Target("middle"), PointerTarget::Middle());
  EXPECT_EQ(FrameScript::Target("tab:hours").Tab, PanelTab::Hours);
  EXPECT_EQ(FrameScript::Target("b"), (PointerTarget{PointerTargetKind::Character, "t-b", "t-b"}));
}

TEST(FrameScript, BadLinesFailTheBuildNamingTheLine) {
  // In order: unknown letter, no mark, bad count, bad index, empty helper count, text after the
  // '!', and no letter before the mark.
  for (std::string line : {"a:1 z:1", "a", "a:x", "a:1/y", "a:1^", "a!2", ":1"}) {
    FrameScript s = Scenarios::Cast();
    s.Frame(0, "a:1").Frame(1.5, line).Frame(2, "a:2");
    try {
      s.Build("bad", Scenarios::Settings(), 3);
      // Reached only if Build did not throw.
      ADD_FAILURE() << line;
    } catch (const ScriptError& error) {
      EXPECT_NE(std::string(error.what()).find("\"" + line + "\" at 1.5 s"), std::string::npos)
          << error.what();
    }
    // Only the frame at 0 is kept: the bad line adds none, and the good line at 2 s is ignored
    // after it.
    EXPECT_EQ(s.Frames.size(), 1u) << line;
  }
}

TEST(ScriptRun, ProbesComeAfterAStepAtTheirTimeAndNeverPastTheEnd) {
  FrameScript s = Scenarios::Cast();
  s.Frame(0, "a:1").Frame(1, "a:1 b:1");
  // Out of order on purpose for the check: one probe shares its time with a step, and 2.5 lies
  // past the duration of 2.
  s.ProbeTimes = {1, 2.5, 0.5};
  Script script = s.Build("probes", Scenarios::Settings(), 2);
  std::vector<std::pair<double, std::size_t>> seen;
  Script::Run(script, {},
              [&](Stage& stage, double t) { seen.emplace_back(t, stage.Cast().size()); });
  // The probe at 1 already sees both characters, so the step at 1 ran first. The result is in time
  // order and has no entry for 2.5.
  EXPECT_EQ(seen, (std::vector<std::pair<double, std::size_t>>{{0.5, 1}, {1, 2}}));
}

TEST(Scenarios, EighteenDistinctNamesInOrder) {
  auto all = Scenarios::All();
  std::vector<std::string> names;
  for (const auto& [name, script] : all) names.push_back(name);
  // The order is compared too, so a scenario added, renamed or moved in All must be changed here
  // as well.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "arrival", "arrival-left-only", "plus-one", "finish-with-speech",
                       "hover-with-bubble", "full-island", "full-island-left-only", "chaos",
                       "quiet-leave", "engine-restart", "reduce-motion", "moments-off", "names-zh",
                       "hire", "try-on", "activity", "hover-activity", "panel"}));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 18u);
  // The pair's first part is the short name used for lookup, while the script's own Name holds the
  // summary.
  EXPECT_EQ(all[0].second.Name, "arrival: a new project arrives");
  EXPECT_EQ(all[0].second.Source, FrameScript::kSource);
}

}  // namespace
}  // namespace oskel::motion

/*
 * Feeds hand-built frames through a tracker and checks the events, totals and versions that come
 * back. The helpers build members, teams and frames, and reduce an update to its event names or a
 * state to its team ids, so an expectation reads as one short list. The steps of a test share a
 * tracker, so later expectations depend on the frames applied earlier.
 */
#include "common/link/island_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace oskel::common {
namespace {

Member member(std::string id, MemberState state = MemberState::Working,
              std::optional<std::string> title = {}) {
  Member m;
  m.Id = std::move(id);
  m.Client = "claude";
  m.State = state;
  m.Title = std::move(title);
  return m;
}

Team team(std::string id, TeamState state, std::vector<Member> members,
          std::optional<std::int32_t> agents = {}) {
  Team t;
  t.Id = std::move(id);
  t.Name = t.Id;
  t.State = state;
  // Reads the size before the vector is moved from below. An explicit count may differ from the
  // number of members.
  t.Agents = agents.value_or(static_cast<std::int32_t>(members.size()));
  t.Members = makeMemberList(std::move(members));
  return t;
}

// Gives the team one member per agent: working("a", 2) has members a-m0 and a-m1.
Team working(std::string id, std::int32_t agents = 1) {
  std::vector<Member> members;
  for (int i = 0; i < agents; ++i) members.push_back(member(id + "-m" + std::to_string(i)));
  return team(std::move(id), TeamState::Working, std::move(members));
}

// Uses `at` as both sequence number and time. Without explicit counts the totals come from the
// working teams, capped at INT32_MAX, and the finished total is 0.
Frame frame(std::int64_t at, std::vector<Team> teams, std::optional<Counts> counts = {}) {
  Frame f;
  f.Seq = at;
  f.At = at;
  Counts c{};
  for (const Team& t : teams) {
    if (t.State == TeamState::Working) {
      c.Working = static_cast<std::int32_t>(
          std::min<std::int64_t>(std::int64_t{c.Working} + t.Agents, INT32_MAX));
      ++c.Teams;
    }
  }
  f.Counts = counts.value_or(c);
  f.Teams = makeTeamList(std::move(teams));
  return f;
}

std::vector<std::string> texts(const IslandUpdate& update) {
  std::vector<std::string> out;
  for (const IslandEvent& e : update.Events) {
    std::string text = toString(e);
    // Event texts start with the type name and a space, so this keeps just the name.
    out.push_back(text.substr(0, text.find(' ')));
  }
  return out;
}

std::vector<std::string> ids(const IslandState& state) {
  std::vector<std::string> out;
  for (const Team& t : state.TeamItems()) out.push_back(t.Id);
  return out;
}

using Names = std::vector<std::string>;

TEST(IslandTracker, FirstFrameIsInitialAndAnUnchangedFrameGivesNothing) {
  IslandTracker tracker;
  auto first = tracker.Apply(frame(10, {}), 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Kind, UpdateKind::Initial);
  // The totals are zero before and after, so not even CountsChanged appears.
  EXPECT_TRUE(first->Events.empty());
  EXPECT_EQ(first->State.Version, 1);
  EXPECT_FALSE(tracker.Apply(frame(20, {}), 1));
  EXPECT_EQ(tracker.State().Seq, 20);
  EXPECT_EQ(tracker.State().At, 20);
  EXPECT_EQ(tracker.State().Version, 1);

  // Only an activity changed: an update with no events.
  Team a = working("a");
  tracker.Apply(frame(30, {a}), 1);
  std::vector<Member> busier = a.MemberItems();
  busier[0].Activity = MemberActivity::Command;
  Team b = a;
  b.Members = makeMemberList(busier);
  auto quiet = tracker.Apply(frame(40, {b}), 1);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->Kind, UpdateKind::Change);
  EXPECT_TRUE(quiet->Events.empty());
  // The frames at 10 and 30 took versions 1 and 2; the silent one at 20 took none.
  EXPECT_EQ(quiet->State.Version, 3);
}

TEST(IslandTracker, TeamAndMemberEventsOfOneRun) {
  IslandTracker tracker;
  Team seenFinished =
      team("f", TeamState::Finished, {member("x", MemberState::Finished, "Shipped")}, 0);
  Team seenLeaving = team("l", TeamState::Leaving, {}, 0);
  auto initial =
      tracker.Apply(frame(1, {working("a", 2), working("b"), seenFinished, seenLeaving}), 1);
  // l was never seen working, so it yields nothing, while f arrives and finishes in the same
  // update.
  EXPECT_EQ(texts(*initial),
            (Names{"TeamArrived", "TeamArrived", "TeamArrived", "TeamFinished", "CountsChanged"}));
  EXPECT_EQ(std::get<TeamFinished>(initial->Events[3]).Title, "Shipped");

  // a: one member finishes, one leaves unannounced, one joins; b finishes.
  Team a2 =
      team("a", TeamState::Working, {member("a-m0", MemberState::Finished), member("new")}, 5);
  Team b2 = team(
      "b", TeamState::Finished,
      {member("b-m0", MemberState::Finished, ""), member("b2", MemberState::Finished, "Done it")},
      0);
  auto next = tracker.Apply(frame(2, {a2, b2}, Counts{1, 1, 0}), 1);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Kind, UpdateKind::Change);
  // Follows the order in Diff: a's reported members (a-m0 finished, new joined), then the missing
  // a-m1, then team b, with the totals last.
  ASSERT_EQ(texts(*next),
            (Names{"MemberEnded", "MemberJoined", "MemberEnded", "TeamFinished", "CountsChanged"}));
  EXPECT_EQ(std::get<MemberEnded>(next->Events[0]).How, MemberEnd::Finished);
  EXPECT_EQ(std::get<MemberJoined>(next->Events[1]).Agents, 5);
  const auto& gone = std::get<MemberEnded>(next->Events[2]);
  EXPECT_EQ(gone.Member.Id, "a-m1");
  EXPECT_EQ(gone.Member.State, MemberState::Leaving);
  EXPECT_EQ(gone.How, MemberEnd::Left);
  // The first member's title is empty, so the second member's is taken.
  EXPECT_EQ(std::get<TeamFinished>(next->Events[3]).Title, "Done it");

  // Badge without member change; b (finished) missing gives nothing; a leaves.
  Team a3 = a2;
  a3.Agents = 7;
  // Passing the same counts as the frame before keeps CountsChanged out of the list.
  EXPECT_EQ(texts(*tracker.Apply(frame(3, {a3}, Counts{1, 1, 0}), 1)), (Names{"BadgeChanged"}));
  Team a4 = a3;
  a4.State = TeamState::Leaving;
  auto left = tracker.Apply(frame(4, {a4, working("c")}, Counts{1, 1, 0}), 1);
  EXPECT_EQ(texts(*left), (Names{"TeamLeft", "TeamArrived"}));
  EXPECT_EQ(std::get<TeamLeft>(left->Events[0]).Cause, LeaveCause::Leaving);
  // a is leaving but still listed at 0, so c gets index 1.
  EXPECT_EQ(std::get<TeamArrived>(left->Events[1]).Index, 1);

  // A working team gone from the frame vanishes; a finished team that works again arrives again.
  auto vanished = tracker.Apply(frame(5, {working("b")}, Counts{1, 1, 0}), 1);
  // b was absent from the previous frame, so it is new here. Vanished teams are looked for after
  // the new list has been walked, hence c's TeamLeft comes second. a was already leaving and drops
  // out without an event.
  EXPECT_EQ(texts(*vanished), (Names{"TeamArrived", "TeamLeft"}));
  EXPECT_EQ(std::get<TeamLeft>(vanished->Events[1]).Cause, LeaveCause::Vanished);
  EXPECT_EQ(std::get<TeamLeft>(vanished->Events[1]).Team.Id, "c");
}

TEST(IslandTracker, OrderChangesOnlyWhenStayingTeamsSwap) {
  IslandTracker tracker;
  tracker.Apply(frame(1, {working("a"), working("b")}), 1);
  EXPECT_EQ(texts(*tracker.Apply(frame(2, {working("a"), working("n"), working("b")}), 1)),
            (Names{"TeamArrived", "CountsChanged"}));
  auto swapped = tracker.Apply(frame(3, {working("b"), working("n"), working("a")}), 1);
  // The teams and totals match the frame before, so order is the only difference.
  ASSERT_EQ(texts(*swapped), (Names{"OrderChanged"}));
  EXPECT_EQ(std::get<OrderChanged>(swapped->Events[0]).TeamIds, (Names{"b", "n", "a"}));
}

TEST(IslandTracker, RestartKeepsWorkingTeamsForTheGraceInFrameTime) {
  IslandTracker tracker;
  Team done = team("done", TeamState::Finished, {}, 0);
  tracker.Apply(frame(1000, {working("a"), working("b", 2), done, working("c")}, Counts{4, 3, 5}),
                1);

  // The new run reports c (with a new member: no member event in a resync) and a newcomer.
  Team c2 = working("c", 2);
  auto resync = tracker.Apply(frame(50000, {c2, working("n")}, Counts{3, 2, 1}), 2);
  ASSERT_TRUE(resync);
  EXPECT_EQ(resync->Kind, UpdateKind::Resync);
  // The grace runs from 50000 up to 58000. a and b are held in place, c and n come from the frame,
  // and done was not working, so it is not kept.
  EXPECT_EQ(ids(resync->State), (Names{"a", "b", "c", "n"}));
  // Agents are 1 + 2 + 2 + 1 over four teams, and 5 is the larger of the finished totals 5 and 1.
  EXPECT_EQ(resync->State.Counts, (Counts{6, 4, 5}));
  EXPECT_EQ(texts(*resync), (Names{"BadgeChanged", "TeamArrived", "CountsChanged"}));

  // a comes back within the grace with another agent; b stays kept.
  auto back = tracker.Apply(frame(57999, {working("a", 2), c2, working("n")}, Counts{5, 3, 1}), 2);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Kind, UpdateKind::Resync);
  EXPECT_EQ(texts(*back), (Names{"BadgeChanged", "CountsChanged"}));
  // a now has 2 agents, so the sum is 2 + 2 + 2 + 1.
  EXPECT_EQ(back->State.Counts, (Counts{7, 4, 5}));
  EXPECT_EQ(ids(back->State), (Names{"a", "b", "c", "n"}));
  EXPECT_FALSE(back->State.Find("done"));

  // The first frame at the end of the grace drops b, which vanishes.
  auto after = tracker.Apply(frame(58000, {working("a", 2), c2, working("n")}, Counts{5, 3, 1}), 2);
  ASSERT_TRUE(after);
  // At 58000 the window is closed and run 2 is no longer new, so this is an ordinary change. The
  // frame's own totals apply again, including the lower finished count.
  EXPECT_EQ(after->Kind, UpdateKind::Change);
  EXPECT_EQ(texts(*after), (Names{"TeamLeft", "CountsChanged"}));
  EXPECT_EQ(after->State.Counts, (Counts{5, 3, 1}));
  EXPECT_EQ(ids(after->State), (Names{"a", "c", "n"}));
}

TEST(IslandTracker, KeptWorkingCountSaturatesAndGraceEndDoesNotOverflow) {
  IslandTracker tracker;
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  tracker.Apply(frame(0, {working("a", 0), working("b", 0)}), 1);
  Team a = working("a", 0);
  a.Agents = max;
  Team b = working("b", 0);
  b.Agents = max;
  tracker.Apply(frame(1, {a, b}, Counts{5, 2, 0}), 1);
  // b is kept beside the reported a: twice 2147483647 is 4294967294, too large for 32 bits.
  auto restart = tracker.Apply(frame(2, {a}, Counts{max, 1, 0}), 2);
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->State.Counts.Working, max);

  IslandTracker late;
  const std::int64_t end = std::numeric_limits<std::int64_t>::max();
  late.Apply(frame(end - 2, {working("a")}), 1);
  // Adding 8000 to this time would pass the 64-bit limit, so the grace ends at `end`: this frame
  // lies inside it, the next does not.
  late.Apply(frame(end - 1, {}), 2);  // nothing visible changes: a is kept
  EXPECT_EQ(ids(late.State()), (Names{"a"}));
  auto dropped = late.Apply(frame(end, {}), 2);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(texts(*dropped), (Names{"TeamLeft", "CountsChanged"}));
}

TEST(IslandTracker, ClearEmptiesOnceAndANewRunResyncs) {
  IslandTracker tracker;
  // A fresh tracker has no teams and zero totals, so there is nothing to clear.
  EXPECT_FALSE(tracker.Clear());
  tracker.Apply(frame(1, {working("a"), working("b"), team("f", TeamState::Finished, {}, 0)},
                      Counts{2, 2, 3}),
                1);
  auto cleared = tracker.Clear();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->Kind, UpdateKind::Cleared);
  // Only the working teams a and b leave; the finished f goes without an event.
  EXPECT_EQ(texts(*cleared), (Names{"TeamLeft", "TeamLeft", "CountsChanged"}));
  EXPECT_EQ(std::get<CountsChanged>(cleared->Events[2]).Counts, (Counts{0, 0, 3}));
  EXPECT_EQ(cleared->State.Version, 2);
  EXPECT_FALSE(tracker.Clear());
  auto again = tracker.Apply(frame(2, {working("a")}, Counts{1, 1, 3}), 2);
  ASSERT_TRUE(again);
  // Clear left the state's run at 1, so run 2 counts as new. No teams remained to be kept, so a
  // simply arrives.
  EXPECT_EQ(again->Kind, UpdateKind::Resync);
  EXPECT_EQ(texts(*again), (Names{"TeamArrived", "CountsChanged"}));
}

}  // namespace
}  // namespace oskel::common

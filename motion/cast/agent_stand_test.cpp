/*
 * Drives an agent stand with hand-built island states and checks who stands, when figures arrive
 * and leave, and which seeds and faces they get. The helpers at the top take seconds and store the
 * milliseconds a state carries, while the stand's own times are compared in seconds. The two
 * timing tests feed states in through Receive, move time on with Advance, and compare the keys
 * left standing after each step.
 */
#include "motion/cast/agent_stand.h"

#include <gtest/gtest.h>

#include "motion/vocabulary/team_faces.h"

namespace oskel::motion {
namespace {

using common::IslandState;
using common::Member;
using common::MemberState;
using common::Team;

// State stays at its default here; a test that needs a finished member sets it on the result.
Member working(const char* id, std::vector<common::Helper> helpers = {}) {
  Member m;
  m.Id = id;
  m.Helpers = std::move(helpers);
  return m;
}

// Ordinal and seed have defaults so the timing tests can ignore them; the seed checks pass their
// own.
Team standTeam(const char* id, double arrivedSeconds, std::vector<Member> members,
               std::optional<std::int32_t> ordinal = 3, std::optional<std::uint64_t> seed = 42) {
  Team t;
  t.Id = id;
  t.ArrivedAt = static_cast<std::int64_t>(arrivedSeconds * 1000);
  t.Ordinal = ordinal;
  t.Seed = seed;
  t.Members = common::makeMemberList(std::move(members));
  return t;
}

IslandState state(double atSeconds, std::vector<Team> teams) {
  IslandState s;
  s.At = static_cast<std::int64_t>(atSeconds * 1000);
  s.Teams = common::makeTeamList(std::move(teams));
  return s;
}

// A trailing ~ marks a leaving figure, so one comparison covers presence, order and departure.
std::vector<std::string> standKeys(const AgentStand& stand) {
  std::vector<std::string> out;
  for (const AgentFigure& f : stand.Figures()) out.push_back(f.Key + (f.Leaving() ? "~" : ""));
  return out;
}
using StandKeys = std::vector<std::string>;

TEST(AgentStand, ArrivalsStandAfterThreeSecondsOrAtOnce) {
  AgentStand stand;
  EXPECT_FALSE(stand.Snapshot());
  stand.Receive(state(100, {standTeam("T", 100, {working("a")})}));
  EXPECT_TRUE(stand.Figures().empty());
  // Arrival at 100 plus the 3 s wait gives 103, and nobody stands until time is moved there.
  EXPECT_EQ(stand.Roll().Next(), 103);
  int version = stand.Version();
  stand.Advance(103);
  EXPECT_EQ(standKeys(stand), (StandKeys{"a"}));
  EXPECT_EQ(stand.Figures()[0].ArrivedAt, 100);
  EXPECT_EQ(stand.Figures()[0].Seat, 0);
  EXPECT_GT(stand.Version(), version);

  // A new member of a team already working waits from now; an old team's stand at once.
  stand.Receive(state(110, {standTeam("T", 100, {working("a"), working("b")}),
                            standTeam("U", 100, {working("u")})}));
  // At 110 the wait of U, which arrived at 100, is long over, while b is first seen now and is due
  // at 113.
  EXPECT_EQ(standKeys(stand), (StandKeys{"a", "u"}));
  EXPECT_EQ(stand.Roll().Next(), 113);
  // A stale state does not move time back.
  stand.Receive(state(50, {standTeam("T", 100, {working("a"), working("b")}),
                           standTeam("U", 100, {working("u")})}));
  EXPECT_EQ(stand.Now(), 110);
  stand.Advance(113);
  // b follows u although its team is listed first, so the figures here are in the order they stood
  // up, not grouped by team.
  EXPECT_EQ(standKeys(stand), (StandKeys{"a", "u", "b"}));
}

TEST(AgentStand, FinishedMembersLeaveAndMissingOnesGo) {
  AgentStand stand;
  common::Helper h{"h", MemberState::Working, 95000};
  stand.Receive(state(100, {standTeam("T", 90, {working("a", {h}), working("b")})}));
  EXPECT_EQ(standKeys(stand), (StandKeys{"a", "b", "h"}));
  EXPECT_TRUE(stand.Figures()[2].IsHelper());
  Member done = working("a");
  done.State = MemberState::Finished;
  stand.Receive(state(101, {standTeam("T", 90, {done})}));
  EXPECT_EQ(standKeys(stand), (StandKeys{"a~"}));  // b and h vanished without finishing
  // Finished at 101, a stays for another 1.6 s as a leaving figure.
  EXPECT_EQ(stand.Figures()[0].LeavesAt, 102.6);
  EXPECT_FALSE(stand.Figures()[0].Activity());
  stand.Advance(102.6);
  EXPECT_TRUE(stand.Figures().empty());
  int version = stand.Version();
  stand.Pause();
  EXPECT_EQ(stand.Version(), version);  // nothing to clear
}

TEST(AgentStand, SeedsAndFaces) {
  AgentFigure member{
      "a",         standTeam("T", 0, {}, 3, ~0ULL), working("a"), std::nullopt, std::nullopt, 2, 0,
      std::nullopt};
  // The largest 64-bit seed plus seat 2 wraps round to 1.
  EXPECT_EQ(AgentStand::Seed(member), 1u);
  AgentFigure helper{"h",
                     standTeam("T", 0, {}, 3, 5),
                     std::nullopt,
                     common::Helper{"h"},
                     std::string("a"),
                     std::nullopt,
                     0,
                     std::nullopt};
  // The team's seed of 5 does not enter the expected value, yet without a team seed the helper has
  // none either.
  EXPECT_EQ(AgentStand::Seed(helper), TeamFaces::Fnv("h"));
  helper.Team.Seed.reset();
  EXPECT_EQ(AgentStand::Seed(helper), std::nullopt);

  AgentStand stand;
  stand.Receive(state(100, {standTeam("T", 0, {working("a")})}));
  const PackInfo pack = PackInfo::Default();
  ASSERT_TRUE(stand.Face(stand.Figures()[0], pack));
  AgentFigure noOrdinal = stand.Figures()[0];
  noOrdinal.Team.Ordinal = -1;
  EXPECT_EQ(stand.Face(noOrdinal, pack), std::nullopt);  // even though the book knows "a"
  AgentFigure stranger = stand.Figures()[0];
  stranger.Key = "stranger";
  EXPECT_TRUE(stand.Face(stranger, pack));  // resolved, not stored
  EXPECT_EQ(stand.Cast().Faces().Face("stranger", pack), std::nullopt);
  EXPECT_TRUE(stand.Snapshot());
}

}  // namespace
}  // namespace oskel::motion

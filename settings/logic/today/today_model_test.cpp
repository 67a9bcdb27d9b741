/*
 * Builds small snapshots by hand and compares the resulting views, mostly with tables of cases.
 * The helpers working, team and running fill in a snapshot that passes Build's first checks, and
 * build runs it as a live island with no activity memory, so a test states only what it changes.
 * Snapshot and clock share kNow, which makes each expected NextChange a fixed offset from it. The
 * later tests call the representative, text and column functions directly, and the last one builds
 * a very large snapshot.
 */
#include "settings/logic/today/today_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/text/l10n.h"

namespace oskel::settings {
namespace {

using common::LiveActivity;
using common::LiveFinish;
using common::LiveMember;
using common::LiveMemberState;
using common::LiveSnapshot;
using common::LiveTeam;
using common::LiveTeamState;

// A fixed time instead of the clock, so that remainders of a minute and the six-second limit can
// be hit exactly.
constexpr std::int64_t kNow = 1767000000000;

class TodayModelTest : public ::testing::Test {
 protected:
  // States and headlines are compared as English text, and the language is a setting shared by the
  // whole process.
  void SetUp() override { common::L10n::SetCurrent(common::Language::English); }
};

LiveMember working(std::string id, std::optional<std::int64_t> since,
                   std::optional<LiveActivity> activity = std::nullopt,
                   std::string client = "claude", bool approximate = false) {
  return {std::move(id), std::move(client), LiveMemberState::Working, since, approximate,
          std::nullopt,  activity};
}

// The name is made from the id and the ordinal is 1, so a test can tell a listed team's own data
// from that of its finish entry.
LiveTeam team(std::string id, LiveTeamState state, std::int32_t agents,
              std::vector<LiveMember> members = {}) {
  return {id, "name-" + id, std::nullopt, 1, std::nullopt, state, agents, std::move(members)};
}

// The time and the engine state are set because Build reads both: a finished team without a finish
// entry dates from At, and an unavailable engine would hide the teams.
LiveSnapshot running(std::vector<LiveTeam> teams, std::vector<LiveFinish> finished = {}) {
  LiveSnapshot s;
  s.Pid = 1;
  s.At = kNow;
  s.Engine = common::LiveEngine::Running;
  s.Teams = std::move(teams);
  s.Finished = std::move(finished);
  return s;
}

TodayView build(const LiveSnapshot& s, std::int64_t now = kNow) {
  return TodayModel::Build(&s, true, now, nullptr);
}

TEST_F(TodayModelTest, WhichOfTheFourStates) {
  auto teams = running({team("a", LiveTeamState::Working, 1)});
  auto closed = teams;
  closed.Closed = true;
  auto down = teams;
  down.Engine = common::LiveEngine::Unavailable;
  auto demo = down;
  demo.Demo = true;
  auto empty = running({});
  // Comparing with a default view also proves that no headline, team or next change is left over
  // from the snapshot.
  EXPECT_EQ(TodayModel::Build(nullptr, true, kNow, nullptr), TodayView{});
  EXPECT_EQ(TodayModel::Build(&teams, false, kNow, nullptr), TodayView{});
  EXPECT_EQ(build(closed), TodayView{});
  EXPECT_EQ(build(down).Kind, TodayKind::EngineUnavailable);
  EXPECT_EQ(build(down).Headline, std::nullopt);
  // The engine is just as unavailable as in the case above; the demo flag alone makes the teams
  // show.
  EXPECT_EQ(build(demo).Kind, TodayKind::Teams);
  EXPECT_TRUE(build(demo).Demo);
  auto e = build(empty);
  EXPECT_EQ(e.Kind, TodayKind::Empty);
  EXPECT_EQ(e.Headline, "Nobody at work now");
  EXPECT_TRUE(e.Teams.empty());
}

TEST_F(TodayModelTest, ElapsedTimesAndWhenTheyTickOver) {
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* what;
    std::optional<std::int64_t> since;
    bool approximate;
    std::optional<std::string> elapsed;
    std::optional<std::int64_t> next;
  };
  // The next change is now plus what is left of the current minute. 3599000 ms is 59 whole minutes
  // and 59000 ms, leaving 1000. From the earliest time the remainder is 55808 ms, leaving 4192;
  // its hours exceed the 32-bit limit while the minutes stay exact.
  const Case cases[] = {
      {"59 min 59 s", kNow - 3599000, false, "59m", kNow + 1000},
      {"one hour", kNow - 3600000, false, "1h 0m", kNow + 60000},
      {"half a minute", kNow - 30000, false, "< 1m", kNow + 30000},
      {"just now", kNow, false, "< 1m", kNow + 60000},
      {"a guess", kNow - 600000, true, std::nullopt, std::nullopt},
      {"in the future", kNow + 1, false, std::nullopt, std::nullopt},
      {"no start", std::nullopt, false, std::nullopt, std::nullopt},
      // The earliest time there is: hours capped, nothing overflows.
      {"the dawn of time", min, false, "2147483647h 32m", kNow + 4192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto view =
        build(running({team("a", LiveTeamState::Working, 1,
                            {working("m", c.since, std::nullopt, "claude", c.approximate)})}));
    ASSERT_EQ(view.Teams.size(), 1u);
    const auto& m = view.Teams[0].Members.at(0);
    EXPECT_EQ(m.Elapsed, c.elapsed);
    // A start is passed on only together with an elapsed text, so a guessed or future one doesn't
    // reach the page.
    EXPECT_EQ(m.Since, c.elapsed ? c.since : std::nullopt);
    EXPECT_EQ(m.Approximate, c.approximate);
    EXPECT_EQ(view.NextChange, c.next);
  }
}

TEST_F(TodayModelTest, FinishedTeamsStaySixSeconds) {
  // A team finished 5.9 s ago is shown, and goes 0.1 s later.
  auto s =
      running({team("f", LiveTeamState::Finished, 0)}, {{"f", "F", std::nullopt, 4, kNow - 5900}});
  auto view = build(s);
  ASSERT_EQ(view.Teams.size(), 1u);
  // The team is still listed, so its name and ordinal come from there and not from the finish
  // entry, which has "F" and 4.
  EXPECT_EQ(view.Teams[0], (TodayTeam{"f", "name-f", 1, "Finished", 0, true, TodayPose::Done, {}}));
  EXPECT_EQ(view.NextChange, kNow + 100);
  EXPECT_EQ(view.Kind, TodayKind::Teams);
  // The finished team is on the page, but the headline counts only agents at work.
  EXPECT_EQ(view.Headline, "Nobody at work now");
  EXPECT_EQ(view.AtWork(), 0);
  // The view built at the promised moment has already lost the team; if the two limits differed by
  // a millisecond, the page would wake up and find nothing changed.
  EXPECT_EQ(build(s, kNow + 100).Kind, TodayKind::Empty);

  struct Case {
    const char* what;
    std::int64_t at;
    bool shown;
  };
  // The limits are 60 s ahead and 6 s ago, and a finish exactly 6 s old is out. The two extreme
  // times check that the sums and differences saturate and don't wrap round into the accepted
  // range.
  const Case finishes[] = {
      {"61 s ahead", kNow + 61000, false},
      {"59 s ahead", kNow + 59000, true},
      {"6 s ago", kNow - 6000, false},
      {"the earliest time", std::numeric_limits<std::int64_t>::min(), false},
      {"the latest time", std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const auto& c : finishes) {
    SCOPED_TRACE(c.what);
    // No team is listed, so only the finish entry can bring one into the view.
    auto only = build(running({}, {{"x", "X", "Alias", 2, c.at}}));
    EXPECT_EQ(only.Teams.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      // The six seconds run from the finish, not from now: one 59 s ahead stays for 65 s.
      EXPECT_EQ(only.NextChange, c.at + 6000);
    }
  }
  // A finish entry of a team that is still listed, leaving, is not shown.
  EXPECT_EQ(build(running({team("l", LiveTeamState::Leaving, 0)}, {{"l", "L", {}, {}, kNow}})).Kind,
            TodayKind::Empty);
  // A finished team without its finish entry dates from the snapshot; one
  // listed twice shows once; finish entries come in order of their time.
  auto twice =
      running({team("f", LiveTeamState::Finished, 0), team("f", LiveTeamState::Finished, 0)},
              {{"late", "Late", {}, {}, kNow - 100}, {"early", "Early", {}, {}, kNow - 200}});
  // Makes the snapshot a second old, so the team without a finish entry has five of its six
  // seconds left. It goes before the entries that finished 200 and 100 ms ago.
  twice.At = kNow - 1000;
  view = build(twice);
  ASSERT_EQ(view.Teams.size(), 3u);
  EXPECT_EQ(view.Teams[0].Id, "f");
  EXPECT_EQ(view.Teams[1].Id, "early");
  EXPECT_EQ(view.Teams[2].Id, "late");
  EXPECT_EQ(view.NextChange, kNow + 5000);
}

TEST_F(TodayModelTest, AgentsTextsAndPoses) {
  struct Case {
    const char* what;
    LiveTeam live;
    std::int32_t agents;
    std::string state;
    TodayPose pose;
    std::size_t members;
  };
  // The count shown is the larger of the island's number and the working members listed: 3 with
  // one listed stays 3, and 0 with two listed becomes 2. A search has a word but no pose of its
  // own, so its team stands idle.
  const Case cases[] = {
      {"three agents, one listed",
       team("a", LiveTeamState::Working, 3, {working("m", kNow, LiveActivity::Editing)}), 3,
       "3 agents \xc2\xb7 editing", TodayPose::Edit, 1},
      {"none counted, two listed",
       team("b", LiveTeamState::Working, 0,
            {working("m1", kNow, LiveActivity::Search), working("m2", kNow)}),
       2, "2 agents \xc2\xb7 searching", TodayPose::Idle, 2},
      {"one agent", team("c", LiveTeamState::Working, 1, {working("m", kNow)}), 1, "1 agent",
       TodayPose::Idle, 1},
      {"none at all", team("d", LiveTeamState::Working, 0), 0, "0 agents", TodayPose::Idle, 0},
      {"finished and leaving members left out",
       team("e", LiveTeamState::Working, 1,
            {{"x", "codex", LiveMemberState::Finished, kNow, false, {}, LiveActivity::Command},
             {"y", "codex", LiveMemberState::Leaving, kNow, false, {}, LiveActivity::Command},
             working("z", kNow, LiveActivity::Command, "codex")}),
       1, "1 agent \xc2\xb7 running a command", TodayPose::Run, 1},
      {"20,000 agents", team("f", LiveTeamState::Working, 20000), 20000, "20000 agents",
       TodayPose::Idle, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto view = build(running({c.live}));
    ASSERT_EQ(view.Teams.size(), 1u);
    EXPECT_EQ(view.Teams[0].Agents, c.agents);
    EXPECT_EQ(view.Teams[0].State, c.state);
    EXPECT_EQ(view.Teams[0].Pose, c.pose);
    EXPECT_EQ(view.Teams[0].Members.size(), c.members);
    // With a single team the total has to equal that team's count.
    EXPECT_EQ(view.AtWork(), c.agents);
  }
  // Teams past any 32-bit total still add up.
  auto huge = build(running({team("a", LiveTeamState::Working, 2147483647),
                             team("b", LiveTeamState::Working, 2147483647)}));
  // Twice 2147483647, which a 32-bit total couldn't hold.
  EXPECT_EQ(huge.AtWork(), 4294967294);
  EXPECT_EQ(huge.Headline, "**4294967294** at work now");
}

TEST_F(TodayModelTest, MemberRows) {
  LiveMember m{"m",   "gemini",       LiveMemberState::Working, kNow - 120000,
               false, "  Tidy up \n", LiveActivity::Thinking};
  // A client without a known name, a title of white space only, and neither a start nor an
  // activity.
  LiveMember blank{"n", "somenewagent", LiveMemberState::Working, {}, false, " \t", {}};
  auto view = build(running({team("a", LiveTeamState::Working, 2, {m, blank})}));
  ASSERT_EQ(view.Teams.at(0).Members.size(), 2u);
  // The title loses its outer white space, and 120000 ms are exactly two minutes.
  EXPECT_EQ(view.Teams[0].Members[0],
            (TodayMember{"m", "gemini", "Gemini CLI", "Tidy up", "Thinking", "thinking", "2m",
                         false, kNow - 120000}));
  // The client's own id stands in for the missing brand name; the other texts are absent, not
  // empty.
  EXPECT_EQ(view.Teams[0].Members[1],
            (TodayMember{"n", "somenewagent", "somenewagent", std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, false, std::nullopt}));
}

TEST_F(TodayModelTest, TheRepresentativeIsTheLatestChange) {
  auto live = team("a", LiveTeamState::Working, 3,
                   {working("b", kNow, LiveActivity::Reading),
                    working("a", kNow, LiveActivity::Editing), working("c", kNow)});
  // Without a memory both members with an activity tie, so the smaller id wins although b is
  // listed first. c has no activity and can't be chosen.
  EXPECT_EQ(TodayModel::Representative(live, nullptr)->Id, "a");
  ActivityMemory memory;
  auto s = running({live});
  memory.Note(&s, kNow);
  EXPECT_EQ(TodayModel::Representative(live, &memory)->Id, "a");  // a tie: the smaller id
  live.Members[0].Activity = LiveActivity::Command;               // b changes later
  // The snapshot holds its own copy of the team, so it has to be made again after the change.
  s = running({live});
  memory.Note(&s, kNow + 5);
  EXPECT_EQ(TodayModel::Representative(live, &memory)->Id, "b");
  // The same snapshot gives a different pose with and without the memory: editing for a, running
  // for b.
  EXPECT_EQ(build(s).Teams[0].Pose, TodayPose::Edit);  // without the memory: a
  EXPECT_EQ(TodayModel::Build(&s, true, kNow, &memory).Teams[0].Pose, TodayPose::Run);
  // A member that stops working is forgotten.
  EXPECT_EQ(memory.Size(), 2u);
  // Leaves a as the only working member with an activity.
  s.Teams[0].Members[0].State = LiveMemberState::Finished;
  memory.Note(&s, kNow + 6);
  EXPECT_EQ(memory.Size(), 1u);
  // No snapshot means nobody is known to be working, so the memory empties.
  memory.Note(nullptr, kNow + 7);
  EXPECT_EQ(memory.Size(), 0u);
  // The only member works but has no activity, so there is nobody to represent the team.
  EXPECT_EQ(TodayModel::Representative(team("x", LiveTeamState::Working, 1, {working("m", kNow)}),
                                       &memory),
            nullptr);
}

// A team is drawn in the drawing the island gives its first agent that has
// one (members in the island's order), whatever it is doing; a snapshot
// without drawings (an older island) draws it by its ordinal. A finished
// team keeps the one it wore.
TEST_F(TodayModelTest, ATeamWearsItsFirstAgentsDrawing) {
  auto with = [](std::string id, std::optional<std::int32_t> face) {
    auto m = working(std::move(id), kNow - 1000, LiveActivity::Editing);
    m.Face = face;
    return m;
  };
  struct Case {
    const char* what;
    std::vector<LiveMember> members;
    std::optional<std::int32_t> face;
  };
  // Drawing 0 is a real drawing: testing its value and not its presence would fall back to the
  // ordinal.
  const Case cases[] = {
      {"no drawings", {with("m1", std::nullopt), with("m2", std::nullopt)}, std::nullopt},
      {"the first's", {with("m1", 3), with("m2", 5)}, 3},
      {"the first that has one", {with("m1", std::nullopt), with("m2", 5)}, 5},
      {"drawing 0", {with("m1", 0)}, 0},
  };
  for (const auto& c : cases) {
    auto t = team("t", LiveTeamState::Working, 2, c.members);
    // Differs from all the faces in the table, so the figure shows which of the two was used.
    t.Ordinal = 7;
    auto view = build(running({t}));
    ASSERT_EQ(view.Teams.size(), 1u) << c.what;
    EXPECT_EQ(view.Teams[0].Face, c.face) << c.what;
    EXPECT_EQ(view.Teams[0].Figure(), c.face ? c.face : std::optional<std::int32_t>(7)) << c.what;
  }
  // Finished: from its members while listed, else from the finished list.
  auto done = team("d", LiveTeamState::Finished, 0, {with("m1", 4)});
  // The entry for d offers 9, but the 4 of its listed member comes first. e and f are known only
  // from their entries; they finished at the same moment and keep their order.
  auto view = build(running({done}, {LiveFinish{"d", "name-d", std::nullopt, 1, kNow, 9},
                                     LiveFinish{"e", "name-e", std::nullopt, 2, kNow, 6},
                                     LiveFinish{"f", "name-f", std::nullopt, 3, kNow}}));
  ASSERT_EQ(view.Teams.size(), 3u);
  EXPECT_EQ(view.Teams[0].Figure(), 4);
  EXPECT_EQ(view.Teams[1].Figure(), 6);
  EXPECT_EQ(view.Teams[2].Figure(), 3) << "an older island's finish: by its ordinal";
}

TEST_F(TodayModelTest, HeadlineForNoneOneAndFourTeams) {
  for (int n : {0, 1, 4}) {
    SCOPED_TRACE(n);
    std::vector<LiveTeam> teams;
    for (int i = 0; i < n; ++i)
      teams.push_back(team(std::to_string(i), LiveTeamState::Working, 1, {working("m", kNow)}));
    auto view = build(running(teams));
    EXPECT_EQ(view.Kind, n == 0 ? TodayKind::Empty : TodayKind::Teams);
    EXPECT_EQ(view.Teams.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(view.Headline,
              n == 0 ? "Nobody at work now" : "**" + std::to_string(n) + "** at work now");
    // A width of 1000 has room for five columns, so here the number of teams decides, with one
    // column even for none.
    EXPECT_EQ(TodayModel::Columns(n, 1000), std::max(n, 1));
  }
  auto runs = TodayModel::Parts("**3** at work now");
  // The text starts with a mark, so the first piece is empty and dropped, and bold begins at once.
  EXPECT_EQ(runs, (std::vector<TodayRun>{{"3", true}, {" at work now", false}}));
  EXPECT_EQ(TodayModel::Plain("**3** at work now"), "3 at work now");
  // The four asterisks are two marks around an empty bold piece: bold goes on and off again, b
  // stays plain and the next mark makes c bold.
  EXPECT_EQ(TodayModel::Parts("a****b**c"),
            (std::vector<TodayRun>{{"a", false}, {"b", false}, {"c", true}}));
  EXPECT_TRUE(TodayModel::Parts("").empty());
}

TEST_F(TodayModelTest, ColumnsAndBands) {
  struct Case {
    std::int32_t count;
    double width;
    std::int32_t columns;
  };
  // Room for n columns takes n * 202 - 12, so 800 fits four, 1000 fits five, and 392 is the least
  // for two. A width of 2000 would fit nine but is held to five. Negative, NaN and huge widths
  // must still give 1 to 5.
  const Case cases[] = {
      {0, 500, 1},   {7, 800, 4},   {7, 1000, 5},  {2, 1000, 2},
      {9, 2000, 5},  {3, 100, 1},   {3, -5000, 1}, {3, std::nan(""), 1},
      {-4, 1000, 1}, {9, 1e300, 5}, {3, 392, 2},   {3, 391.9, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TodayModel::Columns(c.count, c.width), c.columns) << c.count << " " << c.width;
  std::vector<int> seven{0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(TodayModel::Bands(seven, 3),
            (std::vector<std::vector<int>>{{0, 1, 2}, {3, 4, 5}, {6}}));
  // A row length of zero is raised to one, giving a row for each item instead of a loop that never
  // moves on.
  EXPECT_EQ(TodayModel::Bands(seven, 0).size(), 7u);
  EXPECT_TRUE(TodayModel::Bands(std::vector<int>{}, 3).empty());
}

TEST_F(TodayModelTest, HostileSnapshotsStillBuild) {
  // 600 teams, 2,000 agents of products nobody knows.
  std::vector<LiveTeam> teams;
  for (int i = 0; i < 600; ++i)
    teams.push_back(team("t" + std::to_string(i), LiveTeamState::Working, 0));
  // 2000 members dealt over 600 teams give four to each of the first 200 and three to the rest.
  // The teams claim no agents, so the counts come from the members alone.
  for (int i = 0; i < 2000; ++i)
    teams[static_cast<std::size_t>(i % 600)].Members.push_back(
        working("m" + std::to_string(i), kNow - i * 1000, LiveActivity::Fetch,
                "unknown-" + std::to_string(i)));
  auto view = build(running(teams));
  ASSERT_EQ(view.Teams.size(), 600u);
  EXPECT_EQ(view.AtWork(), 2000);
  // Team 599 gets members 599, 1199 and 1799.
  EXPECT_EQ(view.Teams[599].Members.back().Brand, "unknown-1799");
  EXPECT_EQ(view.Teams[0].State, "4 agents \xc2\xb7 fetching");
  // The starts lie whole seconds apart, so some member is 59 s into its minute and ticks over in
  // one second.
  EXPECT_EQ(view.NextChange, kNow + 1000);
}

}  // namespace
}  // namespace oskel::settings

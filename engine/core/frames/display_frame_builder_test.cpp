/*
 * Feeds hand-made panel snapshots to a DisplayFrameBuilder and checks when a frame comes out and
 * what it holds. Most tests go through a fixture that owns a registry with predictable ids and
 * seeds; a scan is one call of `at`, which gives a time relative to `T` plus the rows and finished
 * tasks seen then. The builder remembers earlier scans, so the order of the calls and the gaps
 * between them are part of each test: a project is usually shown at 0 and again at 3 to get its
 * team admitted before the behaviour under test starts. One longer test runs two builders side by
 * side over the same random history, to show that reusing a build gives the same frames as making
 * it again.
 */
#include "engine/core/frames/display_frame_builder.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/core/store/fleet_adapter.h"
#include "engine/core/store/fleet_test_support.h"

namespace oskel::engine {
namespace {

using testing::kNewYear;
using testing::panelAt;

// A base 1000 seconds into a day. The midnight tests work with 86400 - 1000, so changing this
// offset means changing them too.
const Instant T = kNewYear + 1000;
// The builder keeps a reference to its calendar, not a copy, so this one lives at namespace scope
// and outlasts the builders made below.
const testing::UtcCalendar kCalendar;

class BuilderTest : public ::testing::Test {
 protected:
  BuilderTest() {
    ProjectIdentityEnvironment env{"/home/u", {"/tmp"}, {}};
    registry_ = std::make_shared<ProjectRegistry>(
        std::nullopt, env, nullptr, ProjectAliasCatalogue::shipped(),
        [](const std::vector<std::string>&, const ProjectIdentityEnvironment&) {
          // Answers with empty facts whatever the paths, so folders such as /w/app need not exist
          // on the machine that runs the tests.
          return ProjectPathFacts{};
        },
        [](std::string_view, const std::string&) { return base::okStatus(); },
        [this] { return projectIDs_.empty() ? "p-" + std::to_string(++made_) : next(projectIDs_); },
        [] { return std::uint64_t{42}; });
    // Gets the same registry object that the fixture keeps, so a test can admit a project behind
    // the builder's back and see whether it notices.
    builder_ = std::make_unique<DisplayFrameBuilder>(registry_, env, kCalendar);
  }

  // Takes the first id off the list. The list must not be empty, which the id function above
  // checks before it calls this.
  static std::string next(std::vector<std::string>& ids) {
    std::string id = ids.front();
    ids.erase(ids.begin());
    return id;
  }

  // `startedAfterT` is in seconds and may be negative for a run that began before the first scan.
  // The validation stamp is pinned to `T`, so the same row passed to several scans stays equal and
  // only the capture time moves.
  static AgentRow row(std::string id, AgentKind kind, std::int32_t pid, std::string path,
                      double startedAfterT) {
    AgentRow r = testing::liveRow(std::move(id), kind, pid, std::move(path),
                                  AgentExecutionState::running, T + startedAfterT);
    r.execution->validatedAt = T;
    return r;
  }

  // Runs one scan and returns its frame, if one was due. Each call moves the builder's memory on
  // even when the result is ignored, which is why some tests call it only to set the scene.
  std::optional<DisplayFrame> at(double secondsAfterT, std::vector<AgentRow> rows = {},
                                 std::vector<CompletedAgentTask> finished = {}) {
    PanelSnapshot p = panelAt(T + secondsAfterT, std::move(rows));
    // Without finishes the panel's field stays as `panelAt` left it, instead of being set to an
    // empty list.
    if (!finished.empty()) p.finishedToday = std::move(finished);
    return builder_->next(p);
  }

  // Both variants carry the completion reason `finished`; what differs is the end reason and its
  // evidence. The builder shows a vanished run with them as finished and one without them as
  // leaving. The end time is `T`, so the task belongs to the day that `T` falls in.
  static CompletedAgentTask finishedTask(const AgentRow& r, bool naturally) {
    CompletedAgentTask t;
    t.id = "done|" + r.id;
    t.row = r;
    t.endedAt = T;
    t.observedAt = T;
    t.reason = AgentCompletionReason::finished;
    if (naturally) {
      t.endReason = RunEndReason::finished;
      t.endEvidence = RunEndEvidence{"message.stop_reason", "end_turn"};
    }
    return t;
  }

  // Ids to hand out before the numbered ones, used up from the front. It must be filled before the
  // scan that first admits the project.
  std::vector<std::string> projectIDs_;
  int made_ = 0;
  std::shared_ptr<ProjectRegistry> registry_;
  std::unique_ptr<DisplayFrameBuilder> builder_;
};

// The ten seconds run from the last written frame, not from a fixed grid. After the beat at 10 the
// clock drops to 5 and a frame is written there; 7 is then two seconds on and silent, while 15 is
// ten seconds on and due.
TEST_F(BuilderTest, EmissionRuleHeartbeatAndClockGoingBack) {
  auto first = at(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seq, 1u);
  EXPECT_TRUE(first->teams.empty());
  EXPECT_EQ(first->counts, (DisplayCounts{0, 0, 0}));
  for (double t : {2.0, 4.0, 6.0, 8.0, 9.999}) EXPECT_FALSE(at(t)) << t;
  auto beat = at(10);
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->seq, 2u);
  auto back = at(5);
  ASSERT_TRUE(back) << "a clock that goes back writes at once";
  EXPECT_EQ(back->seq, 3u);
  EXPECT_FALSE(at(7));
  EXPECT_TRUE(at(15));
}

TEST_F(BuilderTest, CountsAloneChangeAndEachBuildIsComparedWithTheLastWrittenFrame) {
  AgentRow gone = row("claude:gone", AgentKind::claude, 10, "/w/app", 0);
  ASSERT_TRUE(at(0));
  // No team exists in this test and the scans lie two seconds apart, so the finished count is the
  // one thing that can make a frame due.
  auto rising = at(2, {}, {finishedTask(gone, true)});
  ASSERT_TRUE(rising);
  EXPECT_EQ(rising->counts.finishedToday, 1);
  EXPECT_FALSE(at(4, {}, {finishedTask(gone, true)}));
  auto back = at(6);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->counts.finishedToday, 0);
  // The silent scan at 4 took no sequence number: the frames at 0, 2 and 6 are 1, 2 and 3.
  EXPECT_EQ(back->seq, 3u);
}

// The history counts the day's finished runs in 64 bits; the island reads
// a frame's counts in 32 and refuses the whole line past them. The count a
// frame carries is held to what the island reads, so the frame still reads.
TEST(BuilderFinishedCount, IsHeldToWhatTheIslandReads) {
  constexpr std::int64_t kMax = DisplayFrameCodec::kMaxCount;
  // The pairs sit on both sides of each bound: `kMax` passes and `kMax + 1` is cut to it, 0 passes
  // and -1 is raised to it. The very large values make sure the limit is applied in 64 bits,
  // before any narrowing could wrap them into range.
  const struct {
    std::int64_t completedRuns, carried;
  } cases[] = {
      {0, 0}, {2, 2}, {kMax, kMax}, {kMax + 1, kMax}, {666666666666661, kMax}, {INT64_MAX, kMax},
      {-1, 0}};
  // Encodes a frame with this count and decodes the line again; a failure in either half counts as
  // not readable.
  const auto reads = [](std::int64_t finished) {
    DisplayFrame frame(7, 1767225600000, {}, DisplayCounts{0, 0, finished});
    const auto line = DisplayFrameCodec::line(frame);
    return line.ok() && DisplayFrameCodec::frame(*line).ok();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.completedRuns);
    EXPECT_EQ(DisplayFrameBuilder::finishedCount(c.completedRuns), c.carried);
    EXPECT_TRUE(reads(DisplayFrameBuilder::finishedCount(c.completedRuns)));
  }
  EXPECT_FALSE(reads(kMax + 1));  // what the cap keeps from the island
}

// 12.0004 s is 12000.4 ms and goes down to 12000. The second time is 12.0006 + 20 = 32.0006 s, or
// 32000.6 ms, and goes up to 32001, where cutting off the fraction would give 32000.
TEST_F(BuilderTest, AtRoundsToTheNearestMillisecond) {
  PanelSnapshot p = panelAt(Instant::fromUnixSeconds(12.0004));
  EXPECT_EQ(builder_->next(p)->at, 12000);
  p.capturedAt = Instant::fromUnixSeconds(12.0006);
  p.capturedAt = p.capturedAt + 20;  // past the heartbeat
  EXPECT_EQ(builder_->next(p)->at, 32001);
}

TEST_F(BuilderTest, AdmissionDelayTeamIdentityAndCounts) {
  // Fixing the project id makes the team's opaque id a constant that can be compared in full
  // below.
  projectIDs_ = {"abc"};
  AgentRow a = row("claude:a", AgentKind::claude, 10, "/w/app", -30);
  a.details = AgentTaskDetails{};
  // A title with an empty first line, a run of spaces and a second line of text. The frame is to
  // carry the first line that has text, with its spaces collapsed: "Fix the parser".
  a.details->title = "\n  Fix   the parser\nmore";
  EXPECT_TRUE(at(0, {a}));   // first frame: no team yet
  EXPECT_FALSE(at(2, {a}));  // still held back, and nothing changed
  auto admitted = at(3, {a});
  ASSERT_TRUE(admitted) << "exactly 3.0 seconds admits";
  ASSERT_EQ(admitted->teams.size(), 1u);
  const DisplayTeam& team = admitted->teams[0];
  EXPECT_EQ(team.id, "t-ba7816bf8f01cfea414140de");
  EXPECT_EQ(team.name, "app");
  EXPECT_EQ(team.seed, 42u);
  EXPECT_TRUE(team.ordinal.has_value());
  EXPECT_FALSE(team.generic);
  // Arrival is the first sighting at `T`, not the admission three seconds later and not the
  // agent's own start 30 seconds earlier.
  EXPECT_EQ(team.arrivedAt, static_cast<std::int64_t>(T.unixSeconds()) * 1000);
  EXPECT_EQ(team.agents, 1);
  EXPECT_EQ(admitted->counts, (DisplayCounts{1, 1, 0}));
  ASSERT_EQ(team.members.size(), 1u);
  const DisplayMember& m = team.members[0];
  EXPECT_EQ(m.id.substr(0, 2), "m-");
  EXPECT_EQ(m.id.size(), 26u);
  EXPECT_EQ(m.client, "claude");
  // A member's time is the start of its run, so it can lie before the team's arrival.
  EXPECT_EQ(m.since, static_cast<std::int64_t>(T.unixSeconds() - 30) * 1000);
  EXPECT_EQ(m.title, "Fix the parser");
  EXPECT_FALSE(m.approximate);
  EXPECT_FALSE(at(5, {a})) << "unchanged";
  // The new row comes second in the panel but started at -40, before the other's -30, so it must
  // take the first place.
  EXPECT_EQ(at(5.5, {a, row("claude:b", AgentKind::claude, 11, "/w/app", -40)})
                ->teams[0]
                .members[0]
                .since,
            static_cast<std::int64_t>(T.unixSeconds() - 40) * 1000)
      << "members in start order";
}

// The three rows start at 0, 1 and 2, which fixes their places in the member list. The first tests
// which title wins: the one in the details is blank, so the execution's is used ahead of the
// row's.
TEST_F(BuilderTest, MembersTitlesActivitiesAndApproximateAgents) {
  AgentRow titled = row("codex:t", AgentKind::codex, 10, "/w/app", 0);
  titled.details = AgentTaskDetails{};
  titled.details->title = "   ";
  titled.details->operation = AgentOperationKind::waiting;
  titled.execution->title = "from the execution";
  titled.title = "from the row";
  AgentRow approximate = row("codex:activity:1", AgentKind::codex, 11, "/w/app", 1);
  // The row does have a title and an activity, so their absence from the frame comes from the
  // approximate flag and not from missing data.
  approximate.approximate = true;
  approximate.title = "hidden";
  approximate.execution->activity = AgentActivityKind::editing;
  AgentRow reading = row("claude:r", AgentKind::claude, 12, "/w/app", 2);
  reading.execution->activity = AgentActivityKind::reading;

  at(0, {titled, approximate, reading});
  auto f = at(3, {titled, approximate, reading});
  ASSERT_TRUE(f);
  const auto& members = f->teams.at(0).members;
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].title, "from the execution");
  EXPECT_FALSE(members[0].activity) << "waiting has no activity";
  EXPECT_EQ(members[1].approximate, true);
  EXPECT_FALSE(members[1].title);
  EXPECT_FALSE(members[1].activity);
  EXPECT_EQ(members[2].activity, DisplayMember::Activity::reading);
  EXPECT_FALSE(members[2].title);
}

// The builder writes a team over its storage of two builds ago: nothing of
// those older members may show through in a later frame.
TEST_F(BuilderTest, TeamsBuiltOverOlderStorageKeepNothingOfIt) {
  // Both first members carry a title, and this one an activity too, so that leftovers would be
  // visible if the storage were not cleared.
  AgentRow a = row("claude:a", AgentKind::claude, 10, "/w/app", 0);
  a.title = "first task";
  a.execution->activity = AgentActivityKind::editing;
  AgentRow b = row("claude:b", AgentKind::claude, 11, "/w/app", 1);
  b.title = "second task";
  AgentRow c = row("codex:c", AgentKind::codex, 12, "/w/app", 2);

  at(0, {a, b});
  auto first = at(3, {a, b});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->teams.at(0).members.size(), 2u);
  std::string idA = first->teams[0].members[0].id;

  // a turns approximate, b leaves and c arrives; then the picture holds.
  AgentRow vague = a;
  // The copy still holds the title and the editing activity of `a`; the builder has to drop both
  // because the row is approximate now.
  vague.approximate = true;
  auto second = at(5, {vague, c});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->teams.at(0).members.size(), 3u);
  EXPECT_EQ(second->teams[0].members[2].state, DisplayMember::State::leaving);

  // This build writes over the members of the frame at 3, which were `a` and `b` with their
  // titles. The row `c` has no title, so "second task" would show up in the second place if a
  // field were left unset.
  auto settled = at(7, {vague, c});
  ASSERT_TRUE(settled);
  const auto& members = settled->teams.at(0).members;
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].id, idA);
  EXPECT_EQ(members[0].approximate, true);
  EXPECT_FALSE(members[0].title);
  EXPECT_FALSE(members[0].activity);
  EXPECT_EQ(members[1].client, "codex");
  EXPECT_FALSE(members[1].title);
  EXPECT_FALSE(members[1].approximate);

  // Built over the storage of the frames at 3 and 5, the same picture is
  // unchanged: no frame until the heartbeat, which repeats it exactly.
  EXPECT_FALSE(at(9, {vague, c}));
  EXPECT_FALSE(at(11, {vague, c}));
  // The last written frame is the one at 7, so 17 is exactly ten seconds on, while 9 and 11 were
  // too early.
  auto heartbeat = at(17, {vague, c});
  ASSERT_TRUE(heartbeat);
  EXPECT_EQ(heartbeat->teams, settled->teams);
}

TEST_F(BuilderTest, DepartedMembersAndTeamsAreShownOnce) {
  AgentRow done = row("claude:done", AgentKind::claude, 10, "/w/app", 0);
  AgentRow gone = row("claude:gone", AgentKind::claude, 11, "/w/app", 1);
  at(0, {done, gone});
  auto both = at(3, {done, gone});
  ASSERT_TRUE(both);
  std::string teamID = both->teams.at(0).id;

  // Both vanish in one scan; one finished naturally.
  auto left = at(5, {}, {finishedTask(done, true), finishedTask(gone, false)});
  ASSERT_TRUE(left);
  ASSERT_EQ(left->teams.size(), 1u);
  const DisplayTeam& team = left->teams[0];
  EXPECT_EQ(team.id, teamID);
  EXPECT_EQ(team.agents, 0);
  // One member finished and the other merely left, which makes the team as a whole leaving.
  EXPECT_EQ(team.state, DisplayTeam::State::leaving);
  ASSERT_EQ(team.members.size(), 2u);
  EXPECT_EQ(team.members[0].state, DisplayMember::State::finished);
  EXPECT_EQ(team.members[1].state, DisplayMember::State::leaving);
  // The day's count takes both completed tasks, including the one whose member is shown as
  // leaving.
  EXPECT_EQ(left->counts, (DisplayCounts{0, 0, 2}));

  // The finished list is the same as at 5; what makes this frame due is that the departed team is
  // gone from it.
  auto after = at(7, {}, {finishedTask(done, true), finishedTask(gone, false)});
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->teams.empty());

  // The same run coming back and vanishing again is not shown finished twice.
  at(9, {done}, {finishedTask(done, true)});
  at(12, {done}, {finishedTask(done, true)});
  // The task still says that the run finished naturally. It is shown as leaving because the
  // builder remembers run ids whose finish it has already shown.
  auto again = at(14, {}, {finishedTask(done, true)});
  ASSERT_TRUE(again);
  ASSERT_EQ(again->teams.size(), 1u);
  EXPECT_EQ(again->teams[0].members.at(0).state, DisplayMember::State::leaving);
}

// Compare the mixed departure above: with its single member finished, the team is finished too. It
// no longer adds to the team count.
TEST_F(BuilderTest, OnlyMemberFinishingMakesTheTeamFinished) {
  AgentRow done = row("claude:done", AgentKind::claude, 10, "/w/app", 0);
  at(0, {done});
  at(3, {done});
  auto f = at(5, {}, {finishedTask(done, true)});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->teams.at(0).state, DisplayTeam::State::finished);
  EXPECT_EQ(f->counts.teams, 0);
}

TEST_F(BuilderTest, NewRunInheritsTheIdentityOfTheRunItReplaces) {
  AgentRow old = row("codex:old", AgentKind::codex, 100, "/w/app", 0);
  AgentRow next = row("codex:new", AgentKind::codex, 200, "/w/app", 4);
  // The new run names the old run's process as its ancestor, by process id and start time
  // together. That shared link is what lets it take over the member id.
  next.observedAncestry =
      ObservedProcessAncestry{{ProcessGeneration{100, old.process.startTime}}, T};
  // Has the same ancestor as the new codex run but belongs to another client. The old identity
  // must go to the codex run, and this one gets an id of its own.
  AgentRow stranger = row("claude:new", AgentKind::claude, 300, "/w/app", 4);
  stranger.observedAncestry = next.observedAncestry;

  at(0, {old});
  auto before = at(3, {old});
  std::string oldID = before->teams.at(0).members.at(0).id;

  auto handed = at(5, {next, stranger});
  ASSERT_TRUE(handed);
  const auto& members = handed->teams.at(0).members;
  ASSERT_EQ(members.size(), 2u) << "no departure is shown";
  EXPECT_EQ(members[0].id, oldID);
  EXPECT_EQ(members[0].client, "codex");
  EXPECT_NE(members[1].id, oldID);

  // Nothing changed since 5, but 15 seconds have passed, so the heartbeat gives a frame to look
  // at.
  auto later = at(20, {next, stranger});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->teams.at(0).members.at(0).id, oldID) << "kept through the inherited entry";
}

// Same project and same client as in the hand-over above, but without an ancestry that links the
// two runs. The newcomer therefore gets a fresh id and the old member is shown leaving, after the
// current one.
TEST_F(BuilderTest, ProcessChainsThatShareNothingDoNotHandOver) {
  AgentRow old = row("codex:old", AgentKind::codex, 100, "/w/app", 0);
  AgentRow next = row("codex:new", AgentKind::codex, 200, "/w/app", 4);
  at(0, {old});
  std::string oldID = at(3, {old})->teams.at(0).members.at(0).id;
  auto f = at(5, {next});
  ASSERT_TRUE(f);
  const auto& members = f->teams.at(0).members;
  ASSERT_EQ(members.size(), 2u);
  EXPECT_NE(members[0].id, oldID);
  EXPECT_EQ(members[1].id, oldID);
  EXPECT_EQ(members[1].state, DisplayMember::State::leaving);
}

TEST_F(BuilderTest, HelpersAreListedAndDepartOnce) {
  AgentRow parent = row("codex:p", AgentKind::codex, 10, "/w/app", -60);
  RunID parentRun = FleetAdapter::runID(parent);
  AgentRow child = row("codex:child", AgentKind::codex, 11, "/w/other", -50);
  auto helper = [&](std::string id, double start, HelperState state = HelperState::recorded) {
    HelperRecord r;
    r.id = HelperID(std::move(id));
    r.parentRunID = parentRun;
    r.client = ClientKind::codex;
    r.state = state;
    r.startedAt = T + start;
    return r;
  };
  // Four records, of which two are to be listed: "h2" and "h1", in order of their start. "busy" is
  // left out because its state is running and not recorded, and "child" because its run has a row
  // of its own in the panel.
  std::vector<HelperRecord> records{helper("h2", -20), helper("h1", -10),
                                    helper("busy", -10, HelperState::running),
                                    helper("child", -10)};
  records.back().childRunID = FleetAdapter::runID(child);
  parent.details = AgentTaskDetails{};
  parent.details->helpers = HelperSummary{records, std::nullopt, std::nullopt, false};

  at(0, {parent, child});
  auto f = at(3, {parent, child});
  ASSERT_TRUE(f);
  const DisplayMember* p = nullptr;
  // Searches all teams because the child sits in another project, so the parent's team need not
  // come first.
  for (const auto& t : f->teams) {
    for (const auto& m : t.members) {
      if (m.helpers) p = &m;
    }
  }
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->helpers->size(), 2u);
  EXPECT_EQ((*p->helpers)[0].since, static_cast<std::int64_t>(T.unixSeconds() - 20) * 1000);
  EXPECT_EQ((*p->helpers)[0].id.substr(0, 2), "h-");
  std::string h2 = (*p->helpers)[0].id, h1 = (*p->helpers)[1].id;

  // h2 ends (recorded end time), h1 vanishes without one.
  records[0].endedAt = T + 4;
  // Index 1 is "h1", which disappears without an end time. "h2" stays in the list with an end at
  // 4, already past at the scan at 5, and so counts as finished where "h1" is only leaving.
  records.erase(records.begin() + 1);
  parent.details->helpers->records = records;
  auto g = at(5, {parent, child});
  ASSERT_TRUE(g);
  const DisplayMember* q = nullptr;
  for (const auto& t : g->teams) {
    for (const auto& m : t.members) {
      if (m.helpers) q = &m;
    }
  }
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->helpers->size(), 2u);
  EXPECT_EQ((*q->helpers)[0].id, h2);
  EXPECT_EQ((*q->helpers)[0].state, DisplayHelper::State::finished);
  EXPECT_EQ((*q->helpers)[1].id, h1);
  EXPECT_EQ((*q->helpers)[1].state, DisplayHelper::State::leaving);

  // The record of "h2" is still there with its end time, yet neither helper is listed again.
  auto h = at(7, {parent, child});
  ASSERT_TRUE(h);
  for (const auto& t : h->teams) {
    for (const auto& m : t.members) EXPECT_FALSE(m.helpers) << "departed helpers are shown once";
  }
}

TEST_F(BuilderTest, ScanStampsAloneChangeNothingAndALaterChangeIsSeen) {
  AgentRow a = row("claude:a", AgentKind::claude, 10, "/w/app", 0);
  a.observedAncestry = ObservedProcessAncestry{{ProcessGeneration{9, a.process.startTime}}, T};
  a.title = "first";
  at(0, {a});
  ASSERT_TRUE(at(3, {a}));
  // Moves just the two scan stamps, as a real scan would. All three times lie within ten seconds
  // of the frame at 3, so a frame here would mean that a stamp was taken for a change.
  for (double t : {4.0, 5.0, 6.0}) {
    a.execution->validatedAt = T + t;
    a.observedAncestry->observedAt = T + t;
    EXPECT_FALSE(at(t, {a})) << t;
  }
  // Skipping builds for equal panels must not hide a real change that follows, so the title is
  // changed after several skipped scans.
  a.title = "second";
  auto changed = at(7, {a});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->teams.at(0).members.at(0).title, "second");
  EXPECT_FALSE(at(8, {a}));
}

TEST_F(BuilderTest, TheClockOrTheRegistryAloneCanChangeAStillPicture) {
  // A helper whose recorded start is still ahead appears once it is reached.
  AgentRow parent = row("codex:p", AgentKind::codex, 10, "/w/app", -60);
  HelperRecord later;
  later.id = HelperID("later");
  later.parentRunID = FleetAdapter::runID(parent);
  later.client = ClientKind::codex;
  later.state = HelperState::recorded;
  later.startedAt = T + 6;
  parent.details = AgentTaskDetails{};
  parent.details->helpers = HelperSummary{{later}, std::nullopt, std::nullopt, false};
  at(0, {parent});
  auto admitted = at(3, {parent});
  ASSERT_TRUE(admitted);
  EXPECT_FALSE(admitted->teams.at(0).members.at(0).helpers);
  EXPECT_FALSE(at(5, {parent}));
  // The panel is the same as at 5. A builder that let its last build stand without watching for
  // the next helper start would miss this.
  auto started = at(6, {parent});
  ASSERT_TRUE(started) << "the helper's start was reached";
  ASSERT_TRUE(started->teams.at(0).members.at(0).helpers);
  EXPECT_EQ(started->teams[0].members[0].helpers->size(), 1u);
  EXPECT_FALSE(at(7, {parent}));
  auto back = at(5.5, {parent});
  ASSERT_TRUE(back) << "a clock that goes back writes at once";
  // The helper was shown at 6 and its start is ahead again at 5.5, so it may still be listed as
  // departing but not as working.
  for (const auto& h : *back->teams.at(0).members.at(0).helpers) {
    EXPECT_NE(h.state, DisplayHelper::State::working) << "its start is ahead again";
  }
  at(7, {parent});

  // Another project of the same folder name, admitted by someone else, renames the team.
  EXPECT_EQ(started->teams[0].name, "app");
  // Goes straight to the registry, so the panel gives no hint of it. The second folder called
  // "app" forces a new team name, which the builder can learn only from the registry's projection.
  registry_->admit(
      {ProjectAdmissionRequest(std::string("/x/app"), ClientKind::claude, std::nullopt)}, T + 8);
  auto renamed = at(8, {parent});
  ASSERT_TRUE(renamed);
  EXPECT_NE(renamed->teams.at(0).name, "app");

  // Today's finishes stop counting at midnight.
  AgentRow gone = row("claude:gone", AgentKind::claude, 20, "/w/app", -30);
  double midnight = 86400 - 1000;  // T is 1000 s into the day
  ASSERT_TRUE(at(midnight - 2, {parent}, {finishedTask(gone, true)}));
  auto before = at(midnight - 1, {parent}, {finishedTask(gone, true)});
  EXPECT_FALSE(before);
  // Three seconds after the last written frame, so no heartbeat is due. The task ended on the day
  // before, and the count drops to 0 although the panel's list is the same.
  auto after = at(midnight + 1, {parent}, {finishedTask(gone, true)});
  ASSERT_TRUE(after) << "a new day";
  EXPECT_EQ(after->counts.finishedToday, 0);
}

// A builder that may stand its last build in for the next gives, over a long
// random run, exactly the frames of one that builds every time. The second
// never sees the same panel twice: its needs-you list alternates between
// absent and empty, which means the same to a build.
TEST(BuilderReuse, GivesTheFramesOfABuilderThatAlwaysBuilds) {
  ProjectIdentityEnvironment env{"/home/u", {"/tmp"}, {}};
  // Each builder needs a registry of its own, or one would see the other's admissions. Both number
  // their projects from "p-1" and use the same seed, so equal histories give equal identities.
  auto makeRegistry = [&] {
    auto made = std::make_shared<int>(0);
    return std::make_shared<ProjectRegistry>(
        std::nullopt, env, nullptr, ProjectAliasCatalogue::shipped(),
        [](const std::vector<std::string>&, const ProjectIdentityEnvironment&) {
          return ProjectPathFacts{};
        },
        [](std::string_view, const std::string&) { return base::okStatus(); },
        [made] { return "p-" + std::to_string(++*made); }, [] { return std::uint64_t{7}; });
  };
  DisplayFrameBuilder reusing(makeRegistry(), env, kCalendar);
  DisplayFrameBuilder building(makeRegistry(), env, kCalendar);

  auto live = [](std::string id, AgentKind kind, std::int32_t pid, std::string path, double start) {
    return testing::liveRow(std::move(id), kind, pid, std::move(path), AgentExecutionState::running,
                            T + start);
  };
  // Five runs in three projects. /w/app and /x/app share a folder name, so team naming is
  // exercised as well.
  std::vector<AgentRow> pool{live("claude:a", AgentKind::claude, 10, "/w/app", -60),
                             live("codex:b", AgentKind::codex, 11, "/w/app", -30),
                             live("claude:c", AgentKind::claude, 12, "/w/lib", -20),
                             live("codex:d", AgentKind::codex, 13, "/w/lib", 5),
                             live("claude:e", AgentKind::claude, 14, "/x/app", 8)};
  // The fourth run has the third one's process as its ancestor, so their process chains overlap
  // when one leaves as the other arrives.
  pool[3].observedAncestry =
      ObservedProcessAncestry{{ProcessGeneration{12, pool[2].process.startTime}}, T};
  std::vector<HelperRecord> helpers;
  // Spreads helper starts and ends along the clock: they start every 33 seconds from 5, and each
  // odd one ends 45 seconds after its start. The second, for example, starts at 38 and ends at 83.
  // Time alone thus makes a new build necessary again and again.
  for (int i = 0; i < 12; ++i) {
    HelperRecord h;
    h.id = HelperID("h" + std::to_string(i));
    h.parentRunID = FleetAdapter::runID(pool[1]);
    h.client = ClientKind::codex;
    h.state = HelperState::recorded;
    h.startedAt = T + 5 + 33.0 * i;
    if (i % 2) h.endedAt = *h.startedAt + 45;
    helpers.push_back(h);
  }
  pool[1].details = AgentTaskDetails{};
  pool[1].details->helpers = HelperSummary{helpers, std::nullopt, std::nullopt, false};
  // Details collected again every step: one row's with a time of their
  // source (which now and then moves), one row's without, whose collection
  // time then stands for it.
  pool[0].details = AgentTaskDetails{};
  pool[0].details->modelID = "claude-opus";
  pool[0].details->sourceUpdatedAt = T - 10;
  pool[2].details = AgentTaskDetails{};
  pool[2].details->modelID = "claude-sonnet";
  // The Claude source's read count, which moves with every read.
  pool[0].execution->claudeInvocation = ClaudeInvocationReceipt{"claude:a", 1, 0};

  // A fixed seed, so that a failing step comes up again on the next run.
  std::mt19937 random(20261218);
  // Goes by index with `pool`; the last two runs are absent at first.
  std::vector<bool> present{true, true, true, false, false};
  std::vector<CompletedAgentTask> finished;
  double t = 0;
  int frames = 0;
  for (int step = 0; step < 400; ++step) {
    // Of the 20 values, 0 to 2 make a run come or go, 3 and 4 change a title, 5 drops the oldest
    // finish if there is one and 6 moves a source time. The other 13 leave the picture alone,
    // which gives the reusing builder its chances.
    int pick = static_cast<int>(random() % 20);
    if (pick < 3) {
      std::size_t r = random() % pool.size();
      if (present[r]) {
        CompletedAgentTask done;
        // The step is part of the id because the same run can leave more than once.
        done.id = "done|" + pool[r].id + "|" + std::to_string(step);
        done.row = pool[r];
        done.endedAt = T + t;
        done.observedAt = T + t;
        if (random() % 2) done.endReason = RunEndReason::finished;
        finished.push_back(done);
      }
      present[r] = !present[r];
    } else if (pick < 5) {
      pool[random() % pool.size()].title = "task " + std::to_string(step);
    } else if (pick == 5 && !finished.empty()) {
      finished.erase(finished.begin());
    } else if (pick == 6) {
      pool[0].details->sourceUpdatedAt = T + t;
    }
    // Mostly small steps, now and then past the heartbeat, back, or over midnight.
    static constexpr double kSteps[] = {0.5, 1, 1, 2, 2, 2, 3, 11, -1.5};
    // At step 200 the sum cancels the old `t` and sets it to 85399, one second before midnight,
    // wherever the random steps had led.
    t += step == 200 ? 86400 - 1000 - t - 1 : kSteps[random() % std::size(kSteps)];

    PanelSnapshot panel = panelAt(T + t);
    for (std::size_t r = 0; r < pool.size(); ++r) {
      if (!present[r]) continue;
      // A copy, so that the stamps written here do not reach `pool`.
      AgentRow row = pool[r];
      row.execution->validatedAt = T + t;
      if (row.observedAncestry) row.observedAncestry->observedAt = T + t;
      if (row.details) row.details->collectedAt = T + t;
      if (row.execution->claudeInvocation) row.execution->claudeInvocation->readSequence = step;
      panel.rows.push_back(std::move(row));
    }
    if (!finished.empty()) panel.finishedToday = finished;
    auto reused = reusing.next(panel);
    if (step % 2) panel.needsYou.emplace();
    auto built = building.next(panel);
    // Stops at the first difference: both builders carry their memory forward, so later steps
    // would only repeat the failure.
    ASSERT_EQ(reused, built) << "step " << step << " at " << t;
    frames += built.has_value();
  }
  EXPECT_GT(frames, 40);
  // Fewer than 300 frames in 400 steps means that over 100 scans wrote nothing.
  EXPECT_LT(frames, 300) << "the run holds still often enough to reuse builds";
}

TEST_F(BuilderTest, TeamsOrderByArrivalThenOrdinalThenID) {
  // Both projects are first seen in the same scan, so their arrival times tie and the ordinal has
  // to decide.
  AgentRow a = row("claude:a", AgentKind::claude, 10, "/w/a", 0);
  AgentRow b = row("claude:b", AgentKind::claude, 11, "/w/b", 0);
  at(0, {a, b});
  auto f = at(3, {a, b});
  ASSERT_TRUE(f);
  ASSERT_EQ(f->teams.size(), 2u);
  EXPECT_EQ(f->teams[0].arrivedAt, f->teams[1].arrivedAt);
  EXPECT_LT(*f->teams[0].ordinal, *f->teams[1].ordinal);

  AgentRow c = row("claude:c", AgentKind::claude, 12, "/w/c", 0);
  // The third run also started at `T`, but its project is first seen at 4. It is admitted at 7 and
  // sorts behind the others by that sighting.
  at(4, {a, b, c});
  auto g = at(7, {a, b, c});
  ASSERT_EQ(g->teams.size(), 3u);
  EXPECT_EQ(g->teams[2].name, "c") << "a later arrival comes last";
}

}  // namespace
}  // namespace oskel::engine

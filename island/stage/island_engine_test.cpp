/*
 * Tests the hookup, the live publisher, the demonstration and the debug casts by calling their
 * handlers directly with made-up frames and statuses, without starting an engine. Posted work runs
 * at once, so a result can be checked on the next line. Where updates are needed, an IslandTracker
 * makes them from frames; it remembers the frame before, so the order of frames within a test
 * decides which events appear. The publisher tests move time by changing a variable that their
 * clock reads.
 */
#include "island/stage/island_engine.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/scratch_folder.h"
#include "island/stage/island_demo.h"
#include "island/stage/live_publisher.h"
#include "island/stage/stage_test_support.h"

namespace oskel::island {
namespace {

// The member order matters: the engine comes last because it uses the folder and the ledger and
// its callbacks write to both lists. It is built after them and destroyed before them.
struct Hookup {
  base::testing::ScratchFolder dir;
  common::AgentsLedger ledger{dir.path()};
  std::vector<std::string> log;
  std::vector<common::IslandUpdate> raised;
  IslandEngine engine{dir.path(),
                      false,
                      ledger,
                      [](std::function<void()> f) { f(); },
                      [this](const std::string& l) { log.push_back(l); },
                      std::nullopt,
                      dir / "no-engine"};
  Hookup() {
    engine.AddIslandChanged([this](const common::IslandUpdate& u) { raised.push_back(u); });
  }
};

TEST(IslandEngine, OptionsKeepAnInheritedStateRootFromTheEngine) {
  auto plain = IslandEngine::Options("/state", false, {"--frames"}, std::nullopt, "/opt/oskel");
  auto changes = plain.EnvironmentChanges();
  ASSERT_EQ(changes.size(), 1u);
  // The variable is listed with no value instead of being left out: leaving it out would let the
  // engine inherit it from this process.
  EXPECT_EQ(changes[0], (common::EnvironmentChange{"OSKEL_STATE_ROOT", std::nullopt}));
  EXPECT_FALSE(plain.StateFolder.has_value()) << "seen agents stay in memory";
  auto test = IslandEngine::Options("/state", true, {"--frames"}, std::nullopt, "/opt/oskel");
  EXPECT_EQ(test.EnvironmentChanges()[0],
            (common::EnvironmentChange{"OSKEL_STATE_ROOT", "/state"}));
  auto demo =
      IslandDemo::Options("/state", true, {"--scenario", "demo"}, std::nullopt, "/opt/oskel");
  EXPECT_TRUE(demo.OnePass);
  EXPECT_EQ(demo.MaxFailures, 1);
  EXPECT_FALSE(demo.RetryUnavailable);
}

TEST(IslandEngine, NewerUpdatesAreLoggedAndRaisedOnce) {
  Hookup h;
  EXPECT_NE(h.engine.Describe().find("arguments --frames"), std::string::npos)
      << h.engine.Describe();
  common::IslandTracker tracker;
  // Start was never called, so the engine's last version is still 0 and the tracker's version 1
  // counts as newer.
  auto first = *tracker.Apply(testing::Teams(2, 1), 1);
  h.engine.OnIsland(first);
  h.engine.OnIsland(first);  // the same version again
  ASSERT_EQ(h.raised.size(), 1u);
  EXPECT_EQ(h.log.back(), "island: Initial v1, 2 teams, 3 events (TeamArrived x2, CountsChanged)");
  // Same teams with the version raised by hand. The gate compares versions alone, so this update
  // passes without events, and two of the three calls are counted.
  common::IslandUpdate quiet = first;
  quiet.State.Version = 2;
  quiet.Events.clear();
  quiet.Kind = common::UpdateKind::Change;
  h.engine.OnIsland(quiet);
  EXPECT_EQ(h.log.back(), "island: Change v2, 2 teams, 0 events (none)");
  EXPECT_EQ(h.engine.Updates(), 2);
  common::IslandUpdate mixed;
  // Default events are enough here, since EventKinds looks at the kind and never at the contents.
  mixed.Events = {common::MemberJoined{}, common::MemberJoined{}, common::BadgeChanged{}};
  EXPECT_EQ(IslandEngine::EventKinds(mixed), "MemberJoined x2, BadgeChanged");
}

TEST(IslandEngine, LedgerFollowsFramesAndTheEngine) {
  Hookup h;
  h.engine.OnFrame(testing::Teams(3, 1));
  auto seen = h.ledger.Snapshot();
  ASSERT_FALSE(seen.Agents.empty());
  EXPECT_GT(seen.Agents[0].Working, 0);
  common::EngineStatus down;
  down.State = common::EngineState::Unavailable;
  h.engine.OnStatus(down);
  // Loaded from the folder instead of asking the ledger, so this also checks that the change was
  // on disk when OnStatus returned.
  seen = common::AgentsSnapshot::Load(h.dir.path());
  EXPECT_TRUE(seen.EngineUnavailable) << "agents.json marks the engine";
  for (const auto& a : seen.Agents) EXPECT_EQ(a.Working, 0) << a.Client;
  common::EngineStatus up;
  // Starting would not do here: of the states OnStatus handles, Running alone removes the mark.
  up.State = common::EngineState::Running;
  h.engine.OnStatus(up);
  EXPECT_FALSE(common::AgentsSnapshot::Load(h.dir.path()).EngineUnavailable);
}

TEST(IslandEngine, SelfReportIsTheLastLineThatStartsWithTheMark) {
  Hookup h;
  h.engine.OnErrorLine("OSKEL_ENGINE_SELF cpu 1%");
  // Has the mark, but not at its start, so the first line must stay the report.
  h.engine.OnErrorLine("note: OSKEL_ENGINE_SELF later in the line");
  EXPECT_EQ(h.engine.SelfReport(), "OSKEL_ENGINE_SELF cpu 1%");
  EXPECT_NE(h.engine.Describe().find("; OSKEL_ENGINE_SELF cpu 1%"), std::string::npos);
}

// ----- The home channel -----

common::IslandUpdate Finish(common::IslandTracker& tracker, int teams, int finished,
                            std::int64_t seq) {
  // Turns the first `finished` teams into finished ones without agents, so 9 and 1 finish team-0
  // alone. `finished` must not exceed `teams`, because the list is indexed without a check.
  auto frame = testing::Teams(teams, seq);
  std::vector<common::Team> list = frame.TeamItems();
  for (int i = 0; i < finished; ++i) {
    list[static_cast<std::size_t>(i)].State = common::TeamState::Finished;
    list[static_cast<std::size_t>(i)].Agents = 0;
  }
  frame.Teams = common::makeTeamList(std::move(list));
  auto u = tracker.Apply(frame, 1);
  // The tracker may have no update to give; the caller then gets a default one without teams or
  // events.
  return u ? *u : common::IslandUpdate{};
}

TEST(LivePublisher, FinishedListKeepsEightForAMinute) {
  // The publisher's clock reads this by reference, so adding to it below lets time pass without
  // waiting.
  std::int64_t now = 1'800'000'000'000;
  std::vector<common::LiveSnapshot> sent;
  LivePublisher p([&](const common::LiveSnapshot& s) { sent.push_back(s); }, 42, 7,
                  [&] { return now; });
  common::IslandTracker tracker;
  // Nobody has finished yet, so that the next frame shows team-0 changing to finished.
  p.Applied(Finish(tracker, 9, 0, 1), false);
  p.Applied(Finish(tracker, 9, 1, 2), false);
  ASSERT_EQ(p.Finished().size(), 1u);
  EXPECT_EQ(p.Finished()[0].Id, "team-0");
  now += 30000;
  // Team-0 is still finished 30 seconds later; its entry must neither double nor move to the new
  // time.
  p.Applied(Finish(tracker, 9, 1, 3), false);
  EXPECT_EQ(p.Finished().size(), 1u) << "not added twice";
  EXPECT_EQ(p.Finished()[0].At, now - 30000);
  // Eight more teams join team-0 within the minute, which makes nine entries for a list of eight.
  // The limit concerns this list alone: the snapshot still carries all nine teams.
  auto all = Finish(tracker, 9, 9, 4);
  p.Applied(all, false);
  EXPECT_EQ(p.Finished().size(), 8u) << "nine finished within the minute: the newest eight";
  EXPECT_EQ(sent.back().Teams.size(), 9u);
  now += 61000;
  // Without events, an entry can come only from the state of the teams, which is what the next
  // check relies on.
  all.Events.clear();
  p.Applied(all, false);
  // A minute later the entries of then are gone although their teams are
  // still finished; the teams not listed at that moment come back at the new time.
  for (const auto& f : p.Finished()) EXPECT_EQ(f.At, now) << f.Id;
  EXPECT_EQ(sent.back().Pid, 42);
  // The second argument marks the update as a demonstration's, and the snapshot must carry that
  // on.
  p.Applied(Finish(tracker, 9, 1, 6), true);
  EXPECT_TRUE(sent.back().Demo);

  auto count = sent.size();
  // The engine state changes but the published one does not, so no snapshot may go out.
  p.Engine(common::EngineState::Restarting);  // still Starting
  EXPECT_EQ(sent.size(), count);
  p.Engine(common::EngineState::TooNew);
  EXPECT_EQ(sent.back().Engine, common::LiveEngine::Unavailable);
  // The last snapshot is marked closed and empty, so a reader is not left with teams that nobody
  // updates any more.
  p.Closing();
  EXPECT_TRUE(sent.back().Closed);
  EXPECT_TRUE(sent.back().Teams.empty());
  EXPECT_TRUE(sent.back().Finished.empty());
}

// A member keeps the drawing it wore last while it is listed (its character
// may leave the island before the team does); a finished team keeps its
// first agent's; a drawing told again changes nothing.
TEST(LivePublisher, MembersCarryTheDrawingsTheirAgentsWear) {
  std::int64_t now = 1'800'000'000'000;
  std::vector<common::LiveSnapshot> sent;
  LivePublisher p([&](const common::LiveSnapshot& s) { sent.push_back(s); }, 42, 7,
                  [&] { return now; });
  common::IslandTracker tracker;
  p.Applied(Finish(tracker, 3, 0, 1), false);
  ASSERT_EQ(sent.back().Teams.size(), 3u);
  EXPECT_EQ(sent.back().Teams[2].Members[0].Face, std::nullopt) << "not on the island yet";
  // The keys are member ids. The third agent of team-2 is left out on purpose and must stay
  // without a drawing.
  p.Worn({{"team-2-agent-0", 4}, {"team-2-agent-1", 1}, {"team-0-agent-0", 2}});
  auto count = sent.size();
  // Refers into the last snapshot sent, so it must not be used once another is pushed.
  const auto& third = sent.back().Teams[2].Members;
  ASSERT_EQ(third.size(), 3u);
  EXPECT_EQ(third[0].Face, 4);
  EXPECT_EQ(third[1].Face, 1);
  EXPECT_EQ(third[2].Face, std::nullopt);
  // Repeats one known drawing and leaves out the others. Nothing is sent, and the missing entries
  // are not forgotten: team-2-agent-1 still has drawing 1 in the next update.
  p.Worn({{"team-2-agent-0", 4}});
  EXPECT_EQ(sent.size(), count) << "nothing changed";
  // The next update (the first team finishes) keeps what was told.
  p.Applied(Finish(tracker, 3, 1, 2), false);
  ASSERT_EQ(sent.back().Teams.size(), 3u);
  EXPECT_EQ(sent.back().Teams[2].Members[1].Face, 1) << "kept while listed";
  ASSERT_EQ(p.Finished().size(), 1u);
  EXPECT_EQ(p.Finished()[0].Face, 2);
  // Gone from the list, a member forgets its drawing: one of the same id
  // that comes later is drawn afresh.
  p.Applied(Finish(tracker, 0, 0, 3), false);
  EXPECT_TRUE(sent.back().Teams.empty());
  // The same ids return after a frame without teams, and must come back without their old
  // drawings.
  p.Applied(Finish(tracker, 3, 0, 4), false);
  ASSERT_EQ(sent.back().Teams.size(), 3u);
  EXPECT_EQ(sent.back().Teams[2].Members[0].Face, std::nullopt);
}

// ----- Demonstrations -----

TEST(IslandDemo, RelabelledUpdatesCannotPassForTheUsersTeams) {
  common::IslandTracker tracker;
  auto first = *tracker.Apply(testing::Teams(2, 1), 1);
  // Shared by both Rename calls below, because the numbers given out have to last from one update
  // to the next.
  DemoNames names([](int n) { return "Demo " + std::to_string(n); });
  auto r = IslandDemo::Rename(first, names);
  EXPECT_EQ(r.Kind, common::UpdateKind::Change) << "a first frame arrives as a change";
  ASSERT_EQ(r.State.TeamItems().size(), 2u);
  EXPECT_EQ(r.State.TeamItems()[0].Id, "demo:team-0");
  EXPECT_EQ(r.State.TeamItems()[1].Name, "Demo 2");
  for (const auto& t : r.State.TeamItems())
    for (const auto& m : t.MemberItems()) EXPECT_FALSE(m.Title.has_value());
  // The event carries its own copy of the team, so relabelling the state alone would let the
  // engine's id through here.
  const auto* arrived = std::get_if<common::TeamArrived>(&r.Events[0]);
  ASSERT_NE(arrived, nullptr);
  EXPECT_EQ(arrived->Team.Id, "demo:team-0");
  // A team that finishes keeps its name; its title is dropped.
  auto done = Finish(tracker, 3, 1, 2);
  auto r2 = IslandDemo::Rename(done, names);
  bool finished = false;
  for (const auto& e : r2.Events)
    if (const auto* f = std::get_if<common::TeamFinished>(&e)) {
      finished = true;
      EXPECT_EQ(f->Team.Name, "Demo 1");
      EXPECT_FALSE(f->Title.has_value());
    }
  EXPECT_TRUE(finished);
  // Asked with the engine's own id, without "demo:". An id not seen before would get number 4, so
  // this also shows which id the names are stored under.
  EXPECT_EQ(names.Of("team-2"), "Demo 3") << "the third team seen takes the next number";
  EXPECT_EQ(IslandDemo::Clearing(5).State.At, 5);
  EXPECT_TRUE(IslandDemo::Clearing(5).State.TeamItems().empty());
}

TEST(IslandDemo, EndsOnceWithItsReason) {
  base::testing::ScratchFolder dir;
  std::vector<std::string> ends;
  IslandDemo demo(
      dir.path(), true, [](int n) { return std::to_string(n); },
      [](std::function<void()> f) { f(); }, [](const std::string&) {}, std::nullopt,
      dir / "no-engine");
  demo.AddEnded([&](const std::string& r) { ends.push_back(r); });
  common::EngineStatus s;
  s.State = common::EngineState::Starting;
  demo.OnStatus(s);
  s.State = common::EngineState::Stopped;
  // The scene never played, so the reason names the state instead of saying that the scene is
  // over. The repeated status after it must not report a second end.
  demo.OnStatus(s);
  demo.OnStatus(s);
  EXPECT_EQ(ends, (std::vector<std::string>{"the scene could not play (Stopped)"}));
}

TEST(DebugInput, CastsAndWords) {
  // Two words for three teams: the words are dealt out in turn, so the third team starts again
  // with "run".
  auto u = DebugInput::Cast(3, {"run", "read"});
  ASSERT_EQ(u.State.TeamItems().size(), 3u);
  EXPECT_EQ(u.State.TeamItems()[0].Id, DebugInput::CastTeam(0));
  EXPECT_EQ(u.State.TeamItems()[2].Id, "t-2");
  using A = common::MemberActivity;
  EXPECT_EQ(u.State.TeamItems()[0].MemberItems()[0].Activity, A::Command);
  EXPECT_EQ(u.State.TeamItems()[1].MemberItems()[0].Activity, A::Reading);
  EXPECT_EQ(u.State.TeamItems()[2].MemberItems()[0].Activity, A::Command);
  // An unknown word is passed over, and the spaces and capital of the next one do not matter.
  EXPECT_EQ(DebugInput::WorkingState({"nonsense", " Working "}), rig::CharacterState::Think);
  EXPECT_EQ(CastRules::ParseState("sleeping"), std::nullopt);
  ASSERT_FALSE(DebugInput::SceneNames().empty());
  auto name = DebugInput::SceneNames()[0];
  std::string upper;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(DebugInput::Scene(upper, common::Language::English).has_value()) << upper;
  EXPECT_FALSE(DebugInput::Scene("no such scene", common::Language::English).has_value());
  auto hire = DebugInput::Scene("Hire-Arrival", common::Language::English);
  ASSERT_TRUE(hire.has_value());
  EXPECT_EQ(hire->Duration, 3);
  // Expects this scene at the end of the list, so a scene added after it breaks this check.
  EXPECT_EQ(DebugInput::SceneNames().back(), "hire-arrival");
  // A frame file named in capitals plays, its teams relabelled.
  base::testing::ScratchFolder dir;
  {
    // The stream is a temporary, destroyed at the end of the statement, so the file is written and
    // closed before Scene reads it.
    std::ofstream(dir / "SCENE.JSONL")
        << R"({"v":1,"type":"frame","seq":7,"at":1000,"teams":[{"id":"t1","name":"alpha","state":"working",)"
           R"("agents":1,"arrivedAt":500,"members":[{"id":"m1","client":"claude","state":"working"}]}],)"
           R"("counts":{"working":1,"teams":1,"finishedToday":0}})"
        << "\n";
  }
  auto file = DebugInput::Scene(dir / "SCENE.JSONL", common::Language::English);
  ASSERT_TRUE(file.has_value());
  const auto* first = std::get_if<motion::UpdateStep>(&file->Steps.at(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Update.State.TeamItems().at(0).Id, "demo:t1");
  EXPECT_EQ(first->Update.State.TeamItems().at(0).Name, "Demo 1");
}

}  // namespace
}  // namespace oskel::island

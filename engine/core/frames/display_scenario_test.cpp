/*
 * Checks the scripted scenarios at two levels. The first tests look up a scenario by name and read
 * single snapshots at fixed step times, checking rows, finished tasks, activities and helpers. The
 * later ones play a whole pass through frames() and look at the teams and members that come out.
 * Apart from those that walk the name list, the tests go through a helper that builds a scenario
 * from the shared start S, so expected times read as S plus seconds. References into a snapshot
 * point into the scenario, which therefore has to stay in a local variable while they are used.
 */
#include "engine/core/frames/display_scenario.h"

#include <gtest/gtest.h>

#include <set>

namespace oskel::engine {
namespace {

const base::Instant S = DisplayScenario::start;

// Returns a value, so it can't use an ASSERT macro; an unknown name is recorded as a failure and
// the caller carries on with a scenario that has no steps.
DisplayScenario named(const char* name) {
  auto s = DisplayScenario::named(name, S);
  EXPECT_TRUE(s) << name;
  return s ? *s : DisplayScenario{};
}

// Finds a step by exact equality of doubles. That works because step times are small multiples of
// 2.0, which a double holds exactly; a time between steps, such as 3, is a failure and not rounded
// to a neighbour.
const PanelSnapshot& at(const DisplayScenario& s, double t) {
  for (const auto& step : s.steps) {
    if (step.at == t) return step.panel;
  }
  ADD_FAILURE() << "no step at " << t;
  return s.steps.front().panel;
}

TEST(DisplayScenario, NamesAndSteps) {
  EXPECT_EQ(S.unixSeconds(), 1794819600.0);
  EXPECT_EQ(DisplayScenario::names().size(), 10u);
  EXPECT_EQ(DisplayScenario::names().front(), "demo");
  for (const auto& name : DisplayScenario::names()) {
    auto s = DisplayScenario::named(name, S);
    ASSERT_TRUE(s) << name;
    // The summaries are what --list-scenarios shows a user: no in-house words.
    for (const char* word : {"Vuz", "lane", "C1"})
      EXPECT_EQ(s->summary.find(word), std::string::npos) << name << ": " << s->summary;
  }
  EXPECT_FALSE(DisplayScenario::named("Demo", S));
  EXPECT_FALSE(DisplayScenario::named("", S));

  // Both ends count as steps: 7 steps at 2 s spacing run from 0 to 12 s, and the last index gives
  // 2.0 * 6 = 12.
  DisplayScenario empty = named("empty");
  ASSERT_EQ(empty.steps.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(empty.steps[i].at, 2.0 * i);
    EXPECT_TRUE(empty.steps[i].panel.rows.empty());
    // The list of finished tasks is absent here, which differs from present but empty; the exit
    // test below relies on the same distinction when it asserts the list before reading its size.
    EXPECT_FALSE(empty.steps[i].panel.finishedToday);
    EXPECT_EQ(empty.steps[i].panel.capturedAt, S + 2.0 * i);
  }
  EXPECT_EQ(named("demo").steps.size(), 31u);
}

TEST(DisplayScenario, ArrivalAndEndAtStepTimes) {
  DisplayScenario arrive = named("arrive");
  EXPECT_TRUE(at(arrive, 0).rows.empty());
  ASSERT_EQ(at(arrive, 2).rows.size(), 1u);
  const AgentRow& a = at(arrive, 2).rows[0];
  EXPECT_EQ(a.id, "claude:synthetic:a");
  EXPECT_EQ(a.process.pid, 4000);
  // The process starts at 1 s, between two steps, so the first snapshot that can show it is the
  // one at 2 s.
  EXPECT_EQ(a.process.startTime, S + 1);
  EXPECT_EQ(a.projectPath, "/synthetic/oskel");
  EXPECT_EQ(a.title, "Tidy the island layout");
  EXPECT_EQ(a.execution->taskID, "task-a");

  DisplayScenario exit = named("exit");
  EXPECT_EQ(at(exit, 8).rows.size(), 1u) << "the activity row ends at 8 s";
  ASSERT_EQ(at(exit, 10).rows.size(), 0u);
  ASSERT_TRUE(at(exit, 10).finishedToday);
  ASSERT_EQ(at(exit, 10).finishedToday->size(), 1u)
      << "an unbound activity row leaves no finished task";
  // A task that ends because its process went away carries no end reason or evidence, and its kept
  // row is idle, not finished. Its end time is that of the first snapshot without the row, 10 s.
  const CompletedAgentTask& c = at(exit, 10).finishedToday->front();
  EXPECT_EQ(c.id, "synthetic-done-c");
  EXPECT_EQ(c.reason, AgentCompletionReason::processExited);
  EXPECT_FALSE(c.endReason);
  EXPECT_FALSE(c.endEvidence);
  EXPECT_EQ(c.row.execution->state, AgentExecutionState::idle);
  EXPECT_EQ(c.row.execution->endedAt, S + 10);
  EXPECT_EQ(at(exit, 14).finishedToday->size(), 1u) << "a finished task stays";

  DisplayScenario full = named("full");
  // One of the seven rows leaves between 16 and 18 s, yet no finished task appears by 22 s: the
  // one that goes is the approximate website agent, missing from the last frame in the table
  // further down.
  EXPECT_EQ(at(full, 16).rows.size(), 7u);
  EXPECT_EQ(at(full, 18).rows.size(), 6u);
  EXPECT_FALSE(at(full, 22).finishedToday);
}

TEST(DisplayScenario, HandOver) {
  DisplayScenario h = named("handover");
  // Until the exact run appears, each snapshot repeats the same approximate row. Its start and
  // validation times stay at 0 s and do not move with the step, and its identifier is built from
  // the process key, as no session is known.
  for (double t : {0.0, 2.0, 4.0, 6.0}) {
    ASSERT_EQ(at(h, t).rows.size(), 1u);
    const AgentRow& r = at(h, t).rows[0];
    EXPECT_EQ(r.process.pid, 4000);
    EXPECT_EQ(r.id, "claude:activity:" + r.process.key());
    EXPECT_EQ(r.approximate, true);
    EXPECT_FALSE(r.title);
    ASSERT_TRUE(r.execution);
    EXPECT_EQ(r.execution->state, AgentExecutionState::running);
    EXPECT_EQ(r.execution->startedAt, S + 0);
    EXPECT_EQ(r.execution->validatedAt, S + 0);
    EXPECT_FALSE(r.execution->taskID);
    EXPECT_FALSE(r.execution->activity);
  }
  // The exact run has its own start, 8 s, and does not inherit the 0 s of the busy process it
  // replaces.
  const AgentRow& exact = at(h, 8).rows[0];
  EXPECT_EQ(exact.id, "claude:synthetic:h");
  EXPECT_EQ(exact.startedAt, S + 8);
  EXPECT_EQ(exact.title, "Port the reader");
  EXPECT_FALSE(exact.approximate);
  EXPECT_TRUE(at(h, 14).rows.empty());
  const CompletedAgentTask& done = at(h, 14).finishedToday->front();
  EXPECT_EQ(done.endReason, RunEndReason::finished);
  // The outer parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma inside the braces.
  EXPECT_EQ(done.endEvidence, (RunEndEvidence{"synthetic", "end_turn"}));
  EXPECT_EQ(done.row.execution->state, AgentExecutionState::finished);
}

TEST(DisplayScenario, ActivitiesAndHelpers) {
  DisplayScenario a = named("activity");
  const auto& rows6 = at(a, 6).rows;
  // Asserted, not expected, because the next line indexes the second row.
  ASSERT_EQ(rows6.size(), 3u);
  const AgentRow& codex = rows6[1];
  EXPECT_EQ(codex.id, "codex:synthetic:x");
  // The two rows report their work in different places. This one has no activity and carries an
  // operation in its details; the first row, read at 10 s, has an activity and no details.
  EXPECT_FALSE(codex.execution->activity);
  ASSERT_TRUE(codex.details);
  EXPECT_EQ(codex.details->operation, AgentOperationKind::search);
  EXPECT_EQ(codex.details->collectedAt, S + 6);
  EXPECT_EQ(at(a, 10).rows[0].execution->activity, AgentActivityKind::command);
  EXPECT_FALSE(at(a, 10).rows[0].details);

  DisplayScenario h = named("helpers");
  const AgentRow& p = at(h, 14).rows[0];
  ASSERT_TRUE(p.details && p.details->helpers);
  const HelperSummary& s = *p.details->helpers;
  // The counts are kept apart from the records: two helpers are known to have started, but how
  // many are running is left unset and the discovery is marked incomplete.
  ASSERT_EQ(s.records.size(), 2u);
  EXPECT_EQ(s.startedCount, 2);
  EXPECT_FALSE(s.runningCount);
  EXPECT_FALSE(s.discoveryComplete);
  EXPECT_EQ(s.records[0].id.rawValue, "synthetic-helper:p:one");
  // The first helper ended at 12 s and is still listed at 14 s, so ending does not remove a
  // record. The second is only recorded, with evidence stamped at the snapshot's own time.
  EXPECT_EQ(s.records[0].state, HelperState::finished);
  EXPECT_EQ(s.records[0].endedAt, S + 12);
  EXPECT_EQ(s.records[1].id.rawValue, "synthetic-helper:p:three");
  EXPECT_EQ(s.records[1].state, HelperState::recorded);
  EXPECT_EQ(s.records[1].evidence,
            (Evidence{EvidenceKind::executionLog, "synthetic-helpers", std::nullopt, S + 14}));
  EXPECT_FALSE(at(h, 14).rows[1].details) << "the codex run calls none";
}

TEST(DisplayScenario, RegistriesCountAloneAndFramesRepeat) {
  // Each pass takes a fresh registry: were its project numbers shared, the
  // second pass's team identifiers would differ.
  DisplayScenario plus = named("plus-one");
  std::vector<DisplayFrame> frames = plus.frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames, plus.frames());
  EXPECT_EQ(frames.front().seq, 1u);
  // Two working agents but one team: both runs belong to the same project, so they are grouped as
  // members of it.
  EXPECT_EQ(frames.back().counts.working, 2);
  ASSERT_EQ(frames.back().teams.size(), 1u);
  EXPECT_EQ(frames.back().teams[0].members.size(), 2u);
  EXPECT_EQ(frames.back().teams[0].name, "oskel");
}

// A frame in short: each team's name and its members, each as its client,
// "~" when approximate and ":" with its state unless working.
std::string summary(const DisplayFrame& frame) {
  std::string out;
  for (const DisplayTeam& team : frame.teams) {
    // The space goes in front of each team except the first, and the comma likewise for members,
    // so two teams read "oskel[claude] notes-app[codex]" with nothing trailing.
    out += (out.empty() ? "" : " ") + team.name + "[";
    for (std::size_t i = 0; i < team.members.size(); ++i) {
      const DisplayMember& m = team.members[i];
      out += (i ? "," : "") + m.client + (m.approximate == true ? "~" : "");
      if (m.state != DisplayMember::State::working) out += ":" + std::string(toString(m.state));
    }
    out += "]";
  }
  return out;
}

// What each script describes: every agent shows in its project's team at
// some point (as approximate while it is only a busy process), and the last
// frame shows who is still there.
TEST(DisplayScenario, FramesShowEveryScriptedAgent) {
  struct Case {
    const char* name;
    std::set<std::string> everShown;  // "folder client" with "~" when approximate
    std::size_t mostTeams;            // at once
    std::string last;
    std::int64_t finishedToday;
  };
  // In "demo" nine folder and client pairs spread over seven folders, so a peak of 7 means that
  // all of them are on show at once. Three of the pairs are approximate; the other six match the 6
  // finished tasks.
  const Case cases[] = {
      {"empty", {}, 0, "", 0},
      {"arrive", {"oskel claude"}, 1, "oskel[claude]", 0},
      {"plus-one", {"oskel claude", "oskel codex"}, 1, "oskel[claude,codex]", 0},
      {"finish", {"oskel claude"}, 1, "", 1},
      {"full",
       {"oskel claude", "notes-app codex", "website gemini~", "cli-tool claude",
        "data-pipeline copilot~", "infra codex", "docs qwen~"},
       7,
       "oskel[claude] notes-app[codex] cli-tool[claude] data-pipeline[copilot~] infra[codex] "
       "docs[qwen~]",
       0},
      {"exit", {"website gemini~", "oskel claude"}, 2, "", 1},
      {"handover", {"oskel claude~", "oskel claude"}, 1, "", 1},
      {"activity", {"oskel claude", "oskel codex", "website gemini~"}, 2, "", 2},
      {"helpers", {"oskel claude", "website codex"}, 2, "website[codex]", 1},
      {"demo",
       {"oskel claude", "oskel codex", "website gemini~", "notes-app codex", "cli-tool copilot~",
        "data-pipeline codex", "infra copilot~", "docs codex", "website claude"},
       7,
       "",
       6},
  };
  for (const Case& c : cases) {
    const std::vector<DisplayFrame> frames = named(c.name).frames();
    ASSERT_FALSE(frames.empty()) << c.name;
    // Comparing whole sets catches both an agent that never shows and one that shows without being
    // listed, for instance an exact agent that turns up as approximate.
    std::set<std::string> shown;
    std::size_t mostTeams = 0;
    for (const DisplayFrame& f : frames) {
      mostTeams = std::max(mostTeams, f.teams.size());
      for (const DisplayTeam& team : f.teams) {
        for (const DisplayMember& m : team.members)
          shown.insert(team.name + " " + m.client + (m.approximate == true ? "~" : ""));
      }
    }
    EXPECT_EQ(shown, c.everShown) << c.name;
    EXPECT_EQ(mostTeams, c.mostTeams) << c.name;
    EXPECT_EQ(summary(frames.back()), c.last) << c.name;
    EXPECT_EQ(frames.back().counts.finishedToday, c.finishedToday) << c.name;
    EXPECT_EQ(frames.back().counts.teams, static_cast<std::int64_t>(frames.back().teams.size()))
        << c.name;
  }
}

// The busy process and the exact run that binds it are one member: the
// member keeps its place and identifier when the run takes over.
TEST(DisplayScenario, HandOverKeepsTheMember) {
  std::optional<std::string> approximateID;
  std::optional<std::string> exactID;
  // frames() returns its vector by value, so the loop keeps it alive although the scenario
  // temporary is already gone.
  for (const DisplayFrame& f : named("handover").frames()) {
    for (const DisplayTeam& team : f.teams) {
      // Two members in one frame would mean that the process and its run were shown side by side
      // during the hand-over.
      ASSERT_LE(team.members.size(), 1u) << summary(f);
      for (const DisplayMember& m : team.members) {
        if (m.approximate == true) approximateID = m.id;
        if (m.title == "Port the reader") exactID = m.id;
      }
    }
  }
  // Fails if either phase never reached a frame, and guards the dereferences in the comparison
  // below.
  ASSERT_TRUE(approximateID && exactID);
  EXPECT_EQ(*approximateID, *exactID);
}

}  // namespace
}  // namespace oskel::engine

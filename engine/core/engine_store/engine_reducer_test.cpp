/*
 * Drives the reducer with hand-made service outputs and checks which ticks yield a snapshot, what
 * the derived figures are and when the next deadline falls. The helpers below build an output from
 * a sequence, a capture time and rows, and time reaches the reducer only through that capture time
 * or an advance, so no test waits on a real clock. Sequences within a test must rise, since an
 * output that repeats one is dropped before its content is looked at. A null answer means that the
 * tick was refused or changed nothing, and derivationCount confirms that no derivation took place.
 */
#include "engine/core/engine_store/engine_reducer.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/core/store/fleet_adapter.h"
#include "engine/core/store/fleet_test_support.h"

namespace oskel::engine {
namespace {

using testing::kNewYear;
using testing::liveRow;
using testing::panelAt;

const ProjectIdentityEnvironment kReducerEnvironment{"/home/u", {"/tmp"}, {}};
// Midday, so that a few minutes either way stay in the same UTC day.
const Instant kNoon = kNewYear + 12 * 3600;

// Each call gives a reducer with its own state, on a UTC calendar so that the day boundary does
// not depend on the machine's zone.
EngineReducer newReducer(bool helpers = false) {
  return EngineReducer(kReducerEnvironment, std::make_shared<testing::UtcCalendar>(), helpers);
}

// The tokens, the registry and the optional lists of the panel are not filled in here; a test that
// needs them sets them on the answer.
EngineServiceOutput reducerOutputAt(std::uint64_t sequence, Instant at,
                                    std::vector<AgentRow> rows = {}) {
  EngineServiceOutput o;
  o.sequence = sequence;
  o.panel = panelAt(at, std::move(rows));
  return o;
}

AgentRow runningRow(std::string id, std::int32_t pid,
                    std::optional<std::int64_t> output = std::nullopt) {
  auto row = liveRow(std::move(id), AgentKind::claude, pid, "/home/u/work/app",
                     AgentExecutionState::running, kNoon - 3600);
  // Without an output figure the row carries no usage set here, so only the tests that pass one
  // supply samples for a rate.
  if (output) row.usage = TokenUsage{std::nullopt, output, std::nullopt};
  return row;
}

// Both offsets are seconds from kNoon, and the task is observed one second after its end. The
// order of start and end is not checked, which lets a test build a run that ends before it starts.
CompletedAgentTask finished(std::string id, std::int32_t pid, double startOffset,
                            double endOffset) {
  CompletedAgentTask task;
  task.id = std::move(id);
  task.row = liveRow("row-" + task.id, AgentKind::claude, pid, "/home/u/work/app",
                     AgentExecutionState::finished, kNoon + startOffset);
  task.row.usage = TokenUsage{std::nullopt, 10, std::nullopt};
  task.endedAt = kNoon + endOffset;
  task.observedAt = kNoon + endOffset + 1;
  return task;
}

TEST(EngineReducerTest, SequencesAndAdvance) {
  auto reducer = newReducer();
  // Before the first ingest there is no input to reduce again, so an advance has nothing to
  // answer.
  EXPECT_EQ(reducer.advance(kNoon), nullptr);
  ASSERT_NE(reducer.ingest(reducerOutputAt(7, kNoon, {runningRow("a", 1)})), nullptr);
  EXPECT_EQ(reducer.snapshot()->revision, 1u);
  // Repeated and older sequences are ignored, whatever they carry.
  EXPECT_EQ(reducer.ingest(reducerOutputAt(7, kNoon + 1, {runningRow("b", 2)})), nullptr);
  EXPECT_EQ(reducer.ingest(reducerOutputAt(5, kNoon + 1, {runningRow("b", 2)})), nullptr);
  EXPECT_EQ(reducer.derivationCount(), 1u);
  ASSERT_NE(reducer.ingest(reducerOutputAt(8, kNoon + 2, {runningRow("b", 2)})), nullptr);
  EXPECT_EQ(reducer.snapshot()->revision, 2u);
  // An advance re-reduces the last input; the sequence stays judged by the last tick.
  reducer.setReportingTimeZone(std::make_shared<testing::UtcCalendar>());
  // A pending calendar change does not make a repeated sequence acceptable: 8 is not above 8, so
  // the output is refused although its panel is now empty.
  EXPECT_EQ(reducer.ingest(reducerOutputAt(8, kNoon + 3)), nullptr);
}

TEST(EngineReducerTest, ChangeCheckIgnoresMovingTimesButNotContent) {
  auto reducer = newReducer();
  auto row = runningRow("a", 1);
  row.details = AgentTaskDetails{};
  row.details->collectedAt = kNoon;
  ASSERT_NE(reducer.ingest(reducerOutputAt(1, kNoon, {row})), nullptr);

  // Only the validation and collection times move, by five seconds. The tick is accepted but
  // matches the stored signature, so the count of derivations stays at 1.
  row.execution->validatedAt = kNoon + 5;
  row.details->collectedAt = kNoon + 5;
  EXPECT_EQ(reducer.ingest(reducerOutputAt(2, kNoon + 5, {row})), nullptr);
  EXPECT_EQ(reducer.derivationCount(), 1u);

  // A last-known execution keeps its validation time in the signature.
  row.execution->observationQuality = ExecutionObservationQuality::lastKnown;
  ASSERT_NE(reducer.ingest(reducerOutputAt(3, kNoon + 10, {row})), nullptr);
  // Nothing but the validation time and the clock moves here, and the tick still counts as a
  // change because the execution is only last known.
  row.execution->validatedAt = kNoon + 20;
  EXPECT_NE(reducer.ingest(reducerOutputAt(4, kNoon + 20, {row})), nullptr);

  // The clock going back and a new day both derive in full.
  EXPECT_NE(reducer.ingest(reducerOutputAt(5, kNoon + 15, {row})), nullptr);
  auto count = reducer.derivationCount();
  // Noon plus 13 hours is 25 hours after kNewYear, one hour into the next UTC day, so the same row
  // is derived once more.
  EXPECT_NE(reducer.ingest(reducerOutputAt(6, kNoon + 13 * 3600, {row})), nullptr);
  EXPECT_EQ(reducer.derivationCount(), count + 1);
}

// The change check compares every list of the panel, each row apart from
// its moving times, and leaves what it keeps as it found it.
TEST(EngineReducerTest, ChangeCheckCoversEveryListOfThePanel) {
  // The base fills all three lists, rows, needsYou and finishedToday, so that a change in one of
  // them can be tried while the others stay equal.
  auto base = reducerOutputAt(1, kNoon, {runningRow("a", 1)});
  base.panel.rows[0].details = AgentTaskDetails{};
  base.panel.needsYou = std::vector{runningRow("w", 2)};
  base.panel.finishedToday = std::vector{finished("t", 3, -600, -60)};
  base.panel.finishedToday->front().row.details = AgentTaskDetails{};
  // Each later output a second later.
  auto moved = [&](EngineServiceOutput o, std::uint64_t sequence) {
    // The sequence doubles as the number of seconds after noon, so time and sequence rise
    // together. Six changes with four outputs each end at sequence 25, still well inside the same
    // day.
    const double by = static_cast<double>(sequence);
    o.sequence = sequence;
    o.panel.capturedAt = kNoon + by;
    o.panel.rows[0].execution->validatedAt = kNoon + by;
    o.panel.rows[0].details->collectedAt = kNoon + by;
    o.panel.needsYou->front().execution->validatedAt = kNoon + by;
    o.panel.finishedToday->front().row.details->collectedAt = kNoon + by;
    return o;
  };
  struct Change {
    const char* name;
    std::function<void(EngineServiceOutput&)> apply;
  };
  const std::vector<Change> changes = {
      {"live row's model", [](auto& o) { o.panel.rows[0].details->modelID = "m"; }},
      {"waiting row's path",
       [](auto& o) { o.panel.needsYou->front().projectPath = "/home/u/work/b"; }},
      {"finished row's model",
       [](auto& o) { o.panel.finishedToday->front().row.details->modelID = "m"; }},
      {"details gained", [](auto& o) { o.panel.needsYou->front().details = AgentTaskDetails{}; }},
      {"row moved between lists",
       [](auto& o) {
         // The same row exists before and after, only in another list, so a check over the union
         // of the lists would miss this.
         o.panel.rows.push_back(o.panel.needsYou->front());
         o.panel.needsYou->clear();
       }},
      {"degradation", [](auto& o) { o.panel.degradation = {"slow"}; }},
  };
  auto reducer = newReducer();
  std::uint64_t sequence = 1;
  ASSERT_NE(reducer.ingest(base), nullptr);
  for (const auto& change : changes) {
    // Twice unchanged: the second comparison finds the blanks the first restored.
    EXPECT_EQ(reducer.ingest(moved(base, ++sequence)), nullptr) << change.name;
    EXPECT_EQ(reducer.ingest(moved(base, ++sequence)), nullptr) << change.name;
    auto changed = moved(base, ++sequence);
    change.apply(changed);
    EXPECT_NE(reducer.ingest(changed), nullptr) << change.name;
    // Going back to the base is a change too, and it puts the base signature in place again for
    // the next case.
    EXPECT_NE(reducer.ingest(moved(base, ++sequence)), nullptr) << change.name;
  }
}

TEST(EngineReducerTest, FreshTokenSnapshotsShareASignature) {
  auto reducer = newReducer();
  // Takes the capture time of the token snapshot apart from that of the panel, because freshness
  // is the distance between the two.
  auto withTokens = [](std::uint64_t seq, Instant at, Instant captured) {
    auto o = reducerOutputAt(seq, at);
    TokenRecordSnapshot s;
    s.capturedAt = captured;
    o.tokens = std::vector{s};
    return o;
  };
  ASSERT_NE(reducer.ingest(withTokens(1, kNoon, kNoon - 14)), nullptr);
  // The deadline is when the snapshot stops being fresh.
  EXPECT_EQ(reducer.nextDeadline(), kNoon + 1.001);
  // The snapshot is another one, but at 11.5 seconds of age it is as fresh as the first, which was
  // 14 seconds old. The deadline above, 1.001 after noon, puts the limit at 15 seconds: -14 + 15,
  // plus a millisecond to be past it.
  EXPECT_EQ(reducer.ingest(withTokens(2, kNoon + 0.5, kNoon - 11)), nullptr);
  // Here the age is 17 seconds, over the limit, so freshness flips and the fleet changes.
  EXPECT_NE(reducer.ingest(withTokens(3, kNoon + 1, kNoon - 16)), nullptr);
}

TEST(EngineReducerTest, DeadlineCandidates) {
  auto reducer = newReducer();
  reducer.ingest(reducerOutputAt(1, kNoon + 30));
  EXPECT_EQ(reducer.nextDeadline(), kNewYear + 86400);  // empty panel: only the day's end
  auto row = runningRow("a", 1);
  // A running row adds the minute boundary as a candidate: from noon + 31 the next one is noon +
  // 60, far earlier than the end of the day.
  reducer.ingest(reducerOutputAt(2, kNoon + 31, {row}));
  EXPECT_EQ(reducer.nextDeadline(), kNoon + 60);  // the next whole minute
  row.details = AgentTaskDetails{};
  // The source was last updated 20 seconds before noon and goes stale 60 seconds later, at noon +
  // 40.001. That is before the minute boundary at noon + 60, and the earliest candidate wins.
  row.details->sourceUpdatedAt = kNoon - 20;
  reducer.ingest(reducerOutputAt(3, kNoon + 32, {row}));
  EXPECT_EQ(reducer.nextDeadline(), kNoon + 40.001);  // a row without activity goes stale
}

TEST(EngineReducerTest, OutputRateFromSamplesAtTheirOwnTimes) {
  auto reducer = newReducer();
  auto row = runningRow("a", 1, 1000);
  row.details = AgentTaskDetails{};
  // The source time differs from the capture time on purpose, one second here and ten in the
  // second output, to show which of them dates a sample.
  row.details->sourceUpdatedAt = kNoon - 40;
  reducer.ingest(reducerOutputAt(1, kNoon - 39, {row}));
  row.usage->outputTokens = 1600;
  row.details->sourceUpdatedAt = kNoon - 10;
  const FleetSnapshot* s = reducer.ingest(reducerOutputAt(2, kNoon, {row}));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->agents.size(), 1u);
  ASSERT_TRUE(s->agents[0].outputRate);
  const TokenRate& rate = *s->agents[0].outputRate;
  // 600 tokens in the 30 seconds between the two source times make 1200 a minute. Dated by capture
  // time, the span would be 39 seconds and the rate about 923.
  EXPECT_EQ(rate.outputPerMinute, 1200);
  EXPECT_EQ(rate.interval, (TimeInterval{kNoon - 40, 30}));
  EXPECT_EQ(rate.quality, MeasureQuality::lowerBound);
  // The newest sample is from noon - 10 and the rate holds for 300 seconds after it.
  EXPECT_EQ(rate.expiresAt, kNoon + 290);
  // First observation, unlike the samples, is dated by the capture time of the first output.
  EXPECT_EQ(s->agents[0].firstObservedAt, kNoon - 39);

  // A waiting agent shows no rate even with samples.
  auto waiting = row;
  // The execution state and the row's own state are both set, so that they agree on waiting. The
  // output still grows to 2000, so a missing rate is due to the state and not to a lack of
  // samples.
  waiting.execution->state = AgentExecutionState::waiting;
  waiting.state = AgentState::waiting;
  waiting.usage->outputTokens = 2000;
  s = reducer.ingest(reducerOutputAt(3, kNoon + 1, {waiting}));
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->agents[0].outputRate);
}

TEST(EngineReducerTest, FinishedFactsOncePerRunAndForgottenADayAfterLeaving) {
  auto reducer = newReducer();
  auto early = finished("early", 50, -100, -50);
  auto o = reducerOutputAt(1, kNoon);
  o.panel.finishedToday = std::vector{early};
  reducer.ingest(o);
  EXPECT_TRUE(reducer.recentFinished().empty());  // there before watching began

  auto backwards = finished("late", 51, -10, -20);  // ends before it starts
  backwards.endEvidence = RunEndEvidence{"stop_reason", "end_turn"};
  backwards.endReason = RunEndReason::finished;
  o = reducerOutputAt(2, kNoon + 5);
  o.panel.finishedToday = std::vector{early, backwards};
  reducer.ingest(o);
  // Three more ticks carry the same finished list; the fact must not be recorded again for any of
  // them.
  for (std::uint64_t seq = 3; seq < 6; ++seq) {
    o.sequence = seq;
    o.panel.capturedAt = kNoon + 5 + static_cast<double>(seq);
    reducer.ingest(o);
  }
  ASSERT_EQ(reducer.recentFinished().size(), 1u);
  const auto& fact = reducer.recentFinished()[0];
  EXPECT_EQ(fact.runID, FleetAdapter::runID(backwards.row));
  EXPECT_EQ(fact.historyID, "late");
  // The end, noon - 20, lies before the start, noon - 10, so no duration is given rather than a
  // negative one.
  EXPECT_FALSE(fact.durationSeconds);
  EXPECT_EQ(fact.displayEndReason(), RunEndReason::finished);
  // The early run counts here although it produced no fact: its id is remembered so that it cannot
  // be reported later.
  EXPECT_EQ(reducer.finishedIDCount(), 2u);

  // Both leave the list; a day later their ids are forgotten.
  o = reducerOutputAt(10, kNoon + 100);
  // This tick is the first to miss both tasks, so it starts their retention period and keeps the
  // ids.
  reducer.ingest(o);
  EXPECT_EQ(reducer.finishedIDCount(), 2u);
  // Exactly 86400 seconds after the tick that missed them, the retention is already over.
  o = reducerOutputAt(11, kNoon + 100 + 86400, {runningRow("x", 9)});
  reducer.ingest(o);
  EXPECT_EQ(reducer.finishedIDCount(), 0u);
}

TEST(EngineReducerTest, CompletionFiguresKeepTheNewestTasksOnly) {
  auto reducer = newReducer();
  auto o = reducerOutputAt(1, kNoon);
  std::vector<CompletedAgentTask> tasks;
  // Ends rise by one second with i, so t1000 is the oldest and t1300 the newest. With a window of
  // 300, the 301 tasks are one too many and t1000 falls out.
  for (int i = 0; i < 301; ++i)
    tasks.push_back(finished("t" + std::to_string(1000 + i), 100 + i, -5000, -4000 + i));
  // This task ends last of all, at noon - 5, so its missing figures come from its unknown kind and
  // not from its age.
  auto unknown = finished("unknown", 999, -10, -5);
  unknown.row.kind = AgentKind::unknown;
  tasks.push_back(unknown);
  o.panel.finishedToday = tasks;
  const FleetSnapshot* s = reducer.ingest(o);
  ASSERT_NE(s, nullptr);
  const auto& figures = *s->legacyPanel->figures;
  EXPECT_FALSE(figures.contains("done:t1000"));  // the oldest of 301
  EXPECT_FALSE(figures.contains("done:unknown"));
  ASSERT_TRUE(figures.contains("done:t1300"));
  EXPECT_EQ(figures.at("done:t1300").output, 10);
}

TEST(EngineReducerTest, FactCodingAndShownReason) {
  EngineFinishedFact fact;
  fact.runID = RunID("r");
  fact.projectID = ProjectID("p");
  fact.observedAt = kNoon;
  Json j = toJson(fact);
  // The four keys are the members that are not optional: run, project, reason and observation
  // time. Empty optionals are left out.
  EXPECT_EQ(j.size(), 4u);
  EngineFinishedFact back;
  fromJson(j, back);
  EXPECT_EQ(back, fact);
  // The history id takes part in equality but not in the coding, so the round trip above is equal
  // only because the id was unset.
  fact.historyID = "h";
  EXPECT_NE(back, fact);

  EngineFinishedFact shown;
  // Evidence alone, with no end reason to show, still gives unknown; the next case is the reverse,
  // a reason without evidence.
  shown.endEvidence = RunEndEvidence{"f", "v"};
  EXPECT_EQ(shown.displayEndReason(), RunEndReason::unknown);
  shown.endEvidence.reset();
  shown.endReason = RunEndReason::tokenLimit;
  EXPECT_EQ(shown.displayEndReason(), RunEndReason::unknown);
  shown.reason = AgentCompletionReason::processExited;
  EXPECT_EQ(shown.displayEndReason(), RunEndReason::processExited);
  EXPECT_TRUE(newReducer(false).recentHelpersStarted().empty());
}

}  // namespace
}  // namespace oskel::engine

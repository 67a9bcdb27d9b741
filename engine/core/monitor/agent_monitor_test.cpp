/*
 * Drives whole passes of AgentMonitor over a fake process table, scripted sources and a clock set
 * by hand, then checks the returned snapshot, the tracked tasks and the lifecycle log. A test
 * edits the table or the next report of a source and calls at(t), which sets the time and runs one
 * pass; state carries over to the next call because the monitor stays the same. Verdict sequences
 * run from a table of cases, and the later tests cover completion records, folding, ancestry,
 * activity rows and assembly. Times are seconds after kBase. The last test builds its own monitor
 * to check the locking.
 */
#include "engine/core/monitor/agent_monitor.h"

#include <gtest/gtest.h>

#include "engine/core/monitor/monitor_test_support.h"
#include "engine/sources/runtime/registry/product_task_rules.h"

namespace oskel::engine {
namespace {

using namespace testing;
using K = AgentKind;
using S = AgentExecutionState;

// The fakes are shared with the monitor by pointer, so an edit made between two passes is seen by
// the next one.
class MonitorPassTest : public ::testing::Test {
 protected:
  MonitorPassTest() {
    // Tests address these processes by index: table[2] is process 100, the codex process that most
    // observations are attached to. A reference into the table can dangle once the vector grows.
    inventory->table = {proc(1, 0, "init"), proc(50, 1, "oskel-engine"),
                        proc(100, 1, "codex", K::codex)};
  }

  // Builds the monitor on first use, so a test can still change the options' inputs before that.
  // Later calls return the same monitor with its tracked tasks and history.
  AgentMonitor& m() {
    if (!monitor) {
      AgentMonitorOptions options;
      // The order matters to the folding tests: for an id reported by both sources, the codex one
      // wins.
      options.sources = {codex, claude};
      options.homeDirectory = "/home/u";
      options.diagnostics = log;
      options.inventory = inventory;
      // Reads now through this on each call, so moving the time also works for a monitor that is
      // already built.
      options.clock = [this] { return Instant{kBase + now}; };
      options.ownProcessID = selfPID;
      options.taskRules = productTaskRules();
      monitor = std::make_unique<AgentMonitor>(std::move(options));
    }
    return *monitor;
  }
  PanelSnapshot at(double t) {
    now = t;
    return m().snapshot();
  }
  // Gives the log since the monitor was built, not just the last pass, so expected lists grow with
  // each step of a test.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : log->events()) out.push_back(e.event + "/" + e.reason);
    return out;
  }
  // Returns a copy of the task. Empty means the monitor no longer tracks it, which differs from a
  // task still tracked in phase ended.
  std::optional<TrackedTask> task(const std::string& id) {
    auto all = AgentMonitorTestPeer(m()).trackedTasks();
    auto it = all.find(id);
    if (it == all.end()) return std::nullopt;
    return it->second;
  }

  std::shared_ptr<FakeInventory> inventory = std::make_shared<FakeInventory>();
  std::shared_ptr<ScriptedSource> codex = std::make_shared<ScriptedSource>(K::codex);
  std::shared_ptr<ScriptedSource> claude = std::make_shared<ScriptedSource>(K::claude);
  std::shared_ptr<LifecycleDiagnostics> log =
      std::make_shared<LifecycleDiagnostics>(std::nullopt, 1000);
  std::int32_t selfPID = 50;
  double now = 0;
  std::unique_ptr<AgentMonitor> monitor;
};

// ---------------------------------------------------------------------------
// Sequences of verdicts through the transition table

struct Exec {
  S state;
  // When the source last confirmed the state. Its distance from the pass time decides whether the
  // verdict counts: up to 30 seconds back or 5 seconds ahead is accepted.
  double validated;
  // The start tells invocations apart. A start more than one second later than the tracked one
  // means a newer run, and one more than a second earlier belongs to a foreign run.
  std::optional<double> started;
  std::optional<std::string> task;
  std::optional<std::string> waitingReason;
  std::optional<double> ended;
};

// One pass of a sequence. A reported task without an execution falls under the evaluation grace,
// while an unreported one falls under the absence grace, unless its source is degraded.
struct Step {
  double at;
  std::optional<Exec> exec;     // absent: the observation carries no execution
  bool reported = true;         // false: the source does not report the task
  bool sourceDegraded = false;  // the source reports an unavailable reason
};

// The three counts are the sizes of the lists in the last snapshot, whereas events covers the
// whole sequence. The two trailing fields are checked just where a case sets them.
struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  std::optional<TaskPhase> phase;  // of the tracked task afterwards; absent: not tracked
  std::size_t running;
  std::size_t needsYou;
  std::size_t completed;
  std::vector<std::string> events;
  std::optional<AgentCompletionReason> reason = std::nullopt;  // of the newest completed task
  std::optional<ExecutionObservationQuality> rowQuality = std::nullopt;
};

// The start defaults to 0, so repeated calls describe the same invocation and a case passes
// another start, or another task name, to begin a new one.
Exec run(double v, std::optional<double> started = 0.0,
         std::optional<std::string> task = std::nullopt) {
  return Exec{S::running, v, started, std::move(task), std::nullopt, std::nullopt};
}
Exec wait(double v) {
  return Exec{S::waiting, v, 0.0, std::nullopt, std::nullopt, std::nullopt};
}
// An idle verdict ends a tracked task; without ended, the record has no end time.
Exec idle(double v, std::optional<double> ended = std::nullopt) {
  return Exec{S::idle, v, 0.0, std::nullopt, std::nullopt, ended};
}
// The reason for the end travels in waitingReason: "cancelled" there becomes the completion reason
// cancelled. The end time is taken to be the validation time.
Exec finished(double v, std::optional<std::string> why = std::nullopt) {
  return Exec{S::finished, v, 0.0, std::nullopt, std::move(why), v};
}
// For the case table at namespace scope. Inside the fixture the member at() hides this function
// and runs a pass instead.
Step at(double t, Exec e) {
  return Step{t, std::move(e)};
}
Step noExecution(double t) {
  return Step{t, std::nullopt};
}
// Unlike noExecution(), the source doesn't mention the task at all. With degraded set, the task is
// kept for 45 seconds instead of 15, because a failing source is no sign that the task ended.
Step absent(double t, bool degraded = false) {
  return Step{t, std::nullopt, false, degraded};
}

const std::string kAppearedRunning = "appeared/running";
const std::string kFinished = "finished/finished";

class MonitorTransitionSequenceTest : public MonitorPassTest,
                                      public ::testing::WithParamInterface<SequenceCase> {};

// Replays the steps as one pass each on a single monitor, then checks the state left after the
// last one.
TEST_P(MonitorTransitionSequenceTest, Runs) {
  const SequenceCase& c = GetParam();
  const ProcessRecord& process = inventory->table[2];
  PanelSnapshot last;
  for (const auto& step : c.steps) {
    // Clears the previous step's report, including its unavailable reason, so a step that reports
    // nothing really leaves the task missing.
    codex->next = {};
    if (step.reported) {
      // Built without a state, so a step without exec yields an observation that carries no
      // execution. The fields are filled in below where the step has one.
      AgentObservation o = observation("codex:t1", K::codex, process, std::nullopt, 0);
      if (step.exec) {
        AgentExecution e;
        e.state = step.exec->state;
        e.validatedAt = Instant{kBase + step.exec->validated};
        if (step.exec->started) e.startedAt = Instant{kBase + *step.exec->started};
        e.taskID = step.exec->task;
        e.waitingReason = step.exec->waitingReason;
        if (step.exec->ended) e.endedAt = Instant{kBase + *step.exec->ended};
        o.execution = e;
      }
      codex->next.observations = {o};
    }
    if (step.sourceDegraded) codex->next.unavailableReason = "codex sessions unreadable";
    last = at(step.at);
  }
  const auto t = task("codex:t1");
  EXPECT_EQ(t ? std::optional<TaskPhase>(t->phase) : std::nullopt, c.phase);
  EXPECT_EQ(last.rows.size(), c.running);
  // The list is dereferenced without a check: the snapshot is expected to carry it even when it is
  // empty.
  EXPECT_EQ(last.needsYou->size(), c.needsYou);
  ASSERT_EQ(last.finishedToday->size(), c.completed);
  EXPECT_EQ(events(), c.events);
  if (c.reason) {
    EXPECT_EQ(last.finishedToday->front().reason, *c.reason);
  }
  if (c.rowQuality) {
    // Takes the running row if there is one and otherwise the waiting row, so a case may set
    // rowQuality only if it leaves a row in one of the two lists.
    const AgentRow& row = !last.rows.empty() ? last.rows.front() : last.needsYou->front();
    EXPECT_EQ(row.execution->observationQuality, c.rowQuality);
  }
}

using P = TaskPhase;
// The quality of a row that is kept on its last accepted verdict because the current pass brought
// no usable one.
const auto lastKnown = ExecutionObservationQuality::lastKnown;

// Each case gives its steps, then phase, running, needsYou, completed and events. Graces count
// from the first pass that misses the verdict, not from the last good one: with a verdict at 0 and
// a gap first seen at 10, the task is kept at 55 and expired at 55.001. A good verdict closes the
// stretch: lost at 5, back at 19 and lost again at 25, the task is still there at 40, exactly 15
// seconds after the second loss.
INSTANTIATE_TEST_SUITE_P(
    Table, MonitorTransitionSequenceTest,
    ::testing::Values(
        // fresh verdicts against an executing task
        SequenceCase{"runningTwice",
                     {at(0, run(0)), at(5, run(5))},
                     P::executing,
                     1,
                     0,
                     0,
                     {kAppearedRunning}},
        SequenceCase{"startOneSecondLaterIsSame",
                     {at(0, run(0)), at(5, run(5, 1.0))},
                     P::executing,
                     1,
                     0,
                     0,
                     {kAppearedRunning}},
        SequenceCase{"startMoreThanOneSecondLaterIsNewer",
                     {at(0, run(0)), at(5, run(5, 1.001))},
                     P::executing,
                     1,
                     0,
                     1,
                     {kAppearedRunning, kFinished, kAppearedRunning},
                     AgentCompletionReason::finished},
        SequenceCase{"startMoreThanOneSecondEarlierIsForeign",
                     {at(0, run(0)), at(5, run(5, -1.001))},
                     P::executing,
                     1,
                     0,
                     0,
                     {kAppearedRunning, "retained/foreign invocation"},
                     std::nullopt,
                     lastKnown},
        SequenceCase{"waitThenResume",
                     {at(0, run(0)), at(5, wait(5)), at(9, run(9))},
                     P::executing,
                     1,
                     0,
                     0,
                     {kAppearedRunning, "needsYou/waiting", "resumed/running verdict"}},
        SequenceCase{
            "waitingFromTheStart", {at(0, wait(0))}, P::userBlocked, 0, 1, 0, {"needsYou/waiting"}},
        SequenceCase{"secondWaitWritesNothing",
                     {at(0, wait(0)), at(4, wait(4))},
                     P::userBlocked,
                     0,
                     1,
                     0,
                     {"needsYou/waiting"}},
        SequenceCase{"idleEndsTheTask",
                     {at(0, run(0)), at(5, idle(5, 4))},
                     P::ended,
                     0,
                     0,
                     1,
                     {kAppearedRunning, kFinished},
                     AgentCompletionReason::finished},
        SequenceCase{"finishedWithCancelled",
                     {at(0, run(0)), at(5, finished(5, "cancelled"))},
                     P::ended,
                     0,
                     0,
                     1,
                     {kAppearedRunning, "finished/cancelled"},
                     AgentCompletionReason::cancelled},
        // staleness and the future
        SequenceCase{"validatedThirtySecondsAgoIsFresh",
                     {at(0, run(0)), at(30, run(0))},
                     P::executing,
                     1,
                     0,
                     0,
                     {kAppearedRunning}},
        SequenceCase{"validatedLongerAgoIsNoVerdict",
                     {at(0, run(0)), at(30.001, run(0))},
                     P::executing,
                     1,
                     0,
                     0,
                     {kAppearedRunning, "retained/evaluation gap"},
                     std::nullopt,
                     lastKnown},
        SequenceCase{"fiveSecondsAheadIsFresh",
                     {at(0, run(5, 0.0))},
                     P::executing,
                     1,
                     0,
                     0,
                     {kAppearedRunning}},
        SequenceCase{
            "furtherAheadIsNoVerdict", {at(0, run(5.001, 0.0))}, std::nullopt, 0, 0, 0, {}},
        // evaluation grace
        SequenceCase{"retainedForExactly45Seconds",
                     {at(0, run(0)), noExecution(10), noExecution(55)},
                     P::executing,
                     1,
                     0,
                     0,
                     {kAppearedRunning, "retained/evaluation gap"},
                     std::nullopt,
                     lastKnown},
        SequenceCase{"expiresJustPast45Seconds",
                     {at(0, run(0)), noExecution(10), noExecution(55.001)},
                     std::nullopt,
                     0,
                     0,
                     0,
                     {kAppearedRunning, "retained/evaluation gap", "expired/evaluation gap"}},
        // absence grace
        SequenceCase{"absentForExactly15Seconds",
                     {at(0, run(0)), absent(5), absent(20)},
                     P::executing,
                     1,
                     0,
                     0,
                     {kAppearedRunning, "retained/observation lost"},
                     std::nullopt,
                     lastKnown},
        SequenceCase{"absentJustPast15Seconds",
                     {at(0, run(0)), absent(5), absent(20.001)},
                     std::nullopt,
                     0,
                     0,
                     0,
                     {kAppearedRunning, "retained/observation lost", "expired/observation lost"}},
        SequenceCase{"degradedSourceGets45Seconds",
                     {at(0, run(0)), absent(5, true), absent(50, true)},
                     P::executing,
                     1,
                     0,
                     0,
                     {kAppearedRunning, "retained/source degraded"}},
        SequenceCase{"degradedSourceExpiresAfter45",
                     {at(0, run(0)), absent(5, true), absent(50.001, true)},
                     std::nullopt,
                     0,
                     0,
                     0,
                     {kAppearedRunning, "retained/source degraded", "expired/source degraded"}},
        SequenceCase{"updateClosesTheRetentionStretch",
                     {at(0, run(0)), absent(5), at(19, run(19)), absent(25), absent(40)},
                     P::executing,
                     1,
                     0,
                     0,
                     {kAppearedRunning, "retained/observation lost", "retained/observation lost"}},
        // verdicts after the end
        SequenceCase{"lateRunningOfTheSameInvocationIsSuppressed",
                     {at(0, run(0)), at(5, idle(5)), at(9, run(9))},
                     P::ended,
                     0,
                     0,
                     1,
                     {kAppearedRunning, kFinished, "stale-suppressed/after recorded end"}},
        SequenceCase{
            "newerRunAfterTheEndSupersedes",
            {at(0, run(0)), at(5, idle(5)), at(9, run(9, 8.0))},
            P::executing,
            1,
            0,
            1,
            {kAppearedRunning, kFinished, "superseded/new invocation after end", kAppearedRunning}},
        SequenceCase{
            "newWaitAfterTheEnd",
            {at(0, run(0)), at(5, idle(5)), at(9, Exec{S::waiting, 9, std::nullopt})},
            P::userBlocked,
            0,
            1,
            1,
            {kAppearedRunning, kFinished, "superseded/new wait after end", "needsYou/waiting"}},
        SequenceCase{
            "differentTaskAfterTheEndStartsAnew",
            {at(0, run(0, 0.0, "a")), at(5, idle(5)), at(9, run(9, 0.0, "b"))},
            P::executing,
            1,
            0,
            1,
            {kAppearedRunning, kFinished, "superseded/new invocation after end", kAppearedRunning}},
        SequenceCase{"noVerdictForAnEndedTaskChangesNothing",
                     {at(0, run(0)), at(5, idle(5)), noExecution(9)},
                     P::ended,
                     0,
                     0,
                     1,
                     {kAppearedRunning, kFinished}},
        // untracked tasks
        SequenceCase{"idleWithoutATaskChangesNothing", {at(0, idle(0))}, std::nullopt, 0, 0, 0, {}},
        SequenceCase{"finishedWithoutATaskIsLoggedOnly",
                     {at(0, finished(0))},
                     std::nullopt,
                     0,
                     0,
                     0,
                     {"ignored-finish/untracked task"}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) {
      // The case name becomes part of the test name, so it has to be unique in the table and made
      // of letters, digits or underscores.
      return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------
// Completion records

TEST_F(MonitorPassTest, DeadProcessEndsTheTaskWithProcessExited) {
  auto o = observation("codex:t1", K::codex, inventory->table[2], S::running, 0, 0.0);
  // An end reason and evidence on a run that still counts as running. Neither may reach the
  // record: the death of the process replaces both, as checked below.
  o.execution->endReason = RunEndReason::finished;
  o.execution->endEvidence = RunEndEvidence{"rollout.event", "task_complete"};
  codex->next.observations = {o};
  at(0);
  // Removes process 100, the last in the table. The references taken into that element end here.
  inventory->table.pop_back();
  codex->next.observations.clear();
  // Three seconds is well inside the absence grace of 15, so it is the missing process and not an
  // expired grace that ends the task.
  const auto snap = at(3);
  EXPECT_FALSE(task("codex:t1"));
  ASSERT_EQ(snap.finishedToday->size(), 1u);
  const auto& done = snap.finishedToday->front();
  EXPECT_EQ(done.reason, AgentCompletionReason::processExited);
  EXPECT_EQ(done.endReason, RunEndReason::processExited);
  EXPECT_EQ(done.endEvidence, (RunEndEvidence{"os.process_identity", "absent"}));
  // No end time was ever reported, and the monitor doesn't put the time of the pass in its place.
  EXPECT_FALSE(done.endedAt);
  EXPECT_EQ(done.row.state, AgentState::inactive);
  EXPECT_EQ(done.row.execution->observationQuality, ExecutionObservationQuality::lastKnown);
  EXPECT_EQ(done.firstObservedAt, Instant{kBase});
  // The id is built from the observation id, the process and a time in whole milliseconds. Here
  // the run's start and its first sighting are both kBase, so the same value fits either.
  EXPECT_TRUE(done.id.starts_with("codex:t1|100:"));
  EXPECT_TRUE(done.id.ends_with(
      "|-|" + std::to_string(static_cast<std::int64_t>((kBase + 978307200.0) * 1000))));
}

// A later start under the same id closes the earlier run. When the source gave no end reason, the
// task rules of the product decide: codex yields stopped, devin yields unknown.
TEST_F(MonitorPassTest, NewerInvocationWithoutEndReasonStopsOrEndsUnknownByKind) {
  inventory->table.push_back(proc(101, 1, "devin", K::devin));
  for (auto [kind, pid, expected] : {std::tuple{K::codex, 100, RunEndReason::stopped},
                                     std::tuple{K::devin, 101, RunEndReason::unknown}}) {
    // The codex source reports for both products. An observation carries its own kind, so the
    // devin round needs no source of its own.
    auto* source = codex.get();
    const auto& record = *inventory->find(pid);
    const std::string id = std::string(toString(kind)) + ":x";
    source->next.observations = {observation(id, kind, record, S::running, now, now)};
    at(now);
    // In the first round the start moves from 0 to 3, more than one second later, which makes it a
    // newer run. at() also moves now, so the second round begins at 15.
    source->next.observations = {observation(id, kind, record, S::running, now + 5, now + 3)};
    const auto snap = at(now + 5);
    ASSERT_FALSE(snap.finishedToday->empty());
    // The list begins with the newest record, so in the second round the front is the devin run
    // although the codex record is still listed.
    const auto& done = snap.finishedToday->front();
    EXPECT_EQ(done.endReason, expected);
    EXPECT_EQ(done.endEvidence, (RunEndEvidence{"monitor.departure", "without_normal_finish"}));
    now += 10;
  }
}

TEST_F(MonitorPassTest, LateFinishCorrectsTheRecordedEvidence) {
  const auto& p = inventory->table[2];
  codex->next.observations = {observation("codex:t1", K::codex, p, S::running, 0, 0.0)};
  at(0);
  // Idle ends the task without naming a reason, so the codex rules first record it as stopped.
  codex->next.observations = {observation("codex:t1", K::codex, p, S::idle, 5, 0.0)};
  auto first = at(5);
  EXPECT_EQ(first.finishedToday->front().endReason, RunEndReason::stopped);
  // Same start as the recorded run, so this finish belongs to it: it brings the true reason but
  // must not create a second record.
  auto late = observation("codex:t1", K::codex, p, S::finished, 8, 0.0);
  late.execution->endReason = RunEndReason::failed;
  late.execution->endEvidence = RunEndEvidence{"rollout.event", "task_failed_or_turn_failed"};
  codex->next.observations = {late};
  auto snap = at(8);
  ASSERT_EQ(snap.finishedToday->size(), 1u);
  EXPECT_EQ(snap.finishedToday->front().endReason, RunEndReason::failed);
  // The reason is held twice, in the record and in the execution of its row, and a correction has
  // to reach both.
  EXPECT_EQ(snap.finishedToday->front().row.execution->endReason, RunEndReason::failed);
  // The late verdict is still logged as suppressed: it corrects the evidence without reopening the
  // ended task.
  EXPECT_EQ(events().back(), "stale-suppressed/after recorded end");
}

// ---------------------------------------------------------------------------
// Observed runs reconciled after their process left

AgentObservation finishedRun(const ProcessRecord& p, const std::string& runKey, std::int64_t seq,
                             double validated, std::optional<double> started,
                             std::optional<double> ended) {
  AgentObservation o =
      observation("codex:run:" + runKey, K::codex, p, S::finished, validated, started);
  if (ended) o.execution->endedAt = Instant{kBase + *ended};
  ObservedRunFacts f;
  // Names the run across passes. The history files it under "observed|" followed by this key,
  // which is how a run already archived is recognised.
  f.runKey = runKey;
  f.runID = "run-" + runKey;
  f.sourceRoot = "/obs";
  f.sequence = seq;
  f.processName = "codex";
  o.observed = f;
  return o;
}

TEST_F(MonitorPassTest, FinishedObservedRunIsArchivedOnceAndStaleOnesNever) {
  const ProcessRecord gone = proc(777, 1, "codex", K::codex);  // not in the scan
  const double day = 86400;
  // The pass runs at 100000. The fresh run ended at 13600, exactly one day earlier, and is
  // archived; the stale one ended at 13599, a second too early, and is not.
  codex->next.observations = {finishedRun(gone, "fresh", 1, 100000, 99990, 100000 - day),
                              finishedRun(gone, "stale", 1, 100000, 99990, 100000 - day - 1)};
  auto snap = at(100000);
  ASSERT_EQ(snap.finishedToday->size(), 1u);
  EXPECT_EQ(snap.finishedToday->front().id, "observed|fresh");
  EXPECT_EQ(snap.finishedToday->front().row.execution->observationQuality,
            ExecutionObservationQuality::lastKnown);
  // The stale run is tracked as ended like the fresh one; its age affects the archive alone.
  EXPECT_EQ(task("codex:run:stale")->phase, TaskPhase::ended);
  EXPECT_EQ(task("codex:run:fresh")->phase, TaskPhase::ended);
  // The process is gone, so the ended tasks leave; the run key in the history
  // keeps the run from being archived again.
  snap = at(100000);
  EXPECT_EQ(snap.finishedToday->size(), 1u);
  EXPECT_FALSE(task("codex:run:fresh"));
  // One event after two passes: the stale run logged nothing, and the second pass didn't reconcile
  // the fresh run again.
  EXPECT_EQ(events(), std::vector<std::string>{"finished/terminal record reconciled"});
}

TEST_F(MonitorPassTest, LegacyRecordWithinTwoSecondsCoversAnObservedRun) {
  const auto& p = inventory->table[2];
  codex->next.observations = {observation("codex:t1", K::codex, p, S::running, 0, 0.0)};
  at(0);
  codex->next.observations = {observation("codex:t1", K::codex, p, S::idle, 5, 0.0)};
  at(5);  // a legacy record of process 100, start 0, no end (idle without end)
  struct Case {
    double start;
    std::optional<double> end;
    bool archived;
  };
  int n = 0;
  // The record starts at 0. Runs starting at 2.0 and -2.0 lie within two seconds of it and count
  // as the same run, while 2.5 lies outside and is archived. The last case has the same start but
  // a known end where the record has none, so it is archived too.
  for (const Case& c : {Case{2.0, std::nullopt, false}, Case{-2.0, std::nullopt, false},
                        Case{2.5, std::nullopt, true}, Case{0.0, 5.0, true}}) {
    // Gives each round a run key of its own, so a run left out is left out because of the legacy
    // record and not because its key is already known.
    ++n;
    const double t = 10 + n;
    codex->next.observations = {finishedRun(p, "k" + std::to_string(n), 1, t, c.start, c.end)};
    // Records of earlier rounds stay in the history, so the check compares the growth in this
    // round and not a total.
    const auto before = AgentMonitorTestPeer(m()).history().entries(Instant{kBase + t}).size();
    at(t);
    EXPECT_EQ(AgentMonitorTestPeer(m()).history().entries(Instant{kBase + t}).size(),
              before + (c.archived ? 1 : 0))
        << c.start << " " << c.end.has_value();
  }
}

// ---------------------------------------------------------------------------
// Claude invocation receipts

TEST_F(MonitorPassTest, ClaudeEpochOrderNeedsAnIdleReadBetween) {
  inventory->table.push_back(proc(200, 1, "claude", K::claude));
  // Looked up after the push_back, which may have moved the table's elements.
  const auto& p = *inventory->find(200);
  // No start time is given, so the invocations can be ordered by their receipts alone: the epoch,
  // the read it was seen in, and the read that last found the session idle.
  auto exec = [&](double v, std::uint64_t epoch, std::uint64_t read,
                  std::optional<std::uint64_t> idleRead) {
    auto o = observation("claude:sess:1", K::claude, p, S::running, v, std::nullopt, "sess-1");
    o.execution->claudeInvocation =
        ClaudeInvocationReceipt{"b1", epoch, read, std::nullopt, idleRead, std::nullopt};
    return o;
  };
  claude->next.observations = {exec(0, 4, 10, std::nullopt)};
  at(0);
  // Epoch 5 is higher than 4, yet a higher epoch alone doesn't prove a newer run. Without an idle
  // read in between, the tracked run is kept and this one is treated as foreign.
  claude->next.observations = {exec(2, 5, 14, std::nullopt)};  // no idle read: older
  at(2);
  EXPECT_EQ(events().back(), "retained/foreign invocation");
  claude->next.observations = {exec(4, 5, 14, 12)};  // 10 <= 12 < 14: newer
  auto snap = at(4);
  // Accepting the newer epoch archives the run of epoch 4 and lets the new one appear.
  EXPECT_EQ(snap.finishedToday->size(), 1u);
  EXPECT_EQ(events().back(), kAppearedRunning);
  const auto t = task("claude:sess:1");
  // The history key carries the session and the epoch, which keeps two runs of one session apart
  // although neither has a start time.
  EXPECT_TRUE(t->historyKey.find("|sess-1|epoch:5|") != std::string::npos) << t->historyKey;
}

TEST_F(MonitorPassTest, ExpiredClaudeTaskIsRevivedWithItsHistoryKey) {
  inventory->table.push_back(proc(200, 1, "claude", K::claude));
  const auto& p = *inventory->find(200);
  auto o = observation("claude:sess:1", K::claude, p, S::running, 0, std::nullopt, "sess-1");
  o.execution->claudeInvocation =
      ClaudeInvocationReceipt{"b1", 3, 1, std::nullopt, std::nullopt, std::nullopt};
  claude->next.observations = {o};
  at(0);
  const std::string key = task("claude:sess:1")->historyKey;
  claude->next.observations.clear();
  // The absence is first noticed here, so the grace of 15 seconds runs out at 16 and the next pass
  // at 16.5 is past it.
  at(1);
  at(16.5);  // expired after 15 s of absence
  EXPECT_FALSE(task("claude:sess:1"));
  // Renews the validation time, since at 20 the old one of 0 belongs to the earlier sighting; the
  // receipt with epoch 3 is unchanged and marks the same invocation.
  o.execution->validatedAt = Instant{kBase + 20};
  claude->next.observations = {o};
  at(20);
  // The returning run gets back its key and its first sighting at 0 instead of counting from 20,
  // so a later record would continue the same entry.
  EXPECT_EQ(task("claude:sess:1")->historyKey, key);
  EXPECT_EQ(task("claude:sess:1")->firstSeen, Instant{kBase});
}

// ---------------------------------------------------------------------------
// Folding

TEST_F(MonitorPassTest, FirstSourceWinsAnIdAndBrandObservationsComeLast) {
  inventory->table.push_back(brandProc(300, 1, "qwen", K::qwen, AgentRunMode::headless));
  const auto& brand = *inventory->find(300);
  auto fromCodex = observation("codex:t1", K::codex, inventory->table[2], S::running, 0, 0.0);
  fromCodex.title = "first";
  auto fromClaude = fromCodex;
  fromClaude.title = "second";
  // Uses the id that the monitor forms for the headless qwen process, but on behalf of a codex
  // observation from a source.
  auto stealsBrandID = observation("qwen:headless:" + brand.identity().key(), K::codex,
                                   inventory->table[2], S::running, 0, 0.0);
  codex->next.observations = {fromCodex, stealsBrandID};
  claude->next.observations = {fromClaude};
  const auto snap = at(0);
  // Four observations compete for two ids: two from the codex source, one from the claude source
  // and one made for the brand process. The first holder of an id keeps it.
  ASSERT_EQ(snap.rows.size(), 2u);
  for (const auto& row : snap.rows) {
    if (row.id == "codex:t1") {
      EXPECT_EQ(row.title, std::optional<std::string>("first"));
    } else {
      EXPECT_TRUE(row.id.starts_with("qwen:"));
      EXPECT_EQ(row.kind, K::codex);  // the source's, not the brand's
    }
  }
}

TEST_F(MonitorPassTest, ParentsArePlacedBeforeChildrenAndCyclesAreDropped) {
  const auto& p = inventory->table[2];
  auto child = observation("codex:child", K::codex, p, S::running, 0, 0.0);
  child.parentID = "codex:parent";
  auto parent = observation("codex:parent", K::codex, p, S::running, 0, 0.0);
  // Names a parent that nobody reports, so it can't be placed and doesn't become a task.
  auto orphan = observation("codex:orphan", K::codex, p, S::running, 0, 0.0);
  orphan.parentID = "codex:nobody";
  // The child is listed before its parent on purpose: placement must not depend on the order in
  // which a source reports.
  codex->next.observations = {child, parent, orphan};
  auto snap = at(0);
  EXPECT_EQ(snap.rows.size(), 2u);
  EXPECT_TRUE(task("codex:child"));
  EXPECT_FALSE(task("codex:orphan"));

  // The two observations now name each other as parent, so neither chain reaches a root. Both
  // tasks are tracked from the first pass and are dropped at once, without a retention grace.
  auto a = observation("codex:child", K::codex, p, S::running, 1, 0.0);
  a.parentID = "codex:parent";
  auto b = observation("codex:parent", K::codex, p, S::running, 1, 0.0);
  b.parentID = "codex:child";
  codex->next.observations = {a, b};
  snap = at(1);
  EXPECT_TRUE(snap.rows.empty());
  EXPECT_FALSE(task("codex:child"));
  EXPECT_FALSE(task("codex:parent"));
  EXPECT_EQ(events().back(), "dropped/association unverifiable");
}

TEST_F(MonitorPassTest, ObservedClaimSupersedesTheSessionObservation) {
  // Keeps p valid: without the reserved room, the push_back below could move the elements it
  // refers to.
  inventory->table.reserve(8);
  const auto& p = inventory->table[2];
  auto session = observation("codex:thread", K::codex, p, S::running, 0, 0.0, "thread-1");
  auto run = observation("codex:run", K::codex, p, S::running, 0, 0.0);
  ObservedRunFacts f;
  f.runKey = "rk";
  f.runID = "run-1";
  f.sourceRoot = "/o";
  // The claim: it equals the session id of the first observation, so the observed run stands for
  // that session and the session's own row disappears.
  f.sessionID = "thread-1";
  run.observed = f;
  inventory->table.push_back(proc(101, 100, "codex", K::codex));
  // On its own process: a claim on the parent's process would displace it too.
  auto child = observation("codex:sub", K::codex, inventory->table.back(), S::running, 0, 0.0);
  // Its parent is the observation that gets displaced. The child must move under the run that took
  // its place, or it would be lost like an orphan.
  child.parentID = "codex:thread";  // placed under the claimer
  codex->next.observations = {session, run, child};
  const auto snap = at(0);
  std::set<std::string> ids;
  for (const auto& r : snap.rows) ids.insert(r.id);
  EXPECT_EQ(ids, (std::set<std::string>{"codex:run", "codex:sub"}));
  // An observed run is filed under its run key, not under a key made from process and session.
  EXPECT_EQ(task("codex:run")->historyKey, "observed|rk");
}

// ---------------------------------------------------------------------------
// Ancestry on fake tables

TEST_F(MonitorPassTest, AncestorWalksStopOnCyclesAndAtSixtyFour) {
  // Process 10 is its own parent, and 20 and 21 are each other's. A walk that didn't remember
  // where it had been would never end on them.
  inventory->table = {proc(10, 10, "self-parent"), proc(20, 21, "a"), proc(21, 20, "b")};
  std::int32_t parent = 0;
  // Builds a line of 70 processes in which each is the child of the one before. The codex process
  // hangs below the last, so it has more ancestors than a walk may collect.
  for (int i = 0; i < 70; ++i) {
    inventory->table.push_back(proc(1000 + i, parent, "p" + std::to_string(i)));
    parent = 1000 + i;
  }
  inventory->table.push_back(proc(5000, parent, "codex", K::codex));
  const auto& leaf = inventory->table.back();
  codex->next.observations = {observation("codex:deep", K::codex, leaf, S::running, 0, 0.0)};
  const auto snap = at(0);
  EXPECT_TRUE(
      AgentMonitorTestPeer(m()).cachedAncestry(inventory->table[0].identity().key()).empty());
  // From 20 the walk takes in 21 and stops when 20 would come up again, leaving one ancestor.
  const auto two = AgentMonitorTestPeer(m()).cachedAncestry(inventory->table[1].identity().key());
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].identity.pid, 21);
  ASSERT_EQ(snap.rows.size(), 1u);
  // Of 70 ancestors the nearest 64 are kept, p6 to p69. The chain runs from the farthest to the
  // nearest, so the direct parent p69 stands last.
  EXPECT_EQ(snap.rows[0].parentChain.size(), 64u);
  EXPECT_EQ(snap.rows[0].parentChain.back(), "p69");
  EXPECT_EQ(snap.rows[0].observedAncestry->generations.size(), 64u);
  // Takes process 10 out and shifts the rest of the vector, so leaf no longer refers to the codex
  // process from here on.
  inventory->table.erase(inventory->table.begin());
  at(1);
  // The record is gone from the table, so its key is put together by hand from the pid and the
  // start time that proc() gives.
  EXPECT_TRUE(AgentMonitorTestPeer(m())
                  .cachedAncestry(ProcessIdentity{10, Instant{kBase - 100000 + 1}}.key())
                  .empty());
  // One cached entry for each process still in the table: entries of departed processes are
  // removed, so the cache doesn't grow over time.
  EXPECT_EQ(AgentMonitorTestPeer(m()).cachedAncestryCount(), inventory->table.size());
}

// The hosted codex runs below bash below claude; bash is no agent, so the search goes on to
// claude. The spawned one runs below process 50, the engine itself, and there the search ends
// without a host. The parent chain still shows both ancestors in each case.
TEST_F(MonitorPassTest, HostPrefixIsTheNearestAgentButNeverAcrossTheEngine) {
  inventory->table = {proc(10, 1, "claude", K::claude), proc(11, 10, "bash"),
                      proc(12, 11, "codex", K::codex), proc(50, 10, "oskel-engine"),
                      proc(13, 50, "codex", K::codex)};
  codex->next.observations = {
      observation("codex:hosted", K::codex, inventory->table[2], S::running, 0, 0.0),
      observation("codex:spawned", K::codex, inventory->table[4], S::running, 0, 0.0)};
  const auto snap = at(0);
  for (const auto& row : snap.rows) {
    if (row.id == "codex:hosted") {
      EXPECT_EQ(row.hostPrefix, std::optional<std::string>("claude"));
      EXPECT_EQ(row.parentChain, (std::vector<std::string>{"claude", "bash"}));
    } else {
      EXPECT_EQ(row.hostPrefix, std::nullopt);
      EXPECT_EQ(row.parentChain, (std::vector<std::string>{"claude", "oskel-engine"}));
    }
  }
}

TEST_F(MonitorPassTest, DevinPrintWrapperOverAServerProcessIsNeverItsHost) {
  // One line of descent: claude, the devin started with --print, the devin server below it, and
  // codex at the bottom.
  inventory->table = {
      proc(10, 1, "claude", K::claude),
      proc(300, 10, "devin", K::devin, 1, std::nullopt, {"devin", "--print", "fix it"}),
      proc(310, 300, "devin", K::devin, 1, std::nullopt, {"devin", "acp"}),
      proc(320, 310, "codex", K::codex)};
  codex->next.observations = {
      observation("codex:inner", K::codex, inventory->table[3], S::running, 0, 0.0)};
  const auto snap = at(0);
  // The --print process is recognised as a wrapper in the pass that first sees it, although no
  // source reported it.
  EXPECT_TRUE(
      AgentMonitorTestPeer(m()).wrapperKeys().contains(inventory->table[1].identity().key()));
  ASSERT_EQ(snap.rows.size(), 1u);
  EXPECT_EQ(snap.rows[0].hostPrefix,
            std::optional<std::string>("devin"));  // the acp server itself hosts it
  // The server process's own row skips the wrapper and names the agent above.
  codex->next.observations = {
      observation("devin:acp", K::devin, inventory->table[2], S::running, 1, 0.0)};
  const auto second = at(1);
  const auto row = std::find_if(second.rows.begin(), second.rows.end(),
                                [](const AgentRow& r) { return r.id == "devin:acp"; });
  ASSERT_NE(row, second.rows.end());
  EXPECT_EQ(row->hostPrefix, std::optional<std::string>("claude"));
}

// ---------------------------------------------------------------------------
// Activity rows of recognised processes

class MonitorShippedRowsTest : public MonitorPassTest {
 protected:
  // Two passes 2 s apart with one CPU second spent by every listed process.
  PanelSnapshot busyPasses(const std::vector<std::int32_t>& busy) {
    // A CPU rate needs two readings. The first pass takes the baseline, and the second sees one
    // CPU second spent within two seconds.
    m().setApproximatesShippedKinds(true);
    at(0);
    for (std::int32_t pid : busy) inventory->find(pid)->cpuTime += 1;
    return at(2);
  }
  static std::vector<std::string> ids(const PanelSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& r : s.rows) out.push_back(r.id);
    return out;
  }
};

TEST_F(MonitorShippedRowsTest, AgentUnderTheSameKindIsOneRoot) {
  // Claude 102 runs below bash below claude 100. The CPU time is spent by 102 alone, yet the row
  // belongs to 100: the work of the descendants counts for the topmost process of the kind.
  inventory->table = {proc(1, 0, "init"),
                      proc(100, 1, "claude", K::claude, 1, std::nullopt, {}, "/w/proj"),
                      proc(101, 100, "bash"), proc(102, 101, "claude", K::claude)};
  const auto snap = busyPasses({102});
  EXPECT_EQ(ids(snap),
            std::vector<std::string>{"claude:activity:" + inventory->table[1].identity().key()});
  EXPECT_EQ(snap.rows[0].approximate, std::optional<bool>(true));
  // The project name is the last part of the root's working folder "/w/proj".
  EXPECT_EQ(snap.rows[0].projectName, "proj");
  // The start is the pass in which the activity was first seen, not the start of the process.
  EXPECT_EQ(snap.rows[0].execution->startedAt, Instant{kBase + 2});
}

TEST_F(MonitorShippedRowsTest, AgentUnderAnotherKindIsASecondRoot) {
  // Codex below claude is of another kind, so it isn't folded into the claude tree and both get a
  // row.
  inventory->table = {proc(1, 0, "init"), proc(100, 1, "claude", K::claude),
                      proc(101, 100, "codex", K::codex)};
  const auto snap = busyPasses({100, 101});
  EXPECT_EQ(snap.rows.size(), 2u);
}

TEST_F(MonitorShippedRowsTest, PidsOrderAsTextAndReportedRootsAreCovered) {
  // The codex processes have equal start times and become active in the same pass, so their ids
  // decide: as text "1000" comes before "999", because "1" sorts before "9".
  inventory->table = {proc(1, 0, "init"), proc(999, 1, "codex", K::codex, 5),
                      proc(1000, 1, "codex", K::codex, 5), proc(1001, 1, "claude", K::claude, 5)};
  claude->next.observations = {
      observation("claude:s", K::claude, inventory->table[3], S::running, 0, 0.0)};
  m().setApproximatesShippedKinds(true);
  at(0);
  for (std::int32_t pid : {999, 1000, 1001}) inventory->find(pid)->cpuTime += 1;
  claude->next.observations = {
      observation("claude:s", K::claude, inventory->table[3], S::running, 2, 0.0)};
  // Process 1001 was busy as well, but the source already reports its claude task, so it gets no
  // activity row. That task began at 0 and the activity rows at 2; later starts come first, which
  // puts it last.
  const auto snap = at(2);
  EXPECT_EQ(ids(snap), (std::vector<std::string>{
                           "codex:activity:" + inventory->table[2].identity().key(),
                           "codex:activity:" + inventory->table[1].identity().key(), "claude:s"}));
}

TEST_F(MonitorShippedRowsTest, EngineIsNeverACandidateAndFallbackOffAddsNothing) {
  // Process 50 is the engine's own id and is classed as claude here, so it is the id that has to
  // keep it out, not its kind.
  inventory->table = {proc(1, 0, "init"), proc(50, 1, "oskel-engine", K::claude),
                      proc(60, 1, "codex", K::codex)};
  at(0);
  inventory->find(60)->cpuTime += 1;
  EXPECT_TRUE(at(2).rows.empty());  // fallback off
  // Runs two more passes from time 0 with the fallback on. Both processes are busy, and the
  // engine's own still yields no row.
  const auto snap = busyPasses({50, 60});
  EXPECT_EQ(ids(snap),
            std::vector<std::string>{"codex:activity:" + inventory->table[2].identity().key()});
}

// ---------------------------------------------------------------------------
// Presences and assembly

TEST_F(MonitorPassTest, PresencesBusyOnesBecomeRowsAndTheRestStayListed) {
  inventory->table = {proc(1, 0, "init"),
                      brandProc(400, 1, "gemini", K::gemini, AgentRunMode::interactive, 1, "/w/g"),
                      brandProc(410, 1, "qwen", K::qwen, AgentRunMode::server),
                      brandProc(50, 1, "gemini", K::gemini, AgentRunMode::interactive)};
  auto snap = at(0);
  ASSERT_TRUE(snap.clientPresence);
  EXPECT_EQ(snap.clientPresence->size(), 2u);  // the engine's own process is never admitted
  // Until now nothing has spent CPU time, so both admitted processes were plain presences. This
  // makes gemini active in the next pass.
  inventory->find(400)->cpuTime += 1;
  snap = at(2);
  ASSERT_EQ(snap.rows.size(), 1u);
  EXPECT_EQ(snap.rows[0].id, "gemini:activity:" + inventory->table[1].identity().key());
  EXPECT_EQ(snap.rows[0].projectName, "g");
  ASSERT_TRUE(snap.clientPresence);
  // Gemini has moved from the presences to the rows, so one process isn't shown in both places.
  EXPECT_EQ(snap.clientPresence->size(), 1u);
  EXPECT_EQ(snap.clientPresence->front().kind, K::qwen);
}

TEST_F(MonitorPassTest, AssemblyDegradationTokensAndAlwaysPresentLists) {
  inventory->table.clear();
  // Both sources give the same reason, which appears once in the degradation list, ahead of the
  // one for the empty process table.
  codex->next.unavailableReason = "unreadable";
  codex->next.dailyTokens = 7;
  claude->next.unavailableReason = "unreadable";
  claude->next.dailyTokens = 9;
  const auto snap = at(3);
  EXPECT_EQ(snap.degradation,
            (std::vector<std::string>{"unreadable", "process inventory unavailable"}));
  // The token counts are taken over although both sources report themselves unavailable.
  EXPECT_EQ(snap.dailyCodexTokens, std::optional<std::int64_t>(7));
  EXPECT_EQ(snap.dailyClaudeTokens, std::optional<std::int64_t>(9));
  EXPECT_EQ(snap.capturedAt, Instant{kBase + 3});
  EXPECT_TRUE(snap.needsYou && snap.needsYou->empty());
  EXPECT_TRUE(snap.finishedToday && snap.finishedToday->empty());
  // Unlike the two lists above, the presence list is absent, not empty, when there is nothing to
  // show.
  EXPECT_FALSE(snap.clientPresence);
}

TEST_F(MonitorPassTest, CandidateInventoryScansNothingButSourcesStillRun) {
  // With this flag the pass gets no processes, even though the fake table is filled.
  inventory->candidate = true;
  codex->next.observations = {
      observation("codex:t1", K::codex, inventory->table[2], S::running, 0, 0.0)};
  const auto snap = at(0);
  // The observation refers to a process the pass doesn't know, so it yields no row.
  EXPECT_TRUE(snap.rows.empty());
  EXPECT_EQ(codex->scans, 1);
  // The source is still scanned, with a context that holds no processes.
  EXPECT_EQ(codex->lastProcessCount, 0u);
  EXPECT_EQ(snap.degradation, std::vector<std::string>{"process inventory unavailable"});
}

TEST_F(MonitorPassTest, RowsSortByStartThenIdAndFollowedProcessesReachTheScanner) {
  const auto& p = inventory->table[2];
  codex->next.observations = {observation("codex:b", K::codex, p, S::running, 0, -10.0),
                              observation("codex:a", K::codex, p, S::running, 0, -10.0),
                              observation("codex:later", K::codex, p, S::running, 0, -5.0)};
  const auto snap = at(0);
  std::vector<std::string> ids;
  for (const auto& r : snap.rows) ids.push_back(r.id);
  // The later start of -5 comes first; the two that share -10 are ordered by id, whatever order
  // the source listed them in.
  EXPECT_EQ(ids, (std::vector<std::string>{"codex:later", "codex:a", "codex:b"}));
  // Three tasks on one process lead to a single identity handed back to the inventory.
  EXPECT_EQ(inventory->observed, std::set<ProcessIdentity>{p.identity()});
  // Liveness is asked at most once per process and pass.
  const int before = inventory->identityQueries;
  at(1);
  // The three tasks share one process, so a query per task would give three here.
  EXPECT_LE(inventory->identityQueries - before, 1);
}

TEST_F(MonitorPassTest, ProbeSamplesAreKeptFromTheLastRecordingPass) {
  inventory->table.push_back(brandProc(400, 1, "gemini", K::gemini, AgentRunMode::interactive));
  inventory->find(100)->cpuTime = 3;
  // Reading before the first pass also builds the monitor; with nothing recorded the list is
  // empty.
  EXPECT_TRUE(m().activityProbeSamples().empty());
  m().setRecordsActivityProbe(true);
  at(0);
  const auto samples = m().activityProbeSamples();
  // One sample each for the codex process and the gemini client, although neither has been seen
  // busy.
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].kind, K::codex);
  // The sample holds the CPU time accumulated so far, so a single pass is enough to fill it.
  EXPECT_EQ(samples[0].treeCPU, 3);
  m().setRecordsActivityProbe(false);
  at(1);
  // A pass with recording switched off leaves the earlier samples as they were and neither clears
  // nor renews them.
  EXPECT_EQ(m().activityProbeSamples(), samples);
}

// A source scans while the monitor's state is free: what it reads or sets
// through the accessors during its scan holds for the rest of that pass.
TEST(MonitorLockTest, AccessorsAnswerWhileTheSourcesScan) {
  // Calls back into the monitor from within its own scan, on the same thread. The state lock isn't
  // recursive, so holding it during the scan would block the accessors for good.
  class Reentrant final : public AgentSource {
   public:
    AgentKind kind() const override { return AgentKind::codex; }
    std::string_view typeName() const override { return "Reentrant"; }
    SourceSnapshot scan(const ScanContext&) override {
      threshold = monitor->inactivityThreshold();
      monitor->setRecordsActivityProbe(true);
      return {};
    }
    // Set after construction, because the monitor needs the source in its options first. It isn't
    // owned, and no scan may run before it is set.
    AgentMonitor* monitor = nullptr;
    double threshold = 0;
  };
  auto inventory = std::make_shared<FakeInventory>();
  inventory->table = {proc(1, 0, "init"), proc(100, 1, "codex", K::codex)};
  auto source = std::make_shared<Reentrant>();
  AgentMonitorOptions options;
  options.sources = {source};
  options.inactivityThreshold = 90;
  options.inventory = inventory;
  options.clock = [] { return Instant{kBase}; };
  options.ownProcessID = 50;
  AgentMonitor monitor(std::move(options));
  source->monitor = &monitor;
  monitor.snapshot();
  // Shows that the call during the scan came back with the configured value.
  EXPECT_EQ(source->threshold, 90);
  EXPECT_EQ(monitor.activityProbeSamples().size(), 1u);  // recorded in the same pass
}

}  // namespace
}  // namespace oskel::engine

/*
 * Drives the tracking stage through successive passes over a fake process table, with time given
 * as plain seconds, and checks what becomes of a task once its source stops reporting it. The
 * fixture keeps one tracker, inventory and log for a whole test, so each pass builds on the state
 * the earlier ones left. Outcomes are read from the rows of a pass, the tracked tasks, the
 * completed history and the logged events.
 */
#include "engine/core/monitor/task_tracking.h"

#include <gtest/gtest.h>

#include "engine/core/monitor/monitor_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;
using K = AgentKind;
using S = AgentExecutionState;

class TaskTrackingTest : public ::testing::Test {
 protected:
  TaskTrackingTest() { inventory.table = {proc(1, 0, "init"), proc(100, 1, "codex", K::codex)}; }
  // One pass of the tracking stage over what the source reports at `at`.
  TrackingPass* pass(double at, std::vector<AgentObservation> reported, bool degraded = false) {
    SourceSnapshot s;
    s.kind = K::codex;
    s.observations = std::move(reported);
    if (degraded) s.unavailableReason = "unreadable";
    // `current` holds references into `staged`, so `staged` has to be rebuilt first; a pointer
    // returned by an earlier pass then shows the new pass.
    staged.emplace(inventory, at, std::vector<SourceSnapshot>{s}, ancestry, brands);
    tracking.beginPass();
    current.emplace(TrackingPass{staged->snapshot.now(),
                                 staged->snapshot,
                                 staged->fold,
                                 staged->stillLive,
                                 staged->rows,
                                 {},
                                 {}});
    tracking.prepare(*current);
    for (const auto& o : staged->fold.placed) tracking.track(*current, o);
    tracking.sweepAbsent(*current);
    return &*current;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : log->events()) out.push_back(e.event + "/" + e.reason);
    return out;
  }

  FakeInventory inventory;
  AncestryCache ancestry;
  BrandPresenceTracker brands;
  // Declared before `tracking`, whose initializer uses it; sharing the log lets `events()` read
  // what the tracker recorded.
  std::shared_ptr<LifecycleDiagnostics> log =
      std::make_shared<LifecycleDiagnostics>(std::nullopt, 100);
  TaskTracking tracking{
      TaskRuleBook{}, std::make_shared<CompletedTaskHistory>(std::nullopt, 100, true), log, 45, 15};
  std::optional<StagedPass> staged;
  std::optional<TrackingPass> current;
};

TEST_F(TaskTrackingTest, RunningTaskIsRetainedWhenUnreportedThenExpiresAfterItsGrace) {
  const auto running = [&](double at) {
    return observation("codex:t", K::codex, inventory.table[1], S::running, at, 0.0, "t");
  };
  EXPECT_EQ(pass(0, {running(0)})->running.size(), 1u);
  EXPECT_EQ(tracking.followedProcesses(), std::set{inventory.table[1].identity()});

  // The grace runs from this first pass without the task, not from its last report at 0: 25 - 10 =
  // 15 still keeps it, 26 - 10 = 16 does not.
  auto* retained = pass(10, {});
  ASSERT_EQ(retained->running.size(), 1u);
  EXPECT_EQ(retained->running[0].execution->observationQuality,
            ExecutionObservationQuality::lastKnown);
  EXPECT_TRUE(pass(25, {})->running.size() == 1u);  // 15 s since it went missing: not beyond
  EXPECT_TRUE(pass(26, {})->running.empty());
  EXPECT_TRUE(tracking.tasks().empty());
  EXPECT_EQ(events(), (std::vector<std::string>{"appeared/running", "retained/observation lost",
                                                "expired/observation lost"}));

  // A degraded source keeps its tasks for the longer grace.
  pass(30, {running(30)});
  // Missing since 40, so 85 is exactly the 45 s limit and 86 exceeds it.
  pass(40, {}, true);
  EXPECT_EQ(pass(85, {}, true)->running.size(), 1u);
  EXPECT_TRUE(pass(86, {}, true)->running.empty());
  EXPECT_EQ(events().back(), "expired/source degraded");
}

TEST_F(TaskTrackingTest, TaskOfAProcessThatExitedIsClosedIntoTheHistory) {
  pass(0, {observation("codex:t", K::codex, inventory.table[1], S::running, 0, 0.0, "t")});
  // With the process gone, `prepare` closes the task before `sweepAbsent` could retain it as
  // merely unreported.
  inventory.table.pop_back();
  pass(3, {});
  EXPECT_TRUE(tracking.tasks().empty());
  const auto done = tracking.history().entries(Instant{kBase + 3});
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].reason, AgentCompletionReason::processExited);
  EXPECT_EQ(done[0].row.execution->taskID, std::optional<std::string>("t"));
  EXPECT_EQ(events().back(), "finished/processExited");
}

}  // namespace
}  // namespace oskel::engine

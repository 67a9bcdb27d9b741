/*
 * Checks the freeze rule on times given as second offsets from one fixed instant. liveRun builds
 * rows that share a default id but differ by pid, ended wraps such a row as a completed task, and
 * each test asks isFrozen about the pair.
 */
#include "engine/core/monitor/completion_figure_boundary.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

const Instant kBoundaryTime = Instant::fromUnixSeconds(1'700'000'000);

// Without a start offset the row has no execution at all, so the boundary has nothing to register
// for it.
AgentRow liveRun(std::int32_t pid, std::optional<double> startedAfterT,
                 const std::string& id = "claude:sess:s") {
  AgentRow r;
  r.id = id;
  r.kind = AgentKind::claude;
  r.process = ProcessIdentity{pid, kBoundaryTime - 100};
  if (startedAfterT) {
    AgentExecution e;
    e.startedAt = kBoundaryTime + *startedAfterT;
    e.taskID = "t" + std::to_string(pid);
    r.execution = e;
  }
  return r;
}

CompletedAgentTask ended(const AgentRow& row, std::optional<double> endedAfterT,
                         double observedAfterT = 100) {
  CompletedAgentTask t;
  t.id = "done";
  t.row = row;
  if (endedAfterT) t.endedAt = kBoundaryTime + *endedAfterT;
  t.observedAt = kBoundaryTime + observedAfterT;
  return t;
}

// Both rows share an id, so they register although includeUnique is false.
TEST(CompletionFigureBoundary, FreezesWhenAnotherRunStartedNearTheEnd) {
  AgentRow old = liveRun(1, 0);
  struct Case {
    double laterStart;
    bool frozen;
  };
  for (Case c : {Case{9, true}, Case{8.5, false}, Case{20, true}}) {
    CompletionFigureBoundary b({old, liveRun(2, c.laterStart)}, false);
    EXPECT_EQ(b.isFrozen(ended(old, 10)), c.frozen) << c.laterStart;
  }
  // Judged against `observedAt` without an end.
  CompletionFigureBoundary b({old, liveRun(2, 50)}, false);
  // Observed at 60 the cutoff is 59, later than the start at 50; observed at 51 it is exactly 50,
  // and equality counts.
  EXPECT_FALSE(b.isFrozen(ended(old, std::nullopt, 60)));
  EXPECT_TRUE(b.isFrozen(ended(old, std::nullopt, 51)));
}

TEST(CompletionFigureBoundary, WhatRegisters) {
  AgentRow old = liveRun(1, 0);
  EXPECT_FALSE(CompletionFigureBoundary({liveRun(2, 20)}, false).isFrozen(ended(old, 10)))
      << "unique ids only with the flag";
  EXPECT_TRUE(CompletionFigureBoundary({liveRun(2, 20)}, true).isFrozen(ended(old, 10)));
  // Two rows under the id, but neither has a start, so no list is ever created for it.
  EXPECT_FALSE(CompletionFigureBoundary({liveRun(2, std::nullopt), liveRun(3, std::nullopt)}, true)
                   .isFrozen(ended(old, 10)));
  // The task's own binding never freezes it, however late.
  EXPECT_FALSE(CompletionFigureBoundary({old, old}, false).isFrozen(ended(old, -50)));
  // The start is late enough, but it is filed under another row id and the lookup finds nothing.
  EXPECT_FALSE(CompletionFigureBoundary({liveRun(2, 20, "other")}, true).isFrozen(ended(old, 10)));
}

TEST(CompletionFigureBoundary, KeepsTheNewestStartPerBinding) {
  AgentRow old = liveRun(1, 0);
  CompletionFigureBoundary d({}, false);
  d.registerStart(old.id, "a", kBoundaryTime + 30);
  d.registerStart(old.id, "a", kBoundaryTime + 2);  // a second registration replaces the first
  // Only the start at 2 remains: a task ended at 10 has cutoff 9 and stays unfrozen, one ended at
  // 3 has cutoff 2 and is frozen.
  EXPECT_FALSE(d.isFrozen(ended(old, 10)));
  EXPECT_TRUE(d.isFrozen(ended(old, 3)));
}

}  // namespace
}  // namespace oskel::engine

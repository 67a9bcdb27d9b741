/*
 * Checks which parts of a panel row make up a task key, and how such keys compare, hash and read
 * from JSON. Each test starts from a small row or a JSON text and compares the result with a key
 * written out in full.
 */
#include "engine/core/model/task_binding.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

// The row has neither an execution nor observed facts; tests add what they need to their own copy.
AgentRow row() {
  AgentRow r;
  r.id = "codex:1";
  r.kind = AgentKind::codex;
  r.process = {31, Instant{100}};
  r.projectName = "app";
  return r;
}

TEST(AgentTaskBinding, FromRowWithoutExecutionOrFacts) {
  AgentTaskBinding b(row());
  EXPECT_EQ(b, (AgentTaskBinding{"codex:1", {31, Instant{100}}}));
  // The members come out in alphabetical order, not in the order they were written, and absent
  // fields do not appear.
  EXPECT_EQ(testing::roundTrip(b), R"({"process":{"pid":31,"startTime":100},"rowID":"codex:1"})");

  auto withRoot = row();
  withRoot.codexRoot = "/home/u/.codex";
  EXPECT_EQ(
      testing::roundTrip(AgentTaskBinding(withRoot)),
      R"({"codexRoot":"/home/u/.codex","process":{"pid":31,"startTime":100},"rowID":"codex:1"})");
}

TEST(AgentTaskBinding, FromRowTakesExecutionAndRun) {
  auto r = row();
  AgentExecution e{AgentExecutionState::running, "task-9", Instant{150}};
  // 160 must not show up in the key: startedAt is expected to be 150, the execution's start.
  e.validatedAt = Instant{160};
  r.execution = e;
  ObservedRunFacts f;
  f.runKey = "key";
  f.runID = "run";
  f.sourceRoot = "/root";
  f.sessionID = "sess";
  f.sequence = 4;
  r.observed = f;
  AgentTaskBinding b(r);
  EXPECT_EQ(b.taskID, "task-9");
  EXPECT_EQ(b.startedAt, Instant{150});
  EXPECT_EQ(b.run, (AgentRunBinding{"key", "run", "/root", "sess"}));
  testing::roundTrip(b);

  // Only the start time differs: a different key, in equality and in a set.
  auto later = r;
  later.execution->startedAt = Instant{151};
  AgentTaskBinding c(later);
  EXPECT_NE(b, c);
  // Three keys go in, but the third is built from the same row as b and equals it, so two remain.
  std::unordered_set<AgentTaskBinding> keys{b, c, AgentTaskBinding(r)};
  EXPECT_EQ(keys.size(), 2u);
  // Facts the run binding does not take (the sequence) do not change the key.
  auto resequenced = r;
  resequenced.observed->sequence = 5;
  EXPECT_EQ(AgentTaskBinding(resequenced), b);
  EXPECT_EQ(std::hash<AgentTaskBinding>{}(AgentTaskBinding(resequenced)),
            std::hash<AgentTaskBinding>{}(b));
}

TEST(TaskBindings, HostileInput) {
  // In turn: no rowID, no process, a run without its sourceRoot, and a start time given as text.
  // The bad run is optional, yet it fails the whole key instead of being dropped.
  const char* badTasks[] = {
      R"({"process":{"pid":1,"startTime":0}})",
      R"({"rowID":"r"})",
      R"({"rowID":"r","process":{"pid":1,"startTime":0},"run":{"runKey":"k","runID":"r"}})",
      R"({"rowID":"r","process":{"pid":1,"startTime":0},"startedAt":"soon"})",
  };
  for (const char* c : badTasks) testing::expectReadError<AgentTaskBinding>(c);
  // For an optional field null reads the same as absent, and an unknown member is ignored.
  auto nulls = base::decodeJson<AgentTaskBinding>(
      R"({"rowID":"r","process":{"pid":1,"startTime":0},"taskID":null,"run":null,"other":1})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(*nulls, (AgentTaskBinding{"r", {1, Instant{0}}}));
  // An empty session id is a value of its own and not the same as none.
  EXPECT_NE((AgentRunBinding{"k", "r", "/s"}), (AgentRunBinding{"k", "r", "/s", ""}));
  EXPECT_EQ(testing::roundTrip(AgentRunBinding{"k", "r", "/s"}),
            R"({"runID":"r","runKey":"k","sourceRoot":"/s"})");
}

}  // namespace
}  // namespace oskel::engine

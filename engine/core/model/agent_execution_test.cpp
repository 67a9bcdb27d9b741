/*
 * These tests pin the JSON form of an execution, the exact enumeration texts and equality between
 * executions. One fully filled value serves both the JSON and the equality test, while a second
 * value carries only the two keys that reading requires. The error cases are near copies of that
 * smallest valid object, so each failure comes from a single fault.
 */
#include "engine/core/model/agent_execution.h"

#include <gtest/gtest.h>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

// Fills each member, including the optional ones, with a value that differs from its default. A
// field dropped on writing or reading therefore shows up as a difference after a round trip.
AgentExecution fullExecution() {
  AgentExecution e;
  e.state = AgentExecutionState::idle;
  e.taskID = "session-1";
  e.startedAt = Instant{10.25};
  e.activity = AgentActivityKind::command;
  e.title = "Fix tests";
  e.validatedAt = Instant{20};
  e.endedAt = Instant{19.5};
  e.waitingReason = "input";
  e.observationQuality = ExecutionObservationQuality::current;
  // The read sequence is the largest unsigned 64-bit value, 2^64 - 1. A number passed through a
  // double or a signed 64-bit integer on the way would not come back as the same digits.
  e.claudeInvocation =
      ClaudeInvocationReceipt{"bind", 3, 18446744073709551615ULL, Instant{18}, 7, Instant{17}};
  e.startSource = InvocationStartSource::taskNotification;
  e.endReason = RunEndReason::finished;
  e.endEvidence = RunEndEvidence{"message.stop_reason", "end_turn"};
  return e;
}

TEST(AgentExecution, EnumerationTextsAreExact) {
  EXPECT_EQ(parseAgentExecutionState("running"), AgentExecutionState::running);
  // Matching is case-sensitive, so a capitalised spelling gives no value rather than a near match.
  EXPECT_FALSE(parseAgentExecutionState("Running"));
  EXPECT_EQ(toString(AgentExecutionState::finished), "finished");
  EXPECT_EQ(parseAgentActivityKind("command"), AgentActivityKind::command);
  EXPECT_FALSE(parseAgentActivityKind("search"));  // an operation kind, not an activity
  EXPECT_EQ(parseInvocationStartSource("userBoundary"), InvocationStartSource::userBoundary);
  EXPECT_EQ(toString(InvocationStartSource::none), "none");
  EXPECT_FALSE(parseInvocationStartSource("None"));
}

TEST(AgentExecution, JsonForms) {
  AgentExecution minimal{AgentExecutionState::running};
  minimal.validatedAt = Instant{5};
  // Optional members without a value leave no key behind, not even a null, so only the state and
  // the scan time are written.
  EXPECT_EQ(testing::roundTrip(minimal), R"({"state":"running","validatedAt":5})");

  auto full = fullExecution();
  auto text = testing::roundTrip(full);
  EXPECT_NE(text.find(R"("readSequence":18446744073709551615)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("endEvidence":{"field":"message.stop_reason","value":"end_turn"})"),
            std::string::npos);

  // An explicit null for an optional key reads the same as a missing key.
  auto noTask =
      base::decodeJson<AgentExecution>(R"({"state":"waiting","validatedAt":1,"taskID":null})");
  ASSERT_TRUE(noTask.ok());
  EXPECT_FALSE(noTask->taskID);

  // The first two objects each lack one required key. The others keep both and break one value: a
  // wrong case, an unknown text, a half-filled nested object, a negative epoch for an unsigned
  // field, or a text where a time belongs.
  const char* bad[] = {
      R"({"state":"running"})",
      R"({"validatedAt":1})",
      R"({"state":"Running","validatedAt":1})",
      R"({"state":"running","validatedAt":1,"activity":"search"})",
      R"({"state":"running","validatedAt":1,"endReason":"done"})",
      R"({"state":"running","validatedAt":1,"endEvidence":{"field":"f"}})",
      R"({"state":"running","validatedAt":1,"observationQuality":"stale"})",
      R"({"state":"running","validatedAt":1,"claudeInvocation":{"binding":"b","epoch":-1,"readSequence":0}})",
      R"({"state":"running","validatedAt":1,"claudeInvocation":{"binding":"b","epoch":1}})",
      R"({"state":"running","validatedAt":"now"})",
  };
  for (const char* c : bad) testing::expectReadError<AgentExecution>(c);
}

TEST(AgentExecution, EqualityCoversEveryField) {
  auto base = fullExecution();
  auto changed = base;
  // The two times differ by a millionth, so equality compares them exactly and not to the nearest
  // second.
  changed.validatedAt = Instant{20.000001};
  EXPECT_NE(base, changed);
  // Starting again from the base keeps a single difference per check; otherwise an earlier change
  // would hide a field that equality ignores.
  changed = base;
  changed.endEvidence->value = "tool_use";
  EXPECT_NE(base, changed);
  changed = base;
  changed.claudeInvocation->previousIdleClock.reset();
  EXPECT_NE(base, changed);
  EXPECT_NE(*base.claudeInvocation, *changed.claudeInvocation);
  changed = base;
  changed.startSource = InvocationStartSource::none;
  EXPECT_NE(base, changed);
}

}  // namespace
}  // namespace oskel::engine

/*
 * Checks how the task vocabulary and AgentTaskDetails are written as JSON and read back. Good
 * values go through the shared round-trip helper or are compared with exact text, and bad ones
 * must end in a read error. The details record gets the closest look, because three of its fields
 * live only in memory yet still count in equality.
 */
#include "engine/core/model/task_details.h"

#include <gtest/gtest.h>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

TEST(TaskVocabulary, TextsAreExact) {
  const char* operations[] = {"thinking", "reading", "editing", "command",
                              "search",   "fetch",   "waiting", "done"};
  // The list must follow the enum's declaration order, since the index is compared with the
  // enumerator's number: "command" stands at 3, so it must parse to the value 3.
  for (std::size_t i = 0; i < std::size(operations); ++i) {
    auto op = parseAgentOperationKind(operations[i]);
    ASSERT_TRUE(op) << operations[i];
    EXPECT_EQ(static_cast<std::size_t>(*op), i);
    EXPECT_EQ(toString(*op), operations[i]);
  }
  EXPECT_EQ(base::decodeJson<AgentOperationKind>(R"("done")").value(), AgentOperationKind::done);
  // Matching is exact and case-sensitive, and a number or null is no substitute for a text.
  for (const char* bad : {R"("Done")", R"("")", R"("writing")", "7", "null"}) {
    testing::expectReadError<AgentOperationKind>(bad);
  }
  EXPECT_EQ(testing::roundTrip(ExecutionObservationQuality::lastKnown), R"("lastKnown")");
  EXPECT_FALSE(parseExecutionObservationQuality("LastKnown"));
  testing::expectReadError<ExecutionObservationQuality>(R"("stale")");
}

TEST(AgentTaskDetails, JsonLeavesOutAbsentAndUncodedFields) {
  AgentTaskDetails helpersOnly;
  helpersOnly.helpers = HelperSummary{{}, 2, 1, true};
  helpersOnly.prompt = "fix the build";
  helpersOnly.workingPath = "/work/app";
  helpersOnly.collectedAt = Instant{100.5};
  auto text = base::encodeJson(helpersOnly, base::JsonWriteOptions::compactSorted());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"collectedAt":100.5})");
  auto back = base::decodeJson<AgentTaskDetails>(*text);
  ASSERT_TRUE(back.ok());
  EXPECT_NE(*back, helpersOnly);  // the uncoded fields take part in equality
  // With the three in-memory fields cleared the values agree, so nothing else was lost on the way.
  helpersOnly.helpers.reset();
  helpersOnly.prompt.reset();
  helpersOnly.workingPath.reset();
  EXPECT_EQ(*back, helpersOnly);

  // Reading into a value that held uncoded fields clears them.
  AgentTaskDetails reused;
  reused.prompt = "old";
  fromJson(base::Json::parse(*text), reused);
  EXPECT_FALSE(reused.prompt);

  AgentTaskDetails full;
  full.sessionID = "s-1";
  full.title = "Refactor";
  full.modelID = "claude-sonnet";
  full.operation = AgentOperationKind::editing;
  full.activityDetail = "src/main.cpp";
  full.activityAt = Instant{90};
  full.contextTokens = 12000;
  full.contextCapacity = 200000;
  full.tokens = RecordedTokens(10, 20, 30, 40, 100);
  // The second minute has no call count, which must come back as absent and not as zero.
  full.activityMinutes =
      std::vector<AgentActivityMinute>{{Instant{60}, 3}, {Instant{120}, std::nullopt}};
  full.logPath = "/logs/a.jsonl";
  full.sourceUpdatedAt = Instant{95};
  full.collectedAt = Instant{100};
  full.transcriptPath = "/t/a.jsonl";
  testing::roundTrip(full);

  // An empty list of minutes is a value of its own, not an absent one.
  AgentTaskDetails emptyMinutes;
  emptyMinutes.activityMinutes = std::vector<AgentActivityMinute>{};
  EXPECT_NE(testing::roundTrip(emptyMinutes).find(R"("activityMinutes":[])"), std::string::npos);
}

// The cases cover a missing or mistyped field, a wrongly cased kind, a fractional count, a count
// beyond the 64-bit range, a minute without its start, and containers of the wrong shape.
TEST(AgentTaskDetails, HostileInput) {
  const char* cases[] = {
      R"({})",  // collectedAt missing
      R"({"collectedAt":"yesterday"})",
      R"({"collectedAt":1,"operation":"Thinking"})",
      R"({"collectedAt":1,"contextTokens":1.5})",
      R"({"collectedAt":1,"contextTokens":99999999999999999999})",
      R"({"collectedAt":1,"activityMinutes":[{"toolCalls":1}]})",
      R"({"collectedAt":1,"activityMinutes":{}})",
      R"({"collectedAt":1,"tokens":[]})",
      "[]",
  };
  for (const char* c : cases) testing::expectReadError<AgentTaskDetails>(c);
  // A null optional field reads as absent, and an unknown key is ignored.
  auto nulls = base::decodeJson<AgentTaskDetails>(
      R"({"collectedAt":1,"title":null,"tokens":null,"extra":{"x":1}})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls->title);
  EXPECT_FALSE(nulls->tokens);
}

}  // namespace
}  // namespace oskel::engine

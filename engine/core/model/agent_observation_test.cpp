/*
 * Tests the JSON of observations and of the usage and run facts nested in them. Observations have
 * no equality, so they are compared through their JSON with sorted keys, while their nested parts
 * are compared directly. Further cases cover nulls, unknown kinds, missing or mistyped keys, and
 * numbers that JSON cannot hold.
 */
#include "engine/core/model/agent_observation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

// On an encoding error the message comes back in angle brackets, so the failed comparison in the
// test prints the reason instead of dereferencing an empty result.
std::string sortedText(const AgentObservation& o) {
  auto text = base::encodeJson(o, base::JsonWriteOptions::compactSorted());
  return text.ok() ? *text : "<" + text.error().message + ">";
}

ObservedRunFacts sampleFacts() {
  ObservedRunFacts f;
  // The length is given because a plain C string would end at the NUL and leave just "root": 4 + 1
  // + 5 characters make 10.
  f.runKey = std::string("root\0run-1", 10);  // keys join texts with NUL
  f.runID = "run-1";
  f.sourceRoot = "/home/u/.observed";
  f.sessionID = "s-1";
  f.sequence = 9;
  f.observedAt = Instant{50};
  f.model = TokenModelKey{"anthropic", "claude-opus"};
  f.usage = RecordedTokens(1, 2, 3, 4);
  f.usageComplete = true;
  f.operation = AgentOperationKind::search;
  f.processName = "pipeline.exe";
  return f;
}

TEST(AgentObservation, RequiredFieldsOnlyWriteSixKeys) {
  AgentObservation o;
  o.id = "claude:1";
  o.kind = AgentKind::claude;
  o.process = {4242, Instant{725760000}};
  o.startedAt = Instant{725760001};
  // Depth 0 and a false flag are written although they equal their defaults, because the reader
  // requires both keys.
  EXPECT_EQ(
      sortedText(o),
      R"({"depth":0,"id":"claude:1","kind":"claude","process":{"pid":4242,"startTime":725760000},)"
      R"("startedAt":725760001,"waitingForInput":false})");

  o.parentID = "claude:0";
  o.projectPath = "/work/app";
  o.title = "Ship it";
  o.lastActivityAt = Instant{725760002};
  o.waitingForInput = true;
  o.depth = 2;
  o.usage = TokenUsage{1000, 200, 12.5};
  // Values are given by position: state, task ID, then no start, activity or title, then the scan
  // time. The members after that keep their defaults.
  o.execution = AgentExecution{AgentExecutionState::waiting,
                               "t",
                               std::nullopt,
                               std::nullopt,
                               std::nullopt,
                               Instant{725760002}};
  o.observed = sampleFacts();
  o.codexRoot = "/home/u/.codex";
  auto text = sortedText(o);
  auto back = base::decodeJson<AgentObservation>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(sortedText(*back), text);
  EXPECT_EQ(back->observed, o.observed);
  EXPECT_EQ(back->execution, o.execution);
}

TEST(AgentObservation, ReadingNullsAndFailures) {
  // The object is left open after its comma, so each case appends the remaining keys and the
  // closing brace.
  const std::string head =
      R"({"id":"x","kind":"codex","process":{"pid":1,"startTime":0},"startedAt":0,)";
  auto nullUsage = base::decodeJson<AgentObservation>(
      head + R"("waitingForInput":false,"depth":0,"usage":null})");
  ASSERT_TRUE(nullUsage.ok());
  EXPECT_FALSE(nullUsage->usage);

  // An agent kind this engine has never heard of must not cost the whole observation.
  auto futureKind = base::decodeJson<AgentObservation>(
      R"({"id":"x","kind":"martian","process":{"pid":1,"startTime":0},"startedAt":0,"waitingForInput":false,"depth":0})");
  ASSERT_TRUE(futureKind.ok());
  EXPECT_EQ(futureKind->kind, AgentKind::unknown);

  // Each case has one fault, such as a missing key, a text for a flag, a fraction for the integer
  // depth, or an incomplete nested record.
  const std::string bad[] = {
      head + R"("waitingForInput":false})",  // depth missing
      head + R"("waitingForInput":"no","depth":0})",
      head + R"("waitingForInput":false,"depth":1.5})",
      head + R"("waitingForInput":false,"depth":0,"execution":{"state":"paused","validatedAt":0}})",
      head + R"("waitingForInput":false,"depth":0,"observed":{"runKey":"k"}})",
      head + R"("waitingForInput":false,"depth":0,"usage":{"contextPercent":"12%"}})",
      R"({"id":"x","kind":"codex","startedAt":0,"waitingForInput":false,"depth":0})",
  };
  for (const auto& b : bad) testing::expectReadError<AgentObservation>(b);
}

TEST(TokenUsage, JsonAndNonFinite) {
  EXPECT_EQ(testing::roundTrip(TokenUsage{}), "{}");
  // The largest 64-bit total lies far above 2^53, where doubles stop holding every integer, so it
  // must travel as an integer. The 0 beside it is a known value and differs from an absent one.
  testing::roundTrip(TokenUsage{std::numeric_limits<std::int64_t>::max(), 0, 0.1});
  // JSON has no form for NaN or infinity. Encoding must report an error, both for a usage alone
  // and for one nested in an observation.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(base::encodeJson(TokenUsage{std::nullopt, std::nullopt, bad}).ok());
    AgentObservation o;
    o.usage = TokenUsage{std::nullopt, std::nullopt, bad};
    EXPECT_FALSE(base::encodeJson(o).ok());
  }
}

TEST(ObservedRunFacts, JsonAndEquality) {
  auto f = sampleFacts();
  testing::roundTrip(f);
  ObservedRunFacts minimal;
  minimal.runKey = "k";
  minimal.runID = "r";
  minimal.sourceRoot = "/s";
  EXPECT_EQ(
      testing::roundTrip(minimal),
      R"({"observedAt":0,"runID":"r","runKey":"k","sequence":0,"sourceRoot":"/s","usageComplete":false})");
  auto other = f;
  other.sequence = 10;
  EXPECT_NE(f, other);
  other = f;
  // Only the model ID inside the optional model is cleared, so equality has to look into the
  // nested key and not just at its presence.
  other.model->modelID.reset();
  EXPECT_NE(f, other);
  testing::expectReadError<ObservedRunFacts>(
      R"({"runKey":"k","runID":"r","sourceRoot":"/s","sequence":0,"observedAt":0,"usageComplete":false,"operation":"sleeping"})");
  // Here `usageComplete` is the one missing required key.
  testing::expectReadError<ObservedRunFacts>(
      R"({"runKey":"k","runID":"r","sourceRoot":"/s","sequence":0,"observedAt":0})");
}

}  // namespace
}  // namespace oskel::engine

/*
 * Checks how a subagent's rollout is classified from its session ids and from the order of its
 * metadata, turn, message and count lines. Small builders make one observation each, and the tests
 * pass lists of them to `classify` to see whether the counters are copied or independent, which
 * parent is inferred and where the leaf's own suffix begins. The last test covers the JSON form of
 * the semantics.
 */
#include "engine/core/tokens/codex_subagent_rollout_shape.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using Shape = CodexSubagentRolloutShape;
using Obs = Shape::Observation;
using T = CodexTokenTotals;

Obs meta(std::int64_t line, std::optional<std::string> id) {
  return Obs{line, Obs::SessionMetadata{std::move(id)}};
}
Obs turn(std::int64_t line) {
  return Obs{line, Obs::TurnContext{}};
}
Obs message(std::int64_t line, bool trigger = true) {
  return Obs{line, Obs::InterAgentCommunication{trigger}};
}
Obs count(std::int64_t line, std::optional<T> total, std::optional<T> last = std::nullopt) {
  return Obs{line, Obs::TokenCount{total, last}};
}

TEST(CodexSubagentRolloutShape, SessionIds) {
  auto a = Shape::classify(std::string("b"), std::vector<std::optional<std::string>>{"a", "b"});
  EXPECT_EQ(a.counterSemantics, CodexSubagentCounterSemantics::copiedPrefix);
  EXPECT_EQ(a.inferredParentSessionID, "a");
  // Ids match after trimming, so " b " is the leaf itself and no parent is left to infer.
  auto own = Shape::classify(std::string("b"), std::vector<std::optional<std::string>>{"b", " b "});
  EXPECT_EQ(own.counterSemantics, CodexSubagentCounterSemantics::independent);
  EXPECT_FALSE(own.inferredParentSessionID);
  // With no leaf id given, the repeated "a" still counts as a copied prefix and names the parent.
  auto noLeaf = Shape::classify(std::nullopt, std::vector<std::optional<std::string>>{"a", "a"});
  EXPECT_EQ(noLeaf.counterSemantics, CodexSubagentCounterSemantics::copiedPrefix);
  EXPECT_EQ(noLeaf.inferredParentSessionID, "a");
  EXPECT_EQ(
      Shape::classify(std::nullopt, std::vector<std::optional<std::string>>{" "}).counterSemantics,
      CodexSubagentCounterSemantics::independent);
  // Two different foreign ids leave the parent undecided.
  EXPECT_FALSE(Shape::classify(std::string("b"), std::vector<std::optional<std::string>>{"a", "c"})
                   .inferredParentSessionID);
  EXPECT_TRUE(Shape::sameConcreteSessionID(std::string(" x"), std::string("x")));
  // Two empty ids do not match: an empty id identifies no session.
  EXPECT_FALSE(Shape::sameConcreteSessionID(std::string(""), std::string("")));
}

TEST(CodexSubagentRolloutShape, OwnedSuffixOfACopiedPrefix) {
  const std::vector<Obs> base{meta(0, "parent"), meta(1, "leaf"), count(3, T{100, 0, 50}),
                              turn(10)};
  auto with = base;
  with.push_back(message(11));
  auto shape = Shape::classify(std::string("leaf"), with, false);
  ASSERT_TRUE(shape.ownedSuffix);
  EXPECT_EQ(shape.ownedSuffix->startLineIndex, 10);
  EXPECT_EQ(shape.ownedSuffix->rawTotalsBaseline, (T{100, 0, 50}));

  // One line further on, the message no longer directly follows the turn, so no boundary is found.
  auto late = base;
  late.push_back(message(12));
  EXPECT_FALSE(Shape::classify(std::string("leaf"), late, false).ownedSuffix);

  // Another session's metadata after the boundary cancels the suffix, while a repeat of the leaf's
  // own does not.
  auto foreign = with;
  foreign.push_back(meta(20, "someone-else"));
  EXPECT_FALSE(Shape::classify(std::string("leaf"), foreign, false).ownedSuffix);
  auto again = with;
  again.push_back(meta(20, "leaf"));
  EXPECT_TRUE(Shape::classify(std::string("leaf"), again, false).ownedSuffix);

  auto reset = with;
  // The total equals the last request's counts, 25 and 5, so the counter restarted from zero and
  // the copied 100 and 50 must not be subtracted.
  reset.push_back(count(12, T{25, 0, 5}, T{25, 0, 5}));
  EXPECT_EQ(Shape::classify(std::string("leaf"), reset, false).ownedSuffix->rawTotalsBaseline, T{});
}

TEST(CodexSubagentRolloutShape, CandidateWithAnExplicitParent) {
  // The total grows from 100 to 130 and from 50 to 60, exactly the 30 and 10 of the last request,
  // which confirms the boundary.
  std::vector<Obs> obs{meta(0, "leaf"), count(1, T{100, 0, 50}), turn(2), message(3),
                       count(4, T{130, 0, 60}, T{30, 0, 10})};
  auto shape = Shape::classify(std::string("leaf"), obs, true);
  EXPECT_EQ(shape.counterSemantics, CodexSubagentCounterSemantics::independent);
  ASSERT_TRUE(shape.ownedSuffixCandidate);
  EXPECT_TRUE(shape.ownedSuffixCandidate->isLocallyConfirmed);
  EXPECT_EQ(shape.ownedSuffixCandidate->parentTotalsAtBoundary, (T{100, 0, 50}));

  // A zero total before the turn leaves nothing inherited to subtract, so there is no candidate.
  std::vector<Obs> zero{meta(0, "leaf"), count(1, T{}), turn(2), message(3)};
  EXPECT_FALSE(Shape::classify(std::string("leaf"), zero, true).ownedSuffixCandidate);
  // Here a turn already precedes the count, which rules the candidate out.
  std::vector<Obs> secondTurn{meta(0, "leaf"), turn(1), count(2, T{5, 0, 5}), turn(3), message(4)};
  EXPECT_FALSE(Shape::classify(std::string("leaf"), secondTurn, true).ownedSuffixCandidate);
}

TEST(CodexSubagentRolloutShape, SemanticsJson) {
  EXPECT_EQ(*base::decodeJson<CodexSubagentCounterSemantics>(R"({"independent":{}})"),
            CodexSubagentCounterSemantics::independent);
  auto none = base::decodeJson<CodexSubagentCounterSemantics>("{}");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message.find("Invalid number of keys found, expected one."),
            std::string::npos);
  EXPECT_EQ(toJson(CodexSubagentCounterSemantics::copiedPrefix).dump(), R"({"copiedPrefix":{}})");
}

}  // namespace
}  // namespace oskel::engine

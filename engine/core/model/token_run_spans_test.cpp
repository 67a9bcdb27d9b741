/*
 * Checks the value types behind token run spans: how a query normalises its times, how figures
 * decide that they are empty and pass through JSON, and how an outcome keeps its cases apart. The
 * query helper fixes the fields these tests don't vary, so a case row shows just times, proof and
 * settle time. JSON text from roundTrip is compared with literals, which makes key order and
 * left-out fields part of the expected result.
 */
#include "engine/core/model/token_run_spans.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using testing::roundTrip;
using OB = std::optional<bool>;
using OT = std::optional<Instant>;

// Leaving out proved or settle passes nullopt, which has the constructor derive the value. The
// other arguments are constant, so two queries made here can differ only in times, proof or settle
// time.
TokenRunSpanQuery query(double start, double certain, double observed, OB proved = std::nullopt,
                        OT settle = std::nullopt) {
  return TokenRunSpanQuery("run-1", AgentKind::claude, "s", std::nullopt, Instant{start},
                           Instant{certain}, Instant{observed}, proved, {}, settle);
}

// The expected values keep start <= certainEnd <= observedEnd <= settleAt. Without a given proof,
// the end counts as proved when both raised ends are equal. For example, 100, 150, 120 gives ends
// 150 and 150, proof true and settle time 150.
TEST(TokenRunSpanQuery, NormalisesItsTimes) {
  struct Case {
    TokenRunSpanQuery q;
    double certain, observed;
    bool proved;
    double settle;
  };
  const Case cases[] = {
      {query(100, 50, 40), 100, 100, true, 100},     // both ends raised to the start
      {query(100, 150, 120), 150, 150, true, 150},   // observed end raised to the certain end
      {query(100, 150, 180), 150, 180, false, 180},  // ends differ: not proved
      {query(100, 150, 150, false), 150, 150, false, 150},  // a given value wins
      {query(100, 150, 180, true), 150, 180, true, 180},
      {query(100, 150, 180, std::nullopt, Instant{170}), 150, 180, false, 180},  // settle raised
      {query(100, 150, 180, std::nullopt, Instant{500}), 150, 180, false, 500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.q.start, Instant{100});
    EXPECT_EQ(c.q.certainEnd, Instant{c.certain});
    EXPECT_EQ(c.q.observedEnd, Instant{c.observed});
    EXPECT_EQ(c.q.endProved, c.proved);
    EXPECT_EQ(c.q.settleAt, Instant{c.settle});
  }
  // Equal queries must hash alike for the set to merge them. The third has an observed end of 4
  // instead of 3 and stays separate, which leaves two.
  std::unordered_set<TokenRunSpanQuery> set{query(1, 2, 3), query(1, 2, 3), query(1, 2, 4)};
  EXPECT_EQ(set.size(), 2u);
}

TEST(TokenRunFigures, EmptinessAndJson) {
  TokenRunFigures none;
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(roundTrip(none), "{}");
  // An empty list counts as empty just like an absent one, but the written text keeps the two
  // apart.
  none.models = std::vector<TokenRunModelFigures>{};
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(roundTrip(none), R"({"models":[]})");
  TokenRunFigures zero;
  // Presence decides, not size: a reported zero is still a figure.
  zero.output = 0;
  EXPECT_FALSE(zero.isEmpty());

  TokenRunFigures f;
  f.output = 42;
  TokenRunModelFigures m;
  m.model = "gpt-5";
  m.input = 7;
  f.models = std::vector<TokenRunModelFigures>{m};
  EXPECT_EQ(roundTrip(f), R"({"models":[{"input":7,"model":"gpt-5"}],"output":42})");

  // Null reads as absent, an unknown key is ignored, and a model entry may have no fields.
  auto read = base::decodeJson<TokenRunFigures>(R"({"input":null,"extra":true,"models":[{}]})");
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->input.has_value());
  ASSERT_TRUE(read->models.has_value());
  EXPECT_EQ(read->models->size(), 1u);

  testing::expectReadError<TokenRunFigures>(R"({"output":"42"})");
  testing::expectReadError<TokenRunFigures>(R"({"output":1.5})");
  // This number is 2^64, one more than an unsigned 64-bit integer can hold, so it must be refused
  // and not wrapped to 0.
  testing::expectReadError<TokenRunFigures>(R"({"output":18446744073709551616})");
  testing::expectReadError<TokenRunFigures>(R"({"models":{"model":"x"}})");
  testing::expectReadError<TokenRunFigures>(R"({"models":[{"model":3}]})");
  testing::expectReadError<TokenRunFigures>(R"([1])");

  EXPECT_NE(std::hash<TokenRunModelFigures>{}(m),
            std::hash<TokenRunModelFigures>{}(TokenRunModelFigures{}));
}

TEST(TokenRunSpanOutcome, CasesAndAbsenceTexts) {
  TokenSessionKey session{AgentKind::codex, "/r", "s"};
  TokenRunFigures f;
  f.output = 3;
  auto placed = TokenRunSpanOutcome::placed(session, f);
  ASSERT_NE(placed.asPlaced(), nullptr);
  EXPECT_EQ(placed.asPlaced()->figures, f);
  // Same session, different figures: the figures take part in equality.
  EXPECT_NE(placed, TokenRunSpanOutcome::placed(session, TokenRunFigures{}));
  EXPECT_EQ(TokenRunSpanOutcome::absent(TokenRunSpanAbsence::uncertainEnd).absence(),
            TokenRunSpanAbsence::uncertainEnd);
  EXPECT_NE(TokenRunSpanOutcome::absent(TokenRunSpanAbsence::noSource),
            TokenRunSpanOutcome::absent(TokenRunSpanAbsence::nothingInSpan));
  EXPECT_TRUE(TokenRunSpanOutcome::notYet().isNotYet());
  EXPECT_NE(TokenRunSpanOutcome::notYet(), placed);

  // Each value from 0 to 9 must come back unchanged from its text.
  for (int i = 0; i < 10; ++i) {
    auto a = static_cast<TokenRunSpanAbsence>(i);
    EXPECT_EQ(parseTokenRunSpanAbsence(toString(a)), a);
  }
  EXPECT_EQ(toString(TokenRunSpanAbsence::ambiguousBoundary), "ambiguousBoundary");
  // Texts match exactly, including case, and empty text gives no value.
  EXPECT_FALSE(parseTokenRunSpanAbsence("NoSource").has_value());
  EXPECT_FALSE(parseTokenRunSpanAbsence("").has_value());
}

}  // namespace
}  // namespace oskel::engine

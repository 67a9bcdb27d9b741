/*
 * Checks the JSON of token amounts and rates: the exact text written, the inputs refused and a
 * number that can't be encoded. The expected texts list keys alphabetically, not in the order the
 * writer adds them.
 */
#include "engine/core/model/amounts.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using testing::expectReadError;
using testing::roundTrip;

TEST(Amounts, JsonForms) {
  EXPECT_EQ(roundTrip(TokenAmounts{}), R"({"inputSemantics":"unknown"})");
  TokenAmounts a;
  // The largest 64-bit count must come back digit for digit; a detour through double would give
  // 9223372036854775808.
  a.output = Amount{INT64_MAX, MeasureQuality::lowerBound};
  EXPECT_EQ(
      roundTrip(a),
      R"({"inputSemantics":"unknown","output":{"quality":"lowerBound","value":9223372036854775807}})");
  TokenAmounts b = a;
  b.inputSemantics = InputSemantics::excludesCache;
  EXPECT_NE(a, b);
  EXPECT_NE((Amount{5, MeasureQuality::completeRecorded}), (Amount{5, MeasureQuality::lowerBound}));
  // An explicit null reads as absent, and the key is not written again.
  auto nullInput =
      base::decodeJson<TokenAmounts>(R"({"input":null,"inputSemantics":"includesCache"})");
  ASSERT_TRUE(nullInput.ok());
  EXPECT_EQ(testing::compact(toJson(*nullInput)), R"({"inputSemantics":"includesCache"})");
}

TEST(Amounts, ReadErrors) {
  expectReadError<Amount>(R"({"value":12})");
  expectReadError<Amount>(R"({"value":12,"quality":"complete"})");
  expectReadError<Amount>(R"({"value":1.5,"quality":"estimate"})");
  // Just the negative duration is wrong here, so the nested interval causes the refusal.
  expectReadError<TokenRate>(
      R"({"outputPerMinute":1,"interval":{"start":0,"duration":-1},"quality":"estimate","expiresAt":0})");
}

TEST(Amounts, NonFiniteRateCannotBeWritten) {
  TokenRate r{std::numeric_limits<double>::infinity(),
              {Instant{0}, 60},
              MeasureQuality::estimate,
              Instant{60}};
  EXPECT_FALSE(base::encodeJson(r).ok());
  // The same rate with a finite number can be written, so infinity alone caused the failure above.
  r.outputPerMinute = 12.5;
  roundTrip(r);
}

}  // namespace
}  // namespace oskel::engine

/*
 * Pins the arithmetic of a partition, the JSON shape of an hour's bases and the part the time zone
 * plays in equality. Most cases send a value to JSON and back through the shared round-trip
 * helper, and malformed texts go through its read-error counterpart.
 */
#include "engine/core/model/hourly_output.h"

#include <gtest/gtest.h>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

// Starts at 3600, a whole hour, and books the full output under one basis, so the shares add up to
// the output.
TokenOutputHour hour(std::int64_t output) {
  return TokenOutputHour{Instant::fromUnixSeconds(3600),
                         TokenModelKey{},
                         output,
                         {{OutputTimestampBasis::assistantMessage, output}}};
}

TEST(TokenOutputPartition, DerivedFigures) {
  TokenOutputPartition p{500, {hour(120), hour(80)}};
  EXPECT_EQ(p.attributed(), 200);
  EXPECT_EQ(p.unattributed(), 300);
  EXPECT_FALSE((TokenOutputPartition{std::nullopt, {hour(5)}}.unattributed().has_value()));
  EXPECT_EQ((TokenOutputPartition{0, {}}.unattributed()), 0);
  // Wraps instead of failing.
  EXPECT_EQ((TokenOutputPartition{std::nullopt, {hour(INT64_MAX), hour(1)}}.attributed()),
            INT64_MIN);
}

TEST(TokenOutputHour, BasesAreAnAlternatingArray) {
  TokenOutputHour empty{Instant{0}, TokenModelKey{}, 0, {}};
  EXPECT_EQ(testing::roundTrip(empty), R"({"bases":[],"model":{},"output":0,"start":0})");
  testing::roundTrip(hour(42));
  // One name without its number leaves the alternating array with an odd length.
  testing::expectReadError<TokenOutputHour>(
      R"({"start":0,"model":{},"output":1,"bases":["assistantMessage"]})");
  // `bases` is required; an hour without any is written with an empty array, not without the
  // field.
  testing::expectReadError<TokenOutputHour>(R"({"start":0,"model":{},"output":1})");
  testing::expectReadError<TokenOutputHour>(
      R"({"start":0,"model":{},"output":1,"bases":["later",1]})");
  // A repeated basis is no error: the later pair wins, so 1 is replaced by 9 and the two are not
  // added.
  auto twice = base::decodeJson<TokenOutputHour>(
      R"({"start":0,"model":{},"output":1,"bases":["tokenCountEvent",1,"tokenCountEvent",9]})");
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->bases.at(OutputTimestampBasis::tokenCountEvent), 9);
}

TEST(DayHourlyOutput, TimeZoneTellsDaysApart) {
  DayHourlyOutput a{"2024-02-29", "Asia/Kolkata", TokenModelKey{"anthropic", "m"}, {}};
  DayHourlyOutput b = a;
  // Day and model stay equal, so the zone alone must make both the record and its key differ.
  b.timeZoneID = "UTC";
  EXPECT_NE(a, b);
  EXPECT_NE((HourlyDayKey{a.day, a.timeZoneID, a.model}),
            (HourlyDayKey{b.day, b.timeZoneID, b.model}));
  testing::roundTrip(a);
  DayHourlyCoverage c{
      10,
      std::nullopt,
      {ClientHourlyCoverage{
          AgentKind::claude, true, 12, 10, 2, {OutputTimestampBasis::assistantMessage}}},
      true,
      false,
      Instant{3}};
  testing::roundTrip(c);
}

}  // namespace
}  // namespace oskel::engine

/*
 * Checks when an interval result counts as exact, which fields a measure takes as fully reported,
 * which time spans and bins make a query, and how token integers are converted and summed. The
 * exactness cases start from one result that is exact in every respect and spoil a single
 * property, so a failing case names the rule at stake. The other tests put values through the
 * factories and conversions, with most of the numeric cases at the edges of the 64-bit range or
 * outside the finite doubles.
 */
#include "engine/core/model/token_interval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace oskel::engine {
namespace {

using I = std::optional<std::int64_t>;
constexpr std::int64_t kMaxTokens = std::numeric_limits<std::int64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The values are positional, so they depend on the order in which the lane declares its members.
// The instant 100 lies well after the 0 to 10 span that `exactResult` queries.
TokenIntervalLaneCoverage completeLane() {
  return {AgentKind::claude, true, true, true, true, false, Instant{100}, std::nullopt};
}

// Built anew on each call, so a case can spoil its own copy and still compare it with an untouched
// one. The query can be dereferenced at once because 0 to 10 is a valid span.
TokenIntervalResult exactResult() {
  TokenIntervalResult r;
  r.query = *TokenIntervalQuery::make(Instant{0}, Instant{10});
  r.amounts.total = TokenIntervalMeasure(RecordedTokens(1, 2, 3, 4), 0,
                                         TokenInputSemantics::excludesCache, 1, 1, true, true);
  r.everyRecordPlaced = true;
  r.deduplicationComplete = true;
  r.lanes = {completeLane()};
  return r;
}

TEST(TokenIntervalResult, Exactness) {
  EXPECT_TRUE(exactResult().allocationExact());
  EXPECT_TRUE(exactResult().isExact());

  struct Case {
    const char* what;
    // Lambdas without captures convert to plain function pointers, which lets the cases sit in a
    // constant array.
    void (*change)(TokenIntervalResult&);
    bool allocationExact;
    bool exact;
  };
  // The last two rows separate the two answers: missing fields or reasoning leave the allocation
  // exact but not the result. The other rows deny both.
  const Case cases[] = {
      {"no lanes", [](TokenIntervalResult& r) { r.lanes.clear(); }, false, false},
      {"lane not settled", [](TokenIntervalResult& r) { r.lanes[0].settled = false; }, false,
       false},
      {"lane first read open",
       [](TokenIntervalResult& r) {
         // The first lane stays complete, so this row shows that one unfinished lane among several
         // is enough to lose exactness.
         r.lanes.push_back(completeLane());
         r.lanes[1].firstReadComplete = false;
       },
       false, false},
      {"lane not current",
       [](TokenIntervalResult& r) { r.lanes[0].sourcesCurrentThroughEnd = false; }, false, false},
      {"fallback clock", [](TokenIntervalResult& r) { r.fallbackClockCount = 1; }, false, false},
      {"unknown basis", [](TokenIntervalResult& r) { r.unknownBasisClockCount = 1; }, false, false},
      {"unplaced", [](TokenIntervalResult& r) { r.everyRecordPlaced = false; }, false, false},
      {"duplicates", [](TokenIntervalResult& r) { r.deduplicationComplete = false; }, false, false},
      {"fields missing", [](TokenIntervalResult& r) { r.amounts.total.fieldsComplete = false; },
       true, false},
      {"reasoning missing",
       [](TokenIntervalResult& r) { r.amounts.total.reasoningIsComplete = false; }, true, false},
  };
  for (const auto& c : cases) {
    auto r = exactResult();
    c.change(r);
    EXPECT_EQ(r.allocationExact(), c.allocationExact) << c.what;
    EXPECT_EQ(r.isExact(), c.exact) << c.what;
    // Proves that the change took effect and that equality sees the changed property.
    EXPECT_NE(r, exactResult()) << c.what;
  }
}

TEST(TokenIntervalMeasure, FullyReportedFieldsDefault) {
  // With no set given, the first of the two closing flags decides the default: true yields all
  // five fields, false yields none, whatever the last flag says.
  TokenIntervalMeasure complete(RecordedTokens{}, std::nullopt, TokenInputSemantics::unknown,
                                std::nullopt, 0, true, true);
  EXPECT_EQ(complete.fullyReportedFields.size(), 5u);
  TokenIntervalMeasure partial(RecordedTokens{}, std::nullopt, TokenInputSemantics::unknown,
                               std::nullopt, 0, false, true);
  EXPECT_TRUE(partial.fullyReportedFields.empty());
  // A set passed by the caller wins over the default, even though the flag is true and would have
  // given all five.
  TokenIntervalMeasure given(RecordedTokens{}, std::nullopt, TokenInputSemantics::unknown,
                             std::nullopt, 0, true, true,
                             std::set<TokenIntervalField>{TokenIntervalField::output});
  EXPECT_EQ(given.fullyReportedFields, std::set<TokenIntervalField>{TokenIntervalField::output});

  // Raw values 0 to 4 must match positions in `kAllTokenIntervalFields`, so reordering either one
  // alone breaks this loop. The assertion comes first because the next lines dereference the
  // optional.
  for (int raw = 0; raw < 5; ++raw) {
    ASSERT_TRUE(tokenIntervalFieldFromRaw(raw).has_value());
    EXPECT_EQ(rawValue(*tokenIntervalFieldFromRaw(raw)), raw);
    EXPECT_EQ(kAllTokenIntervalFields[static_cast<std::size_t>(raw)],
              *tokenIntervalFieldFromRaw(raw));
  }
  EXPECT_FALSE(tokenIntervalFieldFromRaw(-1).has_value());
  EXPECT_FALSE(tokenIntervalFieldFromRaw(5).has_value());
}

TEST(TokenIntervalQuery, Preconditions) {
  Instant s{0}, e{7200};
  EXPECT_TRUE(TokenIntervalQuery::make(s, e).ok());
  EXPECT_TRUE(TokenIntervalQuery::make(s, e, {{s, 3600}, {Instant{3600}, 3600}}).ok());
  // Bins must cover 0 to 7200 without gaps, each with a positive length. The rows break one
  // condition at a time: 3601 + 3599 still ends at 7200, so only the gap can cause that refusal,
  // and the empty bin is followed by one that covers the whole span.
  const std::vector<TimeInterval> bad[] = {
      {{Instant{1}, 3599}, {Instant{3600}, 3600}},  // starts late
      {{s, 3600}, {Instant{3601}, 3599}},           // gap between bins
      {{s, 3600}, {Instant{3600}, 3000}},           // ends early
      {{s, 0}, {s, 7200}},                          // empty bin
      {{s, std::nan("")}},
  };
  for (const auto& bins : bad) EXPECT_FALSE(TokenIntervalQuery::make(s, e, bins).ok());
  EXPECT_FALSE(TokenIntervalQuery::make(e, s).ok());
  EXPECT_FALSE(TokenIntervalQuery::make(s, s).ok());
  // NaN compares false with everything, so a check that only looks for an end before the start
  // would not catch it.
  EXPECT_FALSE(TokenIntervalQuery::make(Instant{std::nan("")}, e).ok());

  // Equal queries must hash alike and collapse into one entry. The third has the same span but
  // carries a bin, which keeps it distinct: three insertions, two entries.
  std::unordered_set<TokenIntervalQuery> set{*TokenIntervalQuery::make(s, e),
                                             *TokenIntervalQuery::make(s, e),
                                             *TokenIntervalQuery::make(s, e, {{s, 7200}})};
  EXPECT_EQ(set.size(), 2u);
}

TEST(TokenInteger, Conversions) {
  // Rounds toward zero. The limits are not symmetric: 2^63 is one above the largest 64-bit integer
  // and gives nothing, while -2^63 is exactly the smallest and converts.
  const std::pair<double, I> truncating[] = {
      {-3.7, -3},
      {3.7, 3},
      {-0.5, 0},
      {9223372036854775808.0, std::nullopt},
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {-1e19, std::nullopt},
      {kInf, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& [in, out] : truncating) EXPECT_EQ(TokenInteger::truncating(in), out) << in;
  // Differs from `truncating` below zero: -3.7 becomes 0 rather than -3, yet negative infinity is
  // still absent and not 0. 9223372036854774784 is 2^63 - 1024, the largest double that still
  // fits.
  const std::pair<double, I> whole[] = {
      {-3.7, 0},
      {3.7, 3},
      {0.0, 0},
      {9223372036854774784.0, 9223372036854774784LL},
      {9223372036854775808.0, std::nullopt},
      {kInf, std::nullopt},
      {-kInf, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& [in, out] : whole) EXPECT_EQ(TokenInteger::whole(in), out) << in;
}

TEST(TokenInteger, SaturatingSum) {
  using Sum = TokenInteger::Sum;
  struct Case {
    std::vector<std::int64_t> values;
    Sum expected;
  };
  // The flag records that the sum was held at the limit at some point, and it stays set even when
  // a later negative value brings the sum back into range. Reaching the maximum exactly, as in the
  // last row, is no overflow.
  const Case cases[] = {
      {{}, {0, false}},
      {{1, 2, 3}, {6, false}},
      {{kMaxTokens, 1}, {kMaxTokens, true}},
      {{kMaxTokens, 1, -10}, {kMaxTokens - 10, true}},  // later additions go on from the held value
      {{kMaxTokens - 1, 1}, {kMaxTokens, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenInteger::sum(c.values), c.expected);
}

}  // namespace
}  // namespace oskel::engine

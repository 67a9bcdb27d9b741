#include "engine/core/tokens/token_analytics_fold.h"

#include <gtest/gtest.h>

#include "engine/core/tokens/token_test_support.h"

namespace oskel::engine {
namespace {

using testing::utcTime;

UsageEvent ev(std::string session, std::string key, std::int64_t input,
              std::optional<Instant> at = std::nullopt) {
  UsageEvent e;
  e.sessionID = std::move(session);
  e.dedupKey = std::move(key);
  e.input = input;
  e.eventAt = at;
  e.model = TokenModelKey{"p", "m"};
  return e;
}

RootExtraction::AggregateSession agg(std::string session, std::optional<std::int64_t> total) {
  return {std::move(session), RecordedTokens(1, 2, 3, 4, total), std::nullopt, std::nullopt,
          std::nullopt};
}

std::vector<TokenAnalyticsBucket> fold(const std::vector<TokenAnalyticsFold::Input>& roots,
                                       const TokenCalendar& calendar = TokenCalendar::utc()) {
  return TokenAnalyticsFold::buckets(AgentKind::devin, roots, calendar,
                                     TokenInputSemantics::excludesCache);
}

TEST(TokenAnalyticsFold, SignaturesAndDays) {
  EXPECT_EQ(TokenAnalyticsFold::aggregateSig(agg("s", std::nullopt)), std::string("s\0"
                                                                                  "1\0"
                                                                                  "2\0"
                                                                                  "3\0"
                                                                                  "4\0"
                                                                                  "-1",
                                                                                  12));
  EXPECT_EQ(TokenAnalyticsFold::aggregateSig(agg("s", std::nullopt)),
            TokenAnalyticsFold::aggregateSig(agg("s", -1)));
  const Instant lateUtc = utcTime(2024, 5, 1, 23, 30);
  EXPECT_EQ(TokenAnalyticsFold::day(lateUtc, TokenCalendar::utc()), "2024-05-01");
  EXPECT_EQ(TokenAnalyticsFold::day(lateUtc, *TokenCalendar::fixedOffset(3600)), "2024-05-02");
  EXPECT_FALSE(TokenAnalyticsFold::day(Instant{1e300}, TokenCalendar::utc()));
  EXPECT_TRUE(fold({}).empty());
}

TEST(TokenAnalyticsFold, CopiesAcrossRootsCountOnce) {
  const Instant t = utcTime(2024, 5, 1, 10);
  // Same usage in two roots: one bucket under the first root by name.
  auto same = fold({{"/b", {{ev("s", "k", 5, t)}}}, {"/a", {{ev("s", "k", 5, t)}}}});
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].key.session.storageRoot, "/a");
  EXPECT_EQ(same[0].key.day, "2024-05-01");
  EXPECT_EQ(same[0].recordCount, 1);
  EXPECT_TRUE(same[0].isComplete);

  // Same key, other counts: the first root's copy counts and is doubtful.
  auto differing = fold({{"/a", {{ev("s", "k", 5, t)}}}, {"/b", {{ev("s", "k", 6, t)}}}});
  ASSERT_EQ(differing.size(), 1u);
  EXPECT_EQ(differing[0].tokens.input, 5);
  EXPECT_FALSE(differing[0].isComplete);

  // A malformed row spoils only its own root; partial fields spoil a bucket.
  RootExtraction broken{{ev("x", "1", 1, t)}};
  broken.malformedRows = 1;
  RootExtraction partial{{ev("y", "1", 1, t), ev("y", "2", 1, t)}};
  partial.events[0].cacheRead = 3;
  auto spoiled = fold({{"/a", broken}, {"/b", partial}, {"/c", {{ev("z", "1", 1, t)}}}});
  ASSERT_EQ(spoiled.size(), 3u);
  EXPECT_FALSE(spoiled[0].isComplete);
  EXPECT_FALSE(spoiled[1].isComplete);
  EXPECT_TRUE(spoiled[2].isComplete);
}

TEST(TokenAnalyticsFold, AggregatesAndOrder) {
  const Instant t = utcTime(2024, 5, 1, 10);
  // Events and an aggregate of one session in one root: events only; its
  // aggregate in another root stands there on its own.
  RootExtraction a{{ev("s", "1", 1, t), ev("s", "2", 1)}, {agg("s", 9)}};
  RootExtraction b{{}, {agg("s", 9), agg("s", 9), agg("u", 1)}};
  RootExtraction c{{}, {agg("u", 1)}};
  auto buckets = fold({{"/c", c}, {"/a", a}, {"/b", b}});
  ASSERT_EQ(buckets.size(), 5u);
  EXPECT_EQ(buckets[0].key.session.storageRoot, "/a");
  EXPECT_EQ(buckets[0].key.day, "2024-05-01");
  EXPECT_FALSE(buckets[1].key.day);  // undated after dated
  EXPECT_EQ(buckets[1].recordCount, 1);
  // /b's aggregate of s: listed twice, one bucket; unique sums, complete.
  EXPECT_EQ(buckets[2].key.session, (TokenSessionKey{AgentKind::devin, "/b", "s"}));
  EXPECT_FALSE(buckets[2].recordCount);
  EXPECT_EQ(buckets[2].tokens.total, 9);
  EXPECT_TRUE(buckets[2].isComplete);
  EXPECT_EQ(buckets[2].key.model, TokenModelKey{});
  // u's sums in /b and /c: both incomplete.
  EXPECT_EQ(buckets[3].key.session.sessionID, "u");
  EXPECT_FALSE(buckets[3].isComplete);
  EXPECT_EQ(buckets[4].key.session.storageRoot, "/c");
  EXPECT_FALSE(buckets[4].isComplete);
}

TEST(RootExtraction, JsonDefaultsAndRequiredKeys) {
  RootExtraction full{{ev("s", "1", 1, utcTime(2024, 5, 1))}, {agg("s", 9)}, 2, true, true, true};
  RootExtraction back;
  fromJson(toJson(full), back);
  EXPECT_EQ(back, full);

  fromJson(Json::parse(R"({"events": []})"), back);
  EXPECT_EQ(back, RootExtraction{});
  EXPECT_THROW(fromJson(Json::parse(R"({"aggregateSessions": [{"sessionID": "s"}]})"), back),
               base::JsonDecodeError);
  EXPECT_THROW(fromJson(Json::parse(R"({"malformedRows": "x"})"), back), base::JsonDecodeError);
}

}  // namespace
}  // namespace oskel::engine

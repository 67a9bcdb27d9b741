#include "engine/core/tokens/token_analytics_fold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "base/hash.h"
#include "base/utf8.h"
#include "engine/core/tokens/token_test_support.h"

namespace oskel::engine {
namespace {

using testing::utcTime;

UsageEvent foldEvent(std::string session, std::string key, std::int64_t input,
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
  auto same = fold({{"/b", {{foldEvent("s", "k", 5, t)}}}, {"/a", {{foldEvent("s", "k", 5, t)}}}});
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].key.session.storageRoot, "/a");
  EXPECT_EQ(same[0].key.day, "2024-05-01");
  EXPECT_EQ(same[0].recordCount, 1);
  EXPECT_TRUE(same[0].isComplete);

  // Same key, other counts: the first root's copy counts and is doubtful.
  auto differing =
      fold({{"/a", {{foldEvent("s", "k", 5, t)}}}, {"/b", {{foldEvent("s", "k", 6, t)}}}});
  ASSERT_EQ(differing.size(), 1u);
  EXPECT_EQ(differing[0].tokens.input, 5);
  EXPECT_FALSE(differing[0].isComplete);

  // A malformed row spoils only its own root; partial fields spoil a bucket.
  RootExtraction broken{{foldEvent("x", "1", 1, t)}};
  broken.malformedRows = 1;
  RootExtraction partial{{foldEvent("y", "1", 1, t), foldEvent("y", "2", 1, t)}};
  partial.events[0].cacheRead = 3;
  auto spoiled = fold({{"/a", broken}, {"/b", partial}, {"/c", {{foldEvent("z", "1", 1, t)}}}});
  ASSERT_EQ(spoiled.size(), 3u);
  EXPECT_FALSE(spoiled[0].isComplete);
  EXPECT_FALSE(spoiled[1].isComplete);
  EXPECT_TRUE(spoiled[2].isComplete);
}

TEST(TokenAnalyticsFold, AggregatesAndOrder) {
  const Instant t = utcTime(2024, 5, 1, 10);
  // Events and an aggregate of one session in one root: events only; its
  // aggregate in another root stands there on its own.
  RootExtraction a{{foldEvent("s", "1", 1, t), foldEvent("s", "2", 1)}, {agg("s", 9)}};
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
  RootExtraction full{
      {foldEvent("s", "1", 1, utcTime(2024, 5, 1))}, {agg("s", 9)}, 2, true, true, true};
  RootExtraction back;
  fromJson(toJson(full), back);
  EXPECT_EQ(back, full);

  fromJson(Json::parse(R"({"events": []})"), back);
  EXPECT_EQ(back, RootExtraction{});
  EXPECT_THROW(fromJson(Json::parse(R"({"aggregateSessions": [{"sessionID": "s"}]})"), back),
               base::JsonDecodeError);
  EXPECT_THROW(fromJson(Json::parse(R"({"malformedRows": "x"})"), back), base::JsonDecodeError);
}

// Buckets come out ordered by root, session id (texts compared in their
// composed form), day (absent last, the texts' order also past four-digit
// years) and model, however the roots and events arrive.
TEST(TokenAnalyticsFold, OrderOfTheBuckets) {
  const auto model = [](UsageEvent e, std::optional<std::string> provider, std::string id) {
    e.model = TokenModelKey{std::move(provider), std::move(id)};
    return e;
  };
  const Instant farDay = Instant::fromUnixSeconds(253'402'387'200);  // 10000-01-02
  std::vector<TokenAnalyticsFold::Input> roots(3);
  roots[0].canonical = "/r\u00e9b";
  roots[1].canonical = "/ra";
  roots[2].canonical = "/re\u0301c";  // sorts with "/r\u00e9c", after "/r\u00e9b"
  roots[0].extraction.events = {
      foldEvent("z", "1", 1, utcTime(2024, 5, 2)),
      foldEvent("e\u0301", "2", 1, utcTime(2024, 5, 1)),
      foldEvent("\u00e9", "3", 1, utcTime(2024, 5, 1)),
      model(foldEvent("z", "4", 1, utcTime(2024, 5, 2)), std::nullopt, "b"),
      foldEvent("z", "5", 1, farDay),
      foldEvent("z", "6", 1, utcTime(9999, 12, 31)),
      foldEvent("z", "7", 1)};
  roots[0].extraction.aggregateSessions = {agg("only", 9)};
  roots[1].extraction.events = {model(foldEvent("b", "1", 1, utcTime(2024, 5, 1)), "q", "a"),
                                model(foldEvent("b", "2", 1, utcTime(2024, 5, 1)), "p", "z"),
                                foldEvent("a", "3", 1, utcTime(2024, 5, 3))};
  roots[2].extraction.events = {foldEvent("a", "1", 1, utcTime(2024, 5, 1))};
  const auto out = fold(roots);
  ASSERT_EQ(out.size(), 12u);
  const auto less = [](const TokenAnalyticsBucket& a, const TokenAnalyticsBucket& b) {
    const auto text = [](const std::optional<SharedText>& t) { return t.value_or(""); };
    if (int c = base::compareNfcCodePoints(a.key.session.storageRoot, b.key.session.storageRoot))
      return c < 0;
    if (int c = base::compareNfcCodePoints(a.key.session.sessionID, b.key.session.sessionID))
      return c < 0;
    if (a.key.day != b.key.day) {
      if (!a.key.day || !b.key.day) return a.key.day.has_value();
      return *a.key.day < *b.key.day;
    }
    if (int c =
            base::compareNfcCodePoints(text(a.key.model.providerID), text(b.key.model.providerID)))
      return c < 0;
    return base::compareNfcCodePoints(text(a.key.model.modelID), text(b.key.model.modelID)) < 0;
  };
  for (std::size_t i = 1; i < out.size(); ++i)
    EXPECT_FALSE(less(out[i], out[i - 1])) << i << ": " << out[i].key.session.sessionID;
  // The buckets of one root, and of one session, hold one copy of its texts.
  for (std::size_t i = 1; i < out.size(); ++i) {
    const TokenSessionKey& a = out[i - 1].key.session;
    const TokenSessionKey& b = out[i].key.session;
    if (a.storageRoot != b.storageRoot) continue;
    EXPECT_TRUE(a.storageRoot.sharesWith(b.storageRoot)) << i;
    if (a.sessionID == b.sessionID) {
      EXPECT_TRUE(a.sessionID.sharesWith(b.sessionID)) << i;
    }
  }
  EXPECT_EQ(out.front().key.session.storageRoot, "/ra");
  EXPECT_EQ(out.back().key.session.storageRoot, "/re\u0301c");
  // The two spellings of one session id keep the order they were met in.
  EXPECT_EQ(out[9].key.session.sessionID, "e\u0301");
  EXPECT_EQ(out[10].key.session.sessionID, "\u00e9");
}

// Thousands of events, sessions interleaved, every usage copied into a
// second root and every seventh copy altered: each usage counts once, in
// its session's bucket of its day, and an altered copy marks that bucket.
TEST(TokenAnalyticsFold, ManyInterleavedEventsCountOnce) {
  const Instant t = utcTime(2024, 5, 1, 10);
  TokenAnalyticsFold::Input a{"/a", {}}, b{"/b", {}};
  for (int i = 0; i < 6000; ++i) {
    auto e =
        foldEvent("s" + std::to_string(i % 50), "k" + std::to_string(i), 1, t + 86400.0 * (i % 3));
    b.extraction.events.push_back(e);
    if (i % 7 == 0) b.extraction.events.back().input = 2;
    a.extraction.events.push_back(std::move(e));
  }
  const auto buckets = fold({b, a});
  ASSERT_EQ(buckets.size(), 150u);
  std::int64_t input = 0, records = 0, doubtful = 0;
  for (const auto& bucket : buckets) {
    EXPECT_EQ(bucket.key.session.storageRoot, "/a");
    input += *bucket.tokens.input;
    records += *bucket.recordCount;
    doubtful += bucket.isComplete ? 0 : 1;
  }
  EXPECT_EQ(input, 6000);
  EXPECT_EQ(records, 6000);
  EXPECT_EQ(doubtful, 150);  // every bucket holds a multiple of 7 somewhere
}

// A session's events every 10 minutes across daylight-saving changes (an
// hour in New York, half an hour on Lord Howe Island) and back and forth
// in time: each counts on the day the calendar gives its own time.
TEST(TokenAnalyticsFold, EventsInARowKeepTheirOwnDays) {
  for (const char* zone : {"America/New_York", "Australia/Lord_Howe", "UTC"}) {
    const auto calendar = TokenCalendar::named(zone);
    ASSERT_TRUE(calendar) << zone;
    for (const Instant from : {utcTime(2024, 3, 9, 12), utcTime(2024, 11, 2, 12),
                               utcTime(2024, 4, 6, 0), utcTime(2024, 10, 5, 0)}) {
      std::vector<TokenAnalyticsFold::Input> roots(1);
      std::map<std::string, std::int64_t> expected;
      for (int i = 0; i < 600; ++i) {
        // Mostly forward, now and then a step back over a day's edge.
        const Instant at = from + 600.0 * i - (i % 97 == 0 ? 86400.0 : 0.0);
        roots[0].extraction.events.push_back(foldEvent("s", std::to_string(i), 1, at));
        ++expected[*TokenAnalyticsFold::day(at, *calendar)];
      }
      std::map<std::string, std::int64_t> counted;
      for (const auto& b : fold(roots, *calendar)) counted[*b.key.day] += *b.recordCount;
      EXPECT_EQ(counted, expected) << zone;
    }
  }
}

// Every quarter hour of a year, half a second either side now and then, in
// shuffled order, in zones that change at 02:00, by half an hour, at
// midnight, or not at all: each event counts on its own day, however the
// days met before it were worked out.
TEST(TokenAnalyticsFold, EventsInAnyOrderKeepTheirOwnDays) {
  for (const char* zone : {"America/New_York", "Australia/Lord_Howe", "America/Santiago",
                           "Asia/Beirut", "America/Havana", "UTC"}) {
    const auto calendar = TokenCalendar::named(zone);
    ASSERT_TRUE(calendar) << zone;
    std::vector<Instant> times;
    for (int i = 0; i < 366 * 96; ++i) {
      times.push_back(utcTime(2024, 1, 1, 0) + 900.0 * i +
                      (i % 3 == 0   ? -0.5
                       : i % 3 == 1 ? 0.5
                                    : 0.0));
    }
    std::shuffle(times.begin(), times.end(), std::mt19937_64(5));
    std::vector<TokenAnalyticsFold::Input> roots(1);
    std::map<std::string, std::int64_t> expected;
    for (std::size_t i = 0; i < times.size(); ++i) {
      roots[0].extraction.events.push_back(foldEvent("s", std::to_string(i), 1, times[i]));
      ++expected[*TokenAnalyticsFold::day(times[i], *calendar)];
    }
    std::map<std::string, std::int64_t> counted;
    for (const auto& b : fold(roots, *calendar)) counted[*b.key.day] += *b.recordCount;
    EXPECT_EQ(counted, expected) << zone;
  }
}

// A seeded mix of what extractions hold: four roots (two whose names are
// one text in two spellings, one with a malformed row), sessions met in
// several runs, usages copied within and across roots, some copies
// altered, counts reported by only some events, events without a time,
// five models (an absent provider, an empty key), and aggregates that are
// repeated, shadowed by events or found under two roots, in a zone with
// daylight saving. The fingerprints pin the buckets, order included.
TEST(TokenAnalyticsFold, SeededFoldsKeepTheirExactOutput) {
  const TokenModelKey models[] = {{"p", "a"}, {"p", "b"}, {std::nullopt, "a"}, {"q", "a"}, {}};
  const auto calendar = TokenCalendar::named("America/New_York");
  ASSERT_TRUE(calendar);
  const struct {
    std::uint64_t seed;
    int events;
    std::uint64_t fingerprint;
  } cases[] = {{3, 3000, 15103038788140259971u}, {4, 8000, 17351853078551064273u}};
  for (const auto& c : cases) {
    std::mt19937_64 random(c.seed);
    std::vector<TokenAnalyticsFold::Input> roots(4);
    roots[0].canonical = "/r\u00e9";
    roots[1].canonical = "/b";
    roots[2].canonical = "/re\u0301";
    roots[3].canonical = "/a";
    roots[1].extraction.malformedRows = 1;
    std::vector<UsageEvent> made;
    for (int i = 0; i < c.events; ++i) {
      UsageEvent e;
      if (!made.empty() && random() % 10 == 0) {
        e = made[random() % made.size()];  // a copy, now and then altered
        if (random() % 3 == 0) e.output = e.output.value_or(0) + 1;
      } else {
        e.sessionID = "s" + std::to_string((i / 25 + random() % 2) % 97);
        e.dedupKey = "k" + std::to_string(i);
        const auto count = [&]() -> std::optional<std::int64_t> {
          if (random() % 50 == 0) return std::nullopt;
          return static_cast<std::int64_t>(random() % 100000);
        };
        e.input = count();
        e.output = count();
        e.cacheRead = count();
        e.cacheWrite = count();
        e.total = random() % 4 ? count() : std::nullopt;
        if (random() % 30 != 0)
          e.eventAt = utcTime(2024, 3, 1) + static_cast<double>(random() % (60 * 86400));
        e.model = models[random() % 5];
        made.push_back(e);
      }
      roots[random() % 4].extraction.events.push_back(std::move(e));
    }
    for (int i = 0; i < 60; ++i) {
      RootExtraction::AggregateSession a = agg("s" + std::to_string(random() % 140), random() % 5);
      if (random() % 4 == 0) a.totals.output = std::nullopt;
      roots[random() % 4].extraction.aggregateSessions.push_back(a);
      if (random() % 5 == 0) roots[random() % 4].extraction.aggregateSessions.push_back(a);
    }
    const auto out = fold(roots, *calendar);
    EXPECT_EQ(base::fnv1a64(toJson(TokenAnalyticsBucketList(out)).dump()), c.fingerprint)
        << c.seed << ": " << out.size() << " buckets";
  }
}

}  // namespace
}  // namespace oskel::engine

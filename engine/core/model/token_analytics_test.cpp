/*
 * Checks bucket keys, buckets and snapshots of token analytics: equality and hashing, the JSON
 * form in both directions, refusal of malformed input, and the sharing of bucket lists between
 * copies. Keys come from one helper that varies the day alone. One JSON bucket text serves twice,
 * decoded by itself and placed inside a snapshot.
 */
#include "engine/core/model/token_analytics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using testing::roundTrip;

TokenAnalyticsBucketKey key(std::optional<std::string> day) {
  return {TokenSessionKey{AgentKind::claude, "/home/u/.claude", "s1"}, std::move(day),
          TokenModelKey{"anthropic", "claude-opus"}};
}

// Leaves out the day, the record count, both parts of the model and the token figures other than
// input, so decoding it shows that all of these may be absent.
constexpr const char* kBucket =
    R"({"key":{"session":{"kind":"claude","storageRoot":"/r","sessionID":"s"},"model":{}},)"
    R"("tokens":{"input":1},"inputSemantics":"excludesCache","isComplete":true})";

TEST(TokenAnalyticsBucketKey, DayTellsKeysApartAndHashes) {
  // The set drops the repeated dated key only if equal keys also hash alike, so three insertions
  // leave two entries.
  std::unordered_set<TokenAnalyticsBucketKey> keys{key(std::nullopt), key("2024-02-29"),
                                                   key("2024-02-29")};
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_NE(key(std::nullopt), key("2024-02-29"));
  // An absent day is left out of the text altogether, not written as null.
  EXPECT_EQ(roundTrip(key(std::nullopt)).find("\"day\""), std::string::npos);
  roundTrip(key("2024-02-29"));
}

TEST(TokenAnalyticsBucket, JsonForm) {
  TokenAnalyticsBucket b{key("2024-03-01"), RecordedTokens(10, 20, 100, 5),
                         TokenInputSemantics::excludesCache, std::nullopt, true};
  EXPECT_EQ(roundTrip(b).find("recordCount"), std::string::npos);
  // The largest count is not representable as a double, which would round it to 2^63, so this
  // round trip fails if counts pass through floating point.
  b.recordCount = INT64_MAX;
  b.isComplete = false;
  roundTrip(b);
  EXPECT_TRUE(base::decodeJson<TokenAnalyticsBucket>(kBucket).ok());
  EXPECT_EQ(parseTokenInputSemantics("excludesCache"), TokenInputSemantics::excludesCache);
  EXPECT_FALSE(parseTokenInputSemantics("ExcludesCache").has_value());
}

TEST(TokenAnalyticsBucket, HostileInputFailsCleanly) {
  // Each text but the last follows the shape of kBucket and spoils one part of it; the last is not
  // an object at all. 1e300 is a finite number far beyond 64 bits and 1.5 has a fraction: neither
  // may be clamped or rounded into a count.
  const char* cases[] = {
      R"({"key":{"session":{"kind":"claude","storageRoot":"/r","sessionID":"s"},"model":{}},)"
      R"("tokens":{},"inputSemantics":"cached","isComplete":true})",  // not one of the three texts
      R"({"key":{"session":{"kind":"claude","storageRoot":"/r","sessionID":"s"},"model":{}},)"
      R"("tokens":{},"isComplete":true})",  // semantics missing
      R"({"key":{"session":{"kind":"claude","storageRoot":"/r"},"model":{}},)"
      R"("tokens":{},"inputSemantics":"unknown","isComplete":true})",  // session id missing
      R"({"key":{"session":{"kind":"claude","storageRoot":"/r","sessionID":"s"},"model":{},"day":7},)"
      R"("tokens":{},"inputSemantics":"unknown","isComplete":true})",  // day not a string
      R"({"key":{"session":{"kind":"claude","storageRoot":"/r","sessionID":"s"},"model":{}},)"
      R"("tokens":{"input":1e300},"inputSemantics":"unknown","isComplete":true})",  // huge count
      R"({"key":{"session":{"kind":"claude","storageRoot":"/r","sessionID":"s"},"model":{}},)"
      R"("tokens":{},"inputSemantics":"unknown","recordCount":1.5,"isComplete":true})",
      R"({"key":{"session":{"kind":"claude","storageRoot":"/r","sessionID":"s"},"model":{}},)"
      R"("tokens":{},"inputSemantics":"unknown","isComplete":"yes"})",
      R"([])",
  };
  for (const char* c : cases) testing::expectReadError<TokenAnalyticsBucket>(c);
}

TEST(TokenAnalyticsSnapshot, EmptyWithReasonAndUnknownKind) {
  TokenAnalyticsSnapshot s{AgentKind::codex, {},    Instant{86400.5},
                           "Europe/Berlin",  false, "collection is off"};
  // Sorted keys and no extra spaces give one fixed text, so the whole of it can be compared. The
  // fraction .5 is exact in binary and prints without a rounding tail.
  auto text = base::encodeJson(s, base::JsonWriteOptions::compactSorted());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"({"buckets":[],"capturedAt":86400.5,"isComplete":false,"kind":"codex",)"
            R"("timeZoneIdentifier":"Europe/Berlin","unavailableReason":"collection is off"})");

  // A kind this code does not know reads as unknown and the rest of the snapshot survives, whereas
  // an unknown text for the input semantics fails the whole bucket.
  auto back = base::decodeJson<TokenAnalyticsSnapshot>(
      std::string(
          R"({"kind":"someday","capturedAt":1,"timeZoneIdentifier":"UTC","isComplete":true,"buckets":[)") +
      kBucket + "]}");
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->kind, AgentKind::unknown);
  ASSERT_EQ(back->buckets.size(), 1u);
  EXPECT_EQ(back->buckets[0].key.session.sessionID, "s");
  EXPECT_FALSE(back->unavailableReason.has_value());

  // The bucket list is required even when there is nothing in it: an empty snapshot has to say []
  // as above.
  testing::expectReadError<TokenAnalyticsSnapshot>(
      R"({"kind":"codex","capturedAt":1,"timeZoneIdentifier":"UTC","isComplete":true})");
  testing::expectReadError<TokenAnalyticsSnapshot>(
      R"({"kind":"codex","buckets":[],"capturedAt":"now","timeZoneIdentifier":"UTC","isComplete":true})");
  // Invalid UTF-8 in a text is refused before any field is read.
  testing::expectReadError<TokenAnalyticsSnapshot>(
      "{\"kind\":\"codex\",\"buckets\":[],\"capturedAt\":1,\"timeZoneIdentifier\":\"\xff\xfe\","
      "\"isComplete\":true}");
  // JSON has no way to write NaN, so encoding must report an error.
  s.capturedAt = Instant{std::nan("")};
  EXPECT_FALSE(base::encodeJson(s).ok());
}

// Copies of an answer share one bucket list; a copy that is changed takes
// its own, and the others keep theirs.
TEST(TokenAnalyticsSnapshot, CopiesShareTheirBucketsUntilChanged) {
  TokenAnalyticsBucket b;
  b.key.session.sessionID = "s";
  TokenAnalyticsSnapshot first;
  first.buckets = std::vector<TokenAnalyticsBucket>{b, b};
  TokenAnalyticsSnapshot copy = first;
  EXPECT_TRUE(copy.buckets.sharesWith(first.buckets));
  // Appending to a shared list first gives the copy its own storage, so the original stays at two
  // buckets while the copy grows to three.
  copy.buckets.push_back(b);
  EXPECT_FALSE(copy.buckets.sharesWith(first.buckets));
  EXPECT_EQ(first.buckets.size(), 2u);
  EXPECT_EQ(copy.buckets.size(), 3u);
  copy.buckets.own()[0].key.session.sessionID = "t";  // already its own: no copy
  EXPECT_EQ(first.buckets[0].key.session.sessionID, "s");
  EXPECT_FALSE(copy.buckets == first.buckets);
  copy.buckets.clear();
  EXPECT_TRUE(copy.buckets.empty());
  // Two empty lists are equal in content, yet they do not count as sharing; sharesWith does not
  // stand in for a comparison.
  EXPECT_FALSE(copy.buckets.sharesWith(TokenAnalyticsBucketList{}));
}

}  // namespace
}  // namespace oskel::engine

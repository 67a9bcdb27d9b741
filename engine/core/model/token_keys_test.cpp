/*
 * Checks how cache writes are divided by lifetime and how counts and keys behave in JSON, in
 * comparison and in hashing. The division is tested with consistent, partial and contradictory
 * split figures.
 */
#include "engine/core/model/token_keys.h"

#include <gtest/gtest.h>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using testing::roundTrip;
using D = RecordedTokens::CacheWriteDurations;
using I = std::optional<std::int64_t>;

TEST(RecordedTokens, CacheWriteDurations) {
  struct Case {
    I w, k, h;
    D expected;
  };
  // In the first row the split covers the whole, so 1000 - 400 leaves 600 for five minutes and
  // nothing unsplit.
  const Case cases[] = {
      {1000, 1000, 400, {600, 400, std::nullopt}},
      {1000, 600, 0, {600, 0, 400}},
      {1000, std::nullopt, 0, {std::nullopt, std::nullopt, 1000}},
      {1000, 600, std::nullopt, {std::nullopt, std::nullopt, 1000}},
      {500, 600, 100, {std::nullopt, std::nullopt, 500}},  // split above the whole
      {600, 500, 700, {std::nullopt, std::nullopt, 600}},  // one hour above the split
      {-5, 0, 0, {std::nullopt, std::nullopt, -5}},
      {std::nullopt, 10, 5, {}},
  };
  for (const auto& c : cases) {
    // The constructor takes the total before the two split figures, hence the empty argument
    // between `c.w` and `c.k`.
    RecordedTokens t(std::nullopt, std::nullopt, std::nullopt, c.w, std::nullopt, c.k, c.h);
    EXPECT_EQ(t.cacheWriteDurations(), c.expected);
  }
}

TEST(RecordedTokens, JsonOfCountsAndKeys) {
  RecordedTokens onlyOutput;
  onlyOutput.output = 7;
  EXPECT_EQ(roundTrip(onlyOutput), R"({"output":7})");
  auto empty = base::decodeJson<RecordedTokens>("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, RecordedTokens{});
  // An explicit null reads as absent, the same as a missing key.
  EXPECT_FALSE(base::decodeJson<RecordedTokens>(R"({"input":null})")->input.has_value());

  TokenSessionKey a{AgentKind::codex, "/a", "s"};
  TokenSessionKey b{AgentKind::codex, "/b", "s"};
  EXPECT_NE(a, b);
  // Unequal keys may share a hash in general; this only shows that the storage root contributes to
  // it.
  EXPECT_NE(std::hash<TokenSessionKey>{}(a), std::hash<TokenSessionKey>{}(b));
  roundTrip(a);
  // A missing storage root is an error, whereas an unfamiliar kind below is read as `unknown`.
  testing::expectReadError<TokenSessionKey>(R"({"kind":"codex","sessionID":"s"})");
  auto strange =
      base::decodeJson<TokenSessionKey>(R"({"kind":"gpt","storageRoot":"/","sessionID":"s"})");
  ASSERT_TRUE(strange.ok());
  EXPECT_EQ(strange->kind, AgentKind::unknown);
  EXPECT_EQ(*base::decodeJson<TokenModelKey>("{}"), TokenModelKey{});
}

}  // namespace
}  // namespace oskel::engine

/*
 * Checks a map and a set keyed by TokenClaimHash that each have two forms, a mutable one that
 * takes writes and a settled one. Lookups, order and equality must agree between the forms, a copy
 * must keep the form it had, and a write to a settled container must turn it mutable again without
 * losing entries. As JSON, keys and values follow each other in one flat array ordered by key.
 */
#include "engine/core/tokens/settled_claims.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace oskel::engine {
namespace {

// Written as {lo, hi}, but ordered by hi first and then lo, so {9, 1} comes before {0,
// 0x8000000000000000}.
const TokenClaimHash kLowHi{5, 1};
const TokenClaimHash kSameHiSmallerLo{2, 1};
const TokenClaimHash kSameHiLargerLo{9, 1};
const TokenClaimHash kTopBit{0, 0x8000000000000000ULL};
const TokenClaimHash kBetween{4, 1};

TEST(SettledMap, EmptyInBothForms) {
  SettledMap<int> map;
  EXPECT_TRUE(map.isEmpty());
  EXPECT_FALSE(map.find(kLowHi));
  EXPECT_EQ(toJson(map).dump(), "[]");
  map.compact();
  EXPECT_TRUE(map.isSettled());
  EXPECT_EQ(map.count(), 0u);
  EXPECT_FALSE(map.find(kLowHi));
}

TEST(SettledMap, MadeSettledFromPairsInAnyOrderTheLaterOfAKeyCounts) {
  using Pairs = std::vector<std::pair<TokenClaimHash, int>>;
  const Pairs cases[] = {
      {{kSameHiSmallerLo, 1}, {kLowHi, 2}, {kLowHi, 3}, {kTopBit, 4}},  // in order already
      {{kTopBit, 4}, {kLowHi, 2}, {kSameHiSmallerLo, 1}, {kLowHi, 3}},  // out of order
  };
  for (const Pairs& pairs : cases) {
    // Four pairs hold three keys. In the second case the two values of {5, 1} stand apart in the
    // list, and 3 must still win over 2.
    const auto map = SettledMap<int>::settled(pairs);
    EXPECT_TRUE(map.isSettled());
    EXPECT_EQ(map.count(), 3u);
    EXPECT_EQ(*map.find(kLowHi), 3);
    EXPECT_EQ(map.orderedKeys(), (std::vector<TokenClaimHash>{kSameHiSmallerLo, kLowHi, kTopBit}));
  }
}

TEST(SettledMap, SettledLookupsAndOrder) {
  SettledMap<int> map{{kTopBit, 4}, {kSameHiLargerLo, 3}, {kLowHi, 1}, {kSameHiSmallerLo, 2}};
  SettledMap<int> mutableTwin = map;
  map.compact();
  EXPECT_FALSE(mutableTwin.isSettled());  // the copy keeps its own form
  EXPECT_EQ(*map.find(kSameHiSmallerLo), 2);
  EXPECT_EQ(*map.find(kSameHiLargerLo), 3);
  // {4, 1} falls between the stored {2, 1} and {5, 1}, so the search has to miss in the middle of
  // the keys.
  EXPECT_FALSE(map.find(kBetween));
  // hi has to be compared unsigned: read as signed it would be negative and come first.
  EXPECT_EQ(map.compactIndex(kTopBit), 3u);  // a set top bit sorts last
  EXPECT_EQ(map.orderedKeys(), mutableTwin.orderedKeys());
  EXPECT_EQ(map, mutableTwin);

  const Json j = toJson(map);
  EXPECT_EQ(
      j.dump(),
      R"([{"lo":2,"hi":1},2,{"lo":5,"hi":1},1,{"lo":9,"hi":1},3,{"lo":0,"hi":9223372036854775808},4])");
  auto back = base::decodeJsonValue<SettledMap<int>>(j);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->isSettled());
  EXPECT_EQ(*back, map);

  map[kBetween] = 7;  // a write makes it mutable and keeps the rest
  EXPECT_FALSE(map.isSettled());
  EXPECT_EQ(map.count(), 5u);
  EXPECT_EQ(*map.find(kLowHi), 1);
  EXPECT_EQ(mutableTwin.count(), 4u);
}

TEST(SettledMap, JsonRefusals) {
  // Three elements leave the last key without a value.
  EXPECT_FALSE(base::decodeJson<SettledMap<int>>(R"([{"lo":1,"hi":2},3,{"lo":1,"hi":2}])"));
  EXPECT_FALSE(base::decodeJson<SettledMap<int>>(R"([{"lo":-1,"hi":2},3])"));
  EXPECT_FALSE(base::decodeJson<SettledMap<int>>(R"({"lo":1})"));
  auto repeated = base::decodeJson<SettledMap<int>>(R"([{"lo":1,"hi":2},3,{"lo":1,"hi":2},4])");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(*repeated->find(TokenClaimHash{1, 2}), 4);
}

TEST(SettledSet, FormsAndJson) {
  SettledSet set{kTopBit, kLowHi};
  SettledSet copy = set;
  set.compact();
  EXPECT_TRUE(set.contains(kLowHi));
  EXPECT_FALSE(set.contains(kBetween));
  EXPECT_EQ(set, copy);
  EXPECT_EQ(toJson(set).dump(), R"([{"lo":5,"hi":1},{"lo":0,"hi":9223372036854775808}])");
  // A repeated key is no error here either; it collapses into one entry.
  auto back = base::decodeJson<SettledSet>(R"([{"lo":5,"hi":1},{"lo":5,"hi":1}])");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->count(), 1u);
  set.insert(kBetween);
  EXPECT_FALSE(set.isSettled());
  EXPECT_EQ(copy.count(), 2u);
}

}  // namespace
}  // namespace oskel::engine

/*
 * Pins the hash to known values, so a change in mixing or separators shows up at once, and checks
 * its ordering, its JSON form and its use in hashed sets.
 */
#include "engine/core/tokens/token_claim_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/hash.h"
#include "base/json_codec.h"

namespace oskel::engine {
namespace {

TEST(TokenClaimHash, KnownValuesAndPartBoundaries) {
  const TokenClaimHash abc{"abc"};
  EXPECT_EQ(abc.lo, 0xfc17c483ee0763bcULL);
  EXPECT_EQ(abc.hi, 0xdbc3e5638814d5ffULL);

  // Empty braces call the default constructor, which equals hashing an empty list. A list with one
  // empty text still feeds a separator and so differs.
  const TokenClaimHash none{};
  EXPECT_EQ(none, TokenClaimHash(std::span<const std::string>()));
  EXPECT_EQ(none.lo, 0xcbf29ce484222325ULL);
  EXPECT_EQ(none.hi, 0x9e3779b97f4a7c15ULL);
  EXPECT_NE(TokenClaimHash{""}, none);

  EXPECT_NE((TokenClaimHash{"a", "bc"}), (TokenClaimHash{"ab", "c"}));
  // lo is plain FNV-1a of the parts with their separators.
  EXPECT_EQ((TokenClaimHash{"a", "bc"}).lo, base::fnv1a64("a\x1f"
                                                          "bc\x1f"));
  const std::vector<std::string> owned{"a", "bc"};
  EXPECT_EQ(TokenClaimHash(owned), (TokenClaimHash{"a", "bc"}));
}

TEST(TokenClaimHash, OrdersByHighWordFirstAndRoundTripsJSON) {
  EXPECT_LT(TokenClaimHash(1, 5), TokenClaimHash(2, 5));
  // hi decides first: 4 is below 5, although lo is 9 against 1.
  EXPECT_LT(TokenClaimHash(9, 4), TokenClaimHash(1, 5));
  const std::set<TokenClaimHash> sorted{{~0ULL, 0}, {0, 1}};
  EXPECT_EQ(sorted.begin()->hi, 0u);

  // Both words exceed the signed 64-bit range, so they must be written and read as unsigned.
  const TokenClaimHash big(~0ULL, 0x8000000000000000ULL);
  auto json = toJson(big);
  EXPECT_EQ(json.dump(), R"({"lo":18446744073709551615,"hi":9223372036854775808})");
  auto back = base::decodeJsonValue<TokenClaimHash>(json);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, big);
  EXPECT_FALSE(base::decodeJson<TokenClaimHash>(R"({"lo":1})").ok());
  EXPECT_FALSE(base::decodeJson<TokenClaimHash>(R"({"lo":-1,"hi":2})").ok());

  std::unordered_set<TokenClaimHash> set{big, big, TokenClaimHash{"x"}};
  // The repeated value is kept once.
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace oskel::engine

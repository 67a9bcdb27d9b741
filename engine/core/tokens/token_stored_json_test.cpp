/*
 * Holds the direct JSON coding to the tree coding it stands in for: both must give the same bytes,
 * and what was written must read back equal. The integer readers are checked against a table of
 * JSON texts with the result expected for each width. The last test covers a map keyed by claim
 * hashes, built from pairs that repeat a key.
 */
#include "engine/core/tokens/token_stored_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json_writer.h"
#include "engine/core/tokens/settled_claims.h"

namespace oskel::engine {
namespace {

TEST(TokenJsonAppender, WritesTheBytesOfTheJsonWriter) {
  std::string out;
  TokenJsonAppender a(out);
  a.beginObject();
  a.key("text");
  // The string_view is spelled out because a bare literal would choose the bool overload: pointer
  // to bool is a standard conversion and wins over a class conversion. The final byte is not valid
  // UTF-8.
  a.value(std::string_view("a/b \"q\" \\ \t\x01 \xc3\xa9 \xff"));
  a.key("numbers");
  a.beginArray();
  a.value(std::numeric_limits<std::int64_t>::min());
  a.value(std::numeric_limits<std::uint64_t>::max());
  for (double d : {0.1, 736258231.123, 1e21, -0.0, 5.0}) a.value(d);
  // Empty containers between other values show that the comma flag is right after a close with
  // nothing inside.
  a.beginArray();
  a.endArray();
  a.beginObject();
  a.endObject();
  a.value(true);
  a.endArray();
  a.key("raw");
  a.raw(R"({"x":[1]})");
  a.endObject();
  ASSERT_TRUE(a.ok());

  Json tree = Json::object();
  // The invalid byte \xff is expected as the three bytes of U+FFFD, the replacement character.
  tree["text"] = "a/b \"q\" \\ \t\x01 \xc3\xa9 \xef\xbf\xbd";
  tree["numbers"] = Json::array({std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::uint64_t>::max(), 0.1, 736258231.123,
                                 1e21, -0.0, 5.0, Json::array(), Json::object(), true});
  tree["raw"] = Json{{"x", Json::array({1})}};
  EXPECT_EQ(out, base::writeJsonOrThrow(tree));

  std::string bad;
  TokenJsonAppender b(bad);
  b.value(std::nan(""));
  EXPECT_FALSE(b.ok());
}

TEST(TokenStoredJson, IntegersFollowTheCodersRules) {
  // An absent result means the reader must refuse the text. The rows sit at the edges of the
  // types: 65535 fits 16 bits and 65536 does not, while 18446744073709551615 fits only the
  // unsigned 64-bit reader. "2.0" reads as 2 everywhere, but the quoted "7" is text and no number.
  struct Case {
    const char* json;
    std::optional<std::int64_t> int64;
    std::optional<std::uint64_t> uint64;
    std::optional<std::uint16_t> uint16;
  } cases[] = {
      {"0", 0, 0u, 0},
      {"-1", -1, std::nullopt, std::nullopt},
      {"65535", 65535, 65535u, 65535},
      {"65536", 65536, 65536u, std::nullopt},
      {"18446744073709551615", std::nullopt, 18446744073709551615ULL, std::nullopt},
      {"9223372036854775807", 9223372036854775807LL, 9223372036854775807ULL, std::nullopt},
      {"2.0", 2, 2u, 2},
      {"2.5", std::nullopt, std::nullopt, std::nullopt},
      {"1e300", std::nullopt, std::nullopt, std::nullopt},
      {"\"7\"", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    simdjson::dom::element v;
    // One parser serves all rows, and each parse invalidates the elements of the last, so `v` is
    // used only within its own round.
    ASSERT_EQ(parser.parse(std::string(c.json)).get(v), simdjson::SUCCESS) << c.json;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    std::uint16_t s = 0;
    // Turning a refusal into an absent value lets one comparison check both the verdict and the
    // number.
    EXPECT_EQ(TokenStoredJson::readInt64(v, i) ? std::optional(i) : std::nullopt, c.int64)
        << c.json;
    EXPECT_EQ(TokenStoredJson::readUInt64(v, u) ? std::optional(u) : std::nullopt, c.uint64)
        << c.json;
    EXPECT_EQ(TokenStoredJson::readUInt16(v, s) ? std::optional(s) : std::nullopt, c.uint16)
        << c.json;
  }
}

TEST(TokenStoredJson, RecordsRoundTripAndMatchTheTreeCoding) {
  // A negative time and the largest unsigned value make sure that neither sign nor upper range is
  // lost on the way.
  TokenLogFileSignature signature{1, 2, 3, -4, 18446744073709551615ULL};
  TokenFieldTotals totals;
  totals.add(5, std::nullopt, 7, 100, 60, 112);
  std::string out;
  TokenJsonAppender a(out);
  a.beginArray();
  TokenStoredJson::append(a, signature);
  TokenStoredJson::append(a, TokenClaimHash{9, 18446744073709551615ULL});
  TokenStoredJson::append(a, totals);
  a.endArray();
  // Comparing text rather than values also fixes the member order and which amounts are left out.
  EXPECT_EQ(out, base::writeJsonOrThrow(Json::array(
                     {toJson(signature), toJson(TokenClaimHash{9, 18446744073709551615ULL}),
                      toJson(totals)})));

  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(out).get(root), simdjson::SUCCESS);
  TokenLogFileSignature s;
  TokenClaimHash h;
  TokenFieldTotals t;
  ASSERT_TRUE(TokenStoredJson::read(root.at(0).value_unsafe(), s));
  ASSERT_TRUE(TokenStoredJson::read(root.at(1).value_unsafe(), h));
  ASSERT_TRUE(TokenStoredJson::read(root.at(2).value_unsafe(), t));
  EXPECT_EQ(s, signature);
  EXPECT_EQ(h, (TokenClaimHash{9, 18446744073709551615ULL}));
  EXPECT_EQ(t, totals);
  // A missing required member refuses the record.
  ASSERT_EQ(parser.parse(std::string(R"({"lo":1})")).get(root), simdjson::SUCCESS);
  // "lo" alone sets one of the two required bits.
  EXPECT_FALSE(TokenStoredJson::read(root, h));
}

TEST(SettledMap, SettledAtOnceKeepsTheLaterOfRepeatedKeys) {
  // The pairs are neither sorted nor unique: three go in, but {2, 0} occurs twice with values 1
  // and 3, so two keys remain and 3 is kept.
  auto map = SettledMap<int>::settled(
      {{TokenClaimHash{2, 0}, 1}, {TokenClaimHash{1, 0}, 2}, {TokenClaimHash{2, 0}, 3}});
  EXPECT_TRUE(map.isSettled());
  EXPECT_EQ(map.count(), 2u);
  EXPECT_EQ(*map.find(TokenClaimHash{2, 0}), 3);
  EXPECT_EQ(map.orderedKeys(), (std::vector<TokenClaimHash>{{1, 0}, {2, 0}}));
  map[TokenClaimHash{3, 0}] = 4;  // the first write makes it mutable again
  EXPECT_FALSE(map.isSettled());
  EXPECT_EQ(map.count(), 3u);
}

}  // namespace
}  // namespace oskel::engine

/*
 * Checks what the JSON reader accepts, decodes and refuses, mostly through tables of literal
 * inputs with their expected results. The object tests go through one helper that asks for the key
 * `a` alone, so a key such as `b` plays the unwanted member. The integer and backward-search tests
 * call the reader directly with hand-picked values and offsets.
 */
#include "engine/sources/vibe/vibe_json.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace oskel::engine {
namespace {

using VibeJSON::Value;

// The range spans the whole text, so a stray byte at either end counts against the object.
std::optional<VibeJSON::Members> read(std::string_view text, bool exclusive = false) {
  static constexpr std::array<std::string_view, 1> wanted{"a"};
  return VibeJSON::object(text, ByteRange{0, text.size()}, wanted, exclusive);
}

TEST(VibeJSON, ObjectSyntaxIsStrict) {
  struct Case {
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {R"({"a":1})", true},
      {R"({ "a":1})", false},      // white space
      {R"({"a":1,})", false},      // trailing comma
      {R"({"a":1}x)", false},      // a byte after the object
      {R"({"b":,"a":1})", false},  // an unwanted member with no value
      {R"({})", true},
      {R"({}})", false},
      {R"({"a")", false},
      {R"([1])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text).has_value(), c.readable) << c.text;
}

TEST(VibeJSON, MembersAndValues) {
  // With a repeated key the later value wins. The members are a temporary, which lives until the
  // whole check has run, so the pointer into it stays valid.
  EXPECT_EQ(VibeJSON::member(*read(R"({"a":1,"a":2})"), "a")->number, 2);
  EXPECT_FALSE(read(R"({"a":1,"b":2})", true));
  EXPECT_EQ(read(R"({"a":1,"b":2})")->size(), 1u);
  // An escaped quote hides a string from decoding, and is skipped when unwanted.
  EXPECT_EQ(VibeJSON::member(*read(R"({"a":"x\"y"})"), "a")->kind, Value::Kind::other);
  EXPECT_EQ(VibeJSON::member(*read(R"({"b":"x\"}y","a":"z"})"), "a")->text, "z");
  // 300 characters exceed `kMaxPlainString`, which costs the member its text but leaves the object
  // readable.
  EXPECT_EQ(VibeJSON::member(*read(R"({"a":")" + std::string(300, 'x') + "\"}"), "a")->kind,
            Value::Kind::other);
  // One character over the longest key that is decoded: the member is skipped like an unwanted
  // one, and `a` is still found.
  const std::string longKey(257, 'k');
  EXPECT_EQ(read(R"({")" + longKey + R"(":1,"a":2})")->size(), 1u);

  // A number too large for a double, or one of 33 digits, becomes `other` instead of failing the
  // object.
  const std::pair<std::string, Value::Kind> scalars[] = {{"1e400", Value::Kind::other},
                                                         {"-0", Value::Kind::number},
                                                         {std::string(33, '1'), Value::Kind::other},
                                                         {"true", Value::Kind::other},
                                                         {"nul", Value::Kind::other},
                                                         {"null", Value::Kind::null},
                                                         {"[1,{}]", Value::Kind::array},
                                                         {"{\"x\":[]}", Value::Kind::object}};
  for (const auto& [text, kind] : scalars) {
    EXPECT_EQ(VibeJSON::member(*read(R"({"a":)" + text + "}"), "a")->kind, kind) << text;
  }
}

TEST(VibeJSON, Integers) {
  // The last two cases sit on either side of the limit: 2^53 - 1 is accepted, 2^53 is not.
  const std::pair<double, std::optional<std::int64_t>> cases[] = {
      {3.0, 3},
      {3.5, std::nullopt},
      {-1, std::nullopt},
      {9007199254740991.0, 9007199254740991LL},
      {9007199254740992.0, std::nullopt}};
  for (const auto& [n, expected] : cases) {
    const Value v = Value::makeNumber(n);
    EXPECT_EQ(VibeJSON::integer(&v), expected) << n;
  }
  EXPECT_EQ(VibeJSON::integer(nullptr), std::nullopt);
}

TEST(VibeJSON, ContainerStartPassesOverStringsAndMixesBracketKinds) {
  const std::string text = R"([{"k":"a]\"b"}])";
  EXPECT_EQ(VibeJSON::containerStart(text, text.size() - 1, 0), 0u);
  // Only depth counts: `}` and `]` raise it to two, `{` and `[` bring it back to zero at offset 0.
  EXPECT_EQ(VibeJSON::containerStart("[{]}", 3, 0), 0u);
  EXPECT_EQ(VibeJSON::containerStart(R"(x"a"])", 4, 1),
            std::nullopt);  // the opening quote sits at the bound
  EXPECT_EQ(VibeJSON::containerStart("ab]", 2, 0), std::nullopt);
}

TEST(VibeJSON, LastIndexStaysInsideItsRange) {
  // `abc` fills offsets 2 to 4, so an upper bound of 5 holds it and 4 cuts off its last byte.
  const std::string text = "xxabcxx";
  EXPECT_EQ(VibeJSON::lastIndex("abc", text, ByteRange{0, 5}), 2u);
  EXPECT_EQ(VibeJSON::lastIndex("abc", text, ByteRange{0, 4}), std::nullopt);
  EXPECT_EQ(VibeJSON::lastIndex("", text, ByteRange{0, 7}), std::nullopt);
}

}  // namespace
}  // namespace oskel::engine

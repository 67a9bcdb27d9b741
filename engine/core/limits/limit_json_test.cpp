/*
 * Decodes short JSON texts and checks which members are kept, which are skipped and which failure
 * kind comes back. Cases that need only the result go through the `decode` helper, while the first
 * test holds the reader itself to watch its scalar count across two decodes. Several tests share
 * the schema from `limitsSchema`, so a change there touches all of them. The accessor test fills
 * values by hand and so checks number conversion without the decoder.
 */
#include "engine/core/limits/limit_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace oskel::engine {
namespace {

using Failure = LimitJSON::Failure;
using Schema = LimitJSONSchema;

// The reader only views `text`, which outlives this call even when the caller passes a temporary.
// The returned value owns its strings, so it stays usable afterwards.
base::Expected<std::optional<LimitJSONValue>, Failure> decode(const std::string& text,
                                                              const Schema& schema) {
  LimitJSON json{text};
  return json.decode(schema);
}

// Built on first use and then shared. Names such as `skip` are absent from it, so the tests use
// them to carry content that must be skipped.
const Schema& limitsSchema() {
  static const Schema s = Schema::object({
      {"plan", Schema::scalar()},
      {"used", Schema::scalar()},
      {"windows", Schema::array(Schema::object({{"resetsAt", Schema::scalar()}}))},
  });
  return s;
}

TEST(LimitJSON, KeepsOnlyNamedMembersAndCountsKeptScalars) {
  LimitJSON json{R"( {"plan":"pro\u00e9","skip":{"deep":[1,2,{"x":null}]},"used":12.5e1,
                    "windows":[null,{"resetsAt":1735787045,"other":true},{"resetsAt":"soon"}]} )"};
  auto r = json.decode(limitsSchema());
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->has_value());
  const LimitJSONValue& v = **r;
  EXPECT_EQ(v["plan"]->string(), "pro\xc3\xa9");
  EXPECT_EQ(v["skip"], nullptr);
  EXPECT_EQ(v["used"]->text, "12.5e1");  // kept as written
  EXPECT_EQ(v["used"]->number(), 125.0);
  // The value is 125, but `integer()` accepts only plain integer text, so a point or an exponent
  // makes it absent.
  EXPECT_EQ(v["used"]->integer(), std::nullopt);
  const auto* windows = v["windows"];
  ASSERT_EQ(windows->elements.size(), 2u);  // the null element is dropped
  EXPECT_EQ(windows->elements[0]["resetsAt"]->integer(), 1735787045);
  EXPECT_EQ(windows->elements[0]["other"], nullptr);
  // The four are `plan`, `used` and the two `resetsAt` values. The null element, `other` and
  // everything below `skip` add nothing.
  EXPECT_EQ(json.decodedScalarCount, 4);

  // A failed decode leaves the count of the last good one.
  json.data = "{";
  EXPECT_FALSE(json.decode(limitsSchema()).ok());
  EXPECT_EQ(json.decodedScalarCount, 4);
}

TEST(LimitJSON, GrammarAndShapeFailures) {
  struct Case {
    const char* name;
    std::string text;
    Failure failure;
  };
  const Schema& s = limitsSchema();
  // The `skip` rows show that skipped strings are still held to the grammar: control bytes, bad
  // escapes and a missing end quote fail there too. The last two rows lie one past their bounds:
  // 129 digits against 128, and 1023 letters plus two quotes, 1025 bytes, against 1024.
  const Case cases[] = {
      {"empty", "", Failure::malformed},
      {"whitespace only", " \t\r\n", Failure::malformed},
      {"true under object", "true", Failure::malformed},
      {"kept member twice", R"({"plan":"a","plan":"b"})", Failure::malformed},
      {"string where object", R"("x")", Failure::malformed},
      {"object where scalar", R"({"plan":{}})", Failure::malformed},
      {"array where scalar", R"({"plan":[1]})", Failure::malformed},
      {"string where array", R"({"windows":"x"})", Failure::malformed},
      {"leading zero", R"({"used":01})", Failure::malformed},
      {"point without digits", R"({"used":1.})", Failure::malformed},
      {"exponent without digits", R"({"used":1e})", Failure::malformed},
      {"lone minus", R"({"used":-})", Failure::malformed},
      {"trailing comma", R"({"plan":"a",})", Failure::malformed},
      {"comma then bracket", R"({"windows":[{},]})", Failure::malformed},
      {"missing colon", R"({"plan" "a"})", Failure::malformed},
      {"control byte in string", "{\"skip\":\"a\x01\"}", Failure::malformed},
      {"bad escape", R"({"skip":"\x"})", Failure::malformed},
      {"short unicode escape", R"({"skip":"\u12"})", Failure::malformed},
      {"unterminated string", R"({"skip":"abc)", Failure::malformed},
      {"trailing garbage", R"({} x)", Failure::malformed},
      {"ill-formed UTF-8 in kept string", "{\"plan\":\"\xff\"}", Failure::malformed},
      {"unpaired surrogate in kept string", R"({"plan":"\ud800"})", Failure::malformed},
      {"kept number too long", "{\"used\":" + std::string(129, '1') + "}", Failure::bound},
      {"kept string too long", "{\"plan\":\"" + std::string(1023, 'a') + "\"}", Failure::bound},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message. The ASSERT below ends the whole test at the first bad
    // row, so later rows then do not run.
    SCOPED_TRACE(c.name);
    auto r = decode(c.text, s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.failure);
  }
}

TEST(LimitJSON, DocumentsThatPass) {
  const Schema& s = limitsSchema();
  struct Case {
    const char* name;
    std::string text;
    bool present;
  };
  // Names match on raw bytes, so the escaped spelling of `plan` is an unknown member and its
  // object value is skipped instead of refused. With its two quotes the 1022-letter string is
  // exactly 1024 bytes.
  const Case cases[] = {
      {"null for an object", "null", false},
      {"unknown member twice", R"({"skip":1,"skip":2})", true},
      {"escaped name is another name", R"({"pl\u0061n":{"any":"shape"}})", true},
      {"1022 bytes kept", "{\"plan\":\"" + std::string(1022, 'a') + "\"}", true},
      {"skipped long string", "{\"skip\":\"" + std::string(100000, 'a') + "\"}", true},
      {"skipped bytes not checked as UTF-8", "{\"skip\":\"\xff\xfe\"}", true},
      {"128-byte number", "{\"used\":" + std::string(128, '1') + "}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode(c.text, s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->has_value(), c.present);
    if (r->has_value()) {
      // Only the 1022-byte row keeps a `plan`. Another row that keeps one must be added to this
      // condition.
      EXPECT_EQ((**r)["plan"] != nullptr, std::string(c.name) == "1022 bytes kept");
    }
  }
}

TEST(LimitJSON, BoundsOnDepthAndKeptElements) {
  const Schema top = Schema::object({});
  auto nested = [](int n) {
    return "{\"skip\":" + std::string(n, '[') + std::string(n, ']') + "}";
  };
  // The 64 arrays sit inside one object and still pass, so the outermost container does not use up
  // the depth bound.
  EXPECT_TRUE(decode(nested(64), top).ok());
  auto deep = decode(nested(65), top);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), Failure::bound);
  // A hostile depth is refused, not followed down the stack.
  EXPECT_EQ(decode("{\"skip\":" + std::string(100000, '['), top).error(), Failure::bound);

  // 2049 ones, one more than the kept-element bound. The text fails as a kept array but passes
  // below `skip`, where elements are not counted.
  std::string many = "[";
  for (int i = 0; i < 2049; ++i) many += (i ? ",1" : "1");
  many += "]";
  auto kept = decode(many, Schema::array(Schema::scalar()));
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error(), Failure::bound);
  EXPECT_TRUE(decode("{\"skip\":" + many + "}", top).ok());
  // The bound counts every kept array together.
  std::string two = "[[" + many.substr(1, 2048) + "],[" + many.substr(1, 2048) + "]]";
  EXPECT_FALSE(decode(two, Schema::array(Schema::array(Schema::scalar()))).ok());
}

TEST(LimitJSON, ArrayOfObjectsKeepsOnlyObjects) {
  auto r = decode(R"([null,{"a":1}])", Schema::array(Schema::object({{"a", Schema::scalar()}})));
  ASSERT_TRUE(r.ok());
  // The null is dropped, not stored, so the object moves to index 0. Positions in the result need
  // not match the source.
  ASSERT_EQ((*r)->elements.size(), 1u);
  EXPECT_EQ((*r)->elements[0]["a"]->integer(), 1);
}

TEST(LimitJSON, NumberAndIntegerAccessors) {
  auto number = [](const char* text) {
    LimitJSONValue v;
    v.kind = LimitJSONValue::Kind::number;
    v.text = text;
    return v;
  };
  auto negZero = number("-0.0").number();
  ASSERT_TRUE(negZero);
  // Negative zero compares equal to zero, so only the sign bit can show that the sign survived.
  EXPECT_TRUE(std::signbit(*negZero));
  // The mantissa is not zero but the value is too small for a double, so it is absent instead of a
  // false zero. The zero mantissa on the next line converts normally.
  EXPECT_EQ(number("1e-400").number(), std::nullopt);  // underflow
  EXPECT_EQ(number("0e-400").number(), 0.0);
  EXPECT_EQ(number("1e400").number(), std::nullopt);
  EXPECT_EQ(number("300").integer(), 300);
  EXPECT_EQ(number("-9223372036854775808").integer(), INT64_MIN);
  // One more than the largest signed 64-bit value; the line above is the exact minimum.
  EXPECT_EQ(number("9223372036854775808").integer(), std::nullopt);
  EXPECT_EQ(number("300.0").integer(), std::nullopt);
  EXPECT_EQ(number("3e2").integer(), std::nullopt);
  LimitJSONValue text;
  text.kind = LimitJSONValue::Kind::string;
  text.text = "12";
  EXPECT_EQ(text.number(), std::nullopt);
  EXPECT_EQ(text.integer(), std::nullopt);
  EXPECT_EQ(text["x"], nullptr);
}

TEST(LimitJSON, LiteralFollowedByALetterFails) {
  // A valid literal at the start is not enough: the letter left over makes the text malformed.
  // Whitespace around a literal is fine, as the second text shows.
  auto r = decode("truex", Schema::scalar());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Failure::malformed);
  auto ok = decode(" false ", Schema::scalar());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)->kind, LimitJSONValue::Kind::boolean);
  EXPECT_FALSE((*ok)->boolean);
}

}  // namespace
}  // namespace oskel::engine

#include "base/json_codec.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/json_stream.h"

namespace oskel::base {
namespace {

struct Sample {
  std::int32_t count = 0;
  std::optional<std::string> note;
  std::vector<double> values;
  Instant at;
  bool operator==(const Sample&) const = default;
};

Json toJson(const Sample& s) {
  JsonObjectWriter w;
  w.field("count", s.count).optional("note", s.note).field("values", s.values).field("at", s.at);
  return w.take();
}

void fromJson(const Json& j, Sample& out) {
  JsonObjectReader r(j, "a sample");
  r.required("count", out.count);
  r.optional("note", out.note);
  r.required("values", out.values);
  r.required("at", out.at);
}

TEST(JsonCodec, RoundTripLeavesAbsentOptionalsOut) {
  Sample s{3, std::nullopt, {1.5, 2}, Instant{725760000}};
  auto text = encodeJson(s);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"count":3,"values":[1.5,2],"at":725760000})");
  auto back = decodeJson<Sample>(*text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, s);
}

TEST(JsonCodec, HostileInputYieldsErrorsNamingThePath) {
  struct Case {
    const char* json;
    const char* errorContains;
  };
  const Case cases[] = {
      {R"({"values":[],"at":0})", "missing required key \"count\""},
      {R"({"count":"3","values":[],"at":0})", "count: expected an integer"},
      {R"({"count":3000000000,"values":[],"at":0})", "count: integer out of range"},
      {R"({"count":1.5,"values":[],"at":0})", "count: expected an integer, found a fraction"},
      {R"({"count":1,"values":[1,"x"],"at":0})", "values: [1]: expected a number"},
      {R"({"count":1,"note":7,"values":[],"at":0})", "note: expected a string"},
      {R"([1,2])", "expected a sample"},
      {R"({"count":1,"values":[],"at":1e400})", "malformed JSON"},
      {"{\"count\":1,", "malformed JSON"},
  };
  for (const auto& c : cases) {
    auto r = decodeJson<Sample>(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_NE(r.error().message.find(c.errorContains), std::string::npos)
        << c.json << " -> " << r.error().message;
  }
  // Null reads as absent; unknown keys are ignored; an integral float is an integer.
  auto ok = decodeJson<Sample>(R"({"count":2.0,"note":null,"values":[],"at":0,"extra":{"x":[]}})");
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(ok->count, 2);
  EXPECT_FALSE(ok->note.has_value());
}

TEST(JsonCodec, IntegerBoundaries) {
  EXPECT_EQ(readInteger<std::int64_t>(Json::parse("9223372036854775807")), INT64_MAX);
  EXPECT_THROW(readInteger<std::int64_t>(Json::parse("9223372036854775808")), JsonDecodeError);
  EXPECT_THROW(readInteger<std::int64_t>(Json::parse("9.3e18")), JsonDecodeError);
  EXPECT_EQ(readInteger<std::uint64_t>(Json::parse("18446744073709551615")), UINT64_MAX);
  EXPECT_THROW(readInteger<std::uint32_t>(Json::parse("-1")), JsonDecodeError);
  EXPECT_THROW(readInteger<std::int32_t>(Json::parse("true")), JsonDecodeError);
}

TEST(JsonCodec, NonFiniteFailsTheWholeWrite) {
  Sample s{1, "x", {1.0, std::numeric_limits<double>::infinity()}, Instant{}};
  EXPECT_FALSE(encodeJson(s).ok());
}

enum class Color { red, green };
constexpr std::array<EnumText<Color>, 2> kColors{{{Color::red, "red"}, {Color::green, "green"}}};
inline Json toJson(Color c) {
  return Json(std::string(enumToText(c, kColors)));
}
inline void fromJson(const Json& j, Color& out) {
  out = enumFromJson(j, kColors, "color");
}

TEST(JsonCodec, AlternatingMapsAndEnums) {
  std::map<Color, std::int64_t> m{{Color::green, 2}, {Color::red, 1}};
  Json j = toJsonAlternating(m);
  EXPECT_EQ(j.dump(), R"(["red",1,"green",2])");
  std::map<Color, std::int64_t> back;
  fromJsonAlternating(j, back);
  EXPECT_EQ(back, m);
  EXPECT_THROW(fromJsonAlternating(Json::parse(R"(["red"])"), back), JsonDecodeError);
  EXPECT_THROW(fromJsonAlternating(Json::parse(R"(["blue",1])"), back), JsonDecodeError);
}

TEST(JsonParse, RefusesDeepAndLargeInputBeforeParsing) {
  std::string deep(100000, '[');
  EXPECT_FALSE(parseJson(deep).ok());
  EXPECT_TRUE(parseJson("[[[1]]]", {.maxBytes = 100, .maxDepth = 3}).ok());
  EXPECT_FALSE(parseJson("[[[[1]]]]", {.maxBytes = 100, .maxDepth = 3}).ok());
  EXPECT_FALSE(parseJson("\"[[[[[[\"", {.maxBytes = 4, .maxDepth = 3}).ok());
  // Brackets inside strings do not count.
  EXPECT_TRUE(parseJson(R"(["[[[[\"[[["])", {.maxBytes = 100, .maxDepth = 1}).ok());
}

// Every reader of outside JSON (frame lines, registrations, transcript
// lines) parses through here: a raw NUL ends nothing, it makes the text bad.
TEST(JsonParse, RefusesARawNulWhereverItStands) {
  using namespace std::string_literals;
  for (const std::string& text :
       {"[1]\0 not json"s, "{\"a\":1}\0"s, "\0"s, "1\0"s, "[\"a\0b\"]"s, "\0[1]"s}) {
    auto parsed = parseJson(text);
    ASSERT_FALSE(parsed.ok()) << "accepted " << testing::PrintToString(text);
    EXPECT_NE(parsed.error().message.find("malformed JSON"), std::string::npos)
        << parsed.error().message;
  }
  // An escaped NUL is ordinary string content.
  auto escaped = parseJson(R"(["a\u0000b"])");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ((*escaped)[0].get<std::string>(), "a\0b"s);
}

// What the parser builds is what the library's own parser builds: order,
// repeated keys (first place, last value) and every kind of value, in small
// objects and in ones wide enough to be looked up through an index.
TEST(JsonParse, BuildsWhatTheLibraryBuildsAndAWideObjectInOnePass) {
  std::string wide = "{";
  for (int i = 0; i < 40; ++i)
    wide += "\"k" + std::to_string(i % 30) + "\": [" + std::to_string(i) + "],";
  wide += "\"k3\": {\"in\": [{\"a\": 1, \"a\": null}]}}";
  for (const std::string& text :
       {std::string(R"({"b":1,"a":2,"b":3})"),
        std::string(R"([1,-2,3.5,"s",true,false,null,{},[]])"),
        std::string(R"({"x":{"y":[{"z":18446744073709551615}]},"w":-9223372036854775808})"),
        std::string("\"only\""), wide}) {
    auto parsed = parseJson(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << text;
  }
  EXPECT_NE(parseJson(R"({"a":1,"a":)").error().message.find("malformed JSON"), std::string::npos);

  // 300,000 keys: with a search of the keys so far for each new one, this
  // alone would take many minutes. They keep more than a reader is given
  // by default; this one gives them room.
  std::string many = "{";
  for (int i = 0; i < 300000; ++i)
    many += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 10) + ",";
  many += "\"k7\":\"again\"}";
  auto parsed = parseJson(many, {.maxKept = 128 << 20});
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  ASSERT_EQ(parsed->size(), 300000u);
  EXPECT_EQ(parsed->begin().key(), "k0");
  EXPECT_EQ(std::next(parsed->begin(), 7).key(), "k7");
  EXPECT_EQ(std::next(parsed->begin(), 7).value(), "again");
  EXPECT_EQ(std::prev(parsed->end()).key(), "k299999");
  EXPECT_EQ(std::prev(parsed->end()).value(), 9);
}

// A costed parse tells its reader what it takes as it reads: what the
// document keeps, the parser's own buffers (a run of white space reaches
// the parser as one character, so megabytes of blanks are held by nothing;
// a long string is held as it is read), a look every so many bytes
// whatever they hold, the depth as it is read, and a key written twice in
// one object with the key that object stands under.
TEST(JsonParse, ACostedParseTellsWhatItTakesAsItReads) {
  struct Told {
    std::size_t kept = 0, buffers = 0;
    int looks = 0;
    std::vector<std::string> repeated;
  };
  auto parse = [](std::string_view text, Told& told, int depth = 64) {
    JsonCosts costs;
    costs.keep = [&](std::size_t bytes) { told.kept += bytes; };
    costs.buffers = [&](std::size_t bytes) { told.buffers += bytes; };
    costs.look = [&] { ++told.looks; };
    costs.lookEvery = 64 * 1024;
    costs.repeated = [&](std::string_view under, std::string_view key) {
      told.repeated.push_back(std::string(under) + "/" + std::string(key));
    };
    return parseJson(text, {text.size(), depth}, costs);
  };
  struct Case {
    const char* what;
    std::string text;
    std::size_t buffersAtLeast, buffersBelow;
  } cases[] = {
      {"blanks after the first brace",
       "{" + std::string(512 << 10, ' ') + std::string(256 << 10, '\n') + R"("a": [1, 2]})", 0,
       1024},
      {"blanks between values", "[1," + std::string(512 << 10, '\t') + "2]", 0, 1024},
      {"a long string", "[\"" + std::string(256 << 10, 'x') + "\"]", 256 << 10, 1 << 20},
      {"a long number", "[0." + std::string(256 << 10, '7') + "]", 256 << 10, 2 << 20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Told told;
    auto parsed = parse(k.text, told);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->dump(), Json::parse(k.text).dump());
    EXPECT_GE(told.buffers, k.buffersAtLeast);
    EXPECT_LT(told.buffers, k.buffersBelow);
    EXPECT_GT(told.kept, 0u);
    EXPECT_EQ(told.looks, static_cast<int>(k.text.size() / (64 * 1024)))
        << "a look every 64 KiB, whatever they hold";
  }

  Told deep;
  auto tooDeep = parse("[[[[1]]]]", deep, 3);
  ASSERT_FALSE(tooDeep.ok());
  EXPECT_EQ(tooDeep.error().message, "JSON nesting deeper than 3");
  EXPECT_TRUE(parse("[[[1]]]", deep, 3).ok());
  EXPECT_TRUE(parse(R"(["[[[[\"[[["])", deep, 1).ok()) << "brackets in strings do not count";

  Told twice;
  auto parsed = parse(
      R"({"states": {"idle": 1, "think": 2, "idle": 3}, "x": [{"k": 1, "k": 2}], "x": 0})", twice);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(twice.repeated, (std::vector<std::string>{"states/idle", "/k", "/x"}));
  EXPECT_EQ((*parsed)["states"]["idle"], 3) << "the later value is kept";

  // What a reader throws from a look ends the parse there.
  JsonCosts stop;
  stop.look = [] { throw std::runtime_error("stopped"); };
  stop.lookEvery = 1024;
  const std::string blanks = "[" + std::string(1 << 20, ' ') + "]";
  EXPECT_THROW((void)parseJson(blanks, {blanks.size(), 8}, stop), std::runtime_error);
}

// The plain parse counts what the document keeps as it builds it and
// refuses the document once that passes its bound, for every kind of value
// that keeps many times its text; a bound not given comes from the text's
// limit. White space is held by nothing, and a failure is still placed in
// the text's own lines and columns.
TEST(JsonParse, RefusesADocumentThatKeepsPastItsBoundAsItGrows) {
  const std::string refused = "the parsed JSON document would keep more than ";
  struct Case {
    const char* what;
    std::string item;
  } cases[] = {{"empty arrays", "[]"},      {"empty objects", "{}"},
               {"one-digit numbers", "7"},  {"literals", "null"},
               {"short strings", "\"ab\""}, {"objects of one member", "{\"k\":[]}"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string text = "{\"junk\":[";
    for (int i = 0; i < 20000; ++i) text += k.item + ",";
    text += k.item + "],\"version\":1}";
    auto within = parseJson(text, {.maxBytes = text.size(), .maxKept = 16 << 20});
    ASSERT_TRUE(within.ok()) << within.error().message;
    EXPECT_EQ((*within)["junk"].size(), 20001u);

    auto past = parseJson(text, {.maxBytes = text.size(), .maxKept = 64 << 10});
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().message, refused + std::to_string(64 << 10) + " bytes");
  }

  // Not given, the bound is 32 bytes for each byte the text may hold,
  // between 1 MiB and 24 MiB.
  EXPECT_EQ(keptBoundOf({.maxBytes = 64 << 10}), std::size_t{2} << 20);
  EXPECT_EQ(keptBoundOf({.maxBytes = 100}), std::size_t{1} << 20);
  EXPECT_EQ(keptBoundOf({.maxBytes = 16 << 20}), std::size_t{24} << 20);
  EXPECT_EQ(keptBoundOf({.maxBytes = 16 << 20, .maxKept = 5}), 5u);
  std::string arrays = "[";
  for (int i = 0; i < 60000; ++i) arrays += "[],";
  arrays += "[]]";
  auto byDefault = parseJson(arrays, {.maxBytes = arrays.size()});
  EXPECT_TRUE(byDefault.ok()) << "within 32 times its text: " << byDefault.error().message;
  // 2.7 MB of them, well within the default text limit, would keep 48 MiB.
  arrays.pop_back();
  for (int i = 0; i < 840000; ++i) arrays += ",[]";
  arrays += "]";
  auto overDefault = parseJson(arrays);
  EXPECT_EQ(overDefault.ok() ? "" : overDefault.error().message, refused + "25165824 bytes");

  // Megabytes of blanks reach the library as a few characters, wherever they
  // stand outside strings (what it read since its last token, which it keeps,
  // is short); inside one they are its text.
  const std::string blanks(1 << 20, ' ');
  const std::string spaced = blanks + "{" + blanks + "\"a\"" + blanks + ":" + blanks + "[1," +
                             std::string(1 << 20, '\n') + "2]" + blanks + "}" + blanks;
  auto folded = parseJson(spaced, {.maxBytes = spaced.size(), .maxKept = 64 << 10});
  ASSERT_TRUE(folded.ok()) << folded.error().message;
  EXPECT_EQ(folded->dump(), R"({"a":[1,2]})");
  auto held = parseJson("{" + blanks + "[" + std::string(1 << 20, '\n') + "]" + blanks + "x");
  ASSERT_FALSE(held.ok());
  EXPECT_LT(held.error().message.size(), 300u) << held.error().message.substr(0, 300);
  auto inString = parseJson("[\"a   \\\"  b\",  \"\\\\\"  ]");
  ASSERT_TRUE(inString.ok()) << inString.error().message;
  EXPECT_EQ((*inString)[0], "a   \"  b");
  EXPECT_EQ((*inString)[1], "\\");

  for (const auto& [text, where] : std::vector<std::pair<std::string, std::string>>{
           {"[1,\n\n   \n  2,\n    x]", "line 5, column 5"},
           {"{\"a\":    tru}", "line 1, column 13"},
           {"[1, 2]", ""}}) {
    auto parsed = parseJson(text);
    if (where.empty()) {
      EXPECT_TRUE(parsed.ok()) << text;
      continue;
    }
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_NE(parsed.error().message.find("at " + where + ":"), std::string::npos)
        << parsed.error().message;
  }
}

// A fault is placed at the line and column (from 1, in bytes; a line break
// is the last character of its line) of the character where the text goes
// wrong, or where a token begins that stands where it may not; runs of
// blanks after it, which reach the library as one character, and the
// library's own count of a line break it read past do not move it. Both
// parses and the stream reader place it alike, a run read in stretches
// between looks included. A number that follows another in one run of
// digits ("01": a zero has no digits after it) is the token placed.
TEST(JsonParse, PlacesAFaultWhereItStandsWhateverBlanksFollow) {
  struct PassOver final : JsonStreamReader {
    Take begin(const JsonPath&, Json::value_t) override { return Take::skip; }
    void value(const JsonPath&, Json&&) override {}
  } passOver;
  struct Case {
    std::string what;  // a file of testdata/json_positions, or the text itself
    std::size_t line, column;
  };
  const std::string blanks(200 << 10, ' ');
  const std::vector<Case> cases = {
      {"c01-literal-then-blank-lines.json", 1, 11},
      {"c02-number-then-number-blank-lines.json", 1, 9},
      {"c03-number-then-blanks-then-garbage.json", 1, 4},
      {"c04-value-missing-colon-blanks.json", 4, 2},
      {"c05-number-cut-at-line-end.json", 1, 12},
      {"c06-number-list-missing-comma.json", 2, 5},
      // The built-in gradient pack with the commas after two numbers dropped.
      {"pack-typo2.json", 14, 9},
      {"{\"a\": \"x\"    \n\n  \"b\\\\\\\"\" : 1}", 3, 3},
      {"[\"a\\\\\"  \r\n  \"c\\\"d\"]", 2, 3},
      {"[true  \n\n  false  \n]", 3, 3},
      {"[1 \n  -2.5e+3   \n]", 2, 3},
      {"[1,\n\n   ", 3, 4},
      {"[1\n\n" + blanks + "2" + blanks + "]", 3, (200 << 10) + 1},
      {"[01]", 1, 3},
      {"[-01]", 1, 4},
      {"[00]", 1, 3},
      {"[1, -0-1]", 1, 7},
      {"{\"a\": 01.5e3}", 1, 8},
      {"[0.5e-3 1]", 1, 9},
      {"[2e+10-7]", 1, 7},
      {"[true-1]", 1, 6},
      {"[\n  012\n]", 2, 4},
      {"{\"a\" 7}", 1, 6},
      {"[\"x\" \"y\"]", 1, 6},
      {"[1,]", 1, 4},
  };
  for (const Case& k : cases) {
    std::string text = k.what;
    if (k.what.ends_with(".json")) {
      auto read = readFileLimited(
          std::string(OSKEL_TESTDATA_DIR) + "/testdata/json_positions/" + k.what, 1 << 20);
      ASSERT_TRUE(read.ok()) << k.what;
      text = *read;
    }
    SCOPED_TRACE(k.what.substr(0, 60));
    const std::string where =
        "at line " + std::to_string(k.line) + ", column " + std::to_string(k.column) + ":";
    JsonCosts costs;
    costs.lookEvery = 64 << 10;
    const auto fault = [](const auto& read) { return read.ok() ? "" : read.error().message; };
    const std::string plain = fault(parseJson(text));
    for (const std::string& message :
         {plain, fault(parseJson(text, {}, costs)), fault(readJsonStream(text, {}, passOver))}) {
      EXPECT_NE(message.find(where), std::string::npos) << "wanted " << where << " in " << message;
      EXPECT_EQ(message, plain);
    }
  }
}

TEST(JsonParse, CommentsAndTrailingCommasBecomeStrictJson) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"{\"a\": 1, // one\n}", "{\"a\": 1        \n}"},
      {"[1, /* x */ ]", "[1          ]"},
      {"[1,/*]*/2,]", "[1,     2 ]"},
      {R"({"s": "a,} // not a comment /*", })", R"({"s": "a,} // not a comment /*"  })"},
      {R"({"s": "\",]"})", R"({"s": "\",]"})"},
      {"[1, /* open", "[1, /* open"},
      {"[,]", "[ ]"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutCommentsAndTrailingCommas(c.in), c.out) << c.in;
  // Comments left open stay as they are, before and after closed ones; a text
  // full of them is one pass (256 KiB of them took seconds).
  EXPECT_EQ(withoutCommentsAndTrailingCommas("/*a*/[1,/* b /* c,]"), "     [1,/* b /* c ]");
  std::string open = "{";
  for (int i = 0; i < 64 * 1024; ++i) open += "/* ,";
  EXPECT_EQ(withoutCommentsAndTrailingCommas(open), open);
  EXPECT_TRUE(parseJson(withoutCommentsAndTrailingCommas("/*a*/{\"k\":[1,2,],}//end")).ok());
}

}  // namespace
}  // namespace oskel::base

/*
 * Checks which inputs the scanner accepts and which bytes its ranges cover. Two tests run tables
 * of inputs through `envelope` and `lines`, and the third compares the ranges from `envelope` with
 * the text they should cut out.
 */
#include "engine/core/tokens/token_log_archive_scanner.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace oskel::engine {
namespace {

using Scanner = TokenLogArchiveScanner;

// Balanced arrays of a given depth: `nested(2)` is `[[]]`.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// Each case tells only whether a map comes back. The pair of 62 and 63 nested arrays sits on the
// two sides of the depth limit: an entry value starts with two brackets open, so 62 more reach 64.
TEST(TokenLogArchiveScanner, Envelope) {
  struct Case {
    std::string bytes;
    bool accepted;
  } cases[] = {
      {R"({"version":2,"entries":{}})", true},
      {" {\n\t\"entries\" : { } ,\r\"version\" : 2 }\n", true},
      {"{}", false},
      {R"({"version":2})", false},
      {R"({"entries":{}})", false},
      {R"({"version":"2","entries":{}})", false},
      {R"({"version":3,"entries":{}})", false},
      {R"({"version":2,"entries":{},"extra":1})", false},
      {R"({"version":2,"entries":{}}x)", false},
      {R"({"version":2,"version":2,"entries":{}})", false},
      {R"({"version":2,"entries":{"a":1,"a":2}})", false},
      {R"({"version":2,"entries":{"a\"b":1,"a\u0022b":2}})", false},
      {"{\"version\":2,\"entries\":{\"a\":\"tab\there\"}}", false},
      {R"({"version":2,"entries":{"a":"tab\there"}})", true},
      {R"({"version":2,"entries":{"a":)" + nested(62) + "}}", true},
      {R"({"version":2,"entries":{"a":)" + nested(63) + "}}", false},
      {R"({"version":2,"entries":{"a":{"s":"]}"}}})", true},
      // Strings inside an entry: escapes and control bytes are checked there too.
      {R"({"version":2,"entries":{"a":{"s":"x\"]}\u005d"}}})", true},
      {"{\"version\":2,\"entries\":{\"a\":{\"s\":\"tab\there\"}}}", false},
      {R"({"version":2,"entries":{"a":{"s":"bad\q"}}})", false},
      {R"({"version":2,"entries":{"a":{"s":"bad\u12"}}})", false},
      {R"({"version":2,"entries":{"a":01}})", false},
      {R"({"version":2,"entries":{"a":{"unclosed":1}})", false},
  };
  // The input is printed on failure, as the cases have no names.
  for (const auto& c : cases)
    EXPECT_EQ(Scanner::envelope(c.bytes).has_value(), c.accepted) << c.bytes;
}

// Ranges are turned back into text before comparing, so the expected values can be read without
// counting offsets.
TEST(TokenLogArchiveScanner, Lines) {
  const std::string head = R"({"version":2,"entries":{)";
  struct Case {
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> entries;  // path, value bytes
    bool split;
  } cases[] = {
      {head + "}}", {}, true},
      {head + "\n\"/a\":{\"x\":1},\n\"b\\\"q\":[1, 2]}}",
       {{"/a", R"({"x":1})"}, {"b\"q", "[1, 2]"}},
       true},
      {head + R"("/a":1}})", {}, false},               // not one entry per line
      {head + "\n\"/a\":1,\n\"/a\":2}}", {}, false},   // a path twice
      {head + "\n\"/a\":1\n\"/b\":2}}", {}, false},    // no comma before the next line
      {head + "\n\"/a\":1,}}", {{"/a", "1,"}}, true},  // values are left to their parse
      {head + "\n\"/a\":}}", {}, false},               // no value
      {head + "\n\"/a\":1}", {}, false},               // no tail
      {R"({"version":3,"entries":{)"
       "\n\"/a\":1}}",
       {},
       false},
  };
  for (const auto& c : cases) {
    const auto map = Scanner::lines(c.bytes);
    ASSERT_EQ(map.has_value(), c.split) << c.bytes;
    // Rejected cases end here; there are no ranges to compare.
    if (!map) continue;
    // Without the size check an extra entry would go unnoticed, since the loop below looks up only
    // the expected paths.
    ASSERT_EQ(map->size(), c.entries.size()) << c.bytes;
    for (const auto& [path, value] : c.entries) {
      const auto range = map->at(path);
      EXPECT_EQ(c.bytes.substr(range.start, range.end - range.start), value) << c.bytes;
    }
  }
}

TEST(TokenLogArchiveScanner, EntryRanges) {
  // In this raw string `\t` and `\"` are JSON escapes, so the second path must be looked up by its
  // decoded form, with a real tab and quote.
  const std::string bytes =
      R"({"version":2,"entries":{"/p/a.jsonl":{"s":"]}"},"tab\there\"q":[1, 2]}})";
  auto map = Scanner::envelope(bytes);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->size(), 2u);
  // The brackets inside the string `]}` must not end the value early.
  const auto a = map->at("/p/a.jsonl");
  EXPECT_EQ(bytes.substr(a.start, a.end - a.start), R"({"s":"]}"})");
  const auto b = map->at("tab\there\"q");
  EXPECT_EQ(bytes.substr(b.start, b.end - b.start), "[1, 2]");
}

}  // namespace
}  // namespace oskel::engine

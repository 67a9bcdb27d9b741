/*
 * Checks the index and its extractors on short handwritten lines, on every cut of lines with
 * awkward braces and quotes, and on one long generated line. Most tests build an index over a
 * named string and pass that same string to the lookups, because the index holds positions and not
 * text. The cut test compares extractObject with an independent walk of the bytes instead of fixed
 * answers.
 */
#include "engine/core/tokens/token_usage_fast_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oskel::engine {
namespace {

using Fast = TokenUsageFastJSON;

// Starts at 0, where the depth is 0, so relative depth 1 means the members of the top-level
// object.
Fast::Range whole(std::string_view s) {
  return Fast::Range{0, static_cast<std::int32_t>(s.size())};
}

// Builds a new index for each call, so no case depends on the start position remembered from an
// earlier lookup.
std::optional<std::string> str(std::string_view line, std::string_view name,
                               std::int32_t depth = 1) {
  Fast::FieldIndex index(line);
  return Fast::extractString(name, line, whole(line), depth, index);
}

TEST(TokenUsageFastJSON, IndexesNamesAndDepths) {
  const std::string line =
      R"({"type" : "x", "values":["a","b"], "inner":{"type":"y"}, "k\"ey":"z"})";
  Fast::FieldIndex index(line);
  ASSERT_EQ(index.entries().size(),
            4u);  // type, values, inner, inner.type; the escaped key is skipped
  EXPECT_EQ(index.entries()[3].depth, 2);
  EXPECT_EQ(str(line, "type"), "x");
  // Neither the raw spelling with its backslash nor the decoded name is found, because a name with
  // an escape never becomes an entry.
  EXPECT_FALSE(str(line, "k\\\"ey"));
  EXPECT_FALSE(str(line, "k\"ey"));
  auto inner = Fast::extractObject("inner", line, whole(line), 1, index);
  ASSERT_TRUE(inner);
  EXPECT_EQ(line.substr(inner->lower, inner->upper - inner->lower), R"({"type":"y"})");
  // The range starts on the inner brace, where the depth is still 1, so relative depth 1 looks at
  // depth 2 and finds y instead of the outer x.
  EXPECT_EQ(Fast::extractString("type", line, *inner, 1, index), "y");
  EXPECT_TRUE(index.objectClosed(0));
  EXPECT_TRUE(index.objectClosed(inner->lower));
  EXPECT_EQ(index.depth(inner->lower + 1), 2);
}

TEST(TokenUsageFastJSON, StringLookups) {
  struct Case {
    const char* line;
    const char* name;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"a":1,"b":{"a":"nested"},"a":"later"})", "a", "later"},
      {R"({"a":null,"a":"x"})", "a", "x"},
      {R"({"a":"","a":"second"})", "a", "second"},
      {R"({"a":""})", "a", std::nullopt},
      {R"({"a":"\u00e9\ud83d\ude00"})", "a", "\xC3\xA9\xF0\x9F\x98\x80"},
      {R"({"a":"tab\tquote\"slash\/"})", "a", "tab\tquote\"slash/"},
      {R"({"a":"bad\q"})", "a", std::nullopt},
      {"{\"a\":\"\xff\"}", "a", std::nullopt},
      {R"({"a":"x","cut":"never)", "a", "x"},
      {R"({"x":"a","b":"c"})", "c", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.line, c.name), c.expected) << c.line;

  const std::string empty = R"({"a":""})";
  Fast::FieldIndex index(empty);
  EXPECT_EQ(Fast::extractStringAllowingEmpty("a", empty, whole(empty), 1, index), "");
}

TEST(TokenUsageFastJSON, CutLinesAndObjects) {
  const std::string cut = R"({"a":"x","b":"open, "c":"y)";  // ends inside a string
  Fast::FieldIndex index(cut);
  // Quotation marks pair up in order: the value of b closes just before the c, and the next pair
  // encloses only a colon and is followed by y. So c is never seen as a name.
  EXPECT_EQ(index.entries().size(), 2u);
  EXPECT_EQ(str(cut, "a"), "x");
  EXPECT_FALSE(str(cut, "c"));

  const std::string obj = R"({"o":{"k":"}"},"p":1})";
  Fast::FieldIndex objIndex(obj);
  auto full = Fast::extractObject("o", obj, whole(obj), 1, objIndex);
  ASSERT_TRUE(full);
  // The object opens at 5, the brace at 11 lies in a string, and the one at 13 closes it, so the
  // exclusive end is 14. A range ending at 10 holds the name but not that brace.
  EXPECT_EQ(full->upper, 14);
  EXPECT_FALSE(Fast::extractObject("o", obj, Fast::Range{0, 10}, 1, objIndex));

  // The leading brace takes the depth to -1 and the next one back to 0, where a is indexed.
  Fast::FieldIndex stray("}{\"a\":1}");
  EXPECT_EQ(stray.entries().at(0).depth, 0);
  EXPECT_TRUE(Fast::FieldIndex("").entries().empty());
}

// The object "p" found through the index's braces against a plain walk of
// the bytes, for lines with braces in strings, escaped quotes, strings left
// open inside or after the object, and for every cut of the range.
TEST(TokenUsageFastJSON, ObjectRangesAgreeWithAWalkAtEveryCut) {
  // The walk: braces counted outside strings from the "{" up to `limit`.
  const auto walk = [](std::string_view line, std::int32_t start,
                       std::int32_t limit) -> std::optional<Fast::Range> {
    if (start >= limit || line[static_cast<std::size_t>(start)] != '{') return std::nullopt;
    int open = 0;
    for (std::int32_t i = start; i < limit; ++i) {
      const char c = line[static_cast<std::size_t>(i)];
      if (c == '{') {
        ++open;
      } else if (c == '}') {
        if (--open == 0) return Fast::Range{start, i + 1};
      } else if (c == '"') {
        const std::int32_t close = Fast::closingQuote(line, i + 1, limit);
        if (close < 0) return std::nullopt;
        // The loop's own increment then steps over the closing quote.
        i = close;
      }
    }
    return std::nullopt;
  };
  // In the third line the quote after r opens a string that takes in both closing braces, so p
  // never closes. In the fourth, p closes before the open string. In the fifth, braces are simply
  // missing, and in the last p is not an object.
  const char* lines[] = {
      R"({"p":{"k":"}{","n":{"m":{}},"q":""}"},"z":1})",
      R"({"a":"{","p":{"x":[{"y":"}"}],"e":"\"},"b":"}"})",
      R"({"p":{"k":"open, "r":1}})",
      R"({"p":{"k":1},"z":"never closed)",
      R"({"p":{"k":{"j":2})",
      R"({"p":"text","q":{}})",
  };
  for (const std::string line : lines) {
    const Fast::FieldIndex index(line);
    const auto size = static_cast<std::int32_t>(line.size());
    const std::size_t name = line.find(R"("p":)");
    ASSERT_NE(name, std::string::npos) << line;
    // Counted from the quote before p: its closing quote is 2 bytes on and the value 4 bytes on.
    const auto nameEnd = static_cast<std::int32_t>(name) + 2;
    const auto valueStart = static_cast<std::int32_t>(name) + 4;
    for (std::int32_t upper = 0; upper <= size; ++upper) {
      const auto got = Fast::extractObject("p", line, Fast::Range{0, upper}, 1, index);
      // A name is considered once its closing quote is at or below the cut, so the walk is only
      // expected to answer from there on.
      const auto expected =
          nameEnd <= upper ? walk(line, valueStart, upper) : std::optional<Fast::Range>();
      ASSERT_EQ(got.has_value(), expected.has_value()) << line << " cut at " << upper;
      if (got) {
        EXPECT_EQ(got->upper, expected->upper) << line << " cut at " << upper;
      }
    }
  }
}

// A line of the kind a long tool output makes: thousands of strings with and
// without escapes, a long escaped text, then the fields that matter. Every
// name after all of that is indexed where it lies, and a cut inside the long
// text keeps exactly the names before it.
TEST(TokenUsageFastJSON, LongLinesIndexEveryName) {
  std::string line = R"({"type":"event_msg","payload":{"items":[)";
  for (int i = 0; i < 5000; ++i) line += i % 2 ? R"("es\"c\\aped",)" : R"("plain",)";
  line += R"("end"],"text":")";
  const std::size_t textStart = line.size();
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    // Each row is 14 bytes in the line and 9 once decoded, so the final comparison exercises the
    // decoder 2000 times over in one value.
    line += R"(row\n\t\"q\"\\)";
    text += "row\n\t\"q\"\\";
  }
  line += R"(","k\"ey":"x","model":"gpt","type":"token_count"}})";

  Fast::FieldIndex index(line);
  std::vector<std::string> names;
  for (const auto& e : index.entries())
    names.push_back(line.substr(e.nameStart, e.nameEnd - e.nameStart));
  EXPECT_EQ(names, (std::vector<std::string>{"type", "payload", "items", "text", "model", "type"}));
  EXPECT_EQ(index.entries().back().depth, 2);
  auto payload = Fast::extractObject("payload", line, whole(line), 1, index);
  ASSERT_TRUE(payload);
  // Only the outer closing brace follows the payload, hence one less than the line's size.
  EXPECT_EQ(payload->upper, static_cast<std::int32_t>(line.size()) - 1);
  EXPECT_EQ(Fast::extractString("type", line, *payload, 1, index), "token_count");
  EXPECT_EQ(Fast::extractString("model", line, *payload, 1, index), "gpt");
  EXPECT_EQ(Fast::extractString("text", line, *payload, 1, index), text);

  // The line has about 83,000 bytes, so this cuts some 415 bytes into a text of 28,000.
  const std::string cut = line.substr(0, textStart + line.size() / 200);
  Fast::FieldIndex cutIndex(cut);
  EXPECT_EQ(cutIndex.entries().size(), 4u);  // up to "text", whose value never closes
  EXPECT_FALSE(Fast::extractString("text", cut, whole(cut), 2, cutIndex));
}

TEST(TokenUsageFastJSON, Booleans) {
  const std::string bytes = "truex fals false";
  std::int32_t pos = 0;
  EXPECT_EQ(Fast::parseBool(bytes, pos, 16), true);
  EXPECT_EQ(pos, 4);
  pos = 6;
  EXPECT_FALSE(Fast::parseBool(bytes, pos, 16));
  EXPECT_EQ(pos, 6);
  // Exactly five bytes remain from here to the limit, the least that false can fit in.
  pos = 11;
  EXPECT_EQ(Fast::parseBool(bytes, pos, 16), false);
  pos = 0;
  EXPECT_FALSE(Fast::parseBool(bytes, pos, 3));
}

}  // namespace
}  // namespace oskel::engine

#include "base/json_bytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace oskel::base {
namespace {

TEST(JsonBytesTest, ContainersAndStrings) {
  struct Case {
    std::string bytes;
    std::size_t end;
    bool skipped;
    std::size_t after;  // where `i` stands afterwards
  };
  const Case cases[] = {
      {R"({"a":[1,"}]"]} tail)", std::string::npos, true, 14},
      {R"([1,{2]} x)", std::string::npos, true, 7},   // one count for both kinds
      {R"({"a":1})", 5, false, 0},                    // cut by `end`: nothing past it is read
      {R"({"a":"\"})", std::string::npos, false, 0},  // the quote is escaped: unclosed
      {R"(})", std::string::npos, false, 0},
  };
  for (const Case& c : cases) {
    std::size_t i = 0;
    EXPECT_EQ(JsonBytes::skipContainer(c.bytes, i, c.end), c.skipped) << c.bytes;
    EXPECT_EQ(i, c.after) << c.bytes;
  }
  std::size_t i = 2;
  const std::string s = R"(x "a\"b" y)";
  EXPECT_EQ(JsonBytes::skipString(s, i, s.size()), 7u);
  EXPECT_EQ(i, 8u);
  const std::string open = R"("ab\)";
  i = 0;
  EXPECT_FALSE(JsonBytes::skipString(open, i, 100));
  EXPECT_EQ(i, open.size());
}

// The search agrees with a plain one from every start, for every length,
// wherever the bytes fall in its steps of sixteen.
TEST(JsonBytesTest, FirstOfFindsTheFirstOfItsBytes) {
  std::string bytes(70, 'a');
  for (std::size_t at : {0, 5, 15, 16, 17, 31, 32, 47, 63, 64, 69}) bytes[at] = "{\"}\\"[at % 4];
  bytes[40] = '\x80';  // a byte above 0x7F is no match
  for (std::size_t from = 0; from <= bytes.size(); ++from) {
    for (std::size_t count = 0; from + count <= bytes.size(); ++count) {
      const std::string_view window(bytes.data() + from, count);
      const std::size_t plain = window.find_first_of("{}\"");
      const char* hit = JsonBytes::firstOf<'{', '}', '"'>(window.data(), window.size());
      ASSERT_EQ(hit, plain == std::string_view::npos ? nullptr : window.data() + plain)
          << from << " " << count;
      const std::size_t quoteOrSlash = window.find_first_of("\"\\");
      ASSERT_EQ((JsonBytes::firstOf<'"', '\\'>(window.data(), window.size())),
                quoteOrSlash == std::string_view::npos ? nullptr : window.data() + quoteOrSlash);
    }
  }
}

// The plain byte-by-byte walk that the closing-quote search must agree with.
std::optional<std::size_t> steppedClosingQuote(std::string_view bytes, std::size_t from,
                                               std::size_t end) {
  end = std::min(end, bytes.size());
  for (std::size_t at = from; at < end;) {
    if (bytes[at] == '\\') {
      at += 2;
    } else if (bytes[at] == '"') {
      return at;
    } else {
      ++at;
    }
  }
  return std::nullopt;
}

TEST(JsonBytesTest, ClosingQuoteAgreesWithAByteWalk) {
  // Escaped quotes, escaped backslashes, a backslash as the last byte before
  // the limit, runs of escapes, several strings: every start and every limit.
  const std::string samples[] = {
      R"(a\"b" "c\\" d)", R"(\\\\\"x"\")",       R"(ab\)", R"("")",
      R"(x\\"y\"z"\)",    R"(\n\t\"\\\/"tail")", "",
  };
  for (const std::string& s : samples) {
    for (std::size_t from = 0; from <= s.size(); ++from) {
      for (std::size_t end = 0; end <= s.size() + 1; ++end) {
        EXPECT_EQ(JsonBytes::closingQuote(s, from, end), steppedClosingQuote(s, from, end))
            << s << " from " << from << " end " << end;
      }
    }
  }
}

// Skipping every string of a long line looks at each byte once at most: a
// search that ran to the end of the line for a backslash (or for the quote
// after each escape) would look at the line once per string.
TEST(JsonBytesTest, ClosingQuoteLooksAtEachByteABoundedNumberOfTimes) {
  std::size_t looked = 0;
  const auto counting = [&](const char* first, std::size_t count) {
    const char* hit = JsonBytes::firstOf<'"', '\\'>(first, count);
    looked += hit ? static_cast<std::size_t>(hit - first) + 1 : count;
    return hit;
  };
  std::string manyStrings = "[";
  for (int i = 0; i < 20000; ++i) manyStrings += R"("name",)";
  manyStrings += R"("last\n"])";  // the one backslash is at the far end
  // One string of many escapes, none of them a quotation mark.
  std::string manyEscapes = "\"";
  for (int i = 0; i < 20000; ++i) manyEscapes += R"(ab\n\\)";
  manyEscapes += R"(\"end")";
  const std::pair<std::string, std::size_t> lines[] = {{manyStrings, 20001}, {manyEscapes, 1}};
  for (const auto& [line, expectedStrings] : lines) {
    looked = 0;
    std::size_t strings = 0;
    for (std::size_t at = line.find('"'); at != std::string::npos;) {
      const auto close = JsonBytes::closingQuoteWith(line, at + 1, line.size(), counting);
      ASSERT_EQ(close, steppedClosingQuote(line, at + 1, line.size()));
      ASSERT_TRUE(close);
      ++strings;
      at = line.find('"', *close + 1);
    }
    EXPECT_EQ(strings, expectedStrings);
    EXPECT_LE(looked, line.size()) << strings << " strings";
  }
}

}  // namespace
}  // namespace oskel::base

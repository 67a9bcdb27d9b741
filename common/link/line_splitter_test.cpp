/*
 * Feeds a LineSplitter reads cut at awkward places and checks the lines it hands out, together
 * with its pending, skipping and overlong state. The helper takes the splitter by reference, so
 * unfinished text and counters carry over from one call to the next. The overlong test relies on
 * this: its expected counts are running totals.
 */
#include "common/link/line_splitter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace oskel::common {
namespace {

using Lines = std::vector<std::string>;

// Feeds the reads in turn and collects the lines.
Lines split(LineSplitter& splitter, const std::vector<std::string>& reads) {
  Lines lines;
  for (const std::string& read : reads) {
    // The view is copied into an owned string, so the collected lines do not depend on how long
    // the splitter keeps the bytes.
    splitter.Feed(read, [&](std::string_view line) { lines.emplace_back(line); });
  }
  return lines;
}

TEST(LineSplitter, CutsReadsIntoLines) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::vector<std::string> reads;
    Lines expected;
    // Bytes still held after the last line feed, such as 4 for "tail".
    std::size_t pending;
  };
  // One carriage return goes with its line feed, so "a\r\r\n" keeps the other. A byte-order mark
  // is dropped at the start of any line, even when split between reads, but two of its three bytes
  // stay as text.
  const Case cases[] = {
      {{"one\ntwo\n"}, {"one", "two"}, 0},
      {{"sp", "lit acr", "oss\n"}, {"split across"}, 0},
      {{"\r\n", "\n\n"}, {"", "", ""}, 0},
      {{"a\r\r\n"}, {"a\r"}, 0},
      {{bom + "x\n" + bom + "y\n"}, {"x", "y"}, 0},
      {{"x\n" + bom, "\nEF\n"}, {"x", "", "EF"}, 0},
      {{"\xEF\xBB\n"}, {"\xEF\xBB"}, 0},
      {{"\xEF\xBB", "\xBFz\r", "\n"}, {"z"}, 0},
      {{"done\ntail", ""}, {"done"}, 4},
      {{""}, {}, 0},
  };
  for (const Case& c : cases) {
    LineSplitter splitter(64);
    EXPECT_EQ(split(splitter, c.reads), c.expected);
    EXPECT_EQ(splitter.Pending(), c.pending);
    EXPECT_EQ(splitter.Overlong(), 0u);
  }
}

TEST(LineSplitter, SkipsOverlongLinesWholeAcrossReads) {
  LineSplitter splitter(64);
  std::string exact(64, 'a');
  std::string over(65, 'b');
  EXPECT_EQ(split(splitter, {exact + "\n" + over + "\nnext\n"}), (Lines{exact, "next"}));
  EXPECT_EQ(splitter.Overlong(), 1u);

  // The limit counts a carriage return and a byte-order mark.
  EXPECT_EQ(split(splitter,
                  {std::string(64, 'c') + "\r\n", "\xEF\xBB\xBF" + std::string(62, 'd') + "\n"}),
            (Lines{}));
  // Both lines come to 65 bytes before the line feed, 64 + 1 and 3 + 62, so the count rises from 1
  // to 3.
  EXPECT_EQ(splitter.Overlong(), 3u);

  // Skipped in every read until its line feed, never gathered past the limit.
  EXPECT_EQ(split(splitter, {std::string(40, 'e'), std::string(40, 'e')}), Lines{});
  // 40 + 40 bytes already exceed 64 without a line feed in sight.
  EXPECT_TRUE(splitter.Skipping());
  EXPECT_EQ(splitter.Pending(), 0u);
  EXPECT_EQ(split(splitter, {std::string(500, 'e'), "ee\nafter\n"}), (Lines{"after"}));
  EXPECT_FALSE(splitter.Skipping());
  // The line spanned four reads but is counted once.
  EXPECT_EQ(splitter.Overlong(), 4u);

  // An unfinished last line is dropped at the end of the stream.
  split(splitter, {"half"});
  EXPECT_TRUE(splitter.DropUnfinished());
  EXPECT_EQ(splitter.Pending(), 0u);
  EXPECT_FALSE(splitter.DropUnfinished());
}

TEST(LineSplitter, LongLinesGrowTheBufferWhichShrinksAfterwards) {
  const std::size_t limit = 1024 * 1024;
  LineSplitter splitter(limit);
  std::string big(limit, 'x');
  std::vector<std::string> reads;
  // 1048576 / 4096 gives 256 full reads with no line feed among them.
  for (std::size_t at = 0; at < big.size(); at += 4096) reads.push_back(big.substr(at, 4096));
  reads.push_back("\nsmall\n");
  Lines lines = split(splitter, reads);
  // An assertion that stops the test, because the next lines index into the result.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), limit);
  EXPECT_EQ(lines[1], "small");
  // One more byte than the limit, arriving in pieces: skipped.
  reads.front() = "y" + reads.front();
  lines = split(splitter, reads);
  EXPECT_EQ(lines, (Lines{"small"}));
  EXPECT_EQ(splitter.Overlong(), 1u);
}

TEST(LineSplitter, RefusesALimitBelow64) {
  try {
    LineSplitter splitter(63);
    FAIL();
  } catch (const std::out_of_range& error) {
    EXPECT_NE(std::string(error.what()).find("maxLineBytes"), std::string::npos);
  }
}

}  // namespace
}  // namespace oskel::common

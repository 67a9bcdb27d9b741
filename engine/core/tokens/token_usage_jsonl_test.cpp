/*
 * Exercises scanBounded on small files in a scratch folder, then the JSON form of its resume
 * state. Tests of line handling go through a Reader, which writes or appends to one log, scans it
 * and gathers the lines handed out, so a file that grows between calls can be played through step
 * by step. Offsets in the checks count bytes from the start of the file, line feeds included.
 * Nested reads and failures call scanBounded directly, because Reader expects success and holds
 * one path.
 */
#include "engine/core/tokens/token_usage_jsonl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

using Jsonl = TokenUsageJsonl;

// An owning copy of a Line, whose view ends with the callback.
struct Seen {
  std::string bytes;
  bool truncated;
  std::int64_t start, end;
  bool operator==(const Seen&) const = default;
};

// Lines pile up over successive scans, so after a resumed scan the indexes count the lines of both
// calls.
struct Reader {
  base::testing::ScratchFolder folder;
  std::string path;
  std::vector<Seen> lines;

  Jsonl::ScanProgress scan(Jsonl::Options options) {
    // A limit left at 0 becomes 1 MiB, so a test names just the limits it is about.
    if (options.maxLineBytes == 0) options.maxLineBytes = 1 << 20;
    if (options.prefixBytes == 0) options.prefixBytes = 1 << 20;
    auto result = Jsonl::scanBounded(path, options, [&](const Jsonl::Line& line) {
      lines.push_back(
          Seen{std::string(line.bytes), line.truncated, line.startOffset, line.endOffset});
    });
    EXPECT_TRUE(result);
    return result ? *result : Jsonl::ScanProgress{};
  }
  void write(const std::string& bytes) { path = folder.write("log.jsonl", bytes); }
  void append(const std::string& bytes) {
    // Earlier bytes stay in place, so offsets from a former scan remain valid.
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
  }
};

TEST(TokenUsageJsonl, FinalLineRules) {
  // In the blank-lines case the empty line is committed but not handed out, and the carriage
  // return stays in the bytes. 42 waits because more digits could follow, while the space in the
  // next case ends the number.
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> handedOut;
    std::int64_t committed;
  } cases[] = {
      {"empty", "", {}, 0},
      {"terminated", "{\"a\":1}\n[2]\n", {"{\"a\":1}", "[2]"}, 12},
      {"blank lines", "\n \n\r\n", {" ", "\r"}, 5},
      {"complete object", "{\"a\":1}\n{\"b\":2}", {"{\"a\":1}", "{\"b\":2}"}, 15},
      {"open object", "{\"a\":1}\n{\"b\":", {"{\"a\":1}"}, 8},
      {"open string", "\"abc", {}, 0},
      {"true", "true", {"true"}, 4},
      {"tru", "tru", {}, 0},
      {"bare number", "42", {}, 0},
      {"number and space", "42 ", {"42 "}, 3},
      {"whitespace only", "   ", {}, 0},
      {"not json", "hello", {}, 0},
      {"brace in string", "{\"a\":\"}\"}", {"{\"a\":\"}\"}"}, 9},
      {"escaped quote", "{\"a\":\"\\\"}\"", {}, 0},
      {"nul after a value", std::string("{\"a\":1}\0tail", 12), {}, 0},
  };
  for (const auto& c : cases) {
    Reader r;
    r.write(c.content);
    auto p = r.scan({});
    std::vector<std::string> got;
    for (const auto& l : r.lines) got.push_back(l.bytes);
    EXPECT_EQ(got, c.handedOut) << c.name;
    EXPECT_EQ(p.committedOffset, c.committed) << c.name;
    EXPECT_EQ(p.readOffset, static_cast<std::int64_t>(c.content.size())) << c.name;
    // Bytes read but not committed must come back as a pending line: "tru" commits 0 of 3 and has
    // a resume state, "true" commits 4 of 4 and has none.
    EXPECT_EQ(p.resumeState.has_value(), c.committed < p.readOffset) << c.name;
  }
}

TEST(TokenUsageJsonl, PendingLinesFinishOnce) {
  Reader r;
  r.write("{\"a\":1}\n{\"b\":");
  auto first = r.scan({});
  ASSERT_TRUE(first.resumeState);
  EXPECT_EQ(first.resumeState->lineStartOffset, 8);
  // The pending line ends at 8 + 7 bytes + 1 line feed = 16; hello and its line feed bring the end
  // to 22.
  r.append("2}\nhello\n");
  auto second = r.scan({.offset = first.committedOffset, .resumeState = first.resumeState});
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[1], (Seen{"{\"b\":2}", false, 8, 16}));
  EXPECT_EQ(r.lines[2].bytes, "hello");  // terminated lines go out whatever they hold
  EXPECT_EQ(second.committedOffset, 22);

  // Dropping the resume state reads the pending line again from its start.
  Reader again;
  again.write("{\"b\":");
  auto p = again.scan({});
  again.append("1}\n");
  (void)again.scan({.offset = p.committedOffset});
  ASSERT_EQ(again.lines.size(), 1u);
  EXPECT_EQ(again.lines[0].bytes, "{\"b\":1}");
}

TEST(TokenUsageJsonl, BudgetsAndStops) {
  Reader r;
  r.write("{\"long\":\"abcdefghij\"}\n{\"x\":1}\n");
  // Ten bytes end inside the string of the first line. The next call goes on from byte 10, yet
  // must report that line's start as 0.
  auto p = r.scan({.maxBytesToRead = 10});
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(p.readOffset, 10);
  ASSERT_TRUE(p.resumeState);
  p = r.scan({.maxBytesToRead = 100, .resumeState = p.resumeState});
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].start, 0);
  EXPECT_EQ(p.committedOffset, 30);

  // A budget that ends exactly at the end of the file finishes a final line.
  Reader exact;
  exact.write("{\"x\":1}");
  p = exact.scan({.maxBytesToRead = 7});
  EXPECT_EQ(exact.lines.size(), 1u);
  EXPECT_EQ(p.committedOffset, 7);

  int asked = 0;
  Reader stopped;
  stopped.write("{\"x\":1}");
  // The first read takes all 7 bytes without asking. The question comes before the next read, the
  // one that would find the end of the file.
  p = stopped.scan({.shouldStop = [&](std::int64_t n) {
    ++asked;
    EXPECT_GT(n, 0);
    return true;
  }});
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(stopped.lines.empty());  // stopped before the end-of-file step
  EXPECT_EQ(p.committedOffset, 0);

  Reader negative;
  negative.write("[1]\n");
  EXPECT_EQ(negative.scan({.offset = -5}).committedOffset, 4);
}

TEST(TokenUsageJsonl, LongLinesKeepTheirPrefix) {
  Reader r;
  // 3,000,008 bytes, more than the line limit and kChunkBytes, which are both 1,048,576.
  const std::string big = "{\"t\":\"" + std::string(3'000'000, 'x') + "\"}";
  r.write(big + "\n" + big);
  auto p = r.scan({.maxLineBytes = 1 << 20, .prefixBytes = 16});
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_TRUE(r.lines[0].truncated);
  EXPECT_EQ(r.lines[0].bytes, big.substr(0, 16));
  // This line has no line feed and its closing brace lies far beyond the 16 kept bytes, so its
  // completeness has to be judged from the dropped bytes too.
  EXPECT_EQ(r.lines[1].end, static_cast<std::int64_t>(2 * big.size() + 1));
  EXPECT_EQ(p.committedOffset, p.readOffset);
}

// A read made from within a line of another (as a fork's prefix is read
// from within a rollout's line) leaves the outer read's bytes alone, and a
// read after both sees its own file only.
TEST(TokenUsageJsonl, AReadInsideAnotherLeavesItsBytesAlone) {
  base::testing::ScratchFolder folder;
  const std::string outer = folder.write("outer.jsonl", "[\"a1\"]\n[\"a2\"]\n[\"a3\"]\n");
  // The 5,004-byte line is far longer than the outer ones, so a buffer shared by both reads would
  // be overwritten.
  const std::string inner =
      folder.write("inner.jsonl", "[\"" + std::string(5000, 'b') + "\"]\n[\"b2\"]\n");
  const std::string small = folder.write("small.jsonl", "[1]\n");
  const Jsonl::Options options{.maxLineBytes = 1 << 20, .prefixBytes = 1 << 20};
  std::vector<std::string> seen;
  std::size_t innerLines = 0;
  ASSERT_TRUE(Jsonl::scanBounded(outer, options, [&](const Jsonl::Line& line) {
    // Copied before the inner scan, so damage done by the nested read would show in the later
    // lines.
    seen.emplace_back(line.bytes);
    ASSERT_TRUE(Jsonl::scanBounded(inner, options, [&](const Jsonl::Line&) { ++innerLines; }));
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"[\"a1\"]", "[\"a2\"]", "[\"a3\"]"}));
  EXPECT_EQ(innerLines, 6u);
  seen.clear();
  ASSERT_TRUE(Jsonl::scanBounded(small, options,
                                 [&](const Jsonl::Line& line) { seen.emplace_back(line.bytes); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"[1]"}));
}

TEST(TokenUsageJsonl, FailuresAndLinks) {
  base::testing::ScratchFolder folder;
  auto missing = Jsonl::scanBounded(folder / "none.jsonl", {}, [](const Jsonl::Line&) {});
  EXPECT_FALSE(missing);
  const std::string target = folder.write("real.jsonl", "[1]\n");
  if (!base::testing::symbolicLinksWork()) return;
  ASSERT_TRUE(base::testing::createSymbolicLink(target, folder / "link.jsonl"));
  int lines = 0;
  // The target is readable and holds a complete line, so a failure here comes from the link.
  auto viaLink = Jsonl::scanBounded(folder / "link.jsonl", {.maxLineBytes = 10, .prefixBytes = 10},
                                    [&](const Jsonl::Line&) { ++lines; });
  EXPECT_FALSE(viaLink);
  EXPECT_EQ(lines, 0);
}

TEST(TokenUsageJsonl, ResumeStateJson) {
  Jsonl::ResumeState s;
  s.offset = 20;
  s.lineStartOffset = 12;
  // The explicit length keeps the NUL, and 0xff is never valid UTF-8, so the round trip has to
  // carry raw bytes.
  s.prefix = std::string("{\"a\":\0\xff", 7);
  // Line start 12 plus these 8 bytes gives offset 20; the prefix keeps 7 of them.
  s.lineBytes = 8;
  s.truncated = true;
  s.jsonTailState.sawNonWhitespace = true;
  s.jsonTailState.containerDepth = 1;
  s.jsonTailState.scalarState = {Jsonl::ScalarState::Kind::number, 0, Jsonl::NumberState::fraction};
  const Json j = toJson(s);
  EXPECT_EQ(j["jsonTailState"]["scalarState"].dump(), R"({"number":{"_0":{"fraction":{}}}})");
  EXPECT_EQ(*base::decodeJsonValue<Jsonl::ResumeState>(j), s);

  auto broken = j;
  broken["jsonTailState"]["scalarState"] = Json::parse(R"({"notScalar":{},"invalid":{}})");
  auto refused = base::decodeJsonValue<Jsonl::ResumeState>(broken);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("Invalid number of keys found, expected one."),
            std::string::npos);

  for (const char* key : {"offset", "prefix", "jsonTailState"}) {
    auto missing = j;
    missing.erase(key);
    EXPECT_FALSE(base::decodeJsonValue<Jsonl::ResumeState>(missing)) << key;
  }
  auto impossible = j;
  impossible["lineBytes"] = 2;  // fewer than the kept bytes
  EXPECT_FALSE(base::decodeJsonValue<Jsonl::ResumeState>(impossible));
}

}  // namespace
}  // namespace oskel::engine

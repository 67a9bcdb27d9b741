/*
 * Checks the backward read, the line arithmetic and the stamps of LogTail against small files
 * whose offsets can be counted by hand. Most reads go through real scratch files, so budget
 * charges and scan counters can be compared with the file size. A fake TailFile stands in where
 * the file must change in the middle of a read.
 */
#include "engine/sources/tail/log_tail.h"

#include <gtest/gtest.h>

#include "engine/core/access/scan_work.h"
#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

using testing::roomyBudget;
using testing::TailScratch;
using testing::writeFile;

// Copies the views into strings, so that results can be compared with plain lists.
std::vector<std::string> strings(const std::vector<std::string_view>& v) {
  return {v.begin(), v.end()};
}

// Chunks of 4 over 10 bytes are read as 4, 4 and 2, so the budget falls by 10, from 100 to 90, and
// not by three full chunks.
TEST(LogTailTest, BackwardReadChargesEachChunk) {
  TailScratch dir;
  writeFile(dir / "f", "0123456789");
  auto budget = roomyBudget();
  budget.bytesLeft = 100;
  auto [window, work] =
      ScanWork::capture([&] { return LogTail::read(dir / "f", 4, 1000, budget, nullptr); });
  ASSERT_TRUE(window);
  EXPECT_EQ(window->data, "0123456789");
  EXPECT_TRUE(window->reachedStart);
  EXPECT_EQ(window->endOffset, 10u);
  EXPECT_EQ(budget.bytesLeft, 90);
  EXPECT_EQ(budget.filesLeft, 95);
  EXPECT_EQ(work.bytesRead, 10);
  EXPECT_EQ(work.logBytesRead, 10);
}

TEST(LogTailTest, EmptyFileZeroLimitsAndRefusals) {
  TailScratch dir;
  writeFile(dir / "empty", "");
  writeFile(dir / "big", std::string(100, 'x'));
  auto budget = roomyBudget();
  auto empty = LogTail::read(dir / "empty", 4, 100, budget, nullptr);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (LogTail::Window{"", true, 0}));

  // Either limit at zero makes the first amount zero. The window is still present and carries the
  // file size, but holds no bytes and has not reached the start.
  for (auto [chunk, maxBytes] : {std::pair{4, 0}, std::pair{0, 100}}) {
    auto w = LogTail::read(dir / "big", chunk, maxBytes, budget, nullptr);
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, (LogTail::Window{"", false, 100}));
  }

  // Three bytes left cannot pay for a chunk of 4. The refusal is counted once and leaves a present
  // window without data, whereas a refused or missing file below gives no window.
  budget.bytesLeft = 3;
  auto refusedBefore = budget.refusedCount;
  auto cut = LogTail::read(dir / "big", 4, 100, budget, nullptr);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, (LogTail::Window{"", false, 100}));
  EXPECT_EQ(budget.refusedCount, refusedBefore + 1);

  budget.filesLeft = 0;
  EXPECT_FALSE(LogTail::read(dir / "big", 4, 100, budget, nullptr));
  budget.filesLeft = 5;
  EXPECT_FALSE(LogTail::read(dir / "missing", 4, 100, budget, nullptr));
}

TEST(LogTailTest, StopPredicateSeesChunkWithOverlap) {
  TailScratch dir;
  writeFile(dir / "f", "aaaa\nbbbb\ncccc\n");
  auto budget = roomyBudget();
  std::vector<std::string> seen;
  // The second call gets the new chunk "bbbb\n" followed by the 5 bytes already read. It stops the
  // read, so "aaaa\n" is never fetched, yet the chunk that matched is kept.
  auto w = LogTail::read(dir / "f", 5, 100, budget, [&](std::string_view chunk) {
    seen.emplace_back(chunk);
    return chunk.starts_with("bbbb");
  });
  ASSERT_TRUE(w);
  EXPECT_EQ(w->data, "bbbb\ncccc\n");
  EXPECT_FALSE(w->reachedStart);
  EXPECT_EQ(seen, (std::vector<std::string>{"cccc\n", "bbbb\ncccc\n"}));
}

// A file that shrinks between the size and the read answers short chunks.
class ShrinkingFile final : public TailFile {
 public:
  std::optional<std::uint64_t> size() override { return 12; }
  std::optional<std::string> read(std::uint64_t at, std::int64_t count) override {
    ++reads;
    if (reads == 1)
      return std::string(static_cast<std::size_t>(count), 'z');  // the full newest chunk
    (void)at;
    return std::string("ab");  // fewer than asked for
  }
  // Starts at 0 in each object, and the opener below makes a new object per open, so the first
  // read of an open is the full one.
  int reads = 0;
};

TEST(LogTailTest, ShortReadKeepsOffsetsTrue) {
  auto budget = roomyBudget();
  auto w = LogTail::read("x", 4, 100, budget, nullptr,
                         [](const std::string&) { return std::make_unique<ShrinkingFile>(); });
  ASSERT_TRUE(w);
  // Only the chunk that was read whole is kept; it still ends at endOffset.
  EXPECT_EQ(w->data, "zzzz");
  EXPECT_FALSE(w->reachedStart);
  EXPECT_EQ(w->endOffset, 12u);
  // The 4 bytes kept end at 12, so they begin at 8. They hold no newline, and the window's own
  // start is the answer.
  EXPECT_EQ(LogTail::firstCompleteLineStart(*w), 8u);
}

TEST(LogTailTest, LineArithmetic) {
  EXPECT_EQ(strings(LogTail::splitLines("a\n\nb", true)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(strings(LogTail::splitLines("a\n\nb", false)),
            (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(strings(LogTail::splitLines("a\n", true)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(strings(LogTail::splitLines("a\n", false)), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(LogTail::splitLines("", true).empty());
  EXPECT_EQ(LogTail::splitLines("", false).size(), 1u);
  EXPECT_EQ(strings(LogTail::splitLines("a\r\nb", true)), (std::vector<std::string>{"a\r", "b"}));

  // The window has 13 bytes and so starts at 87. Its first newline is at index 4, giving 87 + 5 =
  // 92; the unfinished "part" takes 4 bytes, giving 100 - 4 = 96.
  LogTail::Window w{"tail\nx\ny\npart", false, 100};
  EXPECT_EQ(strings(LogTail::lines(w)), (std::vector<std::string>{"x", "y", "part"}));
  EXPECT_EQ(LogTail::firstCompleteLineStart(w), 92u);
  EXPECT_EQ(LogTail::completeEnd(w), 96u);
  LogTail::Window noNewline{"abc", false, 10};
  EXPECT_TRUE(LogTail::lines(noNewline).empty());
  EXPECT_EQ(LogTail::firstCompleteLineStart(noNewline), 7u);
  EXPECT_EQ(LogTail::completeEnd(noNewline), 7u);
  EXPECT_EQ(LogTail::completeEnd(LogTail::Window{"a\n", false, 10}), 10u);

  // With a cap of 2 the newest line left out is "2" at offset 2, so the end is 2 + 1 + 1 = 4,
  // where "3" begins.
  std::string bytes = "1\n2\n3\n4\n";
  auto capped = LogTail::cappedNewestLines(bytes, 2);
  EXPECT_EQ(strings(capped.lines), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(capped.unevaluatedEnd, 4);
  auto all = LogTail::cappedNewestLines(bytes, 8);
  EXPECT_EQ(all.lines.size(), 4u);
  EXPECT_EQ(all.unevaluatedEnd, 0);
}

TEST(LogTailTest, StampFollowsFileVersion) {
  TailScratch dir;
  writeFile(dir / "f", "abc");
  auto a = LogTail::stamp(dir / "f");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size, 3u);
  EXPECT_NE(a->ino, 0u);
  testing::appendFile(dir / "f", "d");
  auto b = LogTail::stamp(dir / "f");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size, 4u);
  // Appending keeps the file's identity, so the change shows in the size and not in ino.
  EXPECT_EQ(a->ino, b->ino);
  EXPECT_FALSE(LogTail::stamp(dir / "missing"));
}

}  // namespace
}  // namespace oskel::engine

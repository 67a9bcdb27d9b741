/*
 * Runs VibeJournalReader against a real file in a scratch folder, appending to, truncating or
 * replacing it between refreshes. The fixture keeps one reader for the whole test, so its cached
 * state carries over from call to call, while a new budget is made for each refresh. Journals are
 * expected to start at sequence 5, so expectedSequence shows how many lines were applied.
 */
#include "engine/sources/vibe/vibe_journal_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "engine/sources/vibe/vibe_test_support.h"

namespace oskel::engine {
namespace {

using namespace vibe_testing;

class VibeJournalReaderTest : public ::testing::Test {
 protected:
  // The clock always returns the same value, so no time passes during a scan and the byte limits
  // decide how far it gets.
  std::optional<VibeJournalReader::FileState> refresh(VibeScanLimits limits = {}) {
    VibeScanBudget budget(limits, [] { return std::uint64_t{1}; });
    return reader.refresh(path, 5, std::nullopt, VibeSessionFold::Callbacks{}, budget);
  }
  void append(const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
  }
  static std::string line(std::int64_t seq, const std::string& turn = "T") {
    return projectionDelta(envelope("running", turn, "in_progress", seq, 1, seq + 1), seq) + "\n";
  }

  // Must be declared before path, which is built from it.
  base::testing::ScratchFolder dir;
  std::string path = dir / "journal.jsonl";
  VibeJournalReader reader;
};

TEST_F(VibeJournalReaderTest, MissingAndNotRegular) {
  EXPECT_FALSE(refresh());
  EXPECT_FALSE(reader.lastReadFailed);
  // A directory in the journal's place is a failure, unlike the missing file above.
  std::filesystem::create_directory(path);
  EXPECT_FALSE(refresh());
  EXPECT_TRUE(reader.lastReadFailed);
}

TEST_F(VibeJournalReaderTest, PartialLineWaitsForItsLineFeed) {
  const std::string second = line(6);
  append(line(5) + "\n" + second.substr(0, 40));  // an empty line does not count
  auto s = refresh();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->caughtUp);
  EXPECT_EQ(s->expectedSequence, 6);
  append(second.substr(40));
  s = refresh();
  EXPECT_EQ(s->expectedSequence, 7);
  EXPECT_EQ(s->fold.envelope->turn->id, "T");
}

TEST_F(VibeJournalReaderTest, SequenceGapRestarts) {
  append(line(5) + line(6) + line(8));
  const auto s = refresh();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->restart);
  EXPECT_EQ(s->expectedSequence, 7);
  EXPECT_FALSE(reader.states.contains(path));

  // The restart dropped the cached state, so the rewritten file is checked against 5 again, not 7.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << line(4);
  EXPECT_TRUE(refresh()->restart);  // the first line must carry the first sequence
}

TEST_F(VibeJournalReaderTest, UnknownLineRejectsAndStopsReading) {
  append(line(5) + "not json\n" + line(6));
  const auto s = refresh();
  EXPECT_TRUE(s->rejected);
  EXPECT_EQ(s->expectedSequence, 6);
  EXPECT_TRUE(refresh()->rejected);
}

TEST_F(VibeJournalReaderTest, LongLineIsCompletedFromHeadAndTail) {
  // A 3 MiB history entry before the envelope: the line is never held whole.
  const std::string filler =
      R"({"entry":")" + std::string(3 * 1024 * 1024, 'h') + R"(","op":"append_entry"})";
  const std::string env = envelope("running", "L", "in_progress", 1, 1, 2);
  const std::string big =
      journalLine(deltaPayload(filler + "," + setEnvelope(env)), 5, "projection_delta");
  // Holds back the last 10 bytes and the line feed, so the first refresh searches more than 1 MiB
  // without finding an end.
  append(big.substr(0, big.size() - 10));
  auto s = refresh();
  EXPECT_TRUE(s->caughtUp);
  EXPECT_GT(s->scanned, s->lineStart);  // the searched part is not searched again
  const std::uint64_t before = reader.bytesRead;
  append(big.substr(big.size() - 10) + "\n");
  s = refresh();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->fold.envelope->turn->id, "L");
  // The second refresh reads 12 bytes of new search (one old byte, the 10 held back and the line
  // feed), then the 512-byte head and the 1 MiB tail. Searching the line again from its start
  // would exceed this.
  EXPECT_LT(reader.bytesRead - before, 1024u * 1024 + 512 + 64);
}

TEST_F(VibeJournalReaderTest, TwentyMiBLineIsReadAcrossScansWithinTheBudget) {
  const std::string filler =
      R"({"entry":")" + std::string(20 * 1024 * 1024, 'h') + R"(","op":"append_entry"})";
  const std::string env = envelope("running", "B", "in_progress", 1, 1, 2);
  append(journalLine(deltaPayload(filler + "," + setEnvelope(env)), 5, "projection_delta") + "\n" +
         line(6));
  std::optional<VibeJournalReader::FileState> s;
  int scans = 0;
  for (; scans < 10; ++scans) {
    VibeScanBudget budget(VibeScanLimits{}, [] { return std::uint64_t{1}; });
    s = reader.refresh(path, 5, std::nullopt, VibeSessionFold::Callbacks{}, budget);
    // A scan may pass its byte limit by one 65,536-byte chunk and one completed long line, which
    // is 1 MiB plus 512 bytes.
    EXPECT_LE(budget.bytes, VibeScanLimits{}.bytes + 65536 + 1024 * 1024 + 512);
    if (s && s->caughtUp) break;
  }
  ASSERT_TRUE(s && s->caughtUp);
  // The count starts at 0, so this asks for at least three scans.
  EXPECT_GE(scans, 2);
  EXPECT_EQ(s->expectedSequence, 7);
  EXPECT_EQ(s->fold.envelope->turn->id, "T");  // the line after it applied too
}

TEST_F(VibeJournalReaderTest, ShortenedFileAndReplacement) {
  append(line(5) + line(6));
  ASSERT_EQ(refresh()->expectedSequence, 7);
  // Replaced by a new file of the same name: a fresh state from the first sequence.
  std::filesystem::remove(path);
  // The new file is shorter than the part already applied, so the state is rebuilt even if the
  // file system gives it the old inode number.
  append(line(5));
  EXPECT_EQ(refresh()->expectedSequence, 6);
}

TEST_F(VibeJournalReaderTest, OversizedJournalIsRejectedUnread) {
  append(line(5));
  std::filesystem::resize_file(path, VibeJournalReader::kMaxJournalBytes + 1);
  const auto s = refresh();
  EXPECT_TRUE(s->rejected);
  // The size alone decides, before the first read, even though the file begins with a valid line.
  EXPECT_EQ(reader.bytesRead, 0u);
}

TEST_F(VibeJournalReaderTest, BudgetExcessReadsOneSmallChunk) {
  std::string many;
  for (int i = 5; i < 5 + 2000; ++i) many += line(i);
  append(many);
  // The single byte of budget is spent before the refresh, so it gets just the one extra chunk.
  // The lines complete in that chunk are applied, and the next attempt to read is counted as the
  // one refusal.
  VibeScanBudget budget(VibeScanLimits{.bytes = 1}, [] { return std::uint64_t{1}; });
  budget.charge(1);
  const auto s = reader.refresh(path, 5, std::nullopt, VibeSessionFold::Callbacks{}, budget);
  EXPECT_FALSE(s->caughtUp);
  EXPECT_LE(reader.bytesRead, 65536u);
  EXPECT_GT(s->expectedSequence.value(), 5);
  EXPECT_EQ(budget.refusals, 1);
}

}  // namespace
}  // namespace oskel::engine

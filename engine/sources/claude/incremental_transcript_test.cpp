/*
 * Exercises the reader mainly on files in a scratch folder: a case writes or appends lines, calls
 * update() and checks the state it returns. Limits are lowered on the reader before its first
 * update, so that small files reach the edge cases. Days are counted in UTC, which keeps the
 * expected day keys the same on any machine.
 */
#include "engine/sources/claude/incremental_transcript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/internet_date_time.h"
#include "base/scratch_folder.h"
#include "engine/sources/claude/claude_daily_usage.h"

namespace oskel::engine {
namespace {

using base::testing::ScratchFolder;

// An empty `at` leaves the timestamp key out altogether, for messages without a time.
std::string assistant(const std::string& id, std::int64_t output,
                      const std::string& at = "2025-01-06T10:00:00Z") {
  std::string time = at.empty() ? "" : R"("timestamp":")" + at + R"(",)";
  return R"({"type":"assistant",)" + time + R"("message":{"id":")" + id +
         R"(","usage":{"output_tokens":)" + std::to_string(output) + "}}}\n";
}

void append(const std::string& path, const std::string& bytes) {
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the next update() looks at its size.
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TokenCalendar utc() {
  return TokenCalendar::utc();
}

IncrementalTranscript reader() {
  IncrementalTranscript r;
  r.calendar = utc();
  return r;
}

TEST(IncrementalTranscriptTest, UnfinishedLinesWaitForTheirLineFeedAndCarriageReturnsAreDropped) {
  ScratchFolder dir;
  const std::string path = dir.write("s.jsonl", "");
  auto r = reader();
  append(path, "0123456789");
  auto s = r.update(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->carry, "0123456789");
  // All ten bytes were read, yet the open line keeps the reader from being caught up.
  EXPECT_FALSE(s->caughtUp);
  // The leading line feed completes the digits, which match no marker and are dropped. The title
  // line ends in a carriage return and a line feed.
  append(path, "\n" + std::string(R"({"type":"custom-title","customTitle":"Fix it"})") + "\r\n");
  s = r.update(path);
  EXPECT_TRUE(s->carry.empty());
  EXPECT_TRUE(s->caughtUp);
  EXPECT_EQ(s->title, "Fix it");
}

TEST(IncrementalTranscriptTest, AnOverlongUnfinishedLineIsDroppedAndItsRestFailsAlone) {
  ScratchFolder dir;
  const std::string path = dir.write("s.jsonl", "");
  auto r = reader();
  // The first line has 141 bytes with its line feed. The first chunk of 80 holds no line feed and
  // exceeds 64, so it is dropped; the second brings the remaining 61 bytes, which match no marker,
  // and the first 19 of the title line; the third completes it.
  r.maxLineBytes = 64;
  r.chunkCap = 80;
  append(path, R"({"type":"custom-title","customTitle":")" + std::string(100, 'x') + "\"}\n" +
                   R"({"type":"custom-title","customTitle":"kept"})" + "\n");
  while (!r.update(path)->caughtUp) {
  }
  EXPECT_EQ(r.state(path)->title, "kept");
}

TEST(IncrementalTranscriptTest, AReplacedFileStartsOverWithAllCountsDropped) {
  ScratchFolder dir;
  const std::string path = dir.write("s.jsonl", assistant("m1", 10) + assistant("m2", 5));
  auto r = reader();
  EXPECT_EQ(r.update(path)->totalOutputTokens, 15);
  // Three lines make the new file longer than the old one, so it is the other inode, not a smaller
  // size, that causes the reset.
  const std::string other =
      dir.write("other", assistant("m3", 7) + assistant("m4", 1) + assistant("m5", 1));
  std::filesystem::rename(other, path);
  auto s = r.update(path);
  // 7 + 1 + 1, with nothing left of the earlier 15.
  EXPECT_EQ(s->totalOutputTokens, 9);
  EXPECT_FALSE(s->usageByMessage.contains("m1"));
}

TEST(IncrementalTranscriptTest, FilesAboveTheColdReadCapAreReadFromTheirTail) {
  ScratchFolder dir;
  constexpr std::uint64_t k32MiB = 33'554'432;
  // At the cap exactly, reading starts at 0 and one chunk leads to 2,097,152. One byte more starts
  // it at 29,360,129, and one chunk leads to 31,457,281.
  struct Case {
    std::uint64_t size;
    std::uint64_t offsetAfterOne;
    bool truncated;
  } cases[] = {{k32MiB, 2'097'152, false}, {k32MiB + 1, k32MiB + 1 - 4'194'304 + 2'097'152, true}};
  for (const Case& c : cases) {
    const std::string path = dir.write("big.jsonl", "");
    // Growing a file this way fills it with zero bytes; offsets are all that is checked here, so
    // no real lines are needed.
    std::filesystem::resize_file(path, c.size);
    auto r = reader();
    auto s = r.update(path);
    EXPECT_EQ(s->offset, c.offsetAfterOne) << c.size;
    EXPECT_EQ(s->truncatedRead, c.truncated) << c.size;
    // False in both cases, since one chunk does not reach the end of the file.
    EXPECT_FALSE(s->exact());
    std::filesystem::remove(path);
  }
}

TEST(IncrementalTranscriptTest, ASpentBudgetStoresTheNewSizeButReadsNothing) {
  ScratchFolder dir;
  const std::string path = dir.write("s.jsonl", assistant("m1", 10));
  auto r = reader();
  ClaudeScanBudget none;
  none.bytesLeft = 1000;
  // There are bytes left but no file reads; either allowance at its end is enough to stop the
  // read.
  none.filesLeft = 0;
  auto s = r.update(path, &none);
  EXPECT_EQ(s->offset, 0u);
  // The known size lies beyond the offset of 0, which is how exact() sees that bytes are waiting.
  EXPECT_EQ(s->lastSize, std::filesystem::file_size(path));
  EXPECT_EQ(none.filesConsumed, 0);

  ClaudeScanBudget some;
  some.bytesLeft = 1000;
  some.filesLeft = 2;
  s = r.update(path, &some);
  EXPECT_TRUE(s->exact());
  EXPECT_EQ(some.filesLeft, 1);
  // The whole file fits into one read from offset 0, so the bytes charged equal the offset.
  EXPECT_EQ(some.bytesConsumed, s->offset);
}

TEST(IncrementalTranscriptTest, AMessageCountsItsLargestFigureOnceAndKeepsItsFirstTime) {
  ScratchFolder dir;
  const std::string path = dir.write("s.jsonl", "");
  auto r = reader();
  append(path, assistant("m", 10));
  // The larger figure moves the message to its own day: 6 January falls from 10 to 0 and is
  // erased, and 7 January gets 25. The later 20 is smaller and changes nothing.
  append(path, assistant("m", 25, "2025-01-07T10:00:00Z"));
  append(path, assistant("m", 20));
  auto s = r.update(path);
  EXPECT_EQ(s->totalOutputTokens, 25);
  EXPECT_EQ(s->daySums, (std::map<std::string, std::int64_t>{{"2025-01-07", 25}}));

  // The second line has no time, so the growth from 10 to 12 stays on the time and day of the
  // first.
  append(path, assistant("n", 10) + assistant("n", 12, ""));
  s = r.update(path);
  EXPECT_EQ(s->usageByMessage.at("n").outputTokens, 12);
  EXPECT_EQ(s->usageByMessage.at("n").timestamp,
            base::parseInternetDateTimeEither("2025-01-06T10:00:00Z"));
  EXPECT_EQ(s->daySums.at("2025-01-06"), 12);
}

TEST(IncrementalTranscriptTest, ToolCallsResultsAndNotificationsAreRecorded) {
  ScratchFolder dir;
  const std::string path = dir.write(
      "s.jsonl",
      std::string(
          R"({"type":"assistant","timestamp":"2025-01-06T10:00:00Z","message":{"id":"m","usage":)"
          R"({"output_tokens":0},"content":[{"type":"tool_use","id":"toolu_1"},{"type":"text"}]}})") +
          "\n" +
          R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"toolu_1"}]}})" +
          "\n" +
          R"({"type":"user","message":{"content":"<task-notification><task-id> a_1 </task-id>)"
          R"(<tool-use-id>toolu_9</tool-use-id></task-notification>"}})" +
          "\n");
  auto r = reader();
  auto s = r.update(path);
  // An output count of 0 makes no entry, but the tool call on the same line is still recorded.
  EXPECT_TRUE(s->usageByMessage.empty());
  EXPECT_EQ(s->toolUseTimes.size(), 1u);
  EXPECT_TRUE(s->toolResultIds.contains("toolu_1"));
  // The spaces around the id inside its tags are not part of it.
  EXPECT_EQ(s->notifiedAgentIds, std::set<std::string>{"a_1"});
  EXPECT_EQ(s->notifiedToolUseIds, std::set<std::string>{"toolu_9"});
}

TEST(IncrementalTranscriptTest, NotificationIdsAreScannedWithoutDepthOnHostileLines) {
  const auto notification = [](const std::string& body) {
    return R"({"type":"user","message":{"content":"<task-notification>)" + body +
           R"(</task-notification>"}})" + "\n";
  };
  // An id of 40,000 characters is over the limit of 256, while one of exactly 256 passes. Spaces
  // may surround an id in any number, but `a b` fails because a letter stands where the closing
  // tag should begin. An id without a closing tag gives nothing. The row with a raw tab is not
  // valid JSON and still gives its ids, as they are collected before the parse.
  struct Case {
    std::string body;
    std::set<std::string> agents, tools;
  } cases[] = {
      // Runs that once overflowed the stack of a backtracking matcher.
      {"<task-id>" + std::string(40000, 'a') + "</task-id>", {}, {}},
      {"<tool-use-id>" + std::string(200000, ' '), {}, {}},
      {"<tool-use-id>" + std::string(200000, ' ') + "t_1</tool-use-id>", {}, {"t_1"}},
      {"<task-id><task-id>a_2</task-id><task-id>\t b-3 \v</task-id>", {"a_2", "b-3"}, {}},
      {"<task-id>a b</task-id><task-id></task-id><task-id>a_4", {}, {}},
      {"<task-id>" + std::string(256, 'x') + "</task-id>", {std::string(256, 'x')}, {}},
  };
  for (const Case& c : cases) {
    ScratchFolder dir;
    const std::string path = dir.write("s.jsonl", notification(c.body));
    IncrementalTranscript r = reader();
    auto s = r.update(path);
    ASSERT_TRUE(s) << c.body.substr(0, 40);
    EXPECT_EQ(s->notifiedAgentIds, c.agents) << c.body.substr(0, 40);
    EXPECT_EQ(s->notifiedToolUseIds, c.tools) << c.body.substr(0, 40);
  }
}

// Notification ids are bounded per file like the other sets: a transcript
// that names millions of them keeps the bound's worth, and the log says so
// once for the file, not on every read.
TEST(IncrementalTranscriptTest, NotificationIdsStopAtTheirBoundAndTheLogSaysSoOnce) {
  // Lines of 10,000 ids each, from `from` on.
  const auto notification = [](int from, int count) {
    std::string lines;
    // `from` and `count` must be multiples of 10,000 for the ranges of successive calls to join
    // without gaps or repeats.
    for (int line = from; line < from + count; line += 10'000) {
      std::string body;
      for (int i = line; i < line + 10'000; ++i) {
        body += "<task-id>a_" + std::to_string(i) + "</task-id><tool-use-id>t_" +
                std::to_string(i) + "</tool-use-id>";
      }
      lines += R"({"type":"user","message":{"content":"<task-notification>)" + body +
               R"(</task-notification>"}})" + "\n";
    }
    return lines;
  };
  ScratchFolder dir;
  std::vector<std::string> lines;
  base::Instant clock = base::Instant::fromUnixSeconds(1'800'000'000);
  RefusedInputLog log([&](const std::string& line) { lines.push_back(line); },
                      [&] { return clock; });
  IncrementalTranscript r = reader();
  r.refusedLog = &log;
  // The first 40,000 pairs take about 2.4 MB, more than the default chunk of 2,097,152 bytes, so
  // one default update would not see them all.
  r.chunkCap = 64 << 20;  // each update reads all that was appended
  const std::string path = dir.write("s.jsonl", notification(0, 40'000));
  EXPECT_EQ(r.update(path)->notifiedAgentIds.size(), 40'000u);
  EXPECT_TRUE(lines.empty());

  // The first round brings 60,000 ids. The second would make 80,000 and stops at 65,536, which is
  // when the log line is due. The third loses ids as well but must add no second line.
  for (int round = 0; round < 3; ++round) {
    std::ofstream(path, std::ios::app) << notification(40'000 + round * 20'000, 20'000);
    // Time moves on between the reads, so the rounds do not all fall on one instant of the log's
    // clock.
    clock = clock + 60;
    const auto* s = r.update(path);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->notifiedAgentIds.size(), std::min<std::size_t>(60'000 + round * 20'000, 65'536));
    EXPECT_EQ(s->notifiedToolUseIds.size(), s->notifiedAgentIds.size());
    EXPECT_TRUE(s->notifiedAgentIds.contains("a_0"));  // what was kept stays
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("65536"), std::string::npos) << lines[0];
}

TEST(IncrementalTranscriptTest, RawEventTimes) {
  // In the first row the nested time is taken, because it comes first in the bytes. A number, or a
  // key with nothing behind it, gives no time.
  struct Case {
    const char* line;
    std::optional<std::string_view> raw;
  } cases[] = {
      {R"({"x":{"timestamp":"2025-01-01T00:00:00Z"},"timestamp":"2025-02-02T00:00:00Z"})",
       "2025-01-01T00:00:00Z"},
      {R"({"timestamp": "2025-01-31T09:15:02"})", "2025-01-31T09:15:02"},
      {R"({"timestamp":"2025-01-31T09:15:0"})", std::nullopt},  // 18 bytes
      {R"({"timestamp":1738314902})", std::nullopt},
      {R"({"timestamp":)", std::nullopt},
      {R"({"timestamp":"2025-01-31T09:15:02.123)", "2025-01-31T09:15:02.123"},  // runs to the end
  };
  for (const Case& c : cases)
    EXPECT_EQ(IncrementalTranscript::rawTimestamp(c.line), c.raw) << c.line;

  // These two pairs share the second, so the length decides, and does so in one direction only.
  EXPECT_TRUE(
      IncrementalTranscript::isNewerRawTime("2025-01-31T09:15:05.300Z", "2025-01-31T09:15:05Z"));
  EXPECT_FALSE(
      IncrementalTranscript::isNewerRawTime("2025-01-31T09:15:05Z", "2025-01-31T09:15:05.300Z"));
  // Here the seconds differ, and the longer text no longer matters.
  EXPECT_FALSE(
      IncrementalTranscript::isNewerRawTime("2025-01-31T09:15:04.900Z", "2025-01-31T09:15:05Z"));
  EXPECT_TRUE(
      IncrementalTranscript::isNewerRawTime("2025-01-31T09:15:06Z", "2025-01-31T09:15:05.999Z"));
}

TEST(IncrementalTranscriptTest, EvictionForgetsKeysButKeepsTheSums) {
  ScratchFolder dir;
  const std::string path = dir.write("s.jsonl", "");
  auto r = reader();
  // Three entries exceed a floor of 2; with the default of 256, compactUsage() would leave the
  // table alone.
  r.compactFloor = 2;
  append(path, assistant("old1", 3, "2025-01-06T01:00:00Z") +
                   assistant("old2", 4, "2025-01-06T01:00:01Z") +
                   assistant("new", 5, "2025-01-06T05:00:00Z"));
  r.update(path);
  // The newest message is at 05:00:00, so with the default window of two hours the cutoff is
  // 03:00:00 and both old messages go.
  r.compactUsage(path);
  // Fetched again, since compactUsage() returns nothing.
  const auto* s = r.state(path);
  EXPECT_EQ(s->usageByMessage.size(), 1u);
  EXPECT_EQ(s->evictedUsageHashes.size(), 2u);
  EXPECT_EQ(s->totalOutputTokens, 12);
  EXPECT_EQ(s->daySums.at("2025-01-06"), 12);
  EXPECT_FALSE(s->usageInexact);
  // A forgotten message seen again is counted but marks the figures inexact.
  append(path, assistant("old1", 3, "2025-01-06T01:00:00Z"));
  auto again = r.update(path);
  EXPECT_TRUE(again->usageInexact);
  EXPECT_FALSE(again->exact());
}

TEST(IncrementalTranscriptTest, AFullMessageTableMakesRoomOnlyFromOldMessages) {
  ScratchFolder dir;
  const std::string path = dir.write("s.jsonl", "");
  auto r = reader();
  r.maxUsageEntries = 3;
  r.compactFloor = 1;
  append(path,
         assistant("a", 1, "2025-01-06T05:00:00Z") + assistant("b", 1, "2025-01-06T05:00:01Z") +
             assistant("c", 1, "2025-01-06T05:00:02Z") + assistant("d", 1, "2025-01-06T05:00:03Z"));
  // When "d" arrives, the newest time counted is 05:00:02 and the cutoff 03:00:02, so the three
  // entries stay.
  auto s = r.update(path);
  EXPECT_EQ(s->usageByMessage.size(), 3u);  // nothing old enough to go: "d" is dropped
  EXPECT_TRUE(s->usageInexact);
  EXPECT_EQ(s->totalOutputTokens, 3);
  // A known message growing later moves the cutoff past the other two.
  append(path,
         assistant("c", 2, "2025-01-06T08:00:00Z") + assistant("f", 1, "2025-01-06T08:00:01Z"));
  // "c" at 08:00:00 moves the cutoff to 06:00:00. "f" then finds the table full, and "a" and "b"
  // are evicted for it.
  s = r.update(path);
  EXPECT_EQ(s->usageByMessage.size(), 2u);
  EXPECT_TRUE(s->usageByMessage.contains("f"));
  EXPECT_EQ(s->evictedUsageHashes.size(), 2u);
  // The earlier 3, one more for "c" and one for "f"; the evicted messages still count.
  EXPECT_EQ(s->totalOutputTokens, 5);
}

TEST(IncrementalTranscriptTest, PruneKeepsTheFilesUpdatedMostRecently) {
  ScratchFolder dir;
  auto r = reader();
  r.maxTrackedFiles = 3;
  std::set<std::string> all;
  for (const char* name : {"a", "b", "c", "d"}) all.insert(dir.write(name, "{}\n"));
  // "a" is updated a second time, which leaves "b" with the lowest counter.
  for (const char* name : {"a", "b", "c", "d", "a"}) r.update(dir / name);
  // All four paths are to be kept, so the limit of 3 alone decides.
  r.prune(all);
  EXPECT_EQ(r.trackedFiles(), 3u);
  EXPECT_EQ(r.state(dir / "b"), nullptr);
  for (const char* name : {"a", "c", "d"}) EXPECT_NE(r.state(dir / name), nullptr) << name;
  // A path missing from the set goes even though the limit is not reached.
  r.prune({dir / "c"});
  EXPECT_EQ(r.trackedFiles(), 1u);
}

TEST(IncrementalTranscriptTest, HostileLinesAreIgnored) {
  ScratchFolder dir;
  // The marker word gets the line past the screening, so the parser really meets the nesting,
  // which goes far beyond its limit of 64.
  std::string deep = R"({"output_tokens":)";
  for (int i = 0; i < 100'000; ++i) deep += '[';
  const std::string path =
      dir.write("s.jsonl", deep + "\n" + assistant("m", 7) + "{\"type\":1,\"output_tokens\"}\n" +
                               "\xff\xfe output_tokens\n");
  auto r = reader();
  auto s = r.update(path);
  // Lines that yield nothing are still consumed, so they do not make the figures inexact.
  EXPECT_TRUE(s->exact());
  EXPECT_EQ(s->totalOutputTokens, 7);
  // A path that cannot be examined and has no earlier state gives null.
  EXPECT_EQ(r.update(dir / "missing"), nullptr);
}

TEST(IncrementalTranscriptTest, HelpersOfTheReader) {
  EXPECT_EQ(IncrementalTranscript::usageHash(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(
      ClaudeDailyUsage::dayKey(*base::parseInternetDateTimeEither("2025-01-06T12:00:00Z"), utc()),
      "2025-01-06");
  EXPECT_EQ(IncrementalTranscript::parseTimestampText("2025-01-31T09:15:02.123Z"),
            base::parseInternetDateTime("2025-01-31T09:15:02.123Z", true));
  // A JSON number is refused, not read as seconds.
  EXPECT_EQ(IncrementalTranscript::parseTimestamp(Json(5)), std::nullopt);
}

}  // namespace
}  // namespace oskel::engine

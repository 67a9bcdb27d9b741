/*
 * Runs the daily total against real files in a scratch home folder, with a UTC calendar and one
 * instant taken per test. The fixture writes transcript lines with known token counts, sets file
 * times where the day boundary matters, and calls refresh repeatedly where progress or cached
 * listings are under test. The same usage object serves a whole test, so later refreshes build on
 * earlier ones.
 */
#include "engine/sources/claude/claude_daily_usage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/internet_date_time.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using base::testing::ScratchFolder;

class ClaudeDailyUsageTest : public ::testing::Test {
 protected:
  // Builds projects from home, so home must stay declared first. The folder is created because
  // refresh reports a missing one as unreadable.
  ClaudeDailyUsageTest() : projects(home / ".claude/projects") { fs::create_directories(projects); }

  // Padding makes a line longer without changing its tokens, so a test can choose how many read
  // steps a file takes.
  std::string line(const std::string& id, std::int64_t output, std::size_t padding = 0) const {
    return R"({"type":"assistant","timestamp":")" + base::formatInternetDateTime(now) +
           R"(","message":{"id":")" + id + R"(","usage":{"output_tokens":)" +
           std::to_string(output) + R"(}},"pad":")" + std::string(padding, 'p') + "\"}\n";
  }
  std::string write(const std::string& relative, const std::string& bytes) const {
    const std::string path = projects + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  static void touch(const std::string& path, base::Instant at) {
    auto since = std::chrono::nanoseconds(static_cast<std::int64_t>(at.unixSeconds() * 1e9));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_time<std::chrono::nanoseconds>(since)));
  }
  ClaudeDailyUsage::Result refresh() {
    return usage.refreshDetailed(home.path(), now, calendar, nullptr);
  }

  ScratchFolder home;
  std::string projects;
  TokenCalendar calendar = TokenCalendar::utc();
  base::Instant now = base::now();
  ClaudeDailyUsage usage;
};

TEST_F(ClaudeDailyUsageTest, AMissingOrFileProjectsFolderIsUnreadableAndAnEmptyOneTotalsZero) {
  const ClaudeDailyUsage::Result unreadable{
      std::nullopt, false, "claude: ~/.claude/projects unreadable; daily total unknown", 0};
  ScratchFolder bare;
  EXPECT_EQ(usage.refreshDetailed(bare.path(), now, calendar), unreadable);
  fs::create_directories(bare / ".claude");
  // The path now exists but is a file, so the stat succeeds and the directory check has to refuse
  // it.
  bare.write(".claude/projects", "not a folder");
  EXPECT_EQ(usage.refreshDetailed(bare.path(), now, calendar), unreadable);
  EXPECT_EQ(refresh(), (ClaudeDailyUsage::Result{0, true, std::nullopt, 0}));
}

TEST_F(ClaudeDailyUsageTest, OnlyTranscriptsWrittenSinceTheStartOfTheDayAreRead) {
  const base::Instant dayStart = *calendar.startOfDay(now);
  // One second before the day starts is skipped and the exact start is read, so the total is 7 + 5
  // = 12. The two 1000-token files lack the agent- prefix or the jsonl extension.
  touch(write("p/yesterday.jsonl", line("a", 100)), dayStart - 1);
  touch(write("p/today.jsonl", line("b", 7)), dayStart);
  write("p/s1/subagents/agent-x.jsonl", line("c", 5));
  write("p/s1/subagents/other.jsonl", line("d", 1000));
  write("p/s1/subagents/agent-y.txt", line("e", 1000));
  EXPECT_EQ(refresh(), (ClaudeDailyUsage::Result{12, true, std::nullopt, 0}));
  EXPECT_EQ(usage.reader().trackedFiles(), 2u);
}

TEST_F(ClaudeDailyUsageTest, ALargeNewTranscriptConvergesAMegabyteAtATime) {
  std::string bytes;
  // Each line is a little over 2,100 bytes and holds one token, so 3 MiB takes more than 1,400
  // lines, well above the 1000 checked below.
  for (int i = 0; bytes.size() < 3 * 1'048'576; ++i)
    bytes += line("m" + std::to_string(i), 1, 2000);
  write("p/big.jsonl", bytes);
  const auto first = refresh();
  EXPECT_EQ(first.reason, "claude: daily usage still converging (1 file(s) pending)");
  EXPECT_EQ(first.pendingFiles, 1);
  ClaudeDailyUsage::Result last;
  for (int i = 0; i < 4 && !last.complete; ++i) last = refresh();
  ASSERT_TRUE(last.complete);
  EXPECT_GT(*last.tokens, 1000);
}

TEST_F(ClaudeDailyUsageTest, UnreadableTranscriptsWinOverPendingOnes) {
  if (!base::testing::symbolicLinksWork()) GTEST_SKIP() << "no symbolic links here";
  ScratchFolder outside;
  for (int i = 0; i < 2; ++i) {
    // Stat follows the link, the reader's open does not.
    fs::create_directories(projects + "/p");
    ASSERT_TRUE(
        base::testing::createSymbolicLink(outside.write("t" + std::to_string(i), line("x", 1)),
                                          projects + "/p/link" + std::to_string(i) + ".jsonl"));
  }
  // Each file is larger than one 1'048'576-byte step, so all three are still pending after a
  // single refresh.
  for (int i = 0; i < 3; ++i)
    write("p/big" + std::to_string(i) + ".jsonl", line("y", 1, 1'500'000));
  const auto result = refresh();
  EXPECT_EQ(result.reason, "claude: 2 transcript(s) unreadable; daily total unknown");
  EXPECT_EQ(result.pendingFiles, 3);
}

TEST_F(ClaudeDailyUsageTest, AFolderOverTheCapKeepsGivingTheCapResultWhileUnchanged) {
  usage.maxFilesPerDir = 4;
  // Five names against a cap of 4: four files are listed, and each is too long to finish in the
  // first pass.
  for (int i = 0; i < 5; ++i)
    write("p/t" + std::to_string(i) + ".jsonl", line("z" + std::to_string(i), 1, 1'500'000));
  const std::string capped =
      "claude: transcript corpus exceeds enumeration caps; daily total unknown";
  const auto first = refresh();
  EXPECT_EQ(first.reason, capped);
  EXPECT_EQ(first.pendingFiles, 4);
  // The four listed files can finish during these passes, yet the cap text must stay, because the
  // flag is kept with the cached listing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(refresh().reason, capped) << "reused listing " << i;
  // Removing a file changes the folder's time, so it is listed again, now with exactly four names
  // and no cap hit. The file left out before may be among them, and the extra refreshes give it
  // time to be read.
  fs::remove(projects + "/p/t4.jsonl");
  for (int i = 0; i < 3; ++i) refresh();
  EXPECT_TRUE(refresh().complete);
}

}  // namespace
}  // namespace oskel::engine

/*
 * Checks the line parser on fixed strings, then follows a real log file through appends,
 * replacement and more processes than are kept. The fixture holds one log object across several
 * refresh calls, since its position and failures have to carry over, while each call gets a new
 * budget.
 */
#include "engine/sources/vibe/vibe_failure_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "engine/sources/vibe/vibe_session_records.h"

namespace oskel::engine {
namespace {

constexpr const char* kLine =
    "2025-01-02T03:04:05.123456+00:00 7 4242 ERROR run=x channel=y Unified turn command failed";

TEST(VibeFailureLog, LineParse) {
  const std::int64_t ms = *VibeLease::timestampMs("2025-01-02T03:04:05.123Z");
  EXPECT_EQ(VibeFailureLog::parse(kLine), std::make_pair(std::int32_t{4242}, ms));
  // Without a fraction the time is the whole second, 123 ms less than above; the extra word after
  // the message is allowed.
  EXPECT_EQ(VibeFailureLog::parse(
                "2025-01-02T03:04:05+00:00 7 4242 ERROR Unified turn command failed boom"),
            std::make_pair(std::int32_t{4242}, ms - 123));
  // Each line breaks a single rule: offset, level, process id, end of the message, order of the
  // optional words, digits in the second field.
  for (const char* bad : {
           "2025-01-02T03:04:05.123456+01:00 7 4242 ERROR Unified turn command failed",
           "2025-01-02T03:04:05.123456+00:00 7 4242 WARNING Unified turn command failed",
           "2025-01-02T03:04:05.123456+00:00 7 0 ERROR Unified turn command failed",
           "2025-01-02T03:04:05.123456+00:00 7 4242 ERROR Unified turn command failedX",
           "2025-01-02T03:04:05.123456+00:00 7 4242 ERROR channel=y run=x Unified turn command "
           "failed",
           "2025-01-02T03:04:05.123456+00:00 x 4242 ERROR Unified turn command failed",
       }) {
    EXPECT_FALSE(VibeFailureLog::parse(bad)) << bad;
  }
}

class VibeFailureLogTest : public ::testing::Test {
 protected:
  void refresh() {
    // The clock stands still, so no time passes for the budget during a refresh.
    VibeScanBudget budget(VibeScanLimits{}, [] { return std::uint64_t{1}; });
    log.refresh(path, budget);
  }
  void append(const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
  }
  static std::string failure(int pid, const std::string& second) {
    return "2025-01-02T03:04:" + second + "+00:00 1 " + std::to_string(pid) +
           " ERROR Unified turn command failed\n";
  }
  base::testing::ScratchFolder dir;
  std::string path = dir / "vibe.log";
  VibeFailureLog log;
};

TEST_F(VibeFailureLogTest, FollowsAppendsAndKeepsTheLatestTime) {
  refresh();
  EXPECT_FALSE(log.lastReadFailed);  // a missing log is no failure
  // Process 1 gets its later time first, and the line for process 2 is cut after 20 characters, so
  // only process 1 may count.
  append(failure(1, "10") + failure(1, "05") + failure(2, "07").substr(0, 20));
  refresh();
  EXPECT_EQ(log.failures.size(), 1u);
  // The remainder within the minute is the second: 10, not 5.
  EXPECT_EQ(log.failures.at(1) % 60'000, 10'000);
  append(failure(2, "07").substr(20));
  refresh();
  EXPECT_TRUE(log.failures.contains(2));
  EXPECT_TRUE(log.caughtUp);
}

TEST_F(VibeFailureLogTest, LargeLogIsTakenUpNearItsEndAndRotationKeepsFailures) {
  std::string big;
  while (big.size() < 3 * 1024 * 1024) big += failure(9, "00");
  append(big + failure(3, "30"));
  // The last 1 MiB takes four full chunks of 256 KiB, so eight rounds leave room.
  for (int i = 0; i < 8 && !log.caughtUp; ++i) refresh();
  EXPECT_TRUE(log.failures.contains(3));
  EXPECT_GE(log.lineStart, 2 * 1024 * 1024);
  // The new file holds one line and is far shorter than the old position, so it is read from its
  // start even if it gets the same inode.
  std::filesystem::remove(path);
  append(failure(4, "40"));
  refresh();
  EXPECT_TRUE(log.failures.contains(3));
  EXPECT_TRUE(log.failures.contains(4));
}

TEST_F(VibeFailureLogTest, EvictsTheEarliestBeyond256Processes) {
  std::string text;
  // Process 100 alone has second 00, so it is the earliest when the 257th arrives.
  for (int pid = 1; pid <= 257; ++pid) text += failure(pid, pid == 100 ? "00" : "30");
  append(text);
  refresh();
  EXPECT_EQ(log.failures.size(), 256u);
  EXPECT_FALSE(log.failures.contains(100));
}

}  // namespace
}  // namespace oskel::engine

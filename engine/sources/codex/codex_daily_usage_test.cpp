#include "engine/sources/codex/codex_daily_usage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/internet_date_time.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using Kind = CodexDailyUsage::Outcome::Kind;

const base::Instant kDay = base::Instant::fromUnixSeconds(1'767'225'600);  // 2026-01-01T00:00:00Z

std::string tokenLine(std::string stamp,
                      const std::string& usage = R"({"last_token_usage":{"total_tokens":1200}})") {
  return R"({"timestamp":")" + stamp +
         R"(","type":"event_msg","payload":{"type":"token_count","info":)" + usage + "}}\n";
}

TEST(CodexDailyUsage, WhichLinesCount) {
  struct Case {
    std::string line;
    std::int64_t tokens;
  };
  for (
      const Case& c :
      {Case{tokenLine("2026-01-01T10:00:00.123Z"), 1200},
       Case{tokenLine("2026-01-01T10:00:00Z"), 1200},   // no fraction
       Case{tokenLine("2025-12-31T23:59:59.999Z"), 0},  // yesterday
       Case{tokenLine("2026-01-01T10:00:00Z", "null"), 0},
       Case{tokenLine("2026-01-01T10:00:00Z", R"({"last_token_usage":{"total_tokens":"7"}})"), 0},
       Case{
           R"({"timestamp":"2026-01-01T10:00:00Z","type":"event_msg","payload":{"type":"agent_reasoning"}})",
           0},
       Case{R"("type":"token_count" but not JSON)", 0},
       Case{std::string(100'000, '[') + R"("type":"token_count")", 0}}) {
    EXPECT_EQ(CodexDailyUsage::tokenDelta(c.line, kDay), c.tokens) << c.line.substr(0, 80);
  }
}

// The tally with an hour to read in: these tests check what it counts, which a
// busy machine must not cut short at the scan's 0.2 s.
CodexDailyUsage unhurriedUsage() {
  CodexDailyUsage usage;
  usage.maxScanInterval = 3600;
  return usage;
}

class DailyUsage : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& bytes, bool append = false) {
    const std::string path = dir_ / name;
    std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
    return path;
  }
  CodexDailyUsage::Outcome total(std::set<std::string> paths, base::Instant day = kDay) {
    return usage_.todayTotal(paths, day, true, base::now());
  }
  base::testing::ScratchFolder dir_{"oskel-codex-daily-"};
  CodexDailyUsage usage_ = unhurriedUsage();
};

// A record whose count is no plain integer (a fraction or an exponent, even
// of a whole number), below zero or that no 64-bit field holds is refused alone: it adds
// nothing, not its leading digits, and the day's later records in that file
// count.
TEST_F(DailyUsage, ACountThatIsNotAPlainIntegerIsRefusedAlone) {
  for (const char* bad : {R"({"last_token_usage":{"total_tokens":1.5}})",
                          R"({"last_token_usage":{"total_tokens":1000.0}})",
                          R"({"last_token_usage":{"total_tokens":6E1}})",
                          R"({"last_token_usage":{"total_tokens":2e19}})",
                          R"({"last_token_usage":{"total_tokens":9223372036854775808}})",
                          R"({"last_token_usage":{"total_tokens":18446744073709551616}})",
                          R"({"last_token_usage":{"total_tokens":-18446744073709551616}})",
                          R"({"last_token_usage":{"total_tokens":1e400}})",
                          R"({"last_token_usage":{"total_tokens":-700}})"}) {
    SCOPED_TRACE(bad);
    const auto a = file(
        "a.jsonl",
        tokenLine("2026-01-01T10:00:00Z", R"({"last_token_usage":{"total_tokens":1000}})") +
            tokenLine("2026-01-01T10:01:00Z", bad) +
            tokenLine("2026-01-01T10:02:00Z", R"({"last_token_usage":{"total_tokens":5000}})"));
    CodexDailyUsage usage = unhurriedUsage();
    EXPECT_EQ(usage.todayTotal({a}, kDay, true, base::now()),
              (CodexDailyUsage::Outcome{Kind::total, 6000}));
  }
}

TEST_F(DailyUsage, ReadsOnFromWhereItStopped) {
  EXPECT_EQ(usage_.todayTotal({}, kDay, false, base::now()).kind, Kind::unavailable);
  const auto a = file("a.jsonl", tokenLine("2026-01-01T10:00:00Z"));
  EXPECT_EQ(total({a}), (CodexDailyUsage::Outcome{Kind::total, 1200}));
  file("a.jsonl", tokenLine("2026-01-01T11:00:00Z"), true);
  EXPECT_EQ(total({a}).tokens, 2400);
  // Replaced by another file at the same path: read from its start.
  const auto next =
      file("next.jsonl",
           tokenLine("2026-01-01T12:00:00Z", R"({"last_token_usage":{"total_tokens":5}})") +
               tokenLine("2026-01-01T12:00:00Z", R"({"last_token_usage":{"total_tokens":6}})"));
  fs::rename(next, a);
  EXPECT_EQ(total({a}).tokens, 11);
  // Shrunk below the stored offset (same file): read from its start.
  std::ofstream(a, std::ios::trunc) << "";
  EXPECT_EQ(total({a}).tokens, 0);
  file("a.jsonl", tokenLine("2026-01-01T12:00:00Z", R"({"last_token_usage":{"total_tokens":500}})"),
       true);
  EXPECT_EQ(total({a}).tokens, 500);
  // No longer named: its 500 still count; a file that counted nothing goes.
  const auto b = file("b.jsonl", tokenLine("2025-12-31T12:00:00Z"));
  EXPECT_EQ(total({b}).tokens, 500);
  // A new day: totals start over, old lines are not read again.
  EXPECT_EQ(total({a, b}, kDay + 86'400), (CodexDailyUsage::Outcome{Kind::total, 0}));
}

TEST_F(DailyUsage, ByteAllowanceLeavesIndexingUntilCaughtUp) {
  usage_.maxScanBytes = 64 * 1024;
  std::string bytes;
  while (bytes.size() < 70 * 1024)
    bytes += tokenLine("2026-01-01T10:00:00Z", R"({"last_token_usage":{"total_tokens":1}})");
  const auto a = file("a.jsonl", bytes);
  const std::int64_t lines = static_cast<std::int64_t>(
      bytes.size() /
      tokenLine("2026-01-01T10:00:00Z", R"({"last_token_usage":{"total_tokens":1}})").size());
  EXPECT_EQ(total({a}).kind, Kind::indexing);
  EXPECT_EQ(total({a}), (CodexDailyUsage::Outcome{Kind::total, lines}));
}

TEST_F(DailyUsage, AFileThatCannotBeExaminedLeavesTheTotalIncomplete) {
  const auto a = file("a.jsonl", tokenLine("2026-01-01T10:00:00Z"));
  // Gone: nothing to add, the total stands.
  EXPECT_EQ(total({a, dir_ / "gone.jsonl"}), (CodexDailyUsage::Outcome{Kind::total, 1200}));
  // A link that loops cannot be examined: it may hold today's tokens.
  // (Where the system makes no links, that case is left out.)
  const std::string looped = dir_ / "looped.jsonl";
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(looped, looped));
    EXPECT_EQ(total({a, looped}).kind, Kind::indexing);
    fs::remove(looped);
  }
  file("looped.jsonl", tokenLine("2026-01-01T10:00:00Z"));
  EXPECT_EQ(total({a, looped}), (CodexDailyUsage::Outcome{Kind::total, 2400}));
}

}  // namespace
}  // namespace oskel::engine

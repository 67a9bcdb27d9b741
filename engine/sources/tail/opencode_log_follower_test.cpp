/*
 * Drives the follower against a real file in a scratch folder that each test gets anew. The tests
 * append to, replace or overwrite the log, call advance with targets relative to kNoon, and look
 * at the result through the accessors. Because the follower carries its state from call to call,
 * the order of file changes and calls within a test matters. The real clock decides only whether
 * the deadline has passed; line dates and targets are fixed.
 */
#include "engine/sources/tail/opencode_log_follower.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/internet_date_time.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using base::Instant;

const Instant kNoon = Instant::fromUnixSeconds(1'767'614'400);  // 2026-01-05T12:00:00Z
const Instant kLater = base::now() + 3600;                      // a deadline never reached

// To the nearest millisecond.
std::string stamp(double offset) {
  return base::formatInternetDateTime(kNoon + offset + 0.0005);
}

std::string logLine(double offset, const std::string& run, const std::string& rest) {
  return "timestamp=" + stamp(offset) + " level=INFO service=session run=" + run +
         " message=" + rest + "\n";
}

class Follower : public ::testing::Test {
 protected:
  void append(const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the next advance.
    std::ofstream(path_, std::ios::app | std::ios::binary) << bytes;
  }
  void replace(const std::string& bytes) {
    // Written beside the old file, so both exist at once and cannot share an inode; the rename
    // then puts the new one in place.
    std::ofstream(path_ + ".new", std::ios::binary) << bytes;
    fs::rename(path_ + ".new", path_);
  }
  base::testing::ScratchFolder dir_{"oskel-opencode-log-"};
  std::string path_ = dir_ / "opencode.log";
  OpenCodeLogFollower follower_{path_};
};

TEST_F(Follower, LinesBeforeTheTargetAreIgnoredAndNoStartForgetsAll) {
  // The target is kNoon - 10 and only lines strictly before it are dropped, so the second line
  // just stays.
  append(logLine(-11, "early", "loop session.id=s step=0") +
         logLine(-10, "onTime", "loop session.id=s step=0"));
  follower_.advance(kNoon, kLater);
  EXPECT_EQ(follower_.runs().size(), 1u);
  EXPECT_TRUE(follower_.runs().contains("onTime"));
  follower_.advance(std::nullopt, kLater);
  EXPECT_TRUE(follower_.runs().empty());
  EXPECT_EQ(follower_.offset(), 0u);
}

TEST_F(Follower, ALineSplitAcrossReadsIsRecognisedOnce) {
  const std::string line = logLine(0, "r", "loop session.id=s step=0");
  // Without a line feed these 50 bytes wait in carry_. The third advance below finds offset_ equal
  // to the size and reads nothing, so the count stays at 1.
  append(line.substr(0, 50));
  follower_.advance(kNoon, kLater);
  EXPECT_EQ(follower_.recognizedLines(), 0);
  append(line.substr(50));
  follower_.advance(kNoon, kLater);
  EXPECT_EQ(follower_.recognizedLines(), 1);
  follower_.advance(kNoon, kLater);
  EXPECT_EQ(follower_.recognizedLines(), 1);
  EXPECT_EQ(follower_.runs().at("r").turns.size(), 1u);
}

TEST_F(Follower, ReplacedTruncatedOrRewrittenFilesStartOver) {
  append(logLine(0, "old", "loop session.id=s step=0"));
  follower_.advance(kNoon, kLater);
  ASSERT_TRUE(follower_.runs().contains("old"));

  // The first new line is as long as the old one and the file has grown, so the size and the line
  // feed at the old position both look unchanged; only the file's identity gives the replacement
  // away.
  replace(logLine(1, "new", "loop session.id=s step=0") + logLine(2, "new", "stream session.id=s"));
  follower_.advance(kNoon, kLater);
  EXPECT_FALSE(follower_.runs().contains("old"));
  EXPECT_TRUE(follower_.runs().contains("new"));

  // Cut to a smaller size, in place.
  { std::ofstream(path_, std::ios::trunc | std::ios::binary) << logLine(3, "cut", "x"); }
  follower_.advance(kNoon, kLater);
  EXPECT_EQ(follower_.runs().size(), 1u);
  EXPECT_TRUE(follower_.runs().contains("cut"));

  // Rewritten in place, same size, so that the last consumed line feed is
  // gone: only a fresh read sees the new run name.
  std::string rewritten = logLine(3, "cuT", "x");
  // The byte just before lastNewlineEnd_ becomes 'y', and the line feed appended below makes the
  // file one byte longer. Without the check of that byte the follower would read only an empty
  // line.
  rewritten.back() = 'y';
  {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    f << rewritten;
  }
  append("\n");
  follower_.advance(kNoon, kLater);
  EXPECT_TRUE(follower_.runs().contains("cuT"));
  EXPECT_FALSE(follower_.runs().contains("cut"));
}

TEST_F(Follower, FormatVerdictFollowsEachCall) {
  append("garbage one\ngarbage two\n\n");
  follower_.advance(kNoon, kLater);
  EXPECT_FALSE(follower_.formatBroken());  // two, and the empty line does not count
  // The count starts again with each call, so it is these three lines that reach the limit, not
  // the five together.
  append("garbage three\ngarbage four\ngarbage five\n");
  follower_.advance(kNoon, kLater);
  EXPECT_TRUE(follower_.formatBroken());
  append(logLine(0, "r", "x"));
  follower_.advance(kNoon, kLater);
  EXPECT_FALSE(follower_.formatBroken());
}

TEST_F(Follower, AnEarlierStartReadsOlderLines) {
  append(logLine(-100, "old", "x") + logLine(0, "now", "x"));
  follower_.advance(kNoon, kLater);
  EXPECT_FALSE(follower_.runs().contains("old"));
  // The target moves to kNoon - 105, before the base time of kNoon - 10, so everything is read
  // again, "now" included.
  follower_.advance(kNoon - 95, kLater);
  EXPECT_TRUE(follower_.runs().contains("old"));
  EXPECT_TRUE(follower_.runs().contains("now"));
}

TEST_F(Follower, BisectionStartsNearTheTargetInALargeLog) {
  std::string log;
  // One line per second at 79 bytes each gives 316,000 bytes, far more than the 8192-byte range at
  // which the bisection stops.
  for (int i = 0; i < 4000; ++i) log += logLine(i - 4000, "r" + std::to_string(i % 7), "x");
  append(log);
  // A deadline already past: the call only positions itself.
  follower_.advance(kNoon - 1000, Instant{});
  const auto target = logLine(-1010, "r", "x");
  const auto expected = log.find("timestamp=" + stamp(-1010));
  ASSERT_NE(expected, std::string::npos);
  EXPECT_LE(follower_.offset(), expected);
  EXPECT_GE(follower_.offset() + 8192 + target.size(), expected);
  follower_.advance(kNoon - 1000, kLater);
  EXPECT_EQ(follower_.runs().size(), 7u);
  for (const auto& [id, run] : follower_.runs()) EXPECT_GE(run.firstAt, kNoon - 1010);
}

TEST_F(Follower, PruneKeepsRecentAndBoundRuns) {
  append(logLine(0, "a", "x") + logLine(0, "b", "x") + logLine(1, "c", "x"));
  follower_.advance(kNoon, kLater);
  // Run "a" is exactly 120 s old here, which is already enough to be dropped; "b" has the same age
  // and stays only through the keep set.
  follower_.prune({"b"}, kNoon + 120);
  EXPECT_FALSE(follower_.runs().contains("a"));
  EXPECT_TRUE(follower_.runs().contains("b"));
  EXPECT_TRUE(follower_.runs().contains("c"));  // 119 s old
}

TEST_F(Follower, MissingOrNonRegularFilesReset) {
  append(logLine(0, "a", "x"));
  follower_.advance(kNoon, kLater);
  fs::remove(path_);
  if (base::testing::systemHasFifos()) {
    ASSERT_TRUE(base::testing::createFifo(path_));
  }
  follower_.advance(kNoon, kLater);
  EXPECT_TRUE(follower_.runs().empty());
  // An over-long line is skipped whole, and the next one still counts.
  fs::remove(path_);
  // At 70,000 bytes the line exceeds kMaxLineBytes (65,536), so it adds to neither counter.
  append(std::string(70'000, 'z') + "\n" + logLine(0, "b", "x"));
  follower_.advance(kNoon, kLater);
  EXPECT_EQ(follower_.unrecognizedLines(), 0);
  EXPECT_TRUE(follower_.runs().contains("b"));
}

}  // namespace
}  // namespace oskel::engine

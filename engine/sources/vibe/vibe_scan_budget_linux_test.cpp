/*
 * Checks the scan budget's byte, session, lease and time answers and the bounded file read against
 * real files in a scratch folder. A hand-moved clock drives the time, so no test sleeps. Each test
 * keeps one budget across its steps, so the order of the calls is part of what is checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "engine/sources/vibe/vibe_scan_budget.h"

namespace oskel::engine {
namespace {

struct FakeClock {
  // Starts above zero so that a test can later set a reading below the budget's start.
  std::uint64_t ns = 1'000'000'000;
  VibeUptime fn() {
    // The function holds a pointer to this clock, so the clock must outlive the budget and stay in
    // place.
    return [this] { return ns; };
  }
};

TEST(VibeScanBudget, ByteGrantsAndTheOneExcess) {
  FakeClock clock;
  VibeScanBudget b(VibeScanLimits{.bytes = 100}, clock.fn());
  EXPECT_EQ(b.grantChunk(0), 0);
  EXPECT_EQ(b.refusals, 1);
  EXPECT_EQ(b.grantChunk(4096), 100);
  b.charge(100);
  EXPECT_TRUE(b.allowsSession());  // bytes spent, excess still unused
  EXPECT_EQ(b.grantChunk(100'000), 65536);
  EXPECT_EQ(b.grantChunk(4096), 0);
  EXPECT_FALSE(b.allowsSession());
  EXPECT_FALSE(b.allowsWhole(1));

  VibeScanBudget whole(VibeScanLimits{.bytes = 10}, clock.fn());
  // One byte more is asked, so 9 needs 10 and just fits.
  EXPECT_TRUE(whole.allowsWhole(9));
  EXPECT_TRUE(whole.allowsWhole(50));  // the one file beyond the limit
  EXPECT_FALSE(whole.allowsWhole(50));
}

TEST(VibeScanBudget, DeadlineRefusesEverything) {
  FakeClock clock;
  VibeScanBudget b(VibeScanLimits{}, clock.fn());
  EXPECT_TRUE(b.allowsLeaseRead());
  // Exactly 0.25 s, the default deadline: reaching it already refuses.
  clock.ns += 250'000'000;
  EXPECT_FALSE(b.allowsLeaseRead());
  EXPECT_FALSE(b.allowsSession());
  EXPECT_EQ(b.grantChunk(10), 0);
  EXPECT_FALSE(b.allowsWhole(1));
  EXPECT_EQ(b.refusals, 4);
  clock.ns = 0;  // a clock reading below the start skips the time test
  EXPECT_TRUE(b.allowsLeaseRead());
}

TEST(VibeScanBudget, ReadFile) {
  base::testing::ScratchFolder dir;
  FakeClock clock;
  VibeScanBudget b(VibeScanLimits{}, clock.fn());
  using K = VibeFixedRead::Kind;
  EXPECT_EQ(vibeReadFile(dir.write("ten", "0123456789"), 10, b),
            (VibeFixedRead{K::bytes, "0123456789"}));
  EXPECT_EQ(vibeReadFile(dir.write("eleven", "0123456789a"), 10, b).kind, K::tooLarge);
  EXPECT_EQ(vibeReadFile(dir.write("empty", ""), 10, b).kind, K::absent);
  EXPECT_EQ(vibeReadFile(dir / "missing", 10, b).kind, K::absent);
  std::filesystem::create_symlink(dir / "ten", dir / "link");
  // The target reads well by its own name, so `absent` comes from the link.
  EXPECT_EQ(vibeReadFile(dir / "link", 10, b).kind, K::absent);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(vibeReadFile(dir / "folder", 10, b).kind, K::absent);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(vibeReadFile(dir / "fifo", 10, b).kind, K::absent);  // never blocks on a pipe
  // Only the ten-byte file was charged.
  EXPECT_EQ(b.bytes, 10);
}

}  // namespace
}  // namespace oskel::engine

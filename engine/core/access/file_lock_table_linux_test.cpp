/*
 * Tests the lock table in two ways: parsing a fixed text that mixes valid, waiting, lease and
 * malformed lines, and finding a lock that another process really holds. The second test takes the
 * device and inode from stat, so it also checks that the parsed device number has the same form.
 */
#include <gtest/gtest.h>

#include "base/scratch_folder.h"
#include "engine/core/access/file_lock_table.h"
#include "engine/core/access/test_child.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

// st_dev of major 8, minor 1, and of major 0xfd, minor 0x100 (makedev's
// split encoding puts the minor's high bits above the major).
constexpr std::int32_t kSda1 = 0x801;
// The major gives 0xfd << 8 = 0xfd00 and the minor's high bits give 0x100 << 12 = 0x100000.
constexpr std::int32_t kDm = 0x10fd00;

TEST(FileLockTableTest, ParsesTheKernelTable) {
  const auto table = FileLockTable::parseProcLocks(
      "1: POSIX  ADVISORY  WRITE 1284 08:01:537 0 EOF\n"
      "2: POSIX  ADVISORY  READ  1284 08:01:537 10 20\n"  // same process, another range
      "3: FLOCK  ADVISORY  WRITE 1267 08:01:538 0 EOF\n"
      "3: -> FLOCK  ADVISORY  WRITE 1300 08:01:538 0 EOF\n"  // a waiter holds nothing
      "4: FLOCK  ADVISORY  READ  20 08:01:539 0 EOF\n"
      "5: FLOCK  ADVISORY  READ  21 08:01:539 0 EOF\n"
      "6: OFDLCK ADVISORY  READ  -1 08:01:540 0 EOF\n"
      "7: LEASE  ACTIVE    READ  55 08:01:541 0 EOF\n"
      "8: FLOCK  ADVISORY  WRITE 77 fd:100:7 0 EOF\n"
      "9: POSIX  ADVISORY  WRITE 88 <none>:0 0 EOF\n"
      "garbage line\n"
      "10: FLOCK ADVISORY WRITE x1 08:01:542 0 EOF\n"
      "11: FLOCK ADVISORY WRITE 9 08:01:543");  // last line without a newline
  struct Case {
    std::int32_t device;
    std::uint64_t inode;
    FileLockHolders expected;
  };
  // Inode 537 has two lines from pid 1284, which merge into one holder and so still name it. The
  // last row asks for the same inode on another device, which must not match.
  const Case cases[] = {
      {kSda1, 537, {true, 1284}},
      {kSda1, 538, {true, 1267}},
      {kSda1, 539, {true, std::nullopt}},  // two holders
      {kSda1, 540, {true, std::nullopt}},  // an open-file lock names no process
      {kSda1, 541, {false, std::nullopt}},
      {kSda1, 542, {false, std::nullopt}},
      {kSda1, 543, {true, 9}},
      {kDm, 7, {true, 77}},
      {kSda1 + 1, 537, {false, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(table.holders(c.device, c.inode), c.expected) << c.inode;
}

TEST(FileLockTableTest, SeesALockHeldByAnotherProcess) {
  base::testing::ScratchFolder folder;
  const std::string path = folder.write("session.lock", "{}");
  WinStat st;
  ASSERT_EQ(WinPosix::stat(path, true, st), 0);
  // Reads the system's table anew on each call, so the wait below can see the lock appear.
  auto probe = [&] { return probeFileLock(st.st_dev, st.st_ino); };
  ASSERT_TRUE(probe());
  EXPECT_FALSE(probe()->held);

  // The shell replaces itself with flock, which keeps the file locked while sleep runs.
  testing::TestChild child(folder.path(), "", "exec flock session.lock sleep 30");
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(testing::waitFor([&] { return probe() && probe()->held; }));
  const auto holders = probe();
  ASSERT_TRUE(holders->holderPID);
  // Asks only for some named process, without comparing it to the child's pid.
  EXPECT_GT(*holders->holderPID, 0);
}

}  // namespace
}  // namespace oskel::engine

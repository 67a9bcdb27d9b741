/*
 * Checks the lookups of a snapshot over repeated pids, then the liveness test, counting how often
 * the inventory is asked for an identity.
 */
#include "engine/core/monitor/process_snapshot.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/core/monitor/monitor_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;

TEST(ProcessSnapshotTest, LaterRecordStandsForARepeatedPidAndTheCandidateSwitchScansNothing) {
  FakeInventory inventory;
  // Both records of pid 7 stay in the process list; only the lookups settle on the later one.
  inventory.table = {proc(1, 0, "init"), proc(7, 1, "old", std::nullopt, 1),
                     proc(7, 1, "new", std::nullopt, 2)};
  const ProcessSnapshot snapshot(inventory, Instant{kBase}, "/home/u", 50);
  EXPECT_EQ(snapshot.processes().size(), 3u);
  EXPECT_EQ(snapshot.byPID().at(7)->name(), "new");
  EXPECT_EQ(snapshot.recordByPID(7)->name(), "new");
  EXPECT_EQ(snapshot.context().homeDirectory, "/home/u");
  EXPECT_EQ(snapshot.context().now, Instant{kBase});
  EXPECT_EQ(snapshot.selfPID(), 50);

  // The table is still full, so the empty result comes from the switch alone.
  inventory.candidate = true;
  const ProcessSnapshot empty(inventory, Instant{kBase}, "/home/u", 50);
  EXPECT_TRUE(empty.processes().empty());
  EXPECT_EQ(empty.recordByPID(1), nullptr);
}

TEST(ProcessSnapshotTest, LivenessAsksOncePerKeyAndAReusedPidIsNotLive) {
  FakeInventory inventory;
  inventory.table = {proc(1, 0, "init"), proc(7, 1, "agent", std::nullopt, 5)};
  ProcessLiveness stillLive(inventory);
  const ProcessIdentity seen = inventory.table[1].identity();
  EXPECT_TRUE(stillLive(seen));
  inventory.exitedAfterScan.insert(seen.key());  // the first answer stands for the pass
  EXPECT_TRUE(stillLive(seen));
  EXPECT_EQ(inventory.identityQueries, 1);

  // One second later is a new key, hence a second query; pid 99, which is not in the table, causes
  // the third.
  const ProcessIdentity reused{7, seen.startTime + 1};
  EXPECT_FALSE(stillLive(reused));
  EXPECT_FALSE(stillLive(ProcessIdentity{99, seen.startTime}));
  EXPECT_EQ(inventory.identityQueries, 3);

  // Identities are the same process when their keys are: a start a fraction
  // of a microsecond off is the seen one, answered without asking again; a
  // start with no key ("invalid") is another.
  ProcessLiveness again(inventory);
  // The new tester has no answers yet, and with the exit mark cleared pid 7 can be found again.
  inventory.exitedAfterScan.clear();
  // 0.3 microseconds apart: unequal as identities, yet equal once the start is reduced to whole
  // microseconds.
  const ProcessIdentity nearly{7, seen.startTime + 3e-7};
  ASSERT_NE(nearly, seen);
  ASSERT_EQ(nearly.key(), seen.key());
  EXPECT_TRUE(again(nearly));
  // Answered from the entry made for the near start, so the count rises from 3 to 4 only.
  EXPECT_TRUE(again(seen));
  EXPECT_EQ(inventory.identityQueries, 4);
  const ProcessIdentity unkeyed{7, Instant{std::numeric_limits<double>::infinity()}};
  ASSERT_EQ(unkeyed.key(), "7:invalid");
  // The key without a start differs from the stored one, so the inventory is asked a fifth time,
  // and the running process's key does not match.
  EXPECT_FALSE(again(unkeyed));
  EXPECT_EQ(inventory.identityQueries, 5);
}

}  // namespace
}  // namespace oskel::engine

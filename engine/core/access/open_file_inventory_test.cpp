#include "engine/core/access/open_file_inventory.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using Snap = OpenFileInventory::FDSnapshot;

// An inventory that cannot tell (as on Windows): every answer is unknown,
// and one scan asks about a pid once.
TEST(ScanFDTable, AnUnknownInventoryAnswersUnknownAndIsAskedOncePerPid) {
  int reads = 0;
  ScanFDTable table([&](std::int32_t) -> std::optional<Snap> {
    ++reads;
    return std::nullopt;
  });
  EXPECT_EQ(table.holdsVnode(1, 2, 42), std::nullopt);
  EXPECT_TRUE(table.vnodePaths(42).isUnavailable());
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(OpenFileInventory::vnodePaths(0).isUnavailable());  // no such process anywhere
}

// Once a table's reads have used its time, it answers unknown without
// asking.
TEST(ScanFDTable, ReadsStopWhenTheScansTimeIsUsed) {
  int reads = 0;
  auto read = [&](std::int32_t) -> std::optional<Snap> {
    ++reads;
    return Snap{{"/a"}, {{1, 10}}, true};
  };
  ScanFDTable spent(read, 0.0);
  EXPECT_EQ(spent.holdsVnode(1, 10, 7), std::nullopt);
  EXPECT_EQ(reads, 0);
  ScanFDTable ample(read, 60.0);
  EXPECT_EQ(ample.holdsVnode(1, 10, 7), true);
  EXPECT_EQ(reads, 1);
}

TEST(ScanFDTable, CompleteAndIncompleteSnapshots) {
  Snap complete{{"/a"}, {{1, 10}}, true};
  Snap partial{{}, {{1, 10}}, false};
  ScanFDTable table(
      [&](std::int32_t pid) -> std::optional<Snap> { return pid == 1 ? complete : partial; });
  EXPECT_EQ(table.holdsVnode(1, 10, 1), true);
  EXPECT_EQ(table.holdsVnode(1, 11, 1), false);
  EXPECT_EQ(table.holdsVnode(1, 10, 2), true);
  EXPECT_EQ(table.holdsVnode(1, 11, 2), std::nullopt);
  EXPECT_EQ(table.vnodePaths(1), (OpenFileInventory::Result{std::vector<std::string>{"/a"}}));
  EXPECT_TRUE(table.vnodePaths(2).isUnavailable());  // no paths
}

}  // namespace
}  // namespace oskel::engine

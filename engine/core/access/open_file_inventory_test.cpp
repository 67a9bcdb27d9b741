#include "engine/core/access/open_file_inventory.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using Snap = OpenFileInventory::FDSnapshot;

TEST(ScanFDTable, PlatformAnswersUnknownAndAsksOncePerPid) {
  int reads = 0;
  ScanFDTable table([&](std::int32_t pid) {
    ++reads;
    return OpenFileInventory::fdSnapshot(pid);
  });
  EXPECT_EQ(table.holdsVnode(1, 2, 42), std::nullopt);
  EXPECT_TRUE(table.vnodePaths(42).isUnavailable());
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(OpenFileInventory::vnodePaths(42).isUnavailable());
  EXPECT_TRUE(ScanFDTable().vnodePaths(1).isUnavailable());
}

TEST(ScanFDTable, CompleteAndIncompleteSnapshots) {
  Snap complete{{"/a"}, {{1, 10}}, true};
  Snap partial{{}, {{1, 10}}, false};
  ScanFDTable table([&](std::int32_t pid) -> std::optional<Snap> { return pid == 1 ? complete : partial; });
  EXPECT_EQ(table.holdsVnode(1, 10, 1), true);
  EXPECT_EQ(table.holdsVnode(1, 11, 1), false);
  EXPECT_EQ(table.holdsVnode(1, 10, 2), true);
  EXPECT_EQ(table.holdsVnode(1, 11, 2), std::nullopt);
  EXPECT_EQ(table.vnodePaths(1), (OpenFileInventory::Result{std::vector<std::string>{"/a"}}));
  EXPECT_TRUE(table.vnodePaths(2).isUnavailable());  // no paths
}

}  // namespace
}  // namespace oskel::engine

// The channel's actions against the real file watcher and a real process
// standing in for the island.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/supervision/process_facts.h"
#include "settings/logic/packs/pack_actions.h"

namespace oskel::settings {
namespace {
namespace fs = std::filesystem;
using shop::ShopChannel;

// The bound only ends a test whose event never comes.
bool eventually(const std::function<bool()>& done) {
  // The wait is at most 2400 sleeps of 25 ms, so 60 seconds; a condition that already holds
  // returns without sleeping.
  for (int i = 0; i < 2400 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // Asked once more after the loop, so a condition that comes true during the last sleep still
  // counts.
  return done();
}

shop::ShopSnapshot island(std::int64_t serial, std::int32_t pid, std::int64_t started) {
  shop::ShopSnapshot s;
  s.Serial = serial;
  s.IslandPid = pid;
  s.IslandStarted = started;
  s.Packs = {{"soft", common::PackTier::Paid, "Soft", "", false, 6, PackPhase::MovingIn, true}};
  return s;
}

// The first state file has the right process id but a start time one tick off and must not count
// as live; the second has the exact start time and must; then the process is killed and the
// liveness must go by itself.
TEST(ChannelPackActionsLinux, FollowsTheStateFileAndTheIslandProcess) {
  base::testing::ScratchFolder dir;
  fs::create_directories(dir / "Packs");
  common::PackShelf shelf(dir / "Packs");
  base::testing::ChildProcess::Options o;
  o.program = "/bin/sleep";
  o.arguments = {"600"};
  base::testing::ChildProcess child(o);
  ASSERT_GT(child.pid(), 0);
  auto started = common::ProcessStartTicks(child.pid());
  ASSERT_TRUE(started);

  ChannelPackActions actions(dir.path(), IslandControl{}, shelf, nullptr, true);
  std::atomic<int> changed{0};
  actions.Changed.Subscribe([&] { ++changed; });
  EXPECT_FALSE(actions.Live());
  // No state has been written yet, so the folder was made by the constructor, open to its owner
  // alone.
  EXPECT_EQ(fs::status(dir / "Shop").permissions() & fs::perms::all, fs::perms::owner_all);

  // A process with the island's id that started at another time is not it.
  ASSERT_TRUE(ShopChannel::WriteState(dir.path(), island(1, child.pid(), *started + 1)).ok());
  // Live is false from the start, so the check after this one proves something only once serial 1
  // has been read.
  EXPECT_TRUE(eventually([&] { return actions.Snapshot() && actions.Snapshot()->Serial == 1; }));
  EXPECT_FALSE(actions.Live());

  ASSERT_TRUE(ShopChannel::WriteState(dir.path(), island(2, child.pid(), *started)).ok());
  EXPECT_TRUE(eventually([&] { return actions.Live(); }));
  const common::PackInfo soft{"soft", common::PackTier::Paid, "Soft"};
  EXPECT_EQ(actions.State(soft).Phase, PackPhase::MovingIn);

  int before = changed;
  child.kill();
  EXPECT_TRUE(eventually([&] { return !actions.Live(); }));
  EXPECT_GT(changed, before);
  // The snapshot still says moving in; with the process gone and the pack folder empty, the phase
  // settles to missing.
  EXPECT_EQ(actions.State(soft).Phase, PackPhase::Missing) << "no art on disk";
}

}  // namespace
}  // namespace oskel::settings

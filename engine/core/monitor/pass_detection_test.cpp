/*
 * Runs detection over a small fake process table and checks its three results: kinds by pid,
 * cached ancestor chains and brand presences.
 */
#include "engine/core/monitor/pass_detection.h"

#include <gtest/gtest.h>

#include "engine/core/monitor/monitor_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;

TEST(PassDetectionTest, KindsLeaveTheEngineOutAndWarmTheAncestorCacheAsHosts) {
  FakeInventory inventory;
  // Pid 50 carries a kind of its own but is passed to the snapshot as the engine's pid, so it must
  // not be classified.
  inventory.table = {proc(1, 0, "init"),
                     proc(50, 1, "oskel-engine", AgentKind::codex),
                     proc(100, 1, "claude", AgentKind::claude),
                     proc(110, 100, "bash"),
                     proc(130, 110, "node"),
                     brandProc(120, 1, "gemini", AgentKind::gemini, AgentRunMode::interactive)};
  const ProcessSnapshot snapshot(inventory, Instant{kBase}, "/home/u", 50);
  AncestryCache ancestry;
  BrandPresenceTracker brands;
  const PassDetection detection = PassDetection::run(snapshot, ancestry, brands);

  // The gemini process is absent here too; it shows up only in the brand output.
  EXPECT_EQ(detection.classified, (KindByPID{{100, AgentKind::claude}}));
  // Six records give six chains: only classification skips the engine.
  EXPECT_EQ(ancestry.chains().size(), 6u);
  // Entry 4 is node, pid 130, whose parents are 110, 100 and 1.
  const auto& chain = ancestry.chains().find(inventory.table[4].key())->second;
  ASSERT_EQ(chain.size(), 3u);  // bash, claude, init
  EXPECT_EQ(chain[1].kind, std::optional<AgentKind>(AgentKind::claude));
  EXPECT_EQ(chain[0].kind, std::nullopt);
  ASSERT_EQ(detection.brand.presences.size(), 1u);
  EXPECT_EQ(detection.brand.presences[0].kind, AgentKind::gemini);
}

}  // namespace
}  // namespace oskel::engine

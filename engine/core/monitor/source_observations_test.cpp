/*
 * Scans two scripted sources and checks that the results follow list order, that each source ran
 * once and that the context reached it.
 */
#include "engine/core/monitor/source_observations.h"

#include <gtest/gtest.h>

#include "engine/core/monitor/monitor_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;

TEST(SourceObservationsTest, EverySourceScansOnceInOrderWithTheOneContext) {
  auto codex = std::make_shared<ScriptedSource>(AgentKind::codex);
  auto claude = std::make_shared<ScriptedSource>(AgentKind::claude);
  codex->next.unavailableReason = "codex down";
  // Two processes, so the count the claude source saw below shows that it received this context.
  const ScanContext context(Instant{kBase}, {proc(1, 0, "init"), proc(2, 1, "bash")}, "/home/u",
                            ScanContext::Repeats::lastStands);
  const auto snapshots = scanSources({codex, claude}, context);
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0].kind, AgentKind::codex);
  EXPECT_EQ(snapshots[0].unavailableReason, std::optional<std::string>("codex down"));
  EXPECT_EQ(snapshots[1].kind, AgentKind::claude);
  EXPECT_EQ(codex->scans, 1);
  EXPECT_EQ(claude->scans, 1);
  EXPECT_EQ(claude->lastProcessCount, 2u);
  // With no sources the result is empty, not an error.
  EXPECT_TRUE(scanSources({}, context).empty());
}

}  // namespace
}  // namespace oskel::engine

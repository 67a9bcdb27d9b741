/*
 * Stages one monitor pass from a fake process inventory and hand-made sources and rows, runs the
 * assembly on it and checks the panel snapshot that comes back. The ancestry cache, brand tracker
 * and task tracking are fixture members, so calls within one test share them, while the staged
 * pass is rebuilt for each call. A test fills the inventory table first and then calls assemble.
 */
#include "engine/core/monitor/panel_assembly.h"

#include <gtest/gtest.h>

#include "engine/core/monitor/monitor_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;
using K = AgentKind;

class PanelAssemblyTest : public ::testing::Test {
 protected:
  PanelSnapshot assemble(std::vector<SourceSnapshot> sources, std::vector<AgentRow> running = {},
                         bool shippedFallback = false) {
    // Staging comes first because the AssemblyPass is built from its parts; emplace drops a pass
    // staged by an earlier call.
    staged.emplace(inventory, 0, std::move(sources), ancestry, brands);
    AssemblyPass pass{staged->snapshot,  staged->detection, staged->sources,    staged->fold,
                      staged->stillLive, staged->rows,      std::move(running), {}};
    return assembly.assemble(pass, tracking, ancestry, inventory, shippedFallback, nullptr);
  }
  static SourceSnapshot source(K kind, std::optional<std::string> reason,
                               std::optional<std::int64_t> tokens = std::nullopt) {
    SourceSnapshot s;
    s.kind = kind;
    s.unavailableReason = std::move(reason);
    s.dailyTokens = tokens;
    return s;
  }

  FakeInventory inventory;
  AncestryCache ancestry;
  BrandPresenceTracker brands;
  // No diagnostics, then an evaluation grace of 45 seconds and an absence grace of 15.
  TaskTracking tracking{TaskRuleBook{},
                        std::make_shared<CompletedTaskHistory>(std::nullopt, 100, true), nullptr,
                        45, 15};
  PanelAssembly assembly{{K::claude}};
  std::optional<StagedPass> staged;
};

TEST_F(PanelAssemblyTest, DegradationOnceEachThenTheEmptyScanAndTheFirstTokensOfAKind) {
  // "down" comes from two kinds but is listed once. Claude reports 7 and then 9, and the 7 stands;
  // the first codex source has no count, so the later 3 is taken. The inventory table is left
  // empty, which adds the last degradation line.
  const auto snap = assemble({source(K::claude, "down", 7), source(K::codex, "down"),
                              source(K::claude, std::nullopt, 9), source(K::codex, "late", 3)});
  EXPECT_EQ(snap.degradation,
            (std::vector<std::string>{"down", "late", "process inventory unavailable"}));
  EXPECT_EQ(snap.dailyClaudeTokens, std::optional<std::int64_t>(7));
  EXPECT_EQ(snap.dailyCodexTokens, std::optional<std::int64_t>(3));
  EXPECT_EQ(snap.capturedAt, Instant{kBase});
  EXPECT_TRUE(snap.needsYou && snap.needsYou->empty());
  EXPECT_TRUE(snap.finishedToday && snap.finishedToday->empty());
  EXPECT_FALSE(snap.clientPresence);  // absent, not empty
}

TEST_F(PanelAssemblyTest, RowsRunLatestStartFirstThenByIdAndTheFallbackAddsNothingIdle) {
  inventory.table = {proc(1, 0, "init"), proc(100, 1, "claude", K::claude)};
  const auto row = [](std::string id, double started, std::optional<double> executionStart) {
    AgentRow r;
    r.id = std::move(id);
    r.startedAt = Instant{kBase + started};
    if (executionStart) {
      r.execution = AgentExecution{};
      r.execution->startedAt = Instant{kBase + *executionStart};
    }
    return r;
  };
  // The execution's start outranks the row's own: "a" counts as 5 although it started at 0, and
  // "c" as 1 although it started at 9. "a" and "b" tie at 5 and fall back to id order. The claude
  // process at pid 100 gets no row even with the fallback on.
  const auto snap =
      assemble({}, {row("b", 5, std::nullopt), row("a", 0, 5.0), row("c", 9, 1.0)}, true);
  std::vector<std::string> ids;
  for (const auto& r : snap.rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(snap.degradation.empty());
}

}  // namespace
}  // namespace oskel::engine

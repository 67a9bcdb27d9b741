#include "engine/core/sources_api/windows_engine_sources.h"

#include <gtest/gtest.h>

#include "engine/core/model/token_records.h"

namespace oskel::engine {
namespace {

AgentRow windowsRow(std::string id, std::int32_t pid, std::optional<bool> approximate) {
  AgentRow r;
  r.id = std::move(id);
  r.kind = AgentKind::claude;
  r.process = ProcessIdentity{pid, base::Instant{100}};
  r.approximate = approximate;
  return r;
}

TEST(WindowsEngineSources, DetailContextLeavesApproximateRowsOut) {
  PanelSnapshot snapshot;
  snapshot.capturedAt = base::Instant{500};
  snapshot.rows = {windowsRow("a", 1, true), windowsRow("b", 2, false),
                   windowsRow("c", 3, std::nullopt), windowsRow("b", 2, false)};
  auto context = WindowsEngineSources::detailContext(snapshot, "/home/u");
  EXPECT_EQ(context.now, base::Instant{500});
  EXPECT_EQ(context.homeDirectory, "/home/u");
  EXPECT_EQ(context.tokenSnapshotFreshness, 15.0);
  EXPECT_TRUE(context.tokenSnapshots.empty());
  ASSERT_EQ(context.targets.size(), 2u);  // the repeated row counts once
  EXPECT_EQ(context.targets[0].binding.rowID, "b");
  EXPECT_EQ(context.targets[1].binding.rowID, "c");

  snapshot.rows = {windowsRow("a", 1, true), windowsRow("d", 4, true)};
  EXPECT_TRUE(WindowsEngineSources::detailContext(snapshot, "/h").targets.empty());

  // A finished task whose row is still live is listed once, as live.
  snapshot.rows = {windowsRow("b", 2, false)};
  CompletedAgentTask done;
  done.id = "t";
  done.row = windowsRow("b", 2, false);
  CompletedAgentTask other = done;
  other.row = windowsRow("e", 5, std::nullopt);
  snapshot.finishedToday = std::vector<CompletedAgentTask>{done, other};
  auto targets = WindowsEngineSources::detailContext(snapshot, "/h").targets;
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_FALSE(targets[0].completed);
  EXPECT_TRUE(targets[1].completed);
  EXPECT_EQ(targets[1].binding.rowID, "e");

  // Only the rows are filtered: a row that needs the user is a target even
  // when the same task's row is approximate, with the kind it gives.
  AgentRow waiting = windowsRow("a", 1, true);
  waiting.kind = AgentKind::codex;
  snapshot.rows = {windowsRow("a", 1, true)};
  snapshot.needsYou = std::vector<AgentRow>{waiting};
  snapshot.finishedToday.reset();
  targets = WindowsEngineSources::detailContext(snapshot, "/h").targets;
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].kind, AgentKind::codex);
  EXPECT_EQ(targets[0].binding.rowID, "a");
}

}  // namespace
}  // namespace oskel::engine

/*
 * Checks the project name fallbacks and the way a host kind learned late reaches a row. The second
 * test builds two rows for the same process from one AgentRows, so the second row works on a
 * parent chain that the first one already cached.
 */
#include "engine/core/monitor/agent_rows.h"

#include <gtest/gtest.h>

#include "engine/core/monitor/monitor_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;
using K = AgentKind;

TEST(AgentRowsTest, ProjectNameIsTheLastComponentElseTheProcessElseUnknown) {
  const struct {
    std::optional<std::string> path;
    std::string fallback;
    std::string expected;
  } cases[] = {{"/work/app", "node", "app"}, {"/work/app//", "node", "app"},
               {"app", "node", "app"},       {"/", "node", "node"},
               {"", "node", "node"},         {std::nullopt, "", "unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(AgentRows::projectName(c.path, c.fallback), c.expected) << c.path.value_or("-");
  }
}

TEST(AgentRowsTest, AProcessAnObservationReportsHostsTheRowsBelowIt) {
  FakeInventory inventory;
  // The parent links run from codex (20) to tool (10) to init (1), whose parent 0 is not in the
  // table.
  inventory.table = {proc(1, 0, "init"),
                     proc(10, 1, "tool", std::nullopt, 1, std::nullopt, {}, "/work/repo"),
                     proc(20, 10, "codex", K::codex)};
  AncestryCache ancestry;
  const ProcessSnapshot snapshot(inventory, Instant{kBase}, "/home/u", 50);
  // Classifying pid 20 gives it no host, since its chain starts at its parent.
  const KindByPID classified{{20, K::codex}};
  KindByPID observedKind;
  AgentRows rows(snapshot, classified, observedKind, ancestry);
  AgentObservation o;
  o.id = "codex:t";
  o.kind = K::codex;
  o.process = inventory.table[2].identity();

  EXPECT_EQ(rows.row(o, inventory.table[2], {}, AgentState::running).hostPrefix, std::nullopt);
  // The chain cached by the first row holds no kind for pid 10. The prefix below therefore proves
  // that `row` asks the live maps again instead of trusting the cached kind.
  observedKind[10] = K::qwen;  // read per row, as the fold fills it
  const AgentRow row = rows.activityRow(o, inventory.table[2], Instant{kBase - 4});
  EXPECT_EQ(row.hostPrefix, std::optional<std::string>("qwen"));
  EXPECT_EQ(row.parentChain, (std::vector<std::string>{"init", "tool"}));
  EXPECT_EQ(row.approximate, std::optional<bool>(true));
  EXPECT_EQ(row.execution->startedAt, Instant{kBase - 4});
  EXPECT_EQ(row.execution->validatedAt, Instant{kBase});
  // Two generations: pids 10 and 1.
  EXPECT_EQ(row.observedAncestry->generations.size(), 2u);
}

}  // namespace
}  // namespace oskel::engine

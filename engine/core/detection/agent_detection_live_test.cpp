// Real processes on this machine, shaped like agent installs, read through
// the engine's process table and classified the way the scanner does.

#include <gtest/gtest.h>

#include "engine/core/detection/live_agent_processes_test_support.h"

namespace oskel::engine {
namespace {

using K = AgentKind;
using Mode = AgentRunMode;
using testing::LiveAgentProcesses;
using testing::Verdict;

TEST_F(LiveAgentProcesses, BinariesNamedLikeAgentCommandLines) {
  const auto cursor = sleeperNamed("home/.local/bin/cursor-agent");
  const auto claude = sleeperNamed("home/.local/share/claude/versions/1.0.30");
  const auto other = sleeperNamed("home/bin/not-an-agent");

  const std::int32_t cursorPid = start({cursor.string(), "30"});
  const std::int32_t claudePid = start({claude.string(), "30"});
  const std::int32_t otherPid = start({other.string(), "30"});
  ASSERT_GT(cursorPid, 0);
  EXPECT_EQ(classify(cursorPid, 2),
            (Verdict{std::nullopt, AgentBrandMatch{K::cursor, Mode::interactive}}));
  EXPECT_EQ(classify(claudePid, 2), (Verdict{K::claude, std::nullopt}));
  EXPECT_EQ(classify(otherPid, 2), (Verdict{std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace oskel::engine

/*
 * Checks the wiring without running a scan: the order and concrete types of sources and
 * collectors, and the service's timing and lane labels.
 */
#include "engine/main/engine_program_sources.h"

#include <gtest/gtest.h>

#include "engine/sources/claude/claude_runtime_source.h"
#include "engine/sources/codex/codex_runtime_source.h"
#include "engine/sources/taskdetail/claude_task_detail_collector.h"
#include "engine/sources/taskdetail/codex_task_detail_collector.h"

namespace oskel::engine {
namespace {

TEST(EngineProgramSources, ClaudeCodeFirstThenCodex) {
  CodexLockHolderCache lockHolders;
  auto sources = EngineProgramSources::sources(lockHolders);
  // Fatal on a mismatch, because the lines below index both entries.
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0]->kind(), AgentKind::claude);
  EXPECT_NE(dynamic_cast<ClaudeRuntimeSource*>(sources[0].get()), nullptr);
  EXPECT_EQ(sources[1]->kind(), AgentKind::codex);
  EXPECT_NE(dynamic_cast<CodexRuntimeSource*>(sources[1].get()), nullptr);
  // Building the sources must not query lock holders by itself.
  EXPECT_EQ(lockHolders.queries(), 0);
  EXPECT_NE(EngineProgramSources::sources(lockHolders)[0], sources[0])
      << "fresh sources on every call";
}

TEST(EngineProgramSources, TaskDetailsRefreshEvery4sWithClaudeThenCodex) {
  // Null is a valid argument here: the service is built without a lock-holder cache.
  auto service = EngineProgramSources::taskDetails(nullptr);
  EXPECT_EQ(service->refreshInterval(), 4.0);
  // Three times the 4 s interval; the factory passes only the interval, so the service supplies
  // this window.
  EXPECT_EQ(service->freshnessWindow(), 12.0);
  ASSERT_EQ(service->collectors().size(), 2u);
  auto* claude = dynamic_cast<ClaudeTaskDetailCollector*>(service->collectors()[0].get());
  ASSERT_NE(claude, nullptr);
  EXPECT_TRUE(claude->collectsHelpers());
  auto* codex = dynamic_cast<CodexTaskDetailCollector*>(service->collectors()[1].get());
  ASSERT_NE(codex, nullptr);
  EXPECT_TRUE(codex->collectsHelpers());
  // The label carries the lane number, so swapping the collectors would change it.
  EXPECT_EQ(service->laneLabel(0), "oskel.taskdetails.0.claude");
  EXPECT_EQ(service->laneLabel(1), "oskel.taskdetails.1.codex");
}

}  // namespace
}  // namespace oskel::engine

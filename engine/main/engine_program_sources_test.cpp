#include "engine/main/engine_program_sources.h"

#include <gtest/gtest.h>

#include "engine/sources/claude/claude_runtime_source.h"
#include "engine/sources/codex/codex_runtime_source.h"

namespace oskel::engine {
namespace {

TEST(EngineProgramSources, ClaudeCodeFirstThenCodex) {
  CodexLockHolderCache lockHolders;
  auto sources = EngineProgramSources::sources(lockHolders);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0]->kind(), AgentKind::claude);
  EXPECT_NE(dynamic_cast<ClaudeRuntimeSource*>(sources[0].get()), nullptr);
  EXPECT_EQ(sources[1]->kind(), AgentKind::codex);
  EXPECT_NE(dynamic_cast<CodexRuntimeSource*>(sources[1].get()), nullptr);
  EXPECT_EQ(lockHolders.queries(), 0);
  EXPECT_NE(EngineProgramSources::sources(lockHolders)[0], sources[0]) << "fresh sources on every call";
}

}  // namespace
}  // namespace oskel::engine

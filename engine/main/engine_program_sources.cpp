#include "engine/main/engine_program_sources.h"

#include "engine/sources/claude/claude_runtime_source.h"
#include "engine/sources/codex/codex_runtime_source.h"
#include "engine/sources/codex/codex_source.h"

namespace oskel::engine {

std::vector<std::shared_ptr<AgentSource>> EngineProgramSources::sources(CodexLockHolderCache& lockHolders) {
  CodexRuntimeSource::Seams codexSeams = CodexRuntimeSource::Seams::standard();
  codexSeams.lockHolders = &lockHolders;
  return {std::make_shared<ClaudeRuntimeSource>(FileSystemFacade::standard()),
          std::make_shared<CodexRuntimeSource>(CodexSource::isCodexEngine, FileSystemFacade::standard(), true,
                                               CodexRuntimeSource::standardBudget, std::move(codexSeams))};
}

}  // namespace oskel::engine

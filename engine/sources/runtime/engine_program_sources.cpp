#include "engine/sources/runtime/engine_program_sources.h"

#include "engine/core/access/engine_stand_ins.h"
#include "engine/sources/claude/claude_runtime_source.h"

namespace oskel::engine {

std::vector<std::shared_ptr<AgentSource>> EngineProgramSources::sources() {
  return {std::make_shared<ClaudeRuntimeSource>(FileSystemFacade::standard()),
          std::make_shared<standin::CodexRuntimeSource>(standin::isCodexEngine, true)};
}

}  // namespace oskel::engine

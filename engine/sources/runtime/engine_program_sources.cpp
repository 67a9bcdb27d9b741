/*
 * Wires up the concrete sources: only the Claude one is handed a file system here, and the holder
 * count is read from a shared cache, not from the sources returned.
 */
#include "engine/sources/runtime/engine_program_sources.h"

#include "engine/sources/claude/claude_runtime_source.h"
#include "engine/sources/codex/codex_lock_holder_cache.h"
#include "engine/sources/codex/codex_runtime_source.h"

namespace oskel::engine {

std::vector<std::shared_ptr<AgentSource>> EngineProgramSources::sources() {
  return {std::make_shared<ClaudeRuntimeSource>(FileSystemFacade::standard()),
          std::make_shared<CodexRuntimeSource>()};
}

std::int64_t EngineProgramSources::holderQueries() { return CodexLockHolderCache::shared().queries(); }

}  // namespace oskel::engine

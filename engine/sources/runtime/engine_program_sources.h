#pragma once
// The agent sources the engine program's frame loop runs, in the order the
// monitor asks them: Claude Code first, Codex second. Each call builds new
// sources with fresh state. Kept here rather than beside the rest of the
// program's wiring because the sources live in this library, which the
// engine core does not link.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/sources_api/agent_source.h"

namespace oskel::engine {

struct EngineProgramSources {
  static std::vector<std::shared_ptr<AgentSource>> sources();
  // File-holder questions the shared Codex lock-holder cache has asked.
  static std::int64_t holderQueries();
};

}  // namespace oskel::engine

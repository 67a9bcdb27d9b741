#pragma once
// Every runtime agent source the engine library carries, built in one call
// in the order a scan asks them. The engine program's frame loop builds its
// own list of the first two; this one is for library hosts.

#include <memory>
#include <vector>

#include "engine/core/sources_api/agent_source.h"

namespace oskel::engine {

struct RuntimeAgentSources {
  static constexpr std::size_t kCount = 15;
  // New sources with fresh state on each call; the process-wide services
  // the constructors take (Claude Code's configuration roots, the turn-fact
  // stores) are shared. `observedRunsWritable` lets the observed-run source
  // clean up the records it reads.
  static std::vector<std::shared_ptr<AgentSource>> make(bool observedRunsWritable);
};

}  // namespace oskel::engine

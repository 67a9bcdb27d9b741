#pragma once
// An agent run is often a frontend started by the user or a pipeline with a
// backend of the same agent below it doing the work. These rules tell the
// two apart for Devin and name the frontends that wrap an observed agent
// process or a backend of the same kind, so that a run is shown once.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/model/agent_observation.h"
#include "engine/core/model/process.h"

namespace oskel::engine::PipelineWrapperDedup {

// The last argument is exactly "acp".
bool isDevinBackend(const ProcessRecord& process);
// A one-shot print run.
bool isDevinFrontend(const ProcessRecord& process);

// Keys of frontends standing (as the first ancestor of the same kind, within
// 64 generations) above an observed process or a backend, less those
// already represented.
std::set<std::string> wrapperKeys(const std::vector<AgentObservation>& observations,
                                  const std::unordered_map<std::int32_t, ProcessRecord>& byPID,
                                  const std::unordered_map<std::int32_t, AgentKind>& classified,
                                  const std::set<std::string>& represented,
                                  const std::function<bool(const ProcessRecord&)>& isBackend,
                                  const std::function<bool(const ProcessRecord&)>& isFrontend);

}  // namespace oskel::engine::PipelineWrapperDedup

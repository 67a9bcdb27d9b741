#pragma once
// The one place that decides which parts of the engine library the engine
// program runs: the Claude Code and Codex runtime sources, and the task
// detail service with its Claude Code and Codex collectors. Everything else
// in the library stays out simply because nothing here creates it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/model/panel_snapshot.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/core/sources_api/task_detail_context.h"

namespace oskel::engine {

// The agent sources and the task detail service themselves are built by
// `EngineProgramSources` (engine/main), beside the rest of the program's wiring.
struct WindowsEngineSources {
  // The context of one task-detail refresh: the snapshot without its
  // approximate rows, at the snapshot's time, with no token snapshots.
  static TaskDetailContext detailContext(const PanelSnapshot& snapshot, const std::string& home);
};

}  // namespace oskel::engine

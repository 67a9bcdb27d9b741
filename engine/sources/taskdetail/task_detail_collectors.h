#pragma once
// The collectors of every agent the engine library knows, in their lane
// order, for hosts that wire no list of their own. The engine program wires
// its own two collectors and does not use this list.

#include <memory>
#include <vector>

#include "engine/core/sources_api/task_detail_collecting.h"

namespace oskel::engine {

struct TaskDetailCollectors {
  // Twelve new collectors: Devin, Codex, Claude Code, OpenCode, pipelines,
  // Kimi, MiniMax, DeepSeek, Qwen, then Qoder for qoder, qwenwork and
  // qoderwork. Only the other agents' turn-fact caches are shared between
  // calls. Helper collection follows ORMLET_ENGINE_STORE, read once per
  // collector that has helpers.
  static std::vector<std::shared_ptr<TaskDetailCollecting>> makeDefault();
};

}  // namespace oskel::engine

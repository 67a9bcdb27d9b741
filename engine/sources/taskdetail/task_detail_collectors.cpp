/*
 * Builds the ready-made collector list and the service that runs on it. The position in the list
 * carries through: the service makes lane i from element i and puts i in that lane's queue label,
 * so a new order renames queues.
 */
#include "engine/sources/taskdetail/task_detail_collectors.h"

#include "engine/core/access/file_system_facade.h"
#include "engine/sources/claude/claude_config_roots.h"
#include "engine/sources/kimi/turn_facts.h"
#include "engine/sources/runtime/turn_facts.h"
#include "engine/sources/taskdetail/claude_task_detail_collector.h"
#include "engine/sources/taskdetail/codex_task_detail_collector.h"
#include "engine/sources/taskdetail/devin_task_detail_collector.h"
#include "engine/sources/taskdetail/opencode_task_detail_collector.h"
#include "engine/sources/taskdetail/pipeline_task_detail_collector.h"
#include "engine/sources/taskdetail/task_detail_service.h"

namespace oskel::engine {

std::vector<std::shared_ptr<TaskDetailCollecting>> TaskDetailCollectors::makeDefault() {
  const FileSystemFacade& fm = FileSystemFacade::standard();
  // The three Qoder entries are one class told apart by the kind passed in. The service picks a
  // lane's targets by that kind, so two entries of equal kind would both be handed the same
  // targets.
  return {
      std::make_shared<DevinTaskDetailCollector>(),
      std::make_shared<CodexTaskDetailCollector>(nullptr, nullptr, nullptr, fm),
      std::make_shared<ClaudeTaskDetailCollector>(nullptr, ClaudeConfigRoots::shared(), fm),
      std::make_shared<OpenCodeTaskDetailCollector>(),
      std::make_shared<PipelineTaskDetailCollector>(),
      std::make_shared<KimiTaskDetailCollector>(),
      std::make_shared<MiniMaxTaskDetailCollector>(),
      std::make_shared<DeepSeekTaskDetailCollector>(),
      std::make_shared<QwenTaskDetailCollector>(QwenTurnFacts::shared()),
      std::make_shared<QoderTaskDetailCollector>(AgentKind::qoder, QoderTurnFacts::shared()),
      std::make_shared<QoderTaskDetailCollector>(AgentKind::qwenwork, QoderTurnFacts::shared()),
      std::make_shared<QoderTaskDetailCollector>(AgentKind::qoderwork, QoderTurnFacts::shared()),
  };
}

// The two-argument overload leaves 4.0 as it is, being above its 0.25 s floor, and the freshness
// window becomes 4 × 3 = 12 s.
std::shared_ptr<TaskDetailService> TaskDetailService::create() {
  return create(TaskDetailCollectors::makeDefault(), 4.0);
}

}  // namespace oskel::engine

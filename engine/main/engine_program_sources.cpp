#include "engine/main/engine_program_sources.h"

#include "engine/core/access/open_file_inventory.h"
#include "engine/sources/claude/claude_config_roots.h"
#include "engine/sources/claude/claude_runtime_source.h"
#include "engine/sources/codex/codex_runtime_source.h"
#include "engine/sources/codex/codex_source.h"
#include "engine/sources/taskdetail/claude_task_detail_collector.h"

namespace oskel::engine {

std::vector<std::shared_ptr<AgentSource>> EngineProgramSources::sources(CodexLockHolderCache& lockHolders) {
  CodexRuntimeSource::Seams codexSeams = CodexRuntimeSource::Seams::standard();
  codexSeams.lockHolders = &lockHolders;
  ClaudeRuntimeSource::Seams claudeSeams = ClaudeRuntimeSource::Seams::standard();
  claudeSeams.configRoots = &ClaudeConfigRoots::shared();
  return {std::make_shared<ClaudeRuntimeSource>(FileSystemFacade::standard(), ExecutionBudget::standardScan,
                                                std::move(claudeSeams)),
          std::make_shared<CodexRuntimeSource>(CodexSource::isCodexEngine, FileSystemFacade::standard(), true,
                                               CodexRuntimeSource::standardBudget, std::move(codexSeams))};
}

std::shared_ptr<TaskDetailService> EngineProgramSources::taskDetails() {
  auto openFiles = [](std::int32_t pid) { return OpenFileInventory::vnodePaths(pid); };
  TaskDetailService::Collectors collectors{
      std::make_shared<ClaudeTaskDetailCollector>(openFiles, ClaudeConfigRoots::shared(), FileSystemFacade::standard(),
                                                  true),
  };
  return TaskDetailService::create(std::move(collectors), 4.0);
}

}  // namespace oskel::engine

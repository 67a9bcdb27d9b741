/*
 * Assembles the agent sources and the task detail service from their standard parts. Both
 * functions pass on the lock-holder cache by address and never own it, so one cache can serve the
 * sources and the Codex collector together. The order of the entries in each list is part of the
 * result: callers find Claude at index 0 and Codex at index 1.
 */
#include "engine/main/engine_program_sources.h"

#include "engine/core/access/open_file_inventory.h"
#include "engine/sources/claude/claude_config_roots.h"
#include "engine/sources/claude/claude_runtime_source.h"
#include "engine/sources/codex/codex_runtime_source.h"
#include "engine/sources/codex/codex_source.h"
#include "engine/sources/runtime/runtime_session_database_cache.h"
#include "engine/sources/taskdetail/claude_task_detail_collector.h"
#include "engine/sources/taskdetail/codex_task_detail_collector.h"

namespace oskel::engine {

std::vector<std::shared_ptr<AgentSource>> EngineProgramSources::sources(
    CodexLockHolderCache& lockHolders) {
  // Starts from the standard seams and replaces a single one for each source.
  CodexRuntimeSource::Seams codexSeams = CodexRuntimeSource::Seams::standard();
  codexSeams.lockHolders = &lockHolders;
  ClaudeRuntimeSource::Seams claudeSeams = ClaudeRuntimeSource::Seams::standard();
  claudeSeams.configRoots = &ClaudeConfigRoots::shared();
  return {std::make_shared<ClaudeRuntimeSource>(
              FileSystemFacade::standard(), ExecutionBudget::standardScan, std::move(claudeSeams)),
          std::make_shared<CodexRuntimeSource>(
              CodexSource::isCodexEngine, FileSystemFacade::standard(), true,
              CodexRuntimeSource::standardBudget, std::move(codexSeams))};
}

std::shared_ptr<TaskDetailService> EngineProgramSources::taskDetails(
    const CodexLockHolderCache* lockHolders) {
  // Captures nothing, so each collector can hold its own copy.
  auto openFiles = [](std::int32_t pid) { return OpenFileInventory::vnodePaths(pid); };
  // The Codex collector opens the state database through a session database
  // cache of its own; its stores name no snapshot, so Codex rows carry no
  // helper summary here.
  auto databases = std::make_shared<RuntimeSessionDatabaseCache>(false);
  // The opener lambda holds `databases` by value, which keeps the cache alive after this function
  // returns.
  TaskDetailService::Collectors collectors{
      std::make_shared<ClaudeTaskDetailCollector>(openFiles, ClaudeConfigRoots::shared(),
                                                  FileSystemFacade::standard(), true),
      std::make_shared<CodexTaskDetailCollector>(
          [databases](const std::string& path) { return databases->store(path); }, openFiles,
          nullptr, FileSystemFacade::standard(), true, lockHolders),
  };
  return TaskDetailService::create(std::move(collectors), 4.0);
}

}  // namespace oskel::engine

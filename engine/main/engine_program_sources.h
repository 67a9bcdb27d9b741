#pragma once
// The agent sources the engine program's frame loop runs, in the order the
// monitor asks them: Claude Code first, Codex second. Each call builds new
// sources with fresh state; the services they share with the rest of the
// program are the program's own, passed in.

#include <memory>
#include <vector>

#include "engine/core/sources_api/agent_source.h"
#include "engine/sources/codex/codex_lock_holder_cache.h"
#include "engine/sources/taskdetail/task_detail_service.h"

namespace oskel::engine {

struct EngineProgramSources {
  // `lockHolders` answers the Codex source's file-holder questions; the
  // program reads its query count for the self report. It must outlive the
  // sources.
  static std::vector<std::shared_ptr<AgentSource>> sources(CodexLockHolderCache& lockHolders);
  // The task detail service the frame loop drives: refreshes every 4 s with
  // the Claude Code collector on lane 0 and the Codex collector on lane 1,
  // helpers always on. `lockHolders` (the sources' own, or none) tells the
  // Codex collector who holds each thread's lock; it must outlive the service.
  static std::shared_ptr<TaskDetailService> taskDetails(const CodexLockHolderCache* lockHolders);
};

}  // namespace oskel::engine

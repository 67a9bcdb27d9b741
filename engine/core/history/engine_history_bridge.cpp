/*
 * Turns a service output into one whose finished tasks the history has confirmed, remembering the
 * last list and the confirmed ids between ticks so that an unchanged list is filtered without
 * asking again. The legacy import runs beside this on threads of its own that use the same store
 * and registry; shared flags tell a thread to stop and report that it has ended.
 */
#include "engine/core/history/engine_history_bridge.h"

#include "engine/core/store/fleet_adapter.h"

namespace oskel::engine {

EngineHistoryBridge::~EngineHistoryBridge() {
  // Each flag is raised before the first join, so several imports wind down together rather than
  // one after another.
  for (auto& task : imports_) task.cancelled->store(true);
  waitForImports();
}

void EngineHistoryBridge::waitForImports() {
  for (auto& task : imports_) {
    if (task.thread.joinable()) task.thread.join();
  }
  imports_.clear();
}

void EngineHistoryBridge::startImport() {
  // Ended tasks are joined here, so a long run keeps no trail of threads.
  std::erase_if(imports_, [](ImportTask& t) {
    if (!t.done->load()) return false;
    // The flag is the thread's last step, so this join does not wait for import work.
    t.thread.join();
    return true;
  });
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, cancelled, done] {
    store_.importLegacy(registry_, [cancelled] { return cancelled->load(); });
    done->store(true);
  });
  imports_.push_back(ImportTask{std::move(cancelled), std::move(done), std::move(thread)});
}

void EngineHistoryBridge::retryImport() {
  startImport();
}

EngineServiceOutput EngineHistoryBridge::prepare(EngineServiceOutput output) {
  std::string origin = "live";
  if (!started_) {
    origin = "import";
    started_ = true;
    auto requests = FleetAdapter::projectRequests(output.panel, output.tokens);
    const auto& facts = output.pathFacts;
    bool noFacts = facts.canonicalPaths.empty() && facts.directories.empty() &&
                   facts.markerContents.empty() && facts.declaredBatches.empty();
    (void)registry_.admit(requests, output.panel.capturedAt,
                          noFacts ? std::nullopt : std::optional(facts));
    startImport();
  }
  store_.observe(output.panel.capturedAt);
  // The same tasks as last time give the same records: only a changed list
  // is converted and compared record by record.
  const bool sameTasks = tasks_ == output.panel.finishedToday;
  std::optional<std::vector<HistoryCompletion>> signature;
  if (!sameTasks) {
    tasks_ = output.panel.finishedToday;
    if (output.panel.finishedToday) {
      signature.emplace();
      for (const auto& task : *output.panel.finishedToday)
        signature->emplace_back(task, std::nullopt);
    }
  }
  // An unchanged list leaves signature empty, which would look like a list that went away;
  // sameTasks keeps the two apart. When the list does go away, eligible_ is rebuilt from an empty
  // one.
  if (!sameTasks && signature != signature_) {
    signature_ = std::move(signature);
    static const std::vector<CompletedAgentTask> kNoTasks;
    const auto& tasks = output.panel.finishedToday ? *output.panel.finishedToday : kNoTasks;
    auto confirmed = store_.compatibilityTasks(tasks, registry_, output.panel.capturedAt, origin);
    eligible_.clear();
    for (const auto& task : confirmed) eligible_.insert(task.id);
  }
  if (output.panel.finishedToday) {
    // tasks_ was taken before this narrowing, so the next tick compares full list with full list.
    std::erase_if(*output.panel.finishedToday,
                  [&](const CompletedAgentTask& t) { return !eligible_.contains(t.id); });
  }
  return output;
}

}  // namespace oskel::engine

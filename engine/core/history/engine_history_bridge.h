#pragma once
// The history's share of every service tick the engine store accepts: on the
// first one it admits the tick's projects and starts the one-time legacy
// import; on every one it records the capture as observed, hands a changed
// list of finished tasks to the history, and narrows the tick's finished
// tasks to those the history confirms.
//
// Called from the engine store's serial context, never the main thread.
// Import tasks never outlive the bridge: they are cancelled and joined when
// it goes.

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/history/engine_history_store.h"
#include "engine/core/store/engine_service_output.h"

namespace oskel::engine {

class EngineHistoryBridge {
 public:
  EngineHistoryBridge(EngineHistoryStore& store, ProjectRegistry& registry)
      : store_(store), registry_(registry) {}
  ~EngineHistoryBridge();
  EngineHistoryBridge(const EngineHistoryBridge&) = delete;
  EngineHistoryBridge& operator=(const EngineHistoryBridge&) = delete;

  EngineServiceOutput prepare(EngineServiceOutput output);
  // Starts the legacy import again; it returns at once when done or running.
  void retryImport();

  // For tests: waits until every import task has ended.
  void waitForImports();

 private:
  struct ImportTask {
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  void startImport();

  EngineHistoryStore& store_;
  ProjectRegistry& registry_;
  std::optional<std::vector<HistoryCompletion>> signature_;
  // The finished tasks `signature_` was last built from.
  std::optional<std::vector<CompletedAgentTask>> tasks_;
  std::set<std::string> eligible_;
  bool started_ = false;
  std::vector<ImportTask> imports_;
};

}  // namespace oskel::engine

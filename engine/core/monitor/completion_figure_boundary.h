#pragma once
// Tells a completed task whose row id a later run has taken over ("frozen")
// from one that still owns its row id: for each row id it keeps the newest
// starts of the runs bound to it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/panel_snapshot.h"

namespace oskel::engine {

class CompletionFigureBoundary {
 public:
  static constexpr std::size_t keptStarts = 2;

  // Registers every row whose id occurs at least twice, or every row when
  // `includeUnique` is set.
  CompletionFigureBoundary(const std::vector<AgentRow>& rows, bool includeUnique);

  void registerStart(const std::string& rowID, const std::string& binding,
                     std::optional<Instant> startedAt);
  // True when a different run under the task's row id started no earlier
  // than one second before the task ended.
  bool isFrozen(const CompletedAgentTask& task) const;

 private:
  struct Start {
    std::string binding;
    Instant at;
  };
  std::map<std::string, std::vector<Start>> newest_;  // newest first
};

}  // namespace oskel::engine

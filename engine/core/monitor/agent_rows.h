#pragma once
// How a pass turns an observation into a panel row: the project, the parent
// chain and host prefix from the ancestor cache, the observed ancestry (once
// per process per pass), and the approximate rows of busy process trees.

#include <optional>
#include <string>
#include <unordered_map>

#include "engine/core/model/panel_snapshot.h"
#include "engine/core/monitor/ancestry_cache.h"
#include "engine/core/monitor/process_snapshot.h"

namespace oskel::engine {

class AgentRows {
 public:
  // `observedKind` may be filled after construction; it is read per row.
  AgentRows(const ProcessSnapshot& snapshot, const KindByPID& classified,
            const KindByPID& observedKind, AncestryCache& ancestry)
      : snapshot_(snapshot),
        classified_(classified),
        observedKind_(observedKind),
        ancestry_(ancestry) {}

  AgentRow row(const AgentObservation& o, const ProcessRecord& r, const AgentExecution& e,
               AgentState state);
  // A running row that stands for a busy process tree whose busy period
  // began at `start`: approximate, with an execution of its own.
  AgentRow activityRow(const AgentObservation& o, const ProcessRecord& r, Instant start);

  // The parents of a scanned process as pids with start times; absent for a
  // process the scan does not hold.
  std::optional<ObservedProcessAncestry> observedAncestry(const ProcessIdentity& identity);

  // The last component of `path`, else `fallback`, else "unknown".
  static std::string projectName(const std::optional<std::string>& path,
                                 const std::string& fallback);

 private:
  std::optional<AgentKind> hostKind(std::int32_t pid) const;
  void chainAndHost(const ProcessRecord& record, AgentRow& row);

  const ProcessSnapshot& snapshot_;
  const KindByPID& classified_;
  const KindByPID& observedKind_;
  AncestryCache& ancestry_;
  std::unordered_map<std::string, ObservedProcessAncestry> currentAncestry_;
};

}  // namespace oskel::engine

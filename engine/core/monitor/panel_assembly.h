#pragma once
// The last stage of a monitor pass: the rows in their order, the degradation
// texts and the day's token figures, the client presences (busy ones become
// activity rows), the approximate rows of shipped-kind agents no source
// reports, the activity probe, and the panel snapshot itself. Keeps the two
// activity trackers between passes.

#include <optional>
#include <set>
#include <vector>

#include "engine/core/detection/agent_tree_activity.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/monitor/agent_rows.h"
#include "engine/core/monitor/ancestry_cache.h"
#include "engine/core/monitor/observation_fold.h"
#include "engine/core/monitor/pass_detection.h"
#include "engine/core/monitor/process_snapshot.h"
#include "engine/core/monitor/task_tracking.h"

namespace oskel::engine {

// The values of one pass the assembly reads.
struct AssemblyPass {
  ProcessSnapshot& snapshot;
  const PassDetection& detection;
  const std::vector<SourceSnapshot>& sources;
  const ObservationFold& fold;
  ProcessLiveness& stillLive;
  AgentRows& rows;
  std::vector<AgentRow> running;
  std::vector<AgentRow> needsYou;
};

class PanelAssembly {
 public:
  // `approximatedKinds`: the kinds whose busy processes that nothing reports
  // get approximate rows.
  explicit PanelAssembly(std::set<AgentKind> approximatedKinds)
      : approximatedKinds_(std::move(approximatedKinds)) {}

  static constexpr int maxAncestors = AncestryCache::maxAncestors;

  // `probeSamples` is replaced when given: the CPU of every recognised
  // agent's tree, for the probe mode.
  PanelSnapshot assemble(AssemblyPass& pass, const TaskTracking& tracking, AncestryCache& ancestry,
                         MonitorInventory& inventory, bool shippedFallback,
                         std::vector<ActivityProbeSample>* probeSamples);

  // The row order of the panel: later starts first, then ids.
  static bool runningOrder(const AgentRow& a, const AgentRow& b);

 private:
  void presenceStage(AssemblyPass& pass, bool shippedFallback, std::vector<AgentPresence>& admitted,
                     std::set<std::int32_t>& boundaryPIDs);
  bool hosted(AssemblyPass& pass, const AgentPresence& presence);
  std::vector<AgentRow> shippedActivityRows(AssemblyPass& pass,
                                            const std::set<std::int32_t>& otherAgents);
  static std::vector<ActivityProbeSample> probe(AssemblyPass& pass);

  const std::set<AgentKind> approximatedKinds_;
  ActivityTracker activityTracker_;
  ActivityTracker shippedActivityTracker_;
};

}  // namespace oskel::engine

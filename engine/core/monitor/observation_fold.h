#pragma once
// The fourth stage of a monitor pass: the sources' observations and the
// brand observations folded into one ordered list of placed observations,
// with the sets the tracking and the assembly read. For one id the first
// observation wins (sources in order, brand observations last); an observed
// run that precisely claims a task displaces the session-file observation of
// it; parents are placed before their children.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/model/panel_snapshot.h"
#include "engine/core/monitor/agent_task_rules.h"
#include "engine/core/monitor/process_snapshot.h"

namespace oskel::engine {

struct ObservationFold {
  // Observed-run claims by kind text, "|" and process key, in collection order.
  std::unordered_map<std::string, std::vector<AgentObservation>> observedClaimsByProc;
  std::unordered_map<std::string, std::string> supersededBy;
  std::vector<AgentObservation> remaining;  // what stayed after the supersede step
  std::vector<AgentObservation> placed;     // in placement order
  std::unordered_set<std::string> placedIDs;
  std::unordered_set<std::string> unplacedIDs;
  std::unordered_set<std::string> hostedIDs;
  std::unordered_set<std::string> claimedKeys;
  KindByPID observedKind;  // the first placed, not hosted observation's kind by pid
  std::set<AgentKind> unavailableKinds;
  bool observedCoverageDegraded = false;
  std::unordered_map<std::string, std::vector<std::size_t>>
      placedByProcess;                   // indices into `placed`
  std::set<std::string> newWrapperKeys;  // wrappers found in this pass

  // The observed run that precisely claims the task `taskID` of `kind` on the
  // process `processKey`; without a task id, the one claim, or the one root
  // whose other claims are its children.
  std::optional<AgentObservation> preciseObservedClaim(const std::optional<std::string>& taskID,
                                                       AgentKind kind,
                                                       const std::string& processKey) const;

  static ObservationFold run(const ProcessSnapshot& snapshot, const KindByPID& classified,
                             const TaskRuleBook& book, const std::vector<SourceSnapshot>& snapshots,
                             const std::vector<AgentObservation>& brandObservations,
                             ProcessLiveness& stillLive);
};

// An observed run that finished: it stands even when its process has gone.
bool deadTerminal(const AgentObservation& o);

}  // namespace oskel::engine

#pragma once
// The engine's scan orchestrator. One call of `snapshot()` is one pass, in
// stages: a process snapshot, agent detection over it, one scan of every
// agent source, the observations folded, the tracked tasks and their history
// brought up to date, and one panel snapshot assembled. Between passes the
// monitor keeps the tracked tasks, the ancestry caches, the presence and
// activity trackers and the completed-task history.
//
// Passes never overlap: a second caller waits for the first pass to end.
// The state lock guards everything a pass keeps and every accessor; a pass
// takes it around the stages that read or change that state, never while
// the process table or the sources are scanned. Lock order: the pass lock,
// then the state lock, then the history's or the lifecycle log's (never
// those two together).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/detection/agent_tree_activity.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/monitor/agent_task_rules.h"
#include "engine/core/monitor/ancestry_cache.h"
#include "engine/core/monitor/brand_presence_tracker.h"
#include "engine/core/monitor/completed_task_history.h"
#include "engine/core/monitor/lifecycle_diagnostics.h"
#include "engine/core/monitor/monitor_inventory.h"
#include "engine/core/monitor/panel_assembly.h"
#include "engine/core/monitor/task_tracking.h"
#include "engine/core/sources_api/agent_source.h"

namespace oskel::engine {

struct AgentMonitorOptions {
  // Scanned in list order in every pass.
  std::vector<std::shared_ptr<AgentSource>> sources;
  // Handed to every source in its scan context.
  std::string homeDirectory;
  // Stored and readable; no stage of the pass reads it.
  double inactivityThreshold = 120;
  // Absent: the history lives in memory for the run only.
  std::optional<std::string> historyFile;
  bool historyReadOnly = true;
  // How long a task without a usable verdict, or missing while its source is
  // degraded, stays tracked.
  double evaluationGrace = 45;
  // How long a task whose observation vanished stays tracked.
  double absenceGrace = 15;
  std::shared_ptr<LifecycleDiagnostics> diagnostics;
  // Absent: the system's process scanner.
  std::shared_ptr<MonitorInventory> inventory;
  // Read once at the start of every pass. Absent: the system time.
  std::function<Instant()> clock;
  // Absent: the engine's own process id, read in every pass.
  std::optional<std::int32_t> ownProcessID;
  // What each agent product adds to the generic handling of its tasks; a
  // kind without rules gets the generic ones.
  TaskRuleBook taskRules;
};

class AgentMonitor {
 public:
  using Clock = std::function<Instant()>;

  explicit AgentMonitor(AgentMonitorOptions options);
  // The run modes' monitor: default graces, the system's process scanner and
  // clock.
  AgentMonitor(std::vector<std::shared_ptr<AgentSource>> sources, std::string homeDirectory,
               double inactivityThreshold, std::optional<std::string> historyFile,
               bool historyReadOnly, std::shared_ptr<LifecycleDiagnostics> diagnostics,
               TaskRuleBook taskRules);
  ~AgentMonitor();
  AgentMonitor(const AgentMonitor&) = delete;
  AgentMonitor& operator=(const AgentMonitor&) = delete;

  static constexpr std::int64_t historyLimit = 3000;

  PanelSnapshot snapshot();
  // Writes the history's pending changes now; takes only the history's lock.
  void flushHistory();

  double inactivityThreshold() const;
  void setInactivityThreshold(double seconds);
  bool recordsActivityProbe() const;
  void setRecordsActivityProbe(bool on);
  std::vector<ActivityProbeSample> activityProbeSamples() const;
  bool approximatesShippedKinds() const;
  void setApproximatesShippedKinds(bool on);

 private:
  friend class AgentMonitorTestPeer;  // reads the state between passes

  const std::vector<std::shared_ptr<AgentSource>> sources_;
  const std::string homeDirectory_;
  const std::shared_ptr<MonitorInventory> inventory_;
  const Clock clock_;
  const std::optional<std::int32_t> ownProcessID_;
  const std::shared_ptr<CompletedTaskHistory> history_;
  const TaskRuleBook rules_;

  std::mutex passLock_;
  mutable std::mutex lock_;  // guards every field below
  double threshold_ = 0;
  bool probing_ = false;
  std::vector<ActivityProbeSample> probeSamples_;
  bool shippedFallback_ = false;
  AncestryCache ancestry_;
  BrandPresenceTracker brandTracker_;
  TaskTracking tracking_;
  PanelAssembly assembly_;
};

}  // namespace oskel::engine

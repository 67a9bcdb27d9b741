#pragma once
// The fifth stage of a monitor pass: the tracked tasks and the history of
// completed ones. Before the observations are applied, tasks of dead
// processes are closed and tasks whose observation changed its id move to
// the new id; then every placed observation gets its verdict and updates,
// starts or ends its task through the transition table, and yields its row;
// last, tasks no observation reported are retained for a grace period and
// then expire or are dropped.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/model/panel_snapshot.h"
#include "engine/core/monitor/agent_rows.h"
#include "engine/core/monitor/agent_task_rules.h"
#include "engine/core/monitor/completed_task_history.h"
#include "engine/core/monitor/lifecycle_diagnostics.h"
#include "engine/core/monitor/observation_fold.h"
#include "engine/core/monitor/process_snapshot.h"
#include "engine/core/monitor/tracked_task.h"

namespace oskel::engine {

// The values of one pass the tracking reads, and the rows it yields.
struct TrackingPass {
  Instant now;
  const ProcessSnapshot& snapshot;
  const ObservationFold& fold;
  ProcessLiveness& stillLive;
  AgentRows& rows;
  std::vector<AgentRow> running;   // in visit order
  std::vector<AgentRow> needsYou;  // in visit order
};

class TaskTracking {
 public:
  static constexpr double staleAfter = 30;      // seconds an execution stays fresh
  static constexpr double futureTolerance = 5;  // seconds an execution may lie ahead
  static constexpr double invocationTolerance = 1;
  static constexpr double legacyMatchTolerance = 2;

  // `rules`: what each product adds to the generic handling of its tasks.
  // `evaluationGrace`: how long a task without a usable verdict, or missing
  // while its source is degraded, stays; `absenceGrace`: how long a task
  // whose observation vanished stays.
  TaskTracking(TaskRuleBook rules, std::shared_ptr<CompletedTaskHistory> history,
               std::shared_ptr<LifecycleDiagnostics> diagnostics, double evaluationGrace,
               double absenceGrace);

  // Forgets what the previous pass cached of the history.
  void beginPass() { terminalLegacyEntries_.reset(); }
  // The observed ancestry of every live task's process, as this scan sees it.
  void refreshObservedAncestry(AgentRows& rows);
  // Before the observations: remembered expired tasks of dead processes are
  // forgotten, tasks of dead processes close, tasks are re-keyed.
  void prepare(TrackingPass& pass);
  void track(TrackingPass& pass, const AgentObservation& o);
  void sweepAbsent(TrackingPass& pass);

  const std::map<std::string, TrackedTask>& tasks() const { return tracked_; }
  // The processes of the tasks that have not ended.
  std::set<ProcessIdentity> followedProcesses() const;
  CompletedTaskHistory& history() const { return *history_; }

 private:
  struct Verdict {
    FreshVerdict verdict = FreshVerdict::none;
    std::optional<AgentExecution> execution;
  };
  static Verdict freshVerdict(const AgentObservation& o, Instant now);
  InvocationOrder invocationOrder(const AgentExecution& e, const TrackedTask& t) const;
  void attachStart(const AgentExecution& e, TrackedTask& t) const;
  bool recordedInvocation(const AgentExecution& e, const AgentObservation& o, Instant now);
  TrackedTask newTracked(TrackingPass& pass, const AgentObservation& o, const ProcessRecord& r,
                         const AgentExecution& e, TaskPhase phase);
  static std::optional<ProcessRecord> syntheticRecord(const AgentObservation& o);
  void transition(const TrackedTask& t, const std::string& event, const std::string& reason);
  void suppressStale(const TrackedTask& t, const std::string& verdict, Instant at);
  void gapForForeignVerdict(TrackingPass& pass, TrackedTask t, const std::string& reason);
  // Keeps an expired task under its rules' continuation key, for the same
  // invocation reported again.
  void rememberExpired(const TrackedTask& t);
  void finishTracked(const TrackedTask& t, ClosingSituation situation,
                     const AgentExecution* execution, Instant now);
  void finishTracked(const TrackedTask& t, AgentCompletionReason reason,
                     std::optional<Instant> endedAt, Instant now);
  void reconcileTerminal(TrackingPass& pass, const AgentObservation& o, const AgentExecution& e,
                         const ProcessRecord& r);
  void correctEndEvidence(const TrackedTask& t, const AgentExecution& e, Instant now);
  void publish(TrackingPass& pass, const TrackedTask& t, bool retained);
  static void adoptObserved(TrackedTask& t, const AgentObservation& o);
  void startTask(TrackingPass& pass, const AgentObservation& o, const ProcessRecord& r,
                 const AgentExecution& e, FreshVerdict v);
  void runningUpdate(TrackingPass& pass, TrackedTask t, const AgentObservation& o,
                     const ProcessRecord& r, const AgentExecution& e);
  void waitingUpdate(TrackingPass& pass, TrackedTask t, const AgentObservation& o,
                     const ProcessRecord& r, const AgentExecution& e, bool justStarted);
  // The end of a running or waiting update: what it saw of the execution is
  // kept, and the row it shows goes to its list.
  void keep(TrackingPass& pass, TrackedTask t, const AgentObservation& o, const ProcessRecord& r,
            const AgentExecution& e, AgentState state);
  static AgentExecution asTracked(const AgentExecution& e, const TrackedTask& t);

  std::optional<std::vector<CompletedAgentTask>> terminalLegacyEntries_;
  std::map<std::string, TrackedTask> tracked_;
  const TaskRuleBook rules_;
  std::map<std::string, TrackedTask> expired_;  // by continuation key
  std::shared_ptr<CompletedTaskHistory> history_;
  std::shared_ptr<LifecycleDiagnostics> diagnostics_;
  double evaluationGrace_ = 45;
  double absenceGrace_ = 15;
};

}  // namespace oskel::engine

#pragma once
// The engine's scan orchestrator. One call of `snapshot()` is one pass: one
// process scan, one scan of every agent source, the observations folded into
// the tracked tasks, and one panel snapshot out. Between passes the monitor
// keeps the tracked tasks, the ancestry caches, the presence and activity
// trackers and the completed-task history.
//
// One lock guards all state and is held for the whole pass, source scans
// included. Lock order: the monitor's first, then the history's or the
// lifecycle log's (never those two together).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/access/process_scanner.h"
#include "engine/core/detection/agent_tree_activity.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/monitor/ancestry_cache.h"
#include "engine/core/monitor/brand_presence_tracker.h"
#include "engine/core/monitor/completed_task_history.h"
#include "engine/core/monitor/lifecycle_diagnostics.h"
#include "engine/core/monitor/tracked_task.h"
#include "engine/core/sources_api/agent_source.h"

namespace oskel::engine {

// What the monitor asks of its process inventory: one scan per pass, the
// live identity of a process id, and the identities it follows.
class MonitorInventory {
 public:
  virtual ~MonitorInventory() = default;
  virtual std::vector<ProcessRecord> performScan(bool allDetails) = 0;
  virtual std::optional<ProcessIdentity> identityForPID(std::int32_t pid) = 0;
  virtual void setObservedIdentities(std::set<ProcessIdentity> identities) = 0;
  // The candidate switch: scans are empty and no process id is live.
  virtual bool emptyCandidateInventory() const = 0;
};

// The system's process scanner as the monitor's inventory.
class ScannerInventory final : public MonitorInventory {
 public:
  explicit ScannerInventory(std::shared_ptr<ProcessScanner> scanner, bool emptyCandidateInventory);
  // A scanner over the live process table with agent detection's own rules,
  // honouring the candidate switch.
  static std::shared_ptr<ScannerInventory> system();

  std::vector<ProcessRecord> performScan(bool allDetails) override;
  std::optional<ProcessIdentity> identityForPID(std::int32_t pid) override;
  void setObservedIdentities(std::set<ProcessIdentity> identities) override;
  bool emptyCandidateInventory() const override { return emptyCandidate_; }
  ProcessScanner& scanner() { return *scanner_; }

 private:
  std::shared_ptr<ProcessScanner> scanner_;
  bool emptyCandidate_ = false;
};

class AgentMonitor {
 public:
  using Clock = std::function<Instant()>;

  AgentMonitor(std::vector<std::shared_ptr<AgentSource>> sources, std::string homeDirectory,
               double inactivityThreshold, std::optional<std::string> historyFile,
               bool historyReadOnly, double evaluationGrace, double absenceGrace,
               std::shared_ptr<LifecycleDiagnostics> diagnostics,
               std::shared_ptr<MonitorInventory> inventory, Clock clock,
               std::optional<std::int32_t> ownProcessID = std::nullopt);
  // 45 s evaluation grace, 15 s absence grace, the system's process scanner
  // and clock.
  AgentMonitor(std::vector<std::shared_ptr<AgentSource>> sources, std::string homeDirectory,
               double inactivityThreshold, std::optional<std::string> historyFile,
               bool historyReadOnly, std::shared_ptr<LifecycleDiagnostics> diagnostics);
  ~AgentMonitor();
  AgentMonitor(const AgentMonitor&) = delete;
  AgentMonitor& operator=(const AgentMonitor&) = delete;

  static constexpr std::int64_t historyLimit = 3000;
  static constexpr double staleAfter = 30;      // seconds an execution stays fresh
  static constexpr double futureTolerance = 5;  // seconds an execution may lie ahead
  static constexpr double invocationTolerance = 1;
  static constexpr double legacyMatchTolerance = 2;
  static constexpr int maxAncestors = AncestryCache::maxAncestors;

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

  // The row order of the panel: later starts first, then ids.
  static bool runningOrder(const AgentRow& a, const AgentRow& b);
  static const std::set<AgentKind>& shippedFallbackKinds();

 private:
  friend class AgentMonitorTestPeer;  // reads the state between passes
  struct Pass;

  // Folding (the first half of the pass).
  void scanProcesses(Pass& pass);
  void scanSources(Pass& pass);
  void foldObservations(Pass& pass);
  void prepareTracked(Pass& pass);
  // Tracking (the middle).
  void trackObservation(Pass& pass, const AgentObservation& o);
  void sweepAbsent(Pass& pass);
  // Assembly (the end).
  PanelSnapshot assemble(Pass& pass);
  void presenceStage(Pass& pass, std::vector<AgentPresence>& admitted,
                     std::set<std::int32_t>& boundaryPIDs);
  std::vector<AgentRow> shippedActivityRows(Pass& pass, const std::set<std::int32_t>& otherAgents);
  void recordProbe(Pass& pass);

  bool stillLive(Pass& pass, const ProcessIdentity& identity);
  static bool deadTerminal(const AgentObservation& o);

  // Ancestry and hosting.
  std::optional<AgentKind> hostKind(const Pass& pass, std::int32_t pid) const;
  void markWrapperAncestors(Pass& pass, const ProcessRecord& record, AgentKind kind);
  std::optional<ObservedProcessAncestry> observedAncestry(Pass& pass,
                                                          const ProcessIdentity& identity);
  bool hosted(Pass& pass, const AgentPresence& presence);
  void chainAndHost(Pass& pass, const ProcessRecord& record, AgentRow& row);
  void maintainCaches(Pass& pass);

  // Tracked tasks.
  struct Verdict {
    FreshVerdict verdict = FreshVerdict::none;
    std::optional<AgentExecution> execution;
  };
  static Verdict freshVerdict(const AgentObservation& o, Instant now);
  static InvocationOrder invocationOrder(const AgentExecution& e, const TrackedTask& t);
  static void attachStart(const AgentExecution& e, TrackedTask& t);
  bool recordedInvocation(const AgentExecution& e, const AgentObservation& o, Instant now);
  TrackedTask newTracked(Pass& pass, const AgentObservation& o, const ProcessRecord& r,
                         const AgentExecution& e, TaskPhase phase);
  AgentRow makeRow(Pass& pass, const AgentObservation& o, const ProcessRecord& r,
                   const AgentExecution& e, AgentState state);
  AgentRow activityRow(Pass& pass, const AgentObservation& o, const ProcessRecord& r,
                       Instant start);
  static std::string projectName(const std::optional<std::string>& path,
                                 const std::string& fallback);
  static std::optional<ProcessRecord> syntheticRecord(const AgentObservation& o);
  void transition(const TrackedTask& t, const std::string& event, const std::string& reason);
  void suppressStale(const TrackedTask& t, const std::string& verdict, Instant at);
  void gapForForeignVerdict(Pass& pass, TrackedTask t, const std::string& reason);
  void rememberExpiredNativeClaude(const TrackedTask& t);
  void finishTracked(const TrackedTask& t, ClosingSituation situation,
                     const AgentExecution* execution, Instant now);
  void finishTracked(const TrackedTask& t, AgentCompletionReason reason,
                     std::optional<Instant> endedAt, Instant now);
  void reconcileTerminal(Pass& pass, const AgentObservation& o, const AgentExecution& e,
                         const ProcessRecord& r);
  void correctEndEvidence(const TrackedTask& t, const AgentExecution& e, Instant now);
  void publish(Pass& pass, const TrackedTask& t, bool retained);
  static void adoptObserved(TrackedTask& t, const AgentObservation& o);
  std::optional<AgentObservation> preciseObservedClaim(const Pass& pass,
                                                       const std::optional<std::string>& taskID,
                                                       AgentKind kind,
                                                       const std::string& processKey) const;
  void startTask(Pass& pass, const AgentObservation& o, const ProcessRecord& r,
                 const AgentExecution& e, FreshVerdict v);
  void runningUpdate(Pass& pass, TrackedTask t, const AgentObservation& o, const ProcessRecord& r,
                     const AgentExecution& e);
  void waitingUpdate(Pass& pass, TrackedTask t, const AgentObservation& o, const ProcessRecord& r,
                     const AgentExecution& e, bool justStarted);
  static AgentExecution asTracked(const AgentExecution& e, const TrackedTask& t);

  const std::vector<std::shared_ptr<AgentSource>> sources_;
  const std::string homeDirectory_;
  std::shared_ptr<MonitorInventory> inventory_;
  Clock clock_;
  std::optional<std::int32_t> ownProcessID_;
  mutable std::mutex lock_;
  double threshold_ = 0;
  AncestryCache ancestry_;
  BrandPresenceTracker brandTracker_;
  ActivityTracker activityTracker_;
  bool probing_ = false;
  std::vector<ActivityProbeSample> probeSamples_;
  bool shippedFallback_ = false;
  ActivityTracker shippedActivityTracker_;
  std::optional<std::vector<CompletedAgentTask>> terminalLegacyEntries_;
  std::map<std::string, TrackedTask> tracked_;
  std::map<std::string, TrackedTask> expiredNativeClaude_;
  std::shared_ptr<CompletedTaskHistory> history_;
  std::shared_ptr<LifecycleDiagnostics> diagnostics_;
  double evaluationGrace_ = 45;
  double absenceGrace_ = 15;
};

}  // namespace oskel::engine

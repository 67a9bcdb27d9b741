/*
 * Turns the process table and the reports of the agent sources into one PanelSnapshot per pass.
 * The process snapshot feeds detection and the sources' scan context, the fold joins the sources'
 * observations with those of detection, and tracking collects the rows that assembly takes over.
 * Detection runs under the state lock, and so does everything from the fold on, while the source
 * scan between them leaves it free. A setting changed during that scan therefore already counts in
 * the assembly of the same pass.
 */
#include "engine/core/monitor/agent_monitor.h"

#include "engine/core/access/current_process.h"
#include "engine/core/access/scan_performance.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/monitor/agent_rows.h"
#include "engine/core/monitor/observation_fold.h"
#include "engine/core/monitor/pass_detection.h"
#include "engine/core/monitor/process_snapshot.h"
#include "engine/core/monitor/source_observations.h"

namespace oskel::engine {

// tracking_ and assembly_ are built from rules_ and history_, which works because the class
// declares those two earlier: members are initialised in declaration order, whatever the order
// written here.
AgentMonitor::AgentMonitor(AgentMonitorOptions options)
    : sources_(std::move(options.sources)),
      homeDirectory_(std::move(options.homeDirectory)),
      inventory_(options.inventory ? std::move(options.inventory) : ScannerInventory::system()),
      clock_(options.clock ? std::move(options.clock) : Clock([] { return base::now(); })),
      ownProcessID_(options.ownProcessID),
      history_(std::make_shared<CompletedTaskHistory>(std::move(options.historyFile), historyLimit,
                                                      options.historyReadOnly)),
      rules_(std::move(options.taskRules)),
      threshold_(options.inactivityThreshold),
      tracking_(rules_, history_, std::move(options.diagnostics), options.evaluationGrace,
                options.absenceGrace),
      assembly_(rules_.approximatedKinds()) {}

namespace {

// Fields left unset here keep their defaults from AgentMonitorOptions, such as the graces of 45
// and 15 seconds, and the main constructor fills in the clock and inventory.
AgentMonitorOptions runModeOptions(std::vector<std::shared_ptr<AgentSource>> sources,
                                   std::string homeDirectory, double inactivityThreshold,
                                   std::optional<std::string> historyFile, bool historyReadOnly,
                                   std::shared_ptr<LifecycleDiagnostics> diagnostics,
                                   TaskRuleBook taskRules) {
  AgentMonitorOptions options;
  options.sources = std::move(sources);
  options.homeDirectory = std::move(homeDirectory);
  options.inactivityThreshold = inactivityThreshold;
  options.historyFile = std::move(historyFile);
  options.historyReadOnly = historyReadOnly;
  options.diagnostics = std::move(diagnostics);
  options.taskRules = std::move(taskRules);
  return options;
}

}  // namespace

AgentMonitor::AgentMonitor(std::vector<std::shared_ptr<AgentSource>> sources,
                           std::string homeDirectory, double inactivityThreshold,
                           std::optional<std::string> historyFile, bool historyReadOnly,
                           std::shared_ptr<LifecycleDiagnostics> diagnostics,
                           TaskRuleBook taskRules)
    : AgentMonitor(runModeOptions(std::move(sources), std::move(homeDirectory), inactivityThreshold,
                                  std::move(historyFile), historyReadOnly, std::move(diagnostics),
                                  std::move(taskRules))) {}

AgentMonitor::~AgentMonitor() = default;

// Uses the system time, not clock_. history_ is a const pointer set in the constructor, so reading
// it needs neither monitor lock and a flush can run during a pass.
void AgentMonitor::flushHistory() {
  history_->flushAt(base::now());
}

double AgentMonitor::inactivityThreshold() const {
  std::lock_guard guard(lock_);
  return threshold_;
}
void AgentMonitor::setInactivityThreshold(double seconds) {
  std::lock_guard guard(lock_);
  threshold_ = seconds;
}
bool AgentMonitor::recordsActivityProbe() const {
  std::lock_guard guard(lock_);
  return probing_;
}
// Switching off keeps the samples already recorded, because assembly then gets a null pointer
// instead of the list.
void AgentMonitor::setRecordsActivityProbe(bool on) {
  std::lock_guard guard(lock_);
  probing_ = on;
}
// Returns a copy, so a later pass can replace the samples while the caller still reads these.
std::vector<ActivityProbeSample> AgentMonitor::activityProbeSamples() const {
  std::lock_guard guard(lock_);
  return probeSamples_;
}
bool AgentMonitor::approximatesShippedKinds() const {
  std::lock_guard guard(lock_);
  return shippedFallback_;
}
void AgentMonitor::setApproximatesShippedKinds(bool on) {
  std::lock_guard guard(lock_);
  shippedFallback_ = on;
}

PanelSnapshot AgentMonitor::snapshot() {
  // Both spans can be null, hence the checks at the end. They begin before the pass lock is taken,
  // so the time spent waiting for an earlier pass is part of the measurement.
  std::unique_ptr<ScanWork::Span> work = ScanWork::enabled() ? ScanWork::begin("monitor") : nullptr;
  std::unique_ptr<ScanPerformance::Span> timing = ScanPerformance::begin("monitor.total");
  PanelSnapshot result;
  {
    // Serialises callers of snapshot() only: it guards no state, so the
    // accessors never wait on it.
    std::lock_guard onePass(passLock_);
    // Read after the pass lock is held: a caller that had to wait gets the time its pass starts,
    // not the time of its call.
    const Instant now = clock_();
    // The process table is read without the state lock: the scan touches
    // nothing the monitor keeps.
    ProcessSnapshot processes(*inventory_, now, homeDirectory_,
                              ownProcessID_ ? *ownProcessID_ : currentProcessID());
    // Declared outside the locked block because the fold and the assembly need the result after
    // the lock is released.
    PassDetection detection;
    {
      std::lock_guard state(lock_);
      detection = PassDetection::run(processes, ancestry_, brandTracker_);
    }

    // The sources scan without the state lock: they see the scan context
    // only.
    const std::vector<SourceSnapshot> sources = scanSources(sources_, processes.context());

    // Fold, tracking with the history, and assembly change what the monitor
    // keeps between passes.
    std::lock_guard state(lock_);
    // Created after the sources have scanned and shared by the fold, tracking and assembly, so
    // these stages work from one view of which processes live.
    ProcessLiveness stillLive(*inventory_);
    ObservationFold fold = ObservationFold::run(processes, detection.classified, rules_, sources,
                                                detection.brand.observations, stillLive);
    // Has to come before the rows and the assembly use ancestry_, so that a wrapper found in this
    // pass is already known to them.
    ancestry_.addWrappers(fold.newWrapperKeys);
    AgentRows rows(processes, detection.classified, fold.observedKind, ancestry_);

    tracking_.beginPass();
    tracking_.refreshObservedAncestry(rows);
    TrackingPass tracked{now, processes, fold, stillLive, rows, {}, {}};
    tracking_.prepare(tracked);
    // Nearly every placed observation yields a running row: room for them
    // all spares moving a thousand rows as the list grows.
    tracked.running.reserve(fold.placed.size());
    for (const auto& o : fold.placed) tracking_.track(tracked, o);
    // Follows the loop because a task counts as absent only when none of the placed observations
    // reached it; run earlier, it would take reported tasks for lost ones.
    tracking_.sweepAbsent(tracked);

    // Takes the two row lists out of tracked by move, so tracked must not be read for them after
    // this point.
    AssemblyPass assembly{processes,
                          detection,
                          sources,
                          fold,
                          stillLive,
                          rows,
                          std::move(tracked.running),
                          std::move(tracked.needsYou)};
    result = assembly_.assemble(assembly, tracking_, ancestry_, *inventory_, shippedFallback_,
                                probing_ ? &probeSamples_ : nullptr);
  }
  if (timing) timing->end();
  if (work) work->end();
  return result;
}

}  // namespace oskel::engine

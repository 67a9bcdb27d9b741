#include "engine/core/monitor/agent_monitor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <typeinfo>

#include "engine/core/access/current_process.h"
#include "engine/core/access/invocation_shapes.h"
#include "engine/core/access/scan_performance.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/detection/agent_brand_detection.h"
#include "engine/core/detection/process_kind_detection.h"
#include "engine/core/detection/process_pretests.h"
#include "engine/core/monitor/candidate_process_inventory.h"

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif

namespace oskel::engine {

// ---------------------------------------------------------------------------
// Inventory

namespace {

// Agent detection's own rules, as the scanner asks them.
class DetectionRules final : public ProcessDetectionRules {
 public:
  std::optional<AgentKind> kind(const ProcessRecord& record) const override {
    return AgentDetection::kind(record);
  }
  bool mightBeAgentProcess(const ProcessRecord& record) const override {
    return AgentDetection::mightBeAgentProcess(record) ||
           AgentBrandDetection::mightBeAgentProcess(record);
  }
  bool argvCouldDecide(const ProcessRecord& record) const override {
    return AgentDetection::argvCouldDecide(record);
  }
  std::optional<AgentBrandMatch> evaluateBrand(const ProcessRecord& record,
                                               std::optional<AgentKind> legacyKind) const override {
    return AgentBrandDetection::evaluate(record, legacyKind);
  }
};

}  // namespace

ScannerInventory::ScannerInventory(std::shared_ptr<ProcessScanner> scanner,
                                   bool emptyCandidateInventory)
    : scanner_(std::move(scanner)), emptyCandidate_(emptyCandidateInventory) {}

std::shared_ptr<ScannerInventory> ScannerInventory::system() {
  const bool candidate = CandidateProcessInventory::enabled();
  auto scanner = std::make_shared<ProcessScanner>(std::make_shared<DetectionRules>(),
                                                  ProcessScanAccess::live(), candidate);
  return std::make_shared<ScannerInventory>(std::move(scanner), candidate);
}

std::vector<ProcessRecord> ScannerInventory::performScan(bool allDetails) {
  if (emptyCandidate_) return {};
  return scanner_->performScan(allDetails);
}

std::optional<ProcessIdentity> ScannerInventory::identityForPID(std::int32_t pid) {
  if (emptyCandidate_) return std::nullopt;
  return scanner_->identity(pid);
}

void ScannerInventory::setObservedIdentities(std::set<ProcessIdentity> identities) {
  scanner_->setObservedIdentities(std::move(identities));
}

// ---------------------------------------------------------------------------
// The values of one pass

struct AgentMonitor::Pass {
  Instant now;
  std::int32_t selfPID = 0;
  // The scanned processes with their lookups by pid and by key (a later
  // record standing for a repeated one); the sources get this same context.
  std::optional<ScanContext> scan;
  ProcessByPID byPID;
  std::optional<AgentActivity::ProcessChildren>
      children;  // built on first need, shared by the tree walks
  KindByPID classified;
  KindByPID observedKind;
  std::unordered_map<std::string, ObservedProcessAncestry> currentAncestry;
  std::unordered_map<std::string, bool> liveByKey;
  BrandPresenceTracker::Output brand;
  std::vector<SourceSnapshot> snapshots;
  std::unordered_map<std::string, std::vector<AgentObservation>> observedClaimsByProc;
  std::unordered_map<std::string, std::string> supersededBy;
  std::vector<AgentObservation> remaining;  // what stayed after the supersede step
  std::vector<AgentObservation> placed;
  std::unordered_set<std::string> placedIDs;
  std::unordered_set<std::string> unplacedIDs;
  std::unordered_set<std::string> hostedIDs;
  std::unordered_set<std::string> claimedKeys;
  std::set<AgentKind> unavailableKinds;
  bool observedCoverageDegraded = false;
  std::unordered_map<std::string, std::vector<std::size_t>>
      placedByProcess;  // indices into `placed`
  std::set<std::string> newWrapperKeys;
  std::vector<AgentRow> running;
  std::vector<AgentRow> needsYou;

  const std::vector<ProcessRecord>& processes() const { return scan->processes; }
  const ProcessRecord* recordByKey(std::string_view key) const { return scan->processForKey(key); }
  const ProcessRecord* recordByPID(std::int32_t pid) const { return scan->processForPID(pid); }
  std::map<std::string, AgentActivity::Tree> trees(const std::vector<const ProcessRecord*>& roots,
                                                   const std::set<std::int32_t>& boundaries) {
    if (roots.empty()) return {};
    if (!children) children.emplace(processes());
    return AgentActivity::trees(roots, processes(), *children, boundaries);
  }
};

namespace {

std::string kindText(AgentKind k) {
  return std::string(toString(k));
}

std::string sourceTypeName(const AgentSource& source) {
  const char* raw = typeid(source).name();
  std::string name = raw;
#if defined(__GNUG__)
  int status = 0;
  char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) name = demangled;
  std::free(demangled);
#endif
  const auto colon = name.rfind("::");
  if (colon != std::string::npos) name = name.substr(colon + 2);
  const auto space = name.rfind(' ');
  if (space != std::string::npos) name = name.substr(space + 1);
  return name;
}

// Whole milliseconds since 1970, cut toward zero.
std::string unixMillisText(Instant t) {
  const double ms = std::trunc(t.unixSeconds() * 1000.0);
  if (!std::isfinite(ms) || std::fabs(ms) > 9.0e18) return "0";
  return std::to_string(static_cast<std::int64_t>(ms));
}

std::vector<std::string> keysOf(const std::map<std::string, TrackedTask>& tasks) {
  std::vector<std::string> keys;
  keys.reserve(tasks.size());
  for (const auto& entry : tasks) keys.push_back(entry.first);
  return keys;
}

Instant rowSortKey(const AgentRow& r) {
  if (r.execution && r.execution->startedAt) return *r.execution->startedAt;
  return r.startedAt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and accessors

AgentMonitor::AgentMonitor(std::vector<std::shared_ptr<AgentSource>> sources,
                           std::string homeDirectory, double inactivityThreshold,
                           std::optional<std::string> historyFile, bool historyReadOnly,
                           double evaluationGrace, double absenceGrace,
                           std::shared_ptr<LifecycleDiagnostics> diagnostics,
                           std::shared_ptr<MonitorInventory> inventory, Clock clock,
                           std::optional<std::int32_t> ownProcessID)
    : sources_(std::move(sources)),
      homeDirectory_(std::move(homeDirectory)),
      inventory_(std::move(inventory)),
      clock_(clock ? std::move(clock) : Clock([] { return base::now(); })),
      ownProcessID_(ownProcessID),
      threshold_(inactivityThreshold),
      history_(std::make_shared<CompletedTaskHistory>(std::move(historyFile), historyLimit,
                                                      historyReadOnly)),
      diagnostics_(std::move(diagnostics)),
      evaluationGrace_(evaluationGrace),
      absenceGrace_(absenceGrace) {}

AgentMonitor::AgentMonitor(std::vector<std::shared_ptr<AgentSource>> sources,
                           std::string homeDirectory, double inactivityThreshold,
                           std::optional<std::string> historyFile, bool historyReadOnly,
                           std::shared_ptr<LifecycleDiagnostics> diagnostics)
    : AgentMonitor(std::move(sources), std::move(homeDirectory), inactivityThreshold,
                   std::move(historyFile), historyReadOnly, 45, 15, std::move(diagnostics),
                   ScannerInventory::system(), [] { return base::now(); }) {}

AgentMonitor::~AgentMonitor() = default;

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
void AgentMonitor::setRecordsActivityProbe(bool on) {
  std::lock_guard guard(lock_);
  probing_ = on;
}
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

const std::set<AgentKind>& AgentMonitor::shippedFallbackKinds() {
  static const std::set<AgentKind> kinds{AgentKind::claude, AgentKind::codex, AgentKind::devin,
                                         AgentKind::opencode};
  return kinds;
}

bool AgentMonitor::runningOrder(const AgentRow& a, const AgentRow& b) {
  const Instant ka = rowSortKey(a);
  const Instant kb = rowSortKey(b);
  if (ka != kb) return ka > kb;
  return a.id < b.id;
}

// ---------------------------------------------------------------------------
// The pass

PanelSnapshot AgentMonitor::snapshot() {
  std::unique_ptr<ScanWork::Span> work = ScanWork::enabled() ? ScanWork::begin("monitor") : nullptr;
  std::unique_ptr<ScanPerformance::Span> timing = ScanPerformance::begin("monitor.total");
  PanelSnapshot result;
  {
    std::lock_guard guard(lock_);
    terminalLegacyEntries_.reset();
    Pass pass;
    pass.now = clock_();
    scanProcesses(pass);
    scanSources(pass);
    foldObservations(pass);
    prepareTracked(pass);
    for (const auto& o : pass.placed) trackObservation(pass, o);
    sweepAbsent(pass);
    result = assemble(pass);
  }
  if (timing) timing->end();
  if (work) work->end();
  return result;
}

bool AgentMonitor::stillLive(Pass& pass, const ProcessIdentity& identity) {
  const std::string key = identity.key();
  auto it = pass.liveByKey.find(key);
  if (it != pass.liveByKey.end()) return it->second;
  const auto current = inventory_->identityForPID(identity.pid);
  const bool live = current && current->key() == key;
  pass.liveByKey.emplace(key, live);
  return live;
}

bool AgentMonitor::deadTerminal(const AgentObservation& o) {
  return o.observed && o.execution && o.execution->state == AgentExecutionState::finished;
}

void AgentMonitor::scanProcesses(Pass& pass) {
  std::vector<ProcessRecord> scanned;
  if (!inventory_->emptyCandidateInventory()) scanned = inventory_->performScan(false);
  pass.scan.emplace(pass.now, std::move(scanned), homeDirectory_, ScanContext::Repeats::lastStands);
  pass.selfPID = ownProcessID_ ? *ownProcessID_ : currentProcessID();
  const std::vector<ProcessRecord>& processes = pass.processes();
  pass.byPID.reserve(processes.size());
  for (const auto& record : processes) {
    pass.byPID[record.identity().pid] = &record;
    if (record.identity().pid == pass.selfPID) continue;  // the engine is never an agent
    // The scanner's memo answers as detection would, without asking the
    // system for the engine's own id once per process.
    const std::optional<AgentKind> kind = record.cachedClassification
                                              ? record.cachedClassification->kind
                                              : AgentDetection::kind(record);
    if (kind) pass.classified[record.identity().pid] = *kind;
  }

  // Observed ancestry of the live tracked tasks.
  for (auto& [key, task] : tracked_) {
    if (task.phase == TaskPhase::ended) continue;
    if (auto a = observedAncestry(pass, task.process)) task.row.observedAncestry = std::move(*a);
  }
  // Warm the ancestor cache with the classified kinds as host kinds.
  const auto classifiedKind = [&pass](std::int32_t pid) -> std::optional<AgentKind> {
    auto it = pass.classified.find(pid);
    if (it == pass.classified.end()) return std::nullopt;
    return it->second;
  };
  for (const auto& record : processes) {
    if (!ancestry_.contains(record.key())) ancestry_.chain(record, pass.byPID, classifiedKind);
  }

  pass.brand = brandTracker_.update(processes, pass.byPID, pass.classified, pass.now);
}

void AgentMonitor::scanSources(Pass& pass) {
  if (sources_.empty()) return;
  const ScanContext& context = *pass.scan;
  pass.snapshots.reserve(sources_.size());
  for (const auto& source : sources_) {
    std::unique_ptr<ScanWork::Span> work =
        ScanWork::enabled() ? ScanWork::begin("runtime." + kindText(source->kind())) : nullptr;
    std::unique_ptr<ScanPerformance::Span> timing =
        ScanPerformance::enabled() ? ScanPerformance::begin("runtime." + sourceTypeName(*source))
                                   : nullptr;
    pass.snapshots.push_back(source->scan(context));
    if (timing) timing->end();
    if (work) work->end();
  }
}

void AgentMonitor::foldObservations(Pass& pass) {
  // Collection: sources in order, brand observations last; the first
  // observation of an id wins.
  std::vector<AgentObservation> collected;
  std::unordered_set<std::string> seenIDs;
  auto collect = [&](const std::vector<AgentObservation>& list) {
    for (const auto& o : list) {
      if (o.process.pid == pass.selfPID) continue;
      if (!pass.recordByKey(o.process.key()) && !deadTerminal(o)) continue;
      if (!seenIDs.insert(o.id).second) continue;
      collected.push_back(o);
    }
  };
  for (const auto& s : pass.snapshots) collect(s.observations);
  collect(pass.brand.observations);

  // Liveness.
  std::vector<AgentObservation> live;
  live.reserve(collected.size());
  for (auto& o : collected) {
    if (deadTerminal(o) || stillLive(pass, o.process)) live.push_back(std::move(o));
  }

  // Observed-run claims.
  for (const auto& o : live) {
    if (o.observed)
      pass.observedClaimsByProc[kindText(o.kind) + "|" + o.process.key()].push_back(o);
  }

  // Supersede step: a precise observed-run claim displaces the session-file
  // observation of the same task.
  for (auto& o : live) {
    if (!o.observed) {
      const std::optional<std::string> taskID = o.execution ? o.execution->taskID : std::nullopt;
      if (auto claim = preciseObservedClaim(pass, taskID, o.kind, o.process.key())) {
        pass.supersededBy[o.id] = claim->id;
        continue;
      }
    }
    pass.remaining.push_back(std::move(o));
  }

  // Placement, parents before children.
  std::unordered_set<std::string> allIDs;
  for (const auto& o : pass.remaining) allIDs.insert(o.id);
  std::vector<std::size_t> pending(pass.remaining.size());
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  bool placedSome = true;
  while (placedSome && !pending.empty()) {
    placedSome = false;
    std::vector<std::size_t> next;
    for (std::size_t i : pending) {
      const AgentObservation& o = pass.remaining[i];
      bool place = false;
      if (!o.parentID) {
        place = true;
      } else {
        auto sup = pass.supersededBy.find(*o.parentID);
        const std::string& parent = sup != pass.supersededBy.end() ? sup->second : *o.parentID;
        if (pass.placedIDs.contains(parent)) {
          place = true;
        } else if (!allIDs.contains(parent)) {
          continue;  // dropped for good
        }
      }
      if (place) {
        pass.placed.push_back(o);
        pass.placedIDs.insert(o.id);
        placedSome = true;
      } else {
        next.push_back(i);
      }
    }
    pending = std::move(next);
  }

  // Hosted work and claims.
  for (const auto& s : pass.snapshots) {
    if (!s.hostedWork) continue;
    for (const auto& o : s.observations) pass.hostedIDs.insert(o.id);
  }
  for (const auto& o : pass.placed) {
    if (pass.hostedIDs.contains(o.id)) continue;
    pass.claimedKeys.insert(o.process.key());
    pass.observedKind.try_emplace(o.process.pid, o.kind);
  }

  // Devin wrappers.
  for (const auto& o : pass.placed) {
    if (o.kind != AgentKind::devin) continue;
    if (const ProcessRecord* r = pass.recordByKey(o.process.key()))
      markWrapperAncestors(pass, *r, AgentKind::devin);
  }
  for (const auto& record : pass.processes()) {
    auto c = pass.classified.find(record.identity().pid);
    if (c == pass.classified.end() || c->second != AgentKind::devin) continue;
    if (record.arguments().empty() || record.arguments().back() != "acp") continue;
    if (!stillLive(pass, record.identity())) continue;
    markWrapperAncestors(pass, record, AgentKind::devin);
  }
  ancestry_.addWrappers(pass.newWrapperKeys);

  // Derived sets.
  for (const auto& o : pass.remaining) {
    if (!pass.placedIDs.contains(o.id)) pass.unplacedIDs.insert(o.id);
  }
  for (const auto& s : pass.snapshots) {
    if (s.unavailableReason && !s.observedCoverage) pass.unavailableKinds.insert(s.kind);
    if (s.unavailableReason && s.observedCoverage) pass.observedCoverageDegraded = true;
  }
  for (std::size_t i = 0; i < pass.placed.size(); ++i) {
    pass.placedByProcess[pass.placed[i].process.key()].push_back(i);
  }
}

void AgentMonitor::prepareTracked(Pass& pass) {
  // Expired Claude tasks are kept only while their process lives.
  std::erase_if(expiredNativeClaude_,
                [&](const auto& entry) { return !stillLive(pass, entry.second.process); });

  // Tasks of dead processes. Nothing here adds a task, so the map is walked
  // in place.
  for (auto it = tracked_.begin(); it != tracked_.end();) {
    const TrackedTask& task = it->second;
    if (stillLive(pass, task.process)) {
      ++it;
      continue;
    }
    if (task.phase != TaskPhase::ended) {
      if (task.observedSeq) {  // an observed run outlives its process
        ++it;
        continue;
      }
      finishTracked(task, ClosingSituation::processGone, nullptr, pass.now);
    }
    it = tracked_.erase(it);
  }

  // Re-keying by precise claim or by process. A task moves only to an id
  // that is free at that moment, so every key listed before the walk still
  // holds its task unchanged when its turn comes, and a moved task is not
  // visited again.
  for (const std::string& key : keysOf(tracked_)) {
    auto found = tracked_.find(key);
    if (found == tracked_.end()) continue;
    const TrackedTask& original = found->second;
    if (pass.placedIDs.contains(key) || original.observedSeq) continue;
    const std::string processKey = original.process.key();
    std::optional<AgentObservation> candidate =
        preciseObservedClaim(pass, original.taskID, original.kind, processKey);
    if (!candidate) {
      auto group = pass.placedByProcess.find(processKey);
      if (group != pass.placedByProcess.end()) {
        if (original.taskID) {
          for (std::size_t i : group->second) {
            const auto& o = pass.placed[i];
            if (!o.observed && o.execution && o.execution->taskID == original.taskID) {
              candidate = o;
              break;
            }
          }
        }
        if (!candidate && group->second.size() == 1) {
          const auto& o = pass.placed[group->second.front()];
          if (!o.observed && key.ends_with(processKey)) candidate = o;
        }
      }
    }
    if (!candidate || candidate->id == key || tracked_.contains(candidate->id)) continue;
    const TrackedTask before = std::move(found->second);
    tracked_.erase(found);
    TrackedTask task = before;
    task.id = candidate->id;
    adoptObserved(task, *candidate);
    tracked_[task.id] = std::move(task);
    transition(before, "migrated", candidate->observed ? "observed claim" : "same-process rekey");
  }

  // Re-keying Devin invocations by their start, walked like the step above.
  for (const std::string& key : keysOf(tracked_)) {
    auto found = tracked_.find(key);
    if (found == tracked_.end()) continue;
    const TrackedTask& original = found->second;
    if (pass.placedIDs.contains(key) || original.kind != AgentKind::devin || original.observedSeq ||
        !original.executionStartedAt) {
      continue;
    }
    const AgentObservation* match = nullptr;
    for (const auto& o : pass.placed) {
      if (o.kind != AgentKind::devin || tracked_.contains(o.id)) continue;
      if (o.execution && o.execution->startedAt == original.executionStartedAt) {
        match = &o;
        break;
      }
    }
    if (!match) continue;
    const TrackedTask before = std::move(found->second);
    tracked_.erase(found);
    TrackedTask task = before;
    task.id = match->id;
    task.process = match->process;
    adoptObserved(task, *match);
    tracked_[task.id] = std::move(task);
    transition(before, "migrated", "invocation boundary");
  }
}

// ---------------------------------------------------------------------------
// Ancestry

std::optional<AgentKind> AgentMonitor::hostKind(const Pass& pass, std::int32_t pid) const {
  if (auto it = pass.classified.find(pid); it != pass.classified.end()) return it->second;
  if (auto it = pass.observedKind.find(pid); it != pass.observedKind.end()) return it->second;
  return std::nullopt;
}

void AgentMonitor::markWrapperAncestors(Pass& pass, const ProcessRecord& record, AgentKind kind) {
  VisitedPIDs visited(record.identity().pid);
  std::int32_t next = record.parentPID;
  for (int steps = 0;; ++steps) {
    const ProcessRecord* parent = pass.recordByPID(next);
    if (!parent || !visited.insert(parent->identity().pid)) return;
    auto c = pass.classified.find(parent->identity().pid);
    if (c != pass.classified.end() && c->second == kind) {
      const std::string parentKey(parent->key());
      if (DevinInvocationShape::isOneShotPrint(parent->arguments()) &&
          !pass.claimedKeys.contains(parentKey)) {
        pass.newWrapperKeys.insert(parentKey);
      }
      return;  // only the nearest ancestor of the same kind is examined
    }
    if (steps == maxAncestors - 1) return;
    next = parent->parentPID;
  }
}

std::optional<ObservedProcessAncestry> AgentMonitor::observedAncestry(
    Pass& pass, const ProcessIdentity& identity) {
  const std::string key = identity.key();
  const ProcessRecord* record = pass.recordByKey(key);
  if (!record) return std::nullopt;
  auto it = pass.currentAncestry.find(key);
  if (it != pass.currentAncestry.end()) return it->second;
  return pass.currentAncestry.emplace(key, AncestryCache::observe(*record, pass.byPID, pass.now))
      .first->second;
}

bool AgentMonitor::hosted(Pass& pass, const AgentPresence& presence) {
  std::vector<const HostedWork*> candidates;
  for (const auto& s : pass.snapshots) {
    if (s.hostedWork && s.hostedWork->kinds.contains(presence.kind))
      candidates.push_back(&*s.hostedWork);
  }
  if (candidates.empty()) return false;
  const auto a = observedAncestry(pass, presence.process);
  if (!a) return false;
  for (const HostedWork* h : candidates) {
    for (const auto& g : a->generations) {
      if (g.pid == h->host.pid && g.startedAt == h->host.startTime) return true;
    }
  }
  return false;
}

void AgentMonitor::chainAndHost(Pass& pass, const ProcessRecord& record, AgentRow& row) {
  const auto& chain =
      ancestry_.chain(record, pass.byPID, [&](std::int32_t pid) { return hostKind(pass, pid); });
  row.parentChain.clear();
  row.parentChain.reserve(chain.size());
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) row.parentChain.push_back(it->name);
  row.hostPrefix.reset();
  for (const auto& entry : chain) {
    if (entry.identity.pid == pass.selfPID) return;
    if (ancestry_.isWrapper(entry.identity.key())) continue;
    std::optional<AgentKind> current = entry.kind;
    const ProcessRecord* live = pass.recordByPID(entry.identity.pid);
    if (live && live->identity() == entry.identity) {
      if (auto k = hostKind(pass, entry.identity.pid)) current = k;
    }
    if (!current) continue;
    row.hostPrefix = kindText(*current);
    return;
  }
}

void AgentMonitor::maintainCaches(Pass& pass) {
  ancestry_.prune([&](const std::string& key) { return pass.recordByKey(key) != nullptr; });
}

// ---------------------------------------------------------------------------
// Verdicts, rows and logging

AgentMonitor::Verdict AgentMonitor::freshVerdict(const AgentObservation& o, Instant now) {
  if (!o.execution) return {};
  const double age = now - o.execution->validatedAt;
  if (age > staleAfter || age < -futureTolerance) return {};
  AgentExecution e = *o.execution;
  if (e.startedAt &&
      (*e.startedAt - now > futureTolerance || *e.startedAt - e.validatedAt > futureTolerance)) {
    e.startedAt.reset();
  }
  FreshVerdict v = FreshVerdict::none;
  switch (e.state) {
    case AgentExecutionState::running:
      v = FreshVerdict::running;
      break;
    case AgentExecutionState::waiting:
      v = FreshVerdict::waiting;
      break;
    case AgentExecutionState::idle:
      v = FreshVerdict::idle;
      break;
    case AgentExecutionState::finished:
      v = FreshVerdict::finished;
      break;
  }
  return Verdict{v, std::move(e)};
}

InvocationOrder AgentMonitor::invocationOrder(const AgentExecution& e, const TrackedTask& t) {
  if (t.isNativeClaude() && t.lastExecution.claudeInvocation && e.claudeInvocation) {
    const auto& mine = *t.lastExecution.claudeInvocation;
    const auto& theirs = *e.claudeInvocation;
    if (mine.binding != theirs.binding) return InvocationOrder::different;
    if (theirs.epoch < mine.epoch) return InvocationOrder::older;
    if (theirs.epoch > mine.epoch) {
      const bool idleBetween = theirs.previousIdleRead &&
                               mine.readSequence <= *theirs.previousIdleRead &&
                               *theirs.previousIdleRead < theirs.readSequence;
      const bool clocksAgree = !theirs.statusClock || !theirs.previousIdleClock ||
                               *theirs.statusClock >= *theirs.previousIdleClock;
      return idleBetween && clocksAgree ? InvocationOrder::newer : InvocationOrder::older;
    }
    const bool bothUserBoundaries = t.phase != TaskPhase::ended && t.executionStartedAt &&
                                    t.executionStartSource == InvocationStartSource::userBoundary &&
                                    e.startSource == InvocationStartSource::userBoundary;
    if (!bothUserBoundaries) return InvocationOrder::same;
  }
  if (!t.executionStartedAt || !e.startedAt) {
    if (t.taskID && e.taskID)
      return *t.taskID == *e.taskID ? InvocationOrder::same : InvocationOrder::different;
    return InvocationOrder::unknown;
  }
  const double d = *e.startedAt - *t.executionStartedAt;
  if (d < -invocationTolerance) return InvocationOrder::older;
  if (d > invocationTolerance) return InvocationOrder::newer;
  if (t.taskID && e.taskID && *t.taskID != *e.taskID) return InvocationOrder::different;
  return InvocationOrder::same;
}

void AgentMonitor::attachStart(const AgentExecution& e, TrackedTask& t) {
  if (!e.startedAt) return;
  if (t.isNativeClaude() && e.claudeInvocation && t.lastExecution.claudeInvocation &&
      t.executionStartSource == InvocationStartSource::taskNotification &&
      e.startSource == InvocationStartSource::userBoundary) {
    t.executionStartedAt = e.startedAt;
    t.executionStartSource = e.startSource;
    return;
  }
  if (!t.executionStartedAt) {
    t.executionStartedAt = e.startedAt;
    t.executionStartSource = e.startSource;
  }
}

bool AgentMonitor::recordedInvocation(const AgentExecution& e, const AgentObservation& o,
                                      Instant now) {
  if (!e.taskID) return false;
  const std::string processKey = o.process.key();
  for (const auto& c : history_->entries(now)) {
    if (c.row.id == o.id && c.row.process.key() == processKey && c.row.execution &&
        c.row.execution->taskID == e.taskID) {
      return true;
    }
  }
  return false;
}

std::string AgentMonitor::projectName(const std::optional<std::string>& path,
                                      const std::string& fallback) {
  if (path && !path->empty()) {
    std::string_view p = *path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const auto slash = p.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (!last.empty() && last != "/") return std::string(last);
  }
  if (!fallback.empty()) return fallback;
  return "unknown";
}

AgentRow AgentMonitor::makeRow(Pass& pass, const AgentObservation& o, const ProcessRecord& r,
                               const AgentExecution& e, AgentState state) {
  AgentRow row;
  row.id = o.id;
  row.kind = o.kind;
  row.process = o.process;
  row.state = state;
  row.projectPath = o.projectPath ? o.projectPath : r.cwd;
  row.projectName = projectName(row.projectPath, r.name());
  row.title = o.title;
  row.startedAt = o.startedAt;
  chainAndHost(pass, r, row);
  row.observedAncestry = observedAncestry(pass, o.process);
  row.depth = o.depth;
  row.usage = o.usage;
  row.execution = e;
  row.observed = o.observed;
  row.codexRoot = o.codexRoot;
  return row;
}

AgentRow AgentMonitor::activityRow(Pass& pass, const AgentObservation& o, const ProcessRecord& r,
                                   Instant start) {
  AgentExecution e;
  e.state = AgentExecutionState::running;
  e.startedAt = start;
  e.validatedAt = pass.now;
  AgentRow row = makeRow(pass, o, r, e, AgentState::running);
  row.approximate = true;
  return row;
}

std::optional<ProcessRecord> AgentMonitor::syntheticRecord(const AgentObservation& o) {
  if (!deadTerminal(o)) return std::nullopt;
  return ProcessRecord(o.process, 0, o.observed->processName.value_or(""), "", {}, o.projectPath,
                       0);
}

void AgentMonitor::transition(const TrackedTask& t, const std::string& event,
                              const std::string& reason) {
  if (!diagnostics_) return;
  diagnostics_->record(t.id, event, std::string(toString(t.lastExecution.state)), "current", reason,
                       t.lastExecution.validatedAt);
}

void AgentMonitor::suppressStale(const TrackedTask& t, const std::string& verdict, Instant at) {
  if (!diagnostics_) return;
  diagnostics_->record(t.id, "stale-suppressed", verdict, "current", "after recorded end", at);
}

void AgentMonitor::rememberExpiredNativeClaude(const TrackedTask& t) {
  if (!t.isNativeClaude() || !t.lastExecution.claudeInvocation) return;
  expiredNativeClaude_.insert_or_assign(t.lastExecution.claudeInvocation->binding, t);
}

// Retains a task whose evidence is missing (a foreign verdict or an evaluation
// gap), and lets it expire after its grace.
void AgentMonitor::gapForForeignVerdict(Pass& pass, TrackedTask t, const std::string& reason) {
  if (!t.unverifiedSince) {
    transition(t, "retained", reason);
    t.unverifiedSince = pass.now;
  }
  if (pass.now - *t.unverifiedSince > evaluationGrace_) {
    rememberExpiredNativeClaude(t);
    tracked_.erase(t.id);
    transition(t, "expired", "evaluation gap");
    return;
  }
  tracked_[t.id] = t;
  publish(pass, t, true);
}

void AgentMonitor::publish(Pass& pass, const TrackedTask& t, bool retained) {
  if (t.phase == TaskPhase::ended) return;
  AgentRow row = t.row;
  if (retained && row.execution)
    row.execution->observationQuality = ExecutionObservationQuality::lastKnown;
  (t.phase == TaskPhase::executing ? pass.running : pass.needsYou).push_back(std::move(row));
}

void AgentMonitor::adoptObserved(TrackedTask& t, const AgentObservation& o) {
  if (!o.observed) return;
  t.observedSeq = o.observed->sequence;
  t.taskID = o.observed->runID;
  if (o.execution && o.execution->startedAt) t.executionStartedAt = o.execution->startedAt;
  t.historyKey = "observed|" + o.observed->runKey;
}

std::optional<AgentObservation> AgentMonitor::preciseObservedClaim(
    const Pass& pass, const std::optional<std::string>& taskID, AgentKind kind,
    const std::string& processKey) const {
  auto it = pass.observedClaimsByProc.find(kindText(kind) + "|" + processKey);
  if (it == pass.observedClaimsByProc.end() || it->second.empty()) return std::nullopt;
  const auto& candidates = it->second;
  if (taskID) {
    for (const auto& c : candidates) {
      if (c.observed->sessionID == taskID || c.observed->runID == *taskID) return c;
    }
    return std::nullopt;
  }
  if (candidates.size() == 1) return candidates.front();
  const AgentObservation* root = nullptr;
  for (const auto& c : candidates) {
    if (c.observed->parentRunID) continue;
    if (root) return std::nullopt;  // two roots
    root = &c;
  }
  if (!root) return std::nullopt;
  for (const auto& c : candidates) {
    if (&c != root && c.observed->parentRunID != root->observed->runID) return std::nullopt;
  }
  return *root;
}

// ---------------------------------------------------------------------------
// Closing and reconciling

void AgentMonitor::finishTracked(const TrackedTask& t, ClosingSituation situation,
                                 const AgentExecution* execution, Instant now) {
  const Closing closing = closingFor(situation, execution);
  finishTracked(t, closing.reason, closing.endedAt, now);
}

void AgentMonitor::finishTracked(const TrackedTask& t, AgentCompletionReason d,
                                 std::optional<Instant> x, Instant now) {
  AgentRow row = t.row;
  row.state = AgentState::inactive;
  AgentExecution e = t.lastExecution;
  e.taskID = t.taskID;
  e.startedAt = t.executionStartedAt;
  e.startSource = t.executionStartSource;
  e.observationQuality = ExecutionObservationQuality::lastKnown;
  if (x) e.endedAt = x;
  if (d == AgentCompletionReason::processExited) {
    e.endReason = RunEndReason::processExited;
    e.endEvidence = RunEndEvidence{"os.process_identity", "absent"};
  } else if (!e.endReason) {
    switch (d) {
      case AgentCompletionReason::cancelled:
        e.endReason = RunEndReason::cancelled;
        e.endEvidence = RunEndEvidence{"source.terminal", "cancelled"};
        break;
      case AgentCompletionReason::failed:
        e.endReason = RunEndReason::failed;
        e.endEvidence = RunEndEvidence{"source.terminal", "failed"};
        break;
      default:
        e.endReason = (t.kind == AgentKind::claude || t.kind == AgentKind::codex)
                          ? RunEndReason::stopped
                          : RunEndReason::unknown;
        e.endEvidence = RunEndEvidence{"monitor.departure", "without_normal_finish"};
        break;
    }
  }
  row.execution = e;
  CompletedAgentTask record;
  record.id = t.historyKey;
  record.row = std::move(row);
  record.endedAt = x;
  record.observedAt = now;
  record.reason = d;
  record.firstObservedAt = t.firstSeen;
  record.knownThrough = t.knownThrough;
  record.endReason = e.endReason;
  record.endEvidence = e.endEvidence;
  history_->record(record, now);
  if (diagnostics_) {
    diagnostics_->record(t.id, "finished", std::string(toString(t.lastExecution.state)), "current",
                         std::string(toString(d)), now);
  }
}

void AgentMonitor::reconcileTerminal(Pass& pass, const AgentObservation& o, const AgentExecution& e,
                                     const ProcessRecord& r) {
  const ObservedRunFacts& f = *o.observed;
  const std::string k = "observed|" + f.runKey;
  if (history_->containsObservedRun(f.runKey)) return;
  AgentRow row = makeRow(pass, o, r, e, AgentState::inactive);
  const bool stale = e.endedAt && *e.endedAt < CompletedTaskHistory::windowStart(pass.now);
  if (!stale) {
    if (!terminalLegacyEntries_) terminalLegacyEntries_ = history_->legacyEntries();
    const std::string processKey = o.process.key();
    const CompletedAgentTask* match = nullptr;
    for (const auto& c : *terminalLegacyEntries_) {
      if (c.row.process.key() != processKey) continue;
      if (c.row.execution && c.row.execution->startedAt && e.startedAt &&
          std::fabs(*c.row.execution->startedAt - *e.startedAt) > legacyMatchTolerance) {
        continue;
      }
      if (c.endedAt.has_value() != e.endedAt.has_value()) continue;
      if (c.endedAt && std::fabs(*c.endedAt - *e.endedAt) > legacyMatchTolerance) continue;
      match = &c;
      break;
    }
    if (row.execution) row.execution->observationQuality = ExecutionObservationQuality::lastKnown;
    if (match) {
      if (diagnostics_)
        diagnostics_->record(o.id, "stale-suppressed", "finished", "current", "already archived",
                             pass.now);
    } else {
      CompletedAgentTask record;
      record.id = k;
      record.row = row;
      record.endedAt = e.endedAt;
      record.observedAt = pass.now;
      record.reason = completionReasonNamedBy(e.waitingReason);
      record.endReason = e.endReason;
      record.endEvidence = e.endEvidence;
      history_->record(record, pass.now);
      if (diagnostics_) {
        diagnostics_->record(o.id, "finished", "finished", "current", "terminal record reconciled",
                             pass.now);
      }
    }
  }
  TrackedTask t;
  t.id = o.id;
  t.kind = o.kind;
  t.process = o.process;
  t.taskID = e.taskID;
  t.executionStartedAt = e.startedAt;
  t.phase = TaskPhase::ended;
  t.row = std::move(row);
  t.lastExecution = e;
  t.historyKey = k;
  t.firstSeen = pass.now;
  t.observedSeq = f.sequence;
  tracked_[t.id] = std::move(t);
}

void AgentMonitor::correctEndEvidence(const TrackedTask& t, const AgentExecution& e, Instant now) {
  if (!e.endReason || !e.endEvidence) return;
  const InvocationOrder order = invocationOrder(e, t);
  if (order != InvocationOrder::same && order != InvocationOrder::unknown) return;
  for (auto record : history_->entries(now)) {
    if (record.id != t.historyKey) continue;
    record.endReason = e.endReason;
    record.endEvidence = e.endEvidence;
    if (record.row.execution) {
      record.row.execution->endReason = e.endReason;
      record.row.execution->endEvidence = e.endEvidence;
    }
    history_->record(record, now);
    return;
  }
}

// ---------------------------------------------------------------------------
// Tracking pass

AgentExecution AgentMonitor::asTracked(const AgentExecution& e, const TrackedTask& t) {
  AgentExecution out = e;
  out.taskID = t.taskID;
  out.startedAt = t.executionStartedAt;
  out.startSource = t.executionStartSource;
  return out;
}

TrackedTask AgentMonitor::newTracked(Pass& pass, const AgentObservation& o, const ProcessRecord& r,
                                     const AgentExecution& e, TaskPhase phase) {
  TrackedTask t;
  if (o.observed) {
    t.historyKey = "observed|" + o.observed->runKey;
  } else {
    t.historyKey = o.id + "|" + o.process.key() + "|" + e.taskID.value_or("-");
    if (o.kind == AgentKind::claude && e.claudeInvocation) {
      t.historyKey += "|epoch:" + std::to_string(e.claudeInvocation->epoch);
    }
    t.historyKey += "|" + unixMillisText(pass.now);
  }
  t.firstSeen = pass.now;
  t.id = o.id;
  t.kind = o.kind;
  t.process = o.process;
  t.taskID = e.taskID;
  t.executionStartedAt = e.startedAt;
  t.phase = phase;
  t.lastExecution = e;
  t.executionStartSource = e.startSource;
  if (o.kind == AgentKind::claude && !o.observed && e.claudeInvocation) {
    auto it = expiredNativeClaude_.find(e.claudeInvocation->binding);
    if (it != expiredNativeClaude_.end()) {
      const TrackedTask expired = std::move(it->second);
      expiredNativeClaude_.erase(it);
      if (expired.process == o.process && expired.lastExecution.claudeInvocation &&
          expired.lastExecution.claudeInvocation->epoch == e.claudeInvocation->epoch &&
          invocationOrder(e, expired) == InvocationOrder::same) {
        t.historyKey = expired.historyKey;
        t.firstSeen = expired.firstSeen;
      }
    }
  }
  t.row = makeRow(pass, o, r, e,
                  phase == TaskPhase::userBlocked ? AgentState::waiting : AgentState::running);
  if (phase == TaskPhase::userBlocked) t.blockedAt = pass.now;
  if (phase == TaskPhase::executing) t.knownThrough = e.validatedAt;
  if (o.observed) t.observedSeq = o.observed->sequence;
  return t;
}

void AgentMonitor::startTask(Pass& pass, const AgentObservation& o, const ProcessRecord& r,
                             const AgentExecution& e, FreshVerdict v) {
  if (v == FreshVerdict::running) {
    TrackedTask t = newTracked(pass, o, r, e, TaskPhase::executing);
    tracked_[t.id] = t;
    transition(t, "appeared", "running");
    pass.running.push_back(t.row);
  } else {
    waitingUpdate(pass, newTracked(pass, o, r, e, TaskPhase::userBlocked), o, r, e, true);
  }
}

void AgentMonitor::runningUpdate(Pass& pass, TrackedTask t, const AgentObservation& o,
                                 const ProcessRecord& r, const AgentExecution& e) {
  if (t.phase == TaskPhase::userBlocked) {
    t.phase = TaskPhase::executing;
    t.blockedAt.reset();
    transition(t, "resumed", "running verdict");
  }
  attachStart(e, t);
  if (!t.taskID) t.taskID = e.taskID;
  t.knownThrough = e.validatedAt;
  t.lastExecution = e;
  if (o.observed) t.observedSeq = o.observed->sequence;
  t.unverifiedSince.reset();
  t.row = makeRow(pass, o, r, asTracked(e, t), AgentState::running);
  pass.running.push_back(t.row);
  TrackedTask& slot = tracked_[t.id];
  slot = std::move(t);
}

void AgentMonitor::waitingUpdate(Pass& pass, TrackedTask t, const AgentObservation& o,
                                 const ProcessRecord& r, const AgentExecution& e,
                                 bool justStarted) {
  if (justStarted || t.phase != TaskPhase::userBlocked) {
    transition(t, "needsYou", e.waitingReason.value_or("waiting"));
  }
  t.phase = TaskPhase::userBlocked;
  if (!t.blockedAt) t.blockedAt = pass.now;
  if (!t.taskID) t.taskID = e.taskID;
  attachStart(e, t);
  t.lastExecution = e;
  if (o.observed) t.observedSeq = o.observed->sequence;
  t.unverifiedSince.reset();
  t.row = makeRow(pass, o, r, asTracked(e, t), AgentState::waiting);
  pass.needsYou.push_back(t.row);
  TrackedTask& slot = tracked_[t.id];
  slot = std::move(t);
}

void AgentMonitor::trackObservation(Pass& pass, const AgentObservation& o) {
  std::optional<ProcessRecord> synthetic;
  const ProcessRecord* r = pass.recordByKey(o.process.key());
  if (!r) {
    synthetic = syntheticRecord(o);
    if (!synthetic) return;
    r = &*synthetic;
  }
  std::optional<TrackedTask> t;
  if (auto it = tracked_.find(o.id); it != tracked_.end()) t = it->second;

  // A task reported from another process.
  if (t && t->process.key() != o.process.key()) {
    const bool executionFinished =
        o.execution && o.execution->state == AgentExecutionState::finished;
    if (o.observed && o.observed->sequence > t->observedSeq.value_or(-1) &&
        (stillLive(pass, o.process) || executionFinished)) {
      t->process = o.process;
      t->observedSeq = o.observed->sequence;
      tracked_[t->id] = *t;
      transition(*t, "migrated", "owner handoff");
    } else if (t->observedSeq) {
      gapForForeignVerdict(pass, *t, "foreign invocation");
      return;
    } else {
      if (t->phase != TaskPhase::ended) {
        finishTracked(*t,
                      stillLive(pass, t->process) ? ClosingSituation::movedProcessLive
                                                  : ClosingSituation::movedProcessGone,
                      nullptr, pass.now);
      }
      tracked_.erase(t->id);
      t.reset();
    }
  }

  const Verdict verdict = freshVerdict(o, pass.now);
  const FreshVerdict v = verdict.verdict;
  const TaskColumn column = columnOf(t ? std::optional<TaskPhase>(t->phase) : std::nullopt);
  const InvocationOrder order =
      (t && verdict.execution) ? invocationOrder(*verdict.execution, *t) : InvocationOrder::unknown;
  const TransitionAction action = transitionFor(v, column, order);
  const AgentExecution* e = verdict.execution ? &*verdict.execution : nullptr;
  const std::string verdictText(toString(v));
  const std::string supersedeReason =
      v == FreshVerdict::waiting ? "new wait after end" : "new invocation after end";

  switch (action) {
    case TransitionAction::nothing:
      return;
    case TransitionAction::start:
      startTask(pass, o, *r, *e, v);
      return;
    case TransitionAction::update:
      if (v == FreshVerdict::running) {
        runningUpdate(pass, std::move(*t), o, *r, *e);
      } else {
        waitingUpdate(pass, std::move(*t), o, *r, *e, false);
      }
      return;
    case TransitionAction::finishThenStart:
      finishTracked(*t, ClosingSituation::newerInvocation, e, pass.now);
      tracked_.erase(t->id);
      startTask(pass, o, *r, *e, v);
      return;
    case TransitionAction::finishAndKeepEnded:
      finishTracked(*t, ClosingSituation::newerInvocation, e, pass.now);
      t->phase = TaskPhase::ended;
      tracked_[o.id] = *t;
      return;
    case TransitionAction::foreignGap:
      gapForForeignVerdict(pass, *t, "foreign invocation");
      return;
    case TransitionAction::suppress:
      suppressStale(*t, verdictText, e->validatedAt);
      return;
    case TransitionAction::suppressOrSupersede:
      if (recordedInvocation(*e, o, pass.now)) {
        suppressStale(*t, verdictText, e->validatedAt);
        return;
      }
      [[fallthrough]];
    case TransitionAction::supersedeThenStart:
      transition(*t, "superseded", supersedeReason);
      tracked_.erase(t->id);
      startTask(pass, o, *r, *e, v);
      return;
    case TransitionAction::idleEnd: {
      TrackedTask task = *t;
      const bool fill = o.kind == AgentKind::claude || (o.kind == AgentKind::codex && e->endedAt);
      if (fill) {
        if (!task.taskID) task.taskID = e->taskID;
        if (!task.executionStartedAt) task.executionStartedAt = e->startedAt;
        task.lastExecution = *e;
      } else {
        task.lastExecution = asTracked(*e, task);
      }
      const bool codexWithEnd = o.kind == AgentKind::codex && e->endedAt;
      finishTracked(task,
                    codexWithEnd ? ClosingSituation::idleCodexWithEnd : ClosingSituation::idleOther,
                    e, pass.now);
      task.phase = TaskPhase::ended;
      tracked_[task.id] = task;
      return;
    }
    case TransitionAction::finishedEnd: {
      TrackedTask task = *t;
      if (!task.taskID) task.taskID = e->taskID;
      if (!task.executionStartedAt) task.executionStartedAt = e->startedAt;
      task.lastExecution = asTracked(*e, task);
      if (o.observed) task.observedSeq = o.observed->sequence;
      if (o.observed) {
        task.row.observed = o.observed;
        if (o.usage) task.row.usage = o.usage;
        if (o.title) task.row.title = o.title;
      }
      if (o.projectPath && o.projectPath != task.row.projectPath) {
        task.row.projectPath = o.projectPath;
        task.row.projectName = projectName(o.projectPath, task.row.projectName);
      }
      finishTracked(task, ClosingSituation::finishedSameInvocation, e, pass.now);
      task.phase = TaskPhase::ended;
      tracked_[task.id] = task;
      return;
    }
    case TransitionAction::correctThenSuppress:
      correctEndEvidence(*t, *e, pass.now);
      suppressStale(*t, verdictText, e->validatedAt);
      return;
    case TransitionAction::reconcileOrIgnore:
      if (o.observed) {
        reconcileTerminal(pass, o, *e, *r);
      } else if (diagnostics_) {
        diagnostics_->record(o.id, "ignored-finish", "finished", "-", "untracked task", pass.now);
      }
      return;
    case TransitionAction::evaluationGap: {
      gapForForeignVerdict(pass, *t, "evaluation gap");
      return;
    }
  }
}

void AgentMonitor::sweepAbsent(Pass& pass) {
  // Each step changes or removes only the task it visits, so the map is
  // walked in place.
  for (auto it = tracked_.begin(); it != tracked_.end();) {
    const std::string& key = it->first;
    TrackedTask& t = it->second;
    if (pass.placedIDs.contains(key)) {
      ++it;
      continue;
    }
    if (pass.unplacedIDs.contains(key)) {
      const TrackedTask original = std::move(t);
      it = tracked_.erase(it);
      transition(original, "dropped", "association unverifiable");
      continue;
    }
    if (t.phase == TaskPhase::ended) {
      ++it;
      continue;
    }
    const bool degraded =
        t.observedSeq ? pass.observedCoverageDegraded : pass.unavailableKinds.contains(t.kind);
    const std::string reason = degraded ? "source degraded" : "observation lost";
    const double grace = degraded ? evaluationGrace_ : absenceGrace_;
    if (!t.unverifiedSince) {
      transition(t, "retained", reason);
      t.unverifiedSince = pass.now;
    }
    if (pass.now - *t.unverifiedSince > grace) {
      rememberExpiredNativeClaude(t);
      const TrackedTask expired = std::move(t);
      it = tracked_.erase(it);
      transition(expired, "expired", reason);
      continue;
    }
    publish(pass, t, true);
    ++it;
  }
}

// ---------------------------------------------------------------------------
// Assembly

PanelSnapshot AgentMonitor::assemble(Pass& pass) {
  std::stable_sort(pass.running.begin(), pass.running.end(), runningOrder);
  const auto blockedKey = [&](const AgentRow& r) {
    auto it = tracked_.find(r.id);
    if (it != tracked_.end() && it->second.blockedAt) return *it->second.blockedAt;
    return r.startedAt;
  };
  std::stable_sort(pass.needsYou.begin(), pass.needsYou.end(),
                   [&](const AgentRow& a, const AgentRow& b) {
                     const Instant ka = blockedKey(a);
                     const Instant kb = blockedKey(b);
                     if (ka != kb) return ka > kb;
                     return a.id < b.id;
                   });

  maintainCaches(pass);

  PanelSnapshot out;
  for (const auto& s : pass.snapshots) {
    if (s.unavailableReason && std::find(out.degradation.begin(), out.degradation.end(),
                                         *s.unavailableReason) == out.degradation.end()) {
      out.degradation.push_back(*s.unavailableReason);
    }
  }
  if (pass.processes().empty()) out.degradation.push_back("process inventory unavailable");
  for (const auto& s : pass.snapshots) {
    if (s.kind == AgentKind::claude && s.dailyTokens && !out.dailyClaudeTokens)
      out.dailyClaudeTokens = s.dailyTokens;
    if (s.kind == AgentKind::codex && s.dailyTokens && !out.dailyCodexTokens)
      out.dailyCodexTokens = s.dailyTokens;
  }

  std::set<ProcessIdentity> followed;
  for (const auto& [key, t] : tracked_) {
    if (t.phase != TaskPhase::ended) followed.insert(t.process);
  }
  inventory_->setObservedIdentities(std::move(followed));

  std::vector<AgentPresence> admitted;
  std::set<std::int32_t> boundaryPIDs;
  presenceStage(pass, admitted, boundaryPIDs);

  if (shippedFallback_) {
    std::set<std::int32_t> otherAgents;
    for (std::int32_t pid : boundaryPIDs) {
      if (!pass.classified.contains(pid)) otherAgents.insert(pid);
    }
    auto rows = shippedActivityRows(pass, otherAgents);
    if (!rows.empty()) {
      for (auto& r : rows) pass.running.push_back(std::move(r));
      std::stable_sort(pass.running.begin(), pass.running.end(), runningOrder);
    }
  }
  if (probing_) recordProbe(pass);

  out.rows = std::move(pass.running);
  out.capturedAt = pass.now;
  out.needsYou = std::move(pass.needsYou);
  out.finishedToday = history_->entries(pass.now);
  if (!admitted.empty()) out.clientPresence = std::move(admitted);
  return out;
}

void AgentMonitor::presenceStage(Pass& pass, std::vector<AgentPresence>& admitted,
                                 std::set<std::int32_t>& boundaryPIDs) {
  const auto& presences = pass.brand.presences;
  std::unordered_set<std::string> brandKeys;
  auto addBrandKey = [&](const AgentRow& row) {
    auto it = pass.brand.roots.find(row.process.key());
    if (it != pass.brand.roots.end()) brandKeys.insert(kindText(row.kind) + "|" + it->second);
  };
  for (const auto& row : pass.running) addBrandKey(row);
  for (const auto& row : pass.needsYou) addBrandKey(row);

  for (const auto& p : presences) {
    const std::string key = p.process.key();
    if (p.process.pid == pass.selfPID || !pass.recordByKey(key) || !stillLive(pass, p.process))
      continue;
    if (brandKeys.contains(kindText(p.kind) + "|" + key)) continue;
    if (hosted(pass, p)) continue;
    admitted.push_back(p);
  }

  auto boundary = [&](const ProcessIdentity& id) {
    if (const ProcessRecord* r = pass.recordByKey(id.key())) boundaryPIDs.insert(r->identity().pid);
  };
  for (const auto& p : presences) {
    if (p.mode != AgentRunMode::server) boundary(p.process);
  }
  for (const auto& o : pass.brand.observations) boundary(o.process);
  for (const auto& row : pass.running) {
    if (row.approximate != true) boundary(row.process);
  }
  for (const auto& row : pass.needsYou) {
    if (row.approximate != true) boundary(row.process);
  }

  std::set<std::int32_t> treeBoundaries = boundaryPIDs;
  if (shippedFallback_) {
    for (const auto& [pid, kind] : pass.classified) treeBoundaries.insert(pid);
  }
  std::vector<const ProcessRecord*> roots;
  for (const auto& p : presences) {
    if (p.mode != AgentRunMode::interactive) continue;
    if (const ProcessRecord* r = pass.recordByKey(p.process.key())) roots.push_back(r);
  }
  const auto trees = pass.trees(roots, treeBoundaries);
  std::set<std::string> eligible;
  for (const auto& p : admitted) {
    if (p.mode == AgentRunMode::interactive) eligible.insert(p.process.key());
  }
  const auto active = activityTracker_.update(trees, eligible, pass.now);
  if (active.empty()) return;

  std::vector<AgentPresence> kept;
  for (const auto& p : admitted) {
    const std::string key = p.process.key();
    auto a = active.find(key);
    const ProcessRecord* r = pass.recordByKey(key);
    if (a == active.end() || !r) {
      kept.push_back(p);
      continue;
    }
    AgentObservation o;
    o.id = kindText(p.kind) + ":activity:" + key;
    o.kind = p.kind;
    o.process = p.process;
    o.projectPath = p.projectPath;
    o.startedAt = a->second;
    pass.running.push_back(activityRow(pass, o, *r, a->second));
  }
  admitted = std::move(kept);
  std::stable_sort(pass.running.begin(), pass.running.end(), runningOrder);
}

std::vector<AgentRow> AgentMonitor::shippedActivityRows(Pass& pass,
                                                        const std::set<std::int32_t>& otherAgents) {
  const auto& kinds = shippedFallbackKinds();
  base::TextMap<const ProcessRecord*> memo;

  std::function<const ProcessRecord*(const ProcessRecord&)> rootOf = [&](const ProcessRecord& p) {
    auto own = pass.classified.find(p.identity().pid);
    if (own == pass.classified.end()) return &p;
    const std::string_view key = p.key();
    if (auto m = memo.find(key); m != memo.end()) return m->second;
    memo.insert_or_assign(std::string(key), &p);  // a walk that leads back here stops here
    VisitedPIDs visited(p.identity().pid);
    const ProcessRecord* cursor = &p;
    for (int steps = 0;;) {
      if (pass.byPID.empty()) break;
      const ProcessRecord* parent = pass.recordByPID(cursor->parentPID);
      if (!parent || !visited.insert(parent->identity().pid)) break;
      auto c = pass.classified.find(parent->identity().pid);
      if (c != pass.classified.end()) {
        if (c->second != own->second) break;
        const ProcessRecord* root = rootOf(*parent);
        memo.insert_or_assign(std::string(key), root);
        return root;
      }
      if (otherAgents.contains(parent->identity().pid) || steps == maxAncestors - 1) break;
      ++steps;
      cursor = parent;
    }
    return &p;
  };

  std::map<std::string, std::pair<const ProcessRecord*, AgentKind>>
      candidates;  // sorted by root key
  for (const auto& p : pass.processes()) {
    auto c = pass.classified.find(p.identity().pid);
    if (c == pass.classified.end() || !kinds.contains(c->second) ||
        p.identity().pid == pass.selfPID)
      continue;
    const ProcessRecord* root = rootOf(p);
    candidates.insert_or_assign(std::string(root->key()), std::make_pair(root, c->second));
  }
  if (candidates.empty()) {
    shippedActivityTracker_ = ActivityTracker();
    return {};
  }

  std::unordered_set<std::string> covered;
  auto cover = [&](const std::string& processKey) {
    const ProcessRecord* r = pass.recordByKey(processKey);
    covered.insert(r ? std::string(rootOf(*r)->key()) : processKey);
  };
  for (const auto& o : pass.remaining) {
    if (kinds.contains(o.kind) && o.execution) cover(o.process.key());
  }
  for (const auto* list : {&pass.running, &pass.needsYou}) {
    for (const auto& row : *list) {
      if (kinds.contains(row.kind) && row.approximate != true) cover(row.process.key());
    }
  }

  std::set<std::string> eligible;
  std::vector<const ProcessRecord*> roots;
  roots.reserve(candidates.size());
  std::set<std::int32_t> boundaries = otherAgents;
  for (const auto& [key, entry] : candidates) {
    roots.push_back(entry.first);
    boundaries.insert(entry.first->identity().pid);
    if (!covered.contains(key) && stillLive(pass, entry.first->identity())) eligible.insert(key);
  }
  const auto trees = pass.trees(roots, boundaries);
  const auto active = shippedActivityTracker_.update(trees, eligible, pass.now);

  std::vector<AgentRow> rows;
  for (const auto& [key, entry] : candidates) {
    auto a = active.find(key);
    if (a == active.end()) continue;
    AgentObservation o;
    o.id = kindText(entry.second) + ":activity:" + key;
    o.kind = entry.second;
    o.process = entry.first->identity();
    o.projectPath = entry.first->cwd;
    o.startedAt = a->second;
    rows.push_back(activityRow(pass, o, *entry.first, a->second));
  }
  return rows;
}

void AgentMonitor::recordProbe(Pass& pass) {
  std::vector<std::pair<AgentKind, const ProcessRecord*>> list;
  for (const auto& p : pass.processes()) {
    auto c = pass.classified.find(p.identity().pid);
    if (c != pass.classified.end() && c->second != AgentKind::unknown)
      list.emplace_back(c->second, &p);
  }
  for (const auto& p : pass.brand.presences) {
    if (const ProcessRecord* r = pass.recordByKey(p.process.key())) list.emplace_back(p.kind, r);
  }
  for (const auto& o : pass.brand.observations) {
    if (const ProcessRecord* r = pass.recordByKey(o.process.key())) list.emplace_back(o.kind, r);
  }
  std::vector<const ProcessRecord*> roots;
  roots.reserve(list.size());
  for (const auto& [kind, record] : list) roots.push_back(record);
  const auto trees = pass.trees(roots, {});
  probeSamples_.clear();
  for (const auto& [kind, record] : list) {
    auto it = trees.find(std::string(record->key()));
    probeSamples_.push_back(
        ActivityProbeSample{kind, record->identity(), it == trees.end() ? 0.0 : it->second.total});
  }
}

}  // namespace oskel::engine

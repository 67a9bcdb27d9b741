/*
 * Builds the Devin snapshot by settling each live lock's state in passes: frontend process first,
 * then session database, then hook records. A pass fills or replaces the execution held beside the
 * lock, and a lock left without one is still shown, but with no state. Lock keys tie a scan to the
 * previous one through the remembered frontends and verified sessions, which is how a vanished
 * frontend or lock is noticed. Print runs that have no lock but stand above another Devin process
 * are added last, and problems met on the way are joined into one reason text.
 */
#include "engine/sources/devin/devin_runtime_source.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "engine/core/access/invocation_shapes.h"
#include "engine/core/access/observed_runs_location.h"
#include "engine/core/access/state_location.h"
#include "engine/core/detection/process_kind_detection.h"
#include "engine/sources/devin/devin_state_roots.h"
#include "engine/sources/devin/devin_turn_evidence.h"
#include "engine/sources/devin/pipeline_wrapper_dedup.h"
#include "engine/sources/kimi/kimi_shared.h"
#include "engine/sources/runtime/live_session_lock_scan.h"
#include "engine/sources/runtime/one_shot_invocation.h"

namespace oskel::engine {
namespace {

const char* const kDiagnosticDash = " \xE2\x80\x94 ";
constexpr int kAncestorLimit = 64;

// A lock with the state found for it so far. An empty execution sends it on to the database pass;
// `decidedByFrontend` keeps hook records from replacing what the frontend showed.
struct Pair {
  LiveSessionLock lock;
  std::optional<AgentExecution> execution;
  bool decidedByFrontend = false;
};

AgentExecution execution(AgentExecutionState state, std::string taskID,
                         std::optional<Instant> startedAt, Instant now) {
  AgentExecution e;
  e.state = state;
  e.taskID = std::move(taskID);
  e.startedAt = startedAt;
  e.validatedAt = now;
  return e;
}

// The end is inferred from the process being absent, so no start or end time is claimed, only the
// reason and its evidence.
AgentExecution frontendGone(const std::string& slug, Instant now) {
  AgentExecution e = execution(AgentExecutionState::finished, slug, std::nullopt, now);
  e.endReason = RunEndReason::processExited;
  e.endEvidence = RunEndEvidence{"os.frontend_identity", "absent"};
  return e;
}

// The process with this identity when it is still running.
const ProcessRecord* stillRunning(const ProcessIdentity& identity, const ScanContext& context) {
  // The system can give a pid to a new process, so the start time must match as well; otherwise a
  // stranger would keep an ended run alive.
  const ProcessRecord* p = context.processForPID(identity.pid);
  return p != nullptr && p->identity().startTime == identity.startTime ? p : nullptr;
}

// Calls `visit` for each ancestor of `of`, nearest first, within 64
// generations, stopping at a missing or repeated id or when `visit` says so.
template <typename Visit>
void climb(const ProcessRecord& of, const ScanContext& context, Visit visit) {
  // Seeding the set with the starting pid ends the climb at once when a process is listed as its
  // own parent, and also breaks longer loops such as 10 to 20 and back to 10.
  std::unordered_set<std::int32_t> seen{of.identity().pid};
  std::int32_t current = of.parentPID;
  for (int step = 0; step < kAncestorLimit; ++step) {
    const ProcessRecord* p = context.processForPID(current);
    if (p == nullptr || !seen.insert(current).second) return;
    if (!visit(*p)) return;
    current = p->parentPID;
  }
}

bool isBackendAncestor(const ProcessRecord& p) {
  return PipelineWrapperDedup::isDevinBackend(p);
}

// Links are resolved so that two spellings of one folder compare equal. When the path cannot be
// resolved, its standardised text is compared instead.
std::string folderIdentity(const std::string& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  return standardizedPath(error ? path : resolved.string());
}

// An unknown word gives no activity, so the run is still shown as running, just without a detail.
std::optional<AgentActivityKind> hookActivity(const std::optional<std::string>& activity) {
  if (!activity) return std::nullopt;
  if (*activity == "thinking") return AgentActivityKind::thinking;
  if (*activity == "reading") return AgentActivityKind::reading;
  if (*activity == "editing") return AgentActivityKind::editing;
  if (*activity == "command" || *activity == "search" || *activity == "fetch")
    return AgentActivityKind::command;
  return std::nullopt;
}

// Running and waiting records count only while fresh: one observed 1,800 seconds ago still holds,
// one of 1,801 does not, and up to 5 seconds in the future is allowed for. A finished record has
// no age limit, since an ended turn stays ended, and it becomes idle because the session itself is
// still loaded. No verdict leaves the caller's earlier state in place.
std::optional<AgentExecution> hookVerdict(const DevinHookEvidence::RunRecord& record,
                                          const std::string& slug, Instant now) {
  const std::string taskID = slug + "|hook:" + record.runID;
  const double age = now.sinceReference - record.observedAt.sinceReference;
  const bool fresh =
      age >= -DevinRuntimeSource::kHookFuture && age <= DevinRuntimeSource::kHookPast;
  if (record.phase == "running" && fresh) {
    AgentExecution e = execution(AgentExecutionState::running, taskID, record.startedAt, now);
    e.activity = hookActivity(record.activity);
    return e;
  }
  if (record.phase == "waiting" && fresh) {
    AgentExecution e = execution(AgentExecutionState::waiting, taskID, record.startedAt, now);
    e.waitingReason = record.waitingReason.value_or("other");
    return e;
  }
  if (record.phase == "finished") {
    AgentExecution e = execution(AgentExecutionState::idle, taskID, record.startedAt, now);
    e.endedAt = record.endedAt.value_or(record.observedAt);
    return e;
  }
  return std::nullopt;
}

// The process that drives a lock's session: for a backend (last argument
// "acp"), the nearest Devin ancestor that is not one; otherwise the owner.
const ProcessRecord& liveDriver(const ProcessRecord& owner, const ScanContext& context,
                                const std::function<bool(const ProcessRecord&)>& isDevin) {
  // A backend can be started separately from the process that drives it, so its own start time
  // would be the wrong one to measure a request against. With no suitable ancestor the owner has
  // to serve.
  if (!PipelineWrapperDedup::isDevinBackend(owner)) return owner;
  const ProcessRecord* driver = nullptr;
  climb(owner, context, [&](const ProcessRecord& p) {
    if (isDevin(p) && !isBackendAncestor(p)) {
      driver = &p;
      return false;
    }
    return true;
  });
  return driver != nullptr ? *driver : owner;
}

// The turn's node id keeps successive turns of one session apart, as in "abc|turn:7"; without an
// anchor the slug alone is used.
std::string requestTaskID(const std::string& slug,
                          const std::optional<DevinTurnEvidence::RequestAnchor>& anchor) {
  return anchor ? slug + "|turn:" + anchor->nodeID : slug;
}

}  // namespace

DevinRuntimeSource::DevinRuntimeSource() : DevinRuntimeSource(Options{}) {}

// Fills in whatever the caller left unset, so `scan` can call each option without checking it.
DevinRuntimeSource::DevinRuntimeSource(Options options) : options_(std::move(options)) {
  if (!options_.dataDirectory) {
    options_.dataDirectory = [](const std::string& home) {
      return appendPathComponent(home, ".local/share/devin");
    };
  }
  if (!options_.isDevinProcess) {
    options_.isDevinProcess = [](const ProcessRecord& p) {
      return AgentDetection::kind(p) == AgentKind::devin;
    };
  }
  if (!options_.makeStore) {
    // Goes through this object's own cache, the same one `scan` prunes when a root disappears.
    options_.makeStore = [this](const std::string& path) { return databaseCache_.store(path); };
  }
  if (!options_.observedRunsDirectory)
    options_.observedRunsDirectory = ObservedRunsLocation::directoryForHome;
  if (options_.fm == nullptr) options_.fm = &FileSystemFacade::standard();
}

// The order of the passes matters: each one relies on the states set before it, and the remembered
// maps are updated only at the points where their old content is no longer needed.
SourceSnapshot DevinRuntimeSource::scan(const ScanContext& context) {
  const Instant now = context.now;
  const auto& isDevin = options_.isDevinProcess;
  std::vector<ProcessRecord> devins;
  for (const auto& p : context.processes) {
    if (isDevin(p)) devins.push_back(p);
  }
  // One table serves both root discovery and the lock scan, and it lasts for this scan only, so
  // open files are not carried over to the next.
  ScanFDTable fdTable;
  auto roots = DevinStateRootDiscovery::cliDirectories(
      options_.dataDirectory(context.homeDirectory), devins, isDevin,
      [&](std::int32_t pid) { return fdTable.vnodePaths(pid); }, FileSystemFacade::standard());
  auto lockScan = LiveSessionLockScan::scan(roots, "session_locks", context, isDevin, *options_.fm,
                                            &fdTable, &lockDirectories_);
  // A slug names the session in ids, queries and hook records: only plain ids.
  std::erase_if(lockScan.locks, [](const LiveSessionLock& l) { return !isSessionID(l.slug); });

  // Cached databases are kept only for roots found in this scan; the rest are dropped so that the
  // cache does not grow with roots that have gone.
  std::set<std::string> databasePaths;
  for (const auto& root : roots)
    databasePaths.insert(appendPathComponent(standardizedPath(root), "sessions.db"));
  for (const auto& path : databaseCache_.storedPaths()) {
    if (!databasePaths.contains(path)) databaseCache_.remove(path);
  }

  // The frontend: a one-shot print run holding the session, or one above
  // the lock's owner.
  std::set<std::string> shownFrontends;
  std::vector<Pair> pairs;
  for (const auto& lock : lockScan.locks) {
    Pair pair{lock, std::nullopt, false};
    const ProcessRecord* frontend = nullptr;
    if (DevinInvocationShape::isOneShotPrint(lock.owner)) {
      frontend = &lock.owner;
    } else {
      const ProcessRecord* ancestor =
          OneShotInvocation::nearestAncestor(lock.owner, context, isDevin);
      if (ancestor != nullptr && DevinInvocationShape::isOneShotPrint(*ancestor))
        frontend = ancestor;
    }
    if (frontend != nullptr) {
      // Marks the frontend as already represented by a session, so the last pass does not list it
      // a second time as a pipeline.
      shownFrontends.insert(std::string(frontend->key()));
      // Remembered across scans, because once the process has exited this is the only trace that
      // the session had a frontend.
      sessionFrontend_[lock.lockKey] = frontend->identity();
      pair.decidedByFrontend = true;
      pair.execution =
          execution(AgentExecutionState::running, lock.slug, frontend->identity().startTime, now);
    } else if (auto remembered = sessionFrontend_.find(lock.lockKey);
               remembered != sessionFrontend_.end()) {
      // No print frontend is visible from this lock now, but an earlier scan saw one. Its recorded
      // identity is checked directly, since it may still run without being reachable through the
      // owner's ancestors.
      pair.decidedByFrontend = true;
      if (const ProcessRecord* alive = stillRunning(remembered->second, context)) {
        shownFrontends.insert(std::string(alive->key()));
        pair.execution =
            execution(AgentExecutionState::running, lock.slug, remembered->second.startTime, now);
      } else {
        // Forgetting it makes the finished state appear in one scan only; from the next scan on,
        // the lock is judged by the database and the hooks.
        sessionFrontend_.erase(remembered);
        pair.execution = frontendGone(lock.slug, now);
      }
    }
    pairs.push_back(std::move(pair));
  }

  // The turn in the session database.
  std::map<std::string, DatabaseResult<std::shared_ptr<SessionDatabaseReading>>> stores;
  std::map<std::string, std::string> databaseFailures;
  std::int64_t unresolved = 0;
  for (auto& pair : pairs) {
    // A state set by a frontend stands, so its database is not even opened on this account.
    if (pair.execution) continue;
    const auto& lock = pair.lock;
    auto found = stores.find(lock.rootKey);
    // Locks under the same root share one store per scan. A failed open is kept too, so it is
    // neither retried nor reported again for each lock.
    if (found == stores.end()) {
      found = stores
                  .emplace(lock.rootKey,
                           options_.makeStore(appendPathComponent(lock.rootURL, "sessions.db")))
                  .first;
      if (!found->second) {
        databaseFailures[lock.rootKey] = "sessions.db unreadable under " + lock.rootURL + " (" +
                                         found->second.error().description() + ")";
      }
    }
    // Both a failed open and an empty store pointer leave the session without a state, and it is
    // counted for the reason text.
    if (!found->second || !*found->second) {
      ++unresolved;
      continue;
    }
    // The outer check catches a failed query, the inner one a query that found nothing conclusive;
    // both dereferences below depend on this test.
    auto leaf = DevinTurnEvidence::evaluate(**found->second, lock.slug, now);
    if (!leaf || !*leaf) {
      ++unresolved;
      continue;
    }
    if (const auto* inFlight = std::get_if<DevinTurnEvidence::InFlight>(&**leaf)) {
      const ProcessRecord& driver = liveDriver(lock.owner, context, isDevin);
      // A request left open by an earlier run would look in flight for ever, so it must not start
      // more than 5 seconds before the driver. With a driver started at 100, a request from 96
      // gives -4 and counts as running; one from 94 gives -6 and stays unresolved.
      const double lead =
          inFlight->anchor.startedAt.sinceReference - driver.identity().startTime.sinceReference;
      if (lead >= -kRequestSlack) {
        pair.execution =
            execution(AgentExecutionState::running, lock.slug + "|turn:" + inFlight->anchor.nodeID,
                      inFlight->anchor.startedAt, now);
      } else {
        ++unresolved;
      }
    } else {
      const auto& terminal = std::get<DevinTurnEvidence::Terminal>(**leaf);
      // The turn is over but the lock is live, so the session is idle and not finished.
      AgentExecution e = execution(AgentExecutionState::idle,
                                   requestTaskID(lock.slug, terminal.anchor), std::nullopt, now);
      e.endedAt = terminal.endedAt;
      auto finding = RunEndEvidence::devin(terminal.finishReason);
      e.endReason = finding.reason;
      e.endEvidence = finding.evidence;
      pair.execution = std::move(e);
    }
  }

  // The lifecycle hooks' records, where they match and are not older.
  auto hooks =
      DevinHookEvidence::scan(options_.observedRunsDirectory(context.homeDirectory), &hookMemo_);
  if (!hooks.recordsBySession.empty()) {
    for (auto& pair : pairs) {
      if (pair.decidedByFrontend) continue;
      auto found = hooks.recordsBySession.find(pair.lock.slug);
      if (found == hooks.recordsBySession.end()) continue;
      const auto& record = found->second;
      const auto& owner = pair.lock.owner.identity();
      // Owner pid, root and owner start time are each compared only when the record carries them;
      // an absent field does not rule the record out.
      if (record.ownerPID && *record.ownerPID != owner.pid) continue;
      if (record.sourceRoot &&
          folderIdentity(*record.sourceRoot) != folderIdentity(pair.lock.rootURL))
        continue;
      if (record.ownerStartedAt && std::abs(record.ownerStartedAt->sinceReference -
                                            owner.startTime.sinceReference) > kOwnerStartSlack)
        continue;
      if (pair.execution) {
        // A hook record may replace the database's state only if it is at least as recent. An idle
        // state is dated by its end and others by their start: a turn that ended at 200 beats a
        // record observed at 199, but gives way to one observed at 200. A state with no time
        // counts as infinitely old in practice.
        const auto& e = *pair.execution;
        if (e.state == AgentExecutionState::finished) continue;
        const Instant distantPast{-1e300};
        const Instant since = e.state == AgentExecutionState::idle
                                  ? e.endedAt.value_or(distantPast)
                                  : e.startedAt.value_or(distantPast);
        if (since.sinceReference > record.observedAt.sinceReference) continue;
      }
      // A stale or unknown phase yields nothing, and the state from the database then stays.
      if (auto verdict = hookVerdict(record, pair.lock.slug, now))
        pair.execution = std::move(verdict);
    }
  }

  // Observations, the first of a repeated id winning.
  std::map<std::string, int> perSlug;
  // Counted before any id is made, so that all locks sharing a slug get the owner's key appended,
  // not just the second one.
  for (const auto& pair : pairs) ++perSlug[pair.lock.slug];
  std::vector<AgentObservation> observations;
  std::set<std::string> made;
  std::set<std::string> liveKeys;
  std::map<std::string, Verified> verified;
  for (auto& pair : pairs) {
    const auto& lock = pair.lock;
    std::string id = "devin:session:" + lock.slug;
    if (perSlug[lock.slug] >= 2) id += "@" + std::string(lock.owner.key());
    // Noted before the duplicate check: a lock skipped for its repeated id is still live and must
    // not be taken for one that went away.
    liveKeys.insert(lock.lockKey);
    if (!made.insert(id).second) continue;
    AgentObservation o;
    o.id = id;
    o.kind = AgentKind::devin;
    o.process = lock.owner.identity();
    o.projectPath = lock.owner.cwd;
    o.startedAt = lock.owner.identity().startTime;
    // The pairs are not read for their state after this, so it can be moved out.
    o.execution = std::move(pair.execution);
    observations.push_back(std::move(o));
    verified[lock.lockKey] = Verified{id, lock.slug, lock.owner.identity()};
  }

  // Sessions whose lock went away while their frontend had gone: finished
  // once, while the owner still runs.
  if (lockScan.failures.empty()) {
    // Runs only when no lock folder failed, because an unreadable folder would make its locks look
    // as if they had gone. The map still holds the previous scan's sessions here.
    for (const auto& [lockKey, session] : verifiedSessions_) {
      if (liveKeys.contains(lockKey)) continue;
      auto remembered = sessionFrontend_.find(lockKey);
      if (remembered == sessionFrontend_.end() ||
          stillRunning(remembered->second, context) != nullptr)
        continue;
      // With the owner gone as well, there is no process left to attach the finished state to.
      if (stillRunning(session.owner, context) == nullptr) continue;
      // Together with the replacement of the verified sessions below, this keeps the ending from
      // being reported again.
      sessionFrontend_.erase(remembered);
      AgentObservation o;
      o.id = session.id;
      o.kind = AgentKind::devin;
      o.process = session.owner;
      o.startedAt = session.owner.startTime;
      o.execution = frontendGone(session.slug, now);
      observations.push_back(std::move(o));
    }
  }
  // Must follow the loop above, which compares the old sessions with the live keys.
  verifiedSessions_ = std::move(verified);

  // Frontends without a lock that launched another Devin process.
  std::unordered_set<std::int32_t> ancestors;
  // Collects the pids above every Devin process; a print run found in this set has another Devin
  // process below it.
  for (const auto& p : devins) {
    climb(p, context, [&](const ProcessRecord& a) {
      ancestors.insert(a.identity().pid);
      return true;
    });
  }
  for (const auto& p : devins) {
    // A print run with nothing below it is left out here, as is one already shown through a
    // session.
    if (!DevinInvocationShape::isOneShotPrint(p) || shownFrontends.contains(std::string(p.key())) ||
        !ancestors.contains(p.identity().pid))
      continue;
    AgentObservation o;
    o.id = "devin:pipeline:" + std::string(p.key());
    o.kind = AgentKind::devin;
    o.process = p.identity();
    o.projectPath = p.cwd;
    o.startedAt = p.identity().startTime;
    AgentExecution e;
    e.state = AgentExecutionState::running;
    e.startedAt = p.identity().startTime;
    e.validatedAt = now;
    o.execution = e;
    observations.push_back(std::move(o));
  }

  SourceSnapshot snapshot;
  snapshot.kind = AgentKind::devin;
  // Without a Devin process there is nothing to explain, so the reason stays unset even if a
  // folder could not be read.
  if (!devins.empty()) {
    std::vector<std::string> texts;
    for (const auto& f : lockScan.failures)
      texts.push_back("Devin " + f + kDiagnosticDash + "session detail unavailable for that root");
    // Said only when the lock scan worked and found nothing; after a failure, the failure texts
    // already explain the gap.
    if (lockScan.failures.empty() && lockScan.locks.empty()) {
      texts.push_back(std::string("no verified live Devin session lock") + kDiagnosticDash +
                      "showing processes only");
    }
    std::vector<std::string> failures;
    for (const auto& [root, text] : databaseFailures) failures.push_back(text);
    // The map is ordered by root key, not by message, so sorting gives the text an order of its
    // own that stays the same between scans.
    std::sort(failures.begin(), failures.end());
    for (const auto& f : failures)
      texts.push_back("Devin " + f + kDiagnosticDash + "turn-state unavailable for that root");
    if (hooks.diagnostic)
      texts.push_back("Devin " + *hooks.diagnostic + kDiagnosticDash +
                      "lifecycle-hook evidence unavailable");
    // This count was taken in the database pass, so it includes sessions that a hook record has
    // since given a state.
    if (unresolved >= 1) {
      texts.push_back(std::to_string(unresolved) +
                      " verified Devin session(s) without provable current execution "
                      "(interactive/unknown launch" +
                      kDiagnosticDash + "`--prompt-file` alone is not a documented one-shot)" +
                      kDiagnosticDash + "shown loaded, not running");
    }
    std::string joined;
    for (const auto& t : texts) joined += (joined.empty() ? "" : "; ") + t;
    if (!joined.empty()) snapshot.unavailableReason = joined;
  }
  snapshot.observations = std::move(observations);
  return snapshot;
}

}  // namespace oskel::engine

/*
 * Turns running Kimi processes, their session locks and their wire journals into one snapshot of
 * agent rows. A scan picks candidate processes, lets lock discovery bind sessions to them,
 * refreshes each bound journal through the reader, and has `observe` turn the parsed turns into a
 * row. One byte budget is handed to desktop checks, journal reads and folder lookups in that
 * order. Discovery, reader and rotation counter carry state from scan to scan; when no candidate
 * or no session is left, the first two are cleared. Problems on the way are gathered as texts and
 * reported beside whatever rows could still be built.
 */
#include "engine/sources/kimi/kimi_runtime_source.h"

#include <cmath>
#include <map>

#include "engine/core/detection/agent_brand_detection.h"
#include "engine/sources/kimi/kimi_shared.h"
#include "engine/sources/kimi/turn_rows.h"

namespace oskel::engine {
namespace {

const std::string kLocksUnreadable = "kimi: session locks unreadable";
// Serves both a failed journal search during discovery and a failed read of a journal already
// found.
const std::string kJournalUnreadable = "kimi: session journal unreadable";
const std::string kTooMany = "kimi: too many sessions";

// Any reason outside the three known words, an empty one included, maps to `stopped`, so a new
// word in the journal still ends the run.
RunEndReason endReasonOf(const std::string& reason) {
  if (reason == "completed") return RunEndReason::finished;
  if (reason == "cancelled") return RunEndReason::cancelled;
  if (reason == "failed") return RunEndReason::failed;
  return RunEndReason::stopped;
}

// Fractions survive the division: 1500 ms becomes 1.5 s.
base::Instant fromUnixMillis(double ms) {
  return base::Instant::fromUnixSeconds(ms / 1000.0);
}

}  // namespace

KimiRuntimeSource::KimiRuntimeSource()
    : KimiRuntimeSource(KimiTurnFacts::shared(), localHostName(), kBudgetBytes,
                        KimiCodeWireReader(), KimiDiscoveryLimits{}) {}

// A ready-made `lockDiscovery` takes precedence, and the `discovery` limits are then ignored.
KimiRuntimeSource::KimiRuntimeSource(TurnFacts& facts, std::string localHost,
                                     std::uint64_t budgetBytes, KimiCodeWireReader reader,
                                     KimiDiscoveryLimits discovery,
                                     std::optional<KimiLockDiscovery> lockDiscovery,
                                     const FileSystemFacade& files)
    : reader_(std::move(reader)),
      facts_(facts),
      localHost_(std::move(localHost)),
      budgetBytes_(budgetBytes),
      discovery_(lockDiscovery ? std::move(*lockDiscovery) : KimiLockDiscovery(discovery)),
      files_(files) {}

// Turn ids need to be unique only within their session: session "s1" and turn 3 give "s1#3".
std::string KimiRuntimeSource::taskID(const std::string& sessionID, std::int64_t turnId) {
  return sessionID + "#" + std::to_string(turnId);
}

SourceSnapshot KimiRuntimeSource::empty() const {
  SourceSnapshot snapshot;
  snapshot.kind = AgentKind::kimi;
  return snapshot;
}

// Candidates are held as pointers into `context.processes`, so that list must stay unchanged until
// the scan returns.
SourceSnapshot KimiRuntimeSource::scan(const ScanContext& context) {
  // Candidates, by pid: the command-line program as detection knows it,
  // and the two host shapes it does not.
  std::map<std::int32_t, const ProcessRecord*> candidates;
  // A pid is in at most one of these sets; a candidate in neither is the command-line program.
  // Each branch below erases the pid from the other sets, so if a pid is listed twice the later
  // matching record decides.
  std::set<std::int32_t> desktopPIDs;
  std::set<std::int32_t> editorPIDs;
  for (const auto& process : context.processes) {
    const std::int32_t pid = process.identity().pid;
    const auto brand = AgentBrandDetection::match(process);
    // A headless match is not accepted here and falls through to the two executable checks, which
    // usually means it is skipped.
    if (brand && brand->kind == AgentKind::kimi && brand->mode != AgentRunMode::headless) {
      desktopPIDs.erase(pid);
      editorPIDs.erase(pid);
    } else if (KimiDesktopInstall::isCandidate(process.executable())) {
      desktopPIDs.insert(pid);
      editorPIDs.erase(pid);
    } else if (KimiEditorHost::isCandidate(process.executable())) {
      editorPIDs.insert(pid);
      desktopPIDs.erase(pid);
    } else {
      continue;
    }
    candidates.insert_or_assign(pid, &process);
  }
  // No candidate: forget every session.
  if (candidates.empty()) {
    reader_.retain({});
    discovery_.reset();
    return empty();
  }

  DegradationTexts reasons;
  const std::string kimiHome = context.homeDirectory + "/.kimi-code";
  const std::string lockDir = kimiHome + "/locks/sessions";
  const std::string sessionsDir = kimiHome + "/sessions";
  // List the session locks; a missing folder counts as an empty one.
  std::optional<std::vector<std::string>> names = directories_.names(lockDir, files_, context.now);
  if (!names) {
    if (KimiPathStat::read(lockDir).kind == KimiPathStat::Kind::missing) {
      names.emplace();
    } else {
      // `names` stays absent here, and discovery then carries its bound sessions over instead of
      // treating them as gone.
      reasons.add(kLocksUnreadable);
    }
  }
  // No lock and nothing remembered: nothing to read.
  if (names && names->empty() && discovery_.bound().empty() && discovery_.overflow().empty()) {
    reader_.retain({});
    discovery_.reset();
    return empty();
  }

  // Pair the locks with live candidates within the byte budget; a desktop host is judged once per
  // scan.
  std::uint64_t budget = budgetBytes_;
  // Remembers the verdict by pid, so several locks of one desktop process lead to a single check
  // against the budget.
  std::map<std::int32_t, bool> desktopVerdicts;
  // Keeps a missing sessions folder, which is what a default listing means, apart from one that
  // exists but cannot be listed.
  const auto keys = [&]() -> KimiListing {
    auto listed = directories_.names(sessionsDir, files_, context.now);
    if (listed) return KimiListing{KimiListing::Kind::names, std::move(*listed)};
    if (KimiPathStat::read(sessionsDir).kind == KimiPathStat::Kind::missing) return KimiListing{};
    return KimiListing{KimiListing::Kind::unreadable, {}};
  };
  // Editor hosts take only locks written by the editor client, and the command-line program takes
  // only the others. A desktop host is decided by its install check, whatever client the lock
  // names.
  const auto admits = [&](const ProcessRecord& process, const KimiCodeSessionLock& lock) {
    const std::int32_t pid = process.identity().pid;
    const bool editorClient = lock.clientIdentity == kEditorClient;
    if (editorPIDs.contains(pid)) return editorClient;
    if (desktopPIDs.contains(pid)) {
      const auto known = desktopVerdicts.find(pid);
      if (known != desktopVerdicts.end()) return known->second;
      const bool admitted = desktop_.admits(process.executable(), budget);
      desktopVerdicts.emplace(pid, admitted);
      return admitted;
    }
    return !editorClient;
  };
  const auto found = discovery_.discover(lockDir, names, sessionsDir, keys, candidates, localHost_,
                                         context.now, admits);
  if (found.locksUnreadable) reasons.add(kLocksUnreadable);
  if (found.journalUnreadable) reasons.add(kJournalUnreadable);
  if (found.tooManySessions) reasons.add(kTooMany);

  // Bound sessions in rotated order, so the budget serves each in turn.
  const std::size_t n = found.sessions.size();
  // With 3 sessions and a scan count of 4 the start is 1, giving the order 1, 2, 0. The zero test
  // avoids a modulo by zero.
  const std::size_t start = n == 0 ? 0 : static_cast<std::size_t>(scanCount_ % n);
  ++scanCount_;
  SourceSnapshot snapshot = empty();
  std::set<std::string> seen;
  std::map<std::string, std::string> journals;  // row id -> journal path
  for (std::size_t k = 0; k < n; ++k) {
    const auto& session = found.sessions[(start + k) % n];
    // A session whose journal was not confirmed in this scan gets a zero budget, leaving the
    // shared one for the others. Using a variable keeps the conditional below an lvalue, which can
    // bind to a reference parameter.
    std::uint64_t none = 0;
    const auto state = reader_.refresh(session.path, session.fresh ? budget : none);
    // A failed read does not drop the session by itself: if the reader still returns a state, the
    // row is built from it and the reason is reported as well.
    if (reader_.lastReadFailed()) reasons.add(kJournalUnreadable);
    if (!state) continue;
    // Marked before `observe`, so a journal that yields no row now still keeps its reader state
    // for the next scan.
    seen.insert(session.path);
    const std::string rowID = std::string(kRowPrefix) + session.lock.sessionID;
    if (auto observation = observe(*state, session.lock, *session.process, rowID, context.now)) {
      journals.insert_or_assign(rowID, session.path);
      snapshot.observations.push_back(std::move(*observation));
    }
  }
  // Each row's project folder, from its journal.
  for (auto& observation : snapshot.observations) {
    // Runs as a second pass, so every journal has had its turn at the budget before any folder
    // lookup.
    const auto journal = journals.find(observation.id);
    if (journal != journals.end())
      observation.projectPath = folders_.folder(journal->second, budget);
  }
  // Keep the reader's state only for the journals read in this scan.
  reader_.retain(seen);
  snapshot.unavailableReason = reasons.joined();
  return snapshot;
}

// Returns nothing when the session should have no row: unsupported protocol, unknown boundary, a
// stale open turn, or no turn at all. An open turn takes precedence over the last ended one.
std::optional<AgentObservation> KimiRuntimeSource::observe(
    const KimiCodeWireReader::FileState& state, const KimiCodeSessionLock& lock,
    const ProcessRecord& process, const std::string& rowID, base::Instant now) {
  const auto& turns = state.turns;
  if (!turns.protocolVersion || !isVerifiedProtocol(*turns.protocolVersion) ||
      !state.boundaryKnown) {
    return std::nullopt;
  }
  AgentObservation observation;
  observation.id = rowID;
  observation.kind = AgentKind::kimi;
  observation.process = process.identity();
  observation.startedAt = process.identity().startTime;
  // Until the journal has been read to its end, the latest turn is not known, so the row carries
  // the process and its start time but no execution.
  if (!state.caughtUp) return observation;

  if (turns.open) {
    const auto& turn = *turns.open;
    // A turn older than the process or its lock was left by an earlier process.
    if (turn.startMs < std::floor(process.identity().startTime.unixSeconds() * 1000.0) ||
        turn.startMs < lock.startedAtMs - 250) {
      // The process start is floored to whole milliseconds: a start at 1000000.7 ms still accepts
      // a turn stamped 1000000. Against the lock there are 250 ms of slack: with a lock time of
      // 5000, a turn at 4750 stays and one at 4749 is dropped.
      return std::nullopt;
    }
    const std::string task = taskID(lock.sessionID, turn.turnId);
    const auto waiting = turns.waitingReason();
    const base::Instant turnStart = fromUnixMillis(turn.startMs);
    observation.startedAt = turnStart;
    observation.waitingForInput = waiting.has_value();
    // A count marked as lost is passed on as absent, so a partial figure is not shown as the
    // turn's usage.
    observation.usage = tokenUsageOf(turn.inputLost ? std::nullopt : turn.input,
                                     turn.outputLost ? std::nullopt : turn.output);
    AgentExecution execution;
    execution.state = waiting ? AgentExecutionState::waiting : AgentExecutionState::running;
    execution.taskID = task;
    execution.startedAt = turnStart;
    execution.validatedAt = now;
    execution.waitingReason = waiting;
    observation.execution = execution;
    facts_.record(rowID, task, lock.sessionID, turn.model);
    return observation;
  }
  if (turns.lastEnded) {
    const auto& turn = *turns.lastEnded;
    const std::string task = taskID(lock.sessionID, turn.turnId);
    observation.usage = tokenUsageOf(turn.input, turn.output);
    AgentExecution execution;
    // Cancelled and failed turns share this state; the end reason set below tells them apart.
    execution.state = AgentExecutionState::finished;
    execution.taskID = task;
    // Either time may be missing from the journal. The field is then left unset, and the row
    // itself keeps the process start as its start time.
    if (turn.startMs) execution.startedAt = fromUnixMillis(*turn.startMs);
    execution.validatedAt = now;
    if (turn.endMs) execution.endedAt = fromUnixMillis(*turn.endMs);
    if (turn.reason == "cancelled" || turn.reason == "failed")
      execution.waitingReason = turn.reason;
    execution.endReason = endReasonOf(turn.reason);
    // The journal's own word is kept beside the mapped reason, so one that became `stopped` can
    // still be told from others.
    execution.endEvidence = RunEndEvidence{"turn.ended.reason", turn.reason};
    observation.execution = execution;
    facts_.record(rowID, task, lock.sessionID, turn.model);
    return observation;
  }
  // The journal is fully read but holds neither an open nor an ended turn, so an unused session
  // shows no row.
  return std::nullopt;
}

}  // namespace oskel::engine

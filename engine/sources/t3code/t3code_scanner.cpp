/*
 * Each scan proves the owner, reuses or opens a snapshot, passes the schema gate, queries the
 * active runs, sorts the shown rows by what became of their runs and looks up the ended ones. Up
 * to the query, a refused or failed step leaves through gapSnapshot, which carries the rows; a
 * missing owner or a disabled schema leaves through unbound, which forgets them. After the query,
 * a refused or failed lookup only leaves its rows carried. Rows, snapshot, gate verdict and
 * cursors live on between passes, so a pass continues where the last one stopped.
 */
#include "engine/sources/t3code/t3code_scanner.h"

#include <algorithm>
#include <cmath>

#include "engine/sources/kimi/kimi_shared.h"

namespace oskel::engine {
namespace {

const std::string kRowPrefix = "t3code:thread:";
const char* const kUnreadable = "t3code: state database unreadable";
const char* const kQueryFailed = "t3code: state database query failed";

AgentObservation carried(const std::string& id, const T3CodeScanner::Shown& row) {
  AgentObservation o;
  o.id = id;
  o.kind = row.kind;
  o.process = row.owner;
  o.startedAt = row.startedAt;
  return o;
}

// Keeps a row for up to 60 s after it was last confirmed.
std::optional<T3CodeScanner::Shown> gap(const T3CodeScanner::Shown& row, const std::string& id,
                                        base::Instant now, std::vector<AgentObservation>& into) {
  // The first miss sets the time and later misses keep it, so a row first missed at second 1 is
  // still carried at 60.9 and dropped at 61.
  const base::Instant confirmed = row.missingSince.value_or(now);
  if (now - confirmed >= T3CodeScanner::kCarrySeconds) return std::nullopt;
  into.push_back(carried(id, row));
  auto kept = row;
  kept.missingSince = confirmed;
  return kept;
}

struct Terminal {
  RunEndReason reason;
  std::optional<std::string> waitingReason;
};

// A run status of waiting counts as a finished run, not as one waiting for the user; that comes
// from the pending request kinds. An unlisted status gives nullopt, so the caller must tell live
// from unknown itself.
std::optional<Terminal> terminalOf(const std::string& status) {
  if (status == "waiting" || status == "completed")
    return Terminal{RunEndReason::finished, std::nullopt};
  if (status == "failed") return Terminal{RunEndReason::failed, "failed"};
  if (status == "cancelled" || status == "interrupted" || status == "rolled_back")
    return Terminal{RunEndReason::cancelled, "cancelled"};
  return std::nullopt;
}

std::optional<AgentObservation> finished(const T3CodeRun& run, const T3CodeScanner::Shown& entry,
                                         const std::string& rowID, base::Instant now) {
  auto terminal = terminalOf(run.status);
  if (!terminal) return std::nullopt;
  auto o = carried(rowID, entry);
  AgentExecution e;
  e.state = AgentExecutionState::finished;
  e.taskID = run.runID;
  e.startedAt = entry.startedAt;
  e.validatedAt = now;
  e.endedAt = run.completedAt;
  e.waitingReason = terminal->waitingReason;
  e.endReason = terminal->reason;
  e.endEvidence = RunEndEvidence{"t3code.run.status", run.status};
  o.execution = e;
  return o;
}

// Rounds down so that a run requested in the server's first millisecond is kept: a start at
// 100.0007 s becomes 100000 ms, and a request at 100.000 s still passes.
std::int64_t wholeMillis(base::Instant t) {
  return static_cast<std::int64_t>(std::floor(t.unixSeconds() * 1000.0));
}

}  // namespace

AgentKind T3CodeScanner::rowKind(const std::string& driver) {
  if (driver == "cursor") return AgentKind::cursor;
  if (driver == "grok") return AgentKind::grok;
  if (driver == "pi") return AgentKind::pi;
  if (driver == "kiro") return AgentKind::kiro;
  return AgentKind::t3code;
}

const std::set<std::string>& T3CodeScanner::shownDrivers() {
  static const std::set<std::string> drivers = {"cursor", "grok", "pi",
                                                "kiro",   "muse", "antigravity"};
  return drivers;
}

const std::set<AgentKind>& T3CodeScanner::hostedKinds() {
  static const std::set<AgentKind> kinds = {AgentKind::cursor, AgentKind::grok, AgentKind::pi,
                                            AgentKind::kiro};
  return kinds;
}

bool T3CodeScanner::isLiveStatus(const std::string& s) {
  return s == "preparing" || s == "starting" || s == "running";
}

std::optional<std::string> T3CodeScanner::userWait(const std::string& kind) {
  if (kind == "permission" || kind == "command" || kind == "file-read" || kind == "file-change")
    return "approval";
  if (kind == "mcp-elicitation" || kind == "user_input") return "question";
  return std::nullopt;
}

// Starts after the given id and wraps round: a, b, c after b gives c, a, b. This lets a pass with
// a small budget go on where the last one stopped instead of starving the later ids.
std::vector<std::string> T3CodeScanner::resume(std::vector<std::string> ids,
                                               const std::optional<std::string>& after) {
  return rotated(std::move(ids), after);
}

T3CodeScanner::T3CodeScanner() : T3CodeScanner(Options{}) {}

T3CodeScanner::T3CodeScanner(Options options) : options_(std::move(options)) {
  if (!options_.lockProbe) options_.lockProbe = T3CodeOwnership::systemLockProbe;
  if (!options_.openFileProbe) options_.openFileProbe = T3CodeOwnership::verifierOpenFileTest;
  if (!options_.readRuntimeState) options_.readRuntimeState = T3CodeOwnership::readSmallFile;
  if (!options_.uptime) options_.uptime = T3CodeScanBudget::systemUptime;
  if (!options_.lookupRuns) options_.lookupRuns = T3CodeStateStore::runs;
}

// verifiedOwner_ is set once the schema gate has enabled this server process, so a deferred pass
// can keep an earlier claim, but a restarted server gets none until its own gate passes.
std::optional<HostedWork> T3CodeScanner::hostedClaim(
    const std::optional<T3CodeOwner>& owner) const {
  if (!owner || !verifiedOwner_ || !(owner->process == *verifiedOwner_)) return std::nullopt;
  return HostedWork{owner->process, hostedKinds()};
}

// Ends a pass early without judging any row: each goes through gap, and snapshot, gate verdict and
// cursors stay as they are for the next pass.
SourceSnapshot T3CodeScanner::gapSnapshot(const std::optional<T3CodeOwner>& owner,
                                          const std::string& outcome, base::Instant now,
                                          std::optional<std::string> reason) {
  SourceSnapshot s;
  s.kind = AgentKind::t3code;
  std::map<std::string, Shown> kept;
  for (const auto& [id, row] : shown_) {
    if (auto k = gap(row, id, now, s.observations)) kept.emplace(id, *k);
  }
  shown_ = std::move(kept);
  lastOutcome_ = outcome;
  s.unavailableReason = std::move(reason);
  s.hostedWork = hostedClaim(owner);
  return s;
}

// Forgets everything learned about the server, so shown rows vanish with no finished observation.
// The handle is released before its cached snapshot is discarded.
SourceSnapshot T3CodeScanner::unbound(const std::string& outcome) {
  shown_.clear();
  gate_.reset();
  verifiedOwner_.reset();
  endCursor_.reset();
  foldCursor_.reset();
  awaitingEnd_.clear();
  db_.reset();
  if (heldKey_) {
    ReadOnlyDatabase::discardCachedSnapshot(*heldKey_);
    heldKey_.reset();
  }
  lastOutcome_ = outcome;
  SourceSnapshot s;
  s.kind = AgentKind::t3code;
  return s;
}

SourceSnapshot T3CodeScanner::scan(const ScanContext& context) {
  const base::Instant now = context.now;
  lastBudget_ = std::make_unique<T3CodeScanBudget>(options_.limits, options_.uptime);
  T3CodeScanBudget& budget = *lastBudget_;
  // The owner is not proven yet, so rows are carried but no hosted work is claimed.
  if (!budget.allowsRead(4097))
    return gapSnapshot(std::nullopt, "deferred:owner", now, std::nullopt);

  const std::string folder = context.homeDirectory + "/.t3/userdata";
  const std::string database = folder + "/statev2.sqlite";
  // Named apart from the captured pair so that the lambdas below can use it.
  auto ownerCapture = ScanWork::capture([&] {
    return T3CodeOwnership::proveOwner(folder, context, options_.lockProbe, options_.openFileProbe,
                                       options_.readRuntimeState);
  });
  auto& owner = ownerCapture.first;
  budget.charge(ownerCapture.second);
  if (!owner) return unbound("unbound");
  // Rows of an earlier server process go at once; the steps below may then assume that all rows
  // belong to this owner.
  std::erase_if(shown_, [&](const auto& r) { return !(r.second.owner == owner->process); });

  // The snapshot.
  bool fresh = false;
  bool reuse = false;
  if (db_) {
    auto [canReuse, work] = ScanWork::capture([&] { return db_->canReuseSnapshot(database); });
    budget.charge(work);
    reuse = canReuse;
  }
  if (!reuse) {
    if (!budget.allowsOpen()) return gapSnapshot(owner, "deferred:open", now, std::nullopt);
    ++budget.opens;
    // With db_ empty, a failed open makes the next pass open again; heldKey_ stays, so the old
    // cached copy can still be discarded later.
    db_.reset();
    // The verified private copy: clone-only opens never succeed on this
    // platform's file systems.
    auto opened = budget.measure([&] { return ReadOnlyDatabase::open(database, false); });
    if (!opened) {
      const bool missing = opened.error().kind == ReadOnlyDatabaseError::Kind::notFound;
      return gapSnapshot(owner, "unreadable", now,
                         missing ? std::nullopt : std::optional<std::string>(kUnreadable));
    }
    auto handle = std::move(opened).value();
    if (heldKey_ && *heldKey_ != handle->cacheKey())
      ReadOnlyDatabase::discardCachedSnapshot(*heldKey_);
    heldKey_ = handle->cacheKey();
    db_ = std::move(handle);
    fresh = true;
  }

  // The schema gate, once per snapshot and server version.
  const std::string identity = db_->snapshotIdentity();
  T3CodeSchemaGate::Verdict verdict = T3CodeSchemaGate::Enabled{};
  if (gate_ && gate_->snapshot == identity && gate_->serverVersion == owner->serverVersion) {
    verdict = gate_->verdict;
  } else {
    // A fresh snapshot need not ask, since allowsOpen already counted the gate's statements.
    if (!fresh && !budget.allowsStatements(T3CodeSchemaGate::statements))
      return gapSnapshot(owner, "deferred:gate", now, std::nullopt);
    auto [v, work] =
        ScanWork::capture([&] { return T3CodeSchemaGate::verdict(*db_, owner->serverVersion); });
    budget.charge(work);
    verdict = v;
    // An unreadable verdict is not kept, so the next pass tries the gate again.
    if (!std::holds_alternative<T3CodeSchemaGate::Unreadable>(verdict))
      gate_ = Gate{identity, owner->serverVersion, verdict};
  }
  if (std::holds_alternative<T3CodeSchemaGate::Unreadable>(verdict))
    return gapSnapshot(owner, "failed:gate", now, kUnreadable);
  if (auto* disabled = std::get_if<T3CodeSchemaGate::Disabled>(&verdict))
    return unbound("disabled:" + disabled->reason);
  // Set before the exits below, so that their gap snapshots can claim hosted work.
  verifiedOwner_ = owner->process;

  auto [current, staleWork] = ScanWork::capture([&] { return db_->isCurrentSource(database); });
  budget.charge(staleWork);
  if (!current) return gapSnapshot(owner, "stale", now, std::nullopt);

  // Rows awaiting their end: a few ride along with the active-run query.
  std::vector<std::string> awaiting;
  for (const auto& id : awaitingEnd_) {
    if (shown_.contains(id)) awaiting.push_back(id);
  }
  auto batch = resume(awaiting, foldCursor_);
  // With 20 rows still waiting and a limit of 16, one pass asks for the first 16 and the next for
  // the last 4 and the first 12.
  if (batch.size() > foldedEnds) batch.resize(foldedEnds);

  // A pass that has paid for an open gets one query even past the deadline; otherwise a slow open
  // could leave the pass with nothing learned about its rows.
  if (fresh) {
    if (budget.verdictExceptions < budget.opens)
      ++budget.verdictExceptions;
    else
      return gapSnapshot(owner, "deferred:liveness", now, std::nullopt);
  } else if (!budget.allowsStatements(1)) {
    return gapSnapshot(owner, "deferred:liveness", now, std::nullopt);
  }
  // Moves on before the query, so a failing batch does not hold up the others.
  if (!batch.empty()) foldCursor_ = batch.back();
  std::vector<std::string> batchRunIDs;
  for (const auto& id : batch) batchRunIDs.push_back(shown_.at(id).runID);
  auto queried = budget.measure([&] { return T3CodeStateStore::activeRuns(*db_, batchRunIDs); });
  if (!queried) return gapSnapshot(owner, "failed:liveness", now, kQueryFailed);
  const auto& active = queried.value().active;

  // Classification.
  const std::int64_t serverStartMs = wholeMillis(owner->process.startTime);
  std::map<std::string, T3CodeRun> live;  // by thread
  for (const auto& run : active) {
    // Runs must be no older than the server process and at most 2 s ahead of now. The newest
    // request wins in each thread, and on a tie the one met first stays.
    if (!isLiveStatus(run.status) ||
        run.requestedAt.unixSeconds() * 1000.0 < static_cast<double>(serverStartMs) ||
        run.requestedAt > now + 2 || !run.instanceMatches || !run.driver ||
        !shownDrivers().contains(*run.driver))
      continue;
    auto it = live.find(run.threadID);
    if (it == live.end())
      live.emplace(run.threadID, run);
    else if (run.requestedAt > it->second.requestedAt)
      it->second = run;
  }
  std::map<std::string, T3CodeRun> activeByID;
  for (const auto& run : active) activeByID.emplace(run.runID, run);
  std::map<std::string, T3CodeRun> rowRun;
  std::vector<std::string> ended;
  for (const auto& [id, row] : shown_) {
    const std::string thread = id.substr(std::min(id.size(), kRowPrefix.size()));
    // A row whose run is still its thread's live run needs nothing more. A run in the active list
    // but not chosen as live has a known status; only a run absent from the list needs its end
    // looked up.
    if (auto l = live.find(thread); l != live.end() && l->second.runID == row.runID) continue;
    if (auto a = activeByID.find(row.runID); a != activeByID.end())
      rowRun.emplace(id, a->second);
    else
      ended.push_back(id);
  }

  // End lookups for the ended rows not folded into the query.
  std::map<std::string, T3CodeRun> resolved;
  for (const auto& run : queried.value().byID) resolved[run.runID] = run;
  std::set<std::string> looked;
  const std::set<std::string> batchRuns(batchRunIDs.begin(), batchRunIDs.end());
  // looked means asked for, not found: a run that was asked for and is missing is treated
  // differently from one not asked for yet.
  for (const auto& id : ended) {
    if (batchRuns.contains(shown_.at(id).runID)) looked.insert(id);
  }
  std::vector<std::string> remaining;
  for (const auto& id : ended) {
    if (!looked.contains(id)) remaining.push_back(id);
  }
  std::sort(remaining.begin(), remaining.end());
  remaining = resume(remaining, endCursor_);
  bool lookupFailed = false;
  // Each chunk asks for one statement, so 150 ids take three chunks of 64, 64 and 22. Ids the
  // budget leaves over are carried.
  for (std::size_t at = 0; at < remaining.size(); at += kLookupChunk) {
    if (!budget.allowsStatements(1)) break;
    const std::vector<std::string> chunk(
        remaining.begin() + static_cast<std::ptrdiff_t>(at),
        remaining.begin() +
            static_cast<std::ptrdiff_t>(std::min(remaining.size(), at + kLookupChunk)));
    // Advances before the lookup, so the next pass goes on with later ids even if this chunk
    // fails.
    endCursor_ = chunk.back();
    std::vector<std::string> runIDs;
    for (const auto& id : chunk) runIDs.push_back(shown_.at(id).runID);
    auto [found, work] = ScanWork::capture([&] { return options_.lookupRuns(*db_, runIDs); });
    budget.charge(work);
    // These ids stay out of looked and their rows are carried; later chunks are still tried.
    if (!found) {
      lookupFailed = true;
      continue;
    }
    for (const auto& run : found.value()) resolved[run.runID] = run;
    looked.insert(chunk.begin(), chunk.end());
  }
  for (const auto& id : looked) {
    if (auto r = resolved.find(shown_.at(id).runID); r != resolved.end()) rowRun[id] = r->second;
  }

  // Row phases.
  std::vector<AgentObservation> observations;
  std::map<std::string, Shown> next;
  std::set<std::string> handled;
  for (const auto& [id, row] : shown_) {  // settled rows, ascending
    auto run = rowRun.find(id);
    if (run == rowRun.end() && !looked.contains(id)) continue;
    // Asked for but not found. Marking it handled keeps a new live run of the thread from taking
    // the id in this pass.
    if (run == rowRun.end()) {
      if (auto k = gap(row, id, now, observations)) next.emplace(id, *k);
      handled.insert(id);
      continue;
    }
    // A finished row is not put into next, so it is reported once. Being handled, its id cannot
    // appear a second time in this snapshot; a newer run of the thread can show from the next pass
    // on.
    if (auto o = finished(run->second, row, id, now)) {
      observations.push_back(std::move(*o));
      handled.insert(id);
    } else if (isLiveStatus(run->second.status)) {
      const std::string thread = id.substr(std::min(id.size(), kRowPrefix.size()));
      // With a newer live run in the thread, the row is left unhandled and the live loop replaces
      // it. Without one, its own run failed the live filter and the row is carried.
      if (!live.contains(thread)) {
        if (auto k = gap(row, id, now, observations)) next.emplace(id, *k);
        handled.insert(id);
      }
    } else {
      // A status that is neither terminal nor live drops the row without a finished observation.
      handled.insert(id);
    }
  }
  for (const auto& [thread, run] : live) {  // live rows, ascending by thread
    const std::string id = kRowPrefix + thread;
    if (handled.contains(id)) continue;
    auto existing = shown_.find(id);
    // The old run's fate is not known yet, so its row is carried rather than overwritten by the
    // newer run, which would lose its end.
    if (existing != shown_.end() && existing->second.runID != run.runID && !rowRun.contains(id) &&
        !looked.contains(id)) {
      if (auto k = gap(existing->second, id, now, observations)) next[id] = *k;
      continue;
    }
    // Limits only ids not shown before; rows already shown pass even when next is full.
    if (existing == shown_.end() && next.size() >= kMaxNewRows) continue;
    std::optional<std::string> waiting;
    // The alphabetically smallest reason wins, so approval beats question whatever the order of
    // the requests.
    for (const auto& kind : run.pendingKinds) {
      if (auto reason = userWait(kind); reason && (!waiting || *reason < *waiting))
        waiting = reason;
    }
    const base::Instant start = std::max(run.startedAt.value_or(run.requestedAt), run.requestedAt);
    AgentObservation o;
    o.id = id;
    o.kind = rowKind(*run.driver);
    o.process = owner->process;
    o.projectPath = run.workspaceRoot;
    o.startedAt = start;
    o.waitingForInput = waiting.has_value();
    AgentExecution e;
    e.state = waiting ? AgentExecutionState::waiting : AgentExecutionState::running;
    e.taskID = run.runID;
    e.startedAt = start;
    e.validatedAt = now;
    e.waitingReason = waiting;
    o.execution = e;
    observations.push_back(std::move(o));
    // The empty missingSince restarts the 60 s for a row that was carried before.
    next[id] = Shown{run.runID, rowKind(*run.driver), owner->process, start, std::nullopt};
    handled.insert(id);
  }
  for (const auto& [id, row] : shown_) {  // the rest, ascending
    if (handled.contains(id) || next.contains(id)) continue;
    if (auto k = gap(row, id, now, observations)) next.emplace(id, *k);
  }
  shown_ = std::move(next);
  awaitingEnd_.clear();
  for (const auto& id : ended) {
    if (shown_.contains(id)) awaitingEnd_.insert(id);
  }
  lastOutcome_ = observations.empty() ? "presence" : "rows:" + std::to_string(observations.size());

  SourceSnapshot s;
  s.kind = AgentKind::t3code;
  s.observations = std::move(observations);
  if (lookupFailed) s.unavailableReason = kQueryFailed;
  s.hostedWork = hostedClaim(owner);
  return s;
}

}  // namespace oskel::engine

/*
 * Narrows the lease files down to rows in stages: leases are loaded through a cache, proven
 * against process, lock and brand, and each proven session's store is then refreshed and its
 * latest turn judged. Leases that could not be read this time take a side path, which can only
 * keep an already active row alive without its turn. `leases`, `sessions` and `active` carry one
 * scan's result into the next, while two cursors let a scan that ran out of budget resume further
 * on. Lease reads, the failure log and the stores draw on one budget, in that order.
 */
#include "engine/sources/vibe/vibe_runtime_source.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "engine/core/access/file_lock_table.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/session_lock_verifier.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/monitor/brand_presence_tracker.h"

namespace oskel::engine {
namespace {

using Pair = std::pair<VibeLease, const ProcessRecord*>;

constexpr std::string_view kLeaseSuffix = ".lock.json";

// Failure texts, each once, in the order first recorded.
struct Reasons {
  std::vector<std::string> texts;
  void add(const std::string& text) {
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
  }
};

// A row with no execution and no usage, dated from the process start. It stands in for a session
// whose state is unknown this time, and `observe` also builds on it.
AgentObservation carryOver(const std::string& rowID, const ProcessRecord& holder) {
  AgentObservation o;
  o.id = rowID;
  o.kind = AgentKind::vibe;
  o.process = holder.identity();
  o.startedAt = holder.identity().startTime;
  return o;
}

// Moves the first item past the cursor to the front, so `items` must be sorted by `id`. With a, b,
// c and cursor b the order becomes c, a, b; with cursor c nothing is greater and the order stays.
// The cursor's own item need not exist any more.
template <class T>
void rotate(std::vector<T>& items, const std::optional<std::string>& cursor,
            const std::function<const std::string&(const T&)>& id) {
  if (!cursor) return;
  const auto first =
      std::find_if(items.begin(), items.end(), [&](const T& t) { return id(t) > *cursor; });
  if (first != items.end()) std::rotate(items.begin(), first, items.end());
}

}  // namespace

VibeRuntimeSource::LeaseProbe VibeRuntimeSource::LeaseProbe::kernel() {
  LeaseProbe p;
  // The lock is looked up by device and inode, not by path. A failed stat or lookup gives an
  // absent state, not "free", though `scan` rejects the lease in both cases.
  p.lockState = [](const std::string& lockFile) -> std::optional<LockState> {
    WinStat st;
    if (WinPosix::stat(lockFile, true, st) != 0) return std::nullopt;
    const std::optional<FileLockHolders> holders = probeFileLock(st.st_dev, st.st_ino);
    if (!holders) return std::nullopt;
    return LockState{holders->held, holders->holderPID};
  };
  p.isOpen = [](const std::string& lockFile, std::int32_t pid, ScanFDTable& table) {
    return SessionLockVerifier::fileIsOpenByProcess(lockFile, pid, &table);
  };
  return p;
}

VibeRuntimeSource::VibeRuntimeSource(LeaseProbe probe, VibeScanLimits limits, VibeUptime uptime,
                                     ScanFDTable::Read fdRead)
    : probe(std::move(probe)),
      limits(limits),
      uptime(std::move(uptime)),
      fdRead(std::move(fdRead)) {}

// An empty result means no row at all, and the caller then also drops the session from `active`.
std::optional<AgentObservation> VibeRuntimeSource::observe(
    const VibeSessionFold& fold, const VibeLease& lease, const ProcessRecord& holder,
    const std::string& rowID, base::Instant now, std::optional<std::int64_t> failureMs) const {
  if (fold.unreadable || !fold.envelope || !fold.envelope->turn) return std::nullopt;
  const VibeEnvelope& env = *fold.envelope;
  const VibeEnvelope::Turn& turn = *env.turn;
  const std::int64_t processStartMs = holder.identity().startTime.unixMillis();
  // A turn older than the lease or the process was not started by this holder, so a session that
  // is merely reopened does not show its old turn.
  if (turn.startedMs < lease.acquiredMs || turn.startedMs < processStartMs) return std::nullopt;

  AgentObservation o = carryOver(rowID, holder);
  if (const std::optional<VibeTokens> used = fold.turnUsage(turn.id)) {
    o.usage = TokenUsage{used->total, used->output, std::nullopt};
  }
  AgentExecution e;
  // Session `s1` with turn `T` gives `s1#T`, so each turn is a task of its own.
  e.taskID = lease.sessionID + "#" + turn.id;
  e.startedAt = base::Instant::fromUnixMillis(turn.startedMs);
  e.validatedAt = now;
  if (turn.status != VibeTurnStatus::inProgress) {
    // An ended turn is reported only with its end time.
    if (!turn.completedMs) return std::nullopt;
    e.state = AgentExecutionState::finished;
    e.endedAt = base::Instant::fromUnixMillis(*turn.completedMs);
    switch (turn.status) {
      case VibeTurnStatus::completed:
        e.endReason = RunEndReason::finished;
        e.endEvidence = RunEndEvidence{"latest_turn.status", "completed"};
        break;
      case VibeTurnStatus::failed:
        e.endReason = RunEndReason::failed;
        e.waitingReason = "failed";
        e.endEvidence = RunEndEvidence{"latest_turn.status", "failed"};
        break;
      // `inProgress` was ruled out above, so this takes what is neither completed nor failed.
      default:
        e.endReason = RunEndReason::cancelled;
        e.waitingReason = "cancelled";
        e.endEvidence = RunEndEvidence{"latest_turn.status", "interrupted"};
        break;
    }
    o.execution = e;
    return o;
  }
  // The envelope must agree with itself: a turn in progress counts only while the session is
  // running or blocked and names that same turn as active.
  if ((env.status != VibeSessionStatus::running && env.status != VibeSessionStatus::blocked) ||
      env.activeTurnID != turn.id) {
    return std::nullopt;
  }
  // A failure logged at or after the turn's start overrides the store, which still calls the turn
  // in progress. An earlier failure belongs to an earlier turn and is ignored.
  if (failureMs && *failureMs >= turn.startedMs) return std::nullopt;
  const VibeSessionFold::Waiting waiting = fold.waiting(turn.id);
  if (waiting.kind == VibeSessionFold::Waiting::Kind::unknown) return std::nullopt;
  const bool waits = waiting.kind == VibeSessionFold::Waiting::Kind::waiting;
  // Only a working turn moves the row's start; an ended one keeps the process start from
  // `carryOver`.
  o.startedAt = *e.startedAt;
  o.waitingForInput = waits;
  e.state = waits ? AgentExecutionState::waiting : AgentExecutionState::running;
  if (waits) e.waitingReason = waiting.reason;
  o.execution = e;
  return o;
}

SourceSnapshot VibeRuntimeSource::scan(const ScanContext& context) {
  SourceSnapshot out;
  out.kind = AgentKind::vibe;
  out.observedCoverage = false;

  // The pointers lead into `context.processes` and are good for this scan only, which is why
  // `leases` keeps leases without their holders.
  std::unordered_map<std::int32_t, const ProcessRecord*> vibeByPID;
  for (const ProcessRecord& p : context.processes) {
    const std::optional<AgentBrandMatch> m = brandMatch(p);
    if (m && m->kind == AgentKind::vibe) vibeByPID[p.identity().pid] = &p;
  }
  // Without a Vibe process no row can be carried over, so the session state goes. The two cursors
  // stay.
  if (vibeByPID.empty()) {
    sessions.clear();
    leases.clear();
    active.clear();
    reader.retain({});
    lastBudget.reset();
    return out;
  }
  // Each scan starts a fresh budget; it lives in a member, so it can still be read after the scan.
  lastBudget.emplace(limits, uptime);
  VibeScanBudget& budget = *lastBudget;
  Reasons reasons;

  const std::string root = context.homeDirectory + "/.vibe/logs/session";
  const std::string leaseFolder = root + "/active";
  // A matching pid is not enough, since the system reuses pids: `binds` must also accept the
  // process's identity.
  auto holderFor = [&](const VibeLease& lease) -> const ProcessRecord* {
    const auto it = vibeByPID.find(lease.pid);
    if (it == vibeByPID.end() || !lease.binds(it->second->identity(), context.now)) return nullptr;
    return it->second;
  };

  std::vector<Pair> retained;
  std::vector<std::string> names;
  bool listed = true;
  // A missing folder just means no sessions and gives no reason. Any other failure to list keeps
  // the earlier leases whose holders still bind; `names` is then empty, so nothing new is proven.
  if (auto listing = directories.names(leaseFolder, FileSystemFacade::standard(), context.now)) {
    names = std::move(*listing);
  } else if (RuntimeFileStamp::probe(leaseFolder).kind != RuntimeFileStamp::Probe::Kind::missing) {
    reasons.add("vibe: session leases unreadable");
    listed = false;
    for (const auto& [id, lease] : leases) {
      if (const ProcessRecord* holder = holderFor(lease)) retained.emplace_back(lease, holder);
    }
  }

  ScanFDTable fdTable(fdRead);
  std::vector<std::string> ids;
  for (const std::string& name : names) {
    if (!name.ends_with(kLeaseSuffix)) continue;
    std::string stem = name.substr(0, name.size() - kLeaseSuffix.size());
    if (VibeLease::isSessionID(stem)) ids.push_back(std::move(stem));
  }
  // The names come in no order to rely on, and `rotate` needs them sorted.
  std::sort(ids.begin(), ids.end());
  rotate<std::string>(ids, lastLease, [](const std::string& s) -> const std::string& { return s; });

  // Holds all processes, not just Vibe ones, for the root lookup below. Of two records with one
  // pid the first wins here, the last in `vibeByPID`.
  ProcessByPID byPID;
  for (const ProcessRecord& p : context.processes) byPID.try_emplace(p.identity().pid, &p);

  std::vector<Pair> proven;
  std::set<std::string> leasePaths;
  for (const std::string& id : ids) {
    const std::string leasePath = leaseFolder + "/" + id + std::string(kLeaseSuffix);
    leasePaths.insert(leasePath);
    // Only the loader changes `load`. When the cache answers by itself it stays `lease`, and an
    // empty answer is caught by the `!lease` check.
    enum class Load { lease, none, deferred, unreadable } load = Load::lease;
    const std::optional<VibeLease> lease =
        leaseFiles.value(leasePath, [&]() -> std::optional<VibeLease> {
          if (!budget.allowsLeaseRead()) {
            load = Load::deferred;
            return std::nullopt;
          }
          ++budget.leaseReads;
          // The cursor moves only when a read is tried, so the next scan starts with the leases
          // this one had to defer.
          lastLease = id;
          const VibeFixedRead read = vibeReadFile(leasePath, VibeLease::kMaxBytes, budget);
          switch (read.kind) {
            case VibeFixedRead::Kind::refused:
              load = Load::deferred;
              return std::nullopt;
            case VibeFixedRead::Kind::unreadable:
              load = Load::unreadable;
              return std::nullopt;
            // Bytes that do not parse count as no lease: the session is dropped, not carried over.
            case VibeFixedRead::Kind::bytes:
              if (auto parsed = VibeLease::parse(read.data, id)) return parsed;
              [[fallthrough]];
            default:
              load = Load::none;
              return std::nullopt;
          }
        });
    // The lease's present content is unknown, so the last accepted one stands in if its process
    // still binds. Deferral is a normal effect of the budget and gives no reason; an unreadable
    // file does, but only for a session known before.
    if (load == Load::unreadable || load == Load::deferred) {
      const auto previous = leases.find(id);
      if (previous != leases.end()) {
        if (const ProcessRecord* holder = holderFor(previous->second)) {
          retained.emplace_back(previous->second, holder);
          if (load == Load::unreadable) reasons.add("vibe: session leases unreadable");
        }
      }
      continue;
    }
    if (!lease) continue;
    const ProcessRecord* holder = holderFor(*lease);
    if (holder == nullptr) continue;
    const std::string lockFile = leaseFolder + "/" + id + ".lock";
    const std::optional<LeaseProbe::LockState> lock =
        probe.lockState ? probe.lockState(lockFile) : std::nullopt;
    // A lock whose holder cannot be named passes here and rests on the open-file check that
    // follows.
    if (!lock || !lock->held || (lock->holderPID && *lock->holderPID != lease->pid)) continue;
    const std::optional<bool> open =
        probe.isOpen ? probe.isOpen(lockFile, lease->pid, fdTable) : std::nullopt;
    // Both `false` and an absent answer fail this test; only a definite yes goes on.
    if (open != true) continue;
    const auto rootMatch = AgentBrandEntity::root(*holder, byPID);
    if (!rootMatch || rootMatch->second.kind != AgentKind::vibe ||
        rootMatch->second.mode == AgentRunMode::headless) {
      continue;
    }
    proven.emplace_back(*lease, holder);
  }
  // After a failed listing `leasePaths` is empty, and retaining it would throw away every cached
  // lease.
  if (listed) leaseFiles.retain(leasePaths, leaseFolder);

  // When the log cannot be read, a turn that looks running may have failed. Working rows then fall
  // back to carry-over below, while ended turns are still shown.
  bool failuresKnown = true;
  if (!proven.empty()) {
    failureLog.refresh(context.homeDirectory + "/.vibe/logs/vibe.log", budget);
    if (failureLog.lastReadFailed) {
      reasons.add("vibe: session journal unreadable");
      failuresKnown = false;
    }
  }

  // The ids were rotated by the lease cursor, so they are sorted again before the session cursor
  // applies. The partition comes last and is stable: active sessions get the budget first, and
  // each group keeps its rotated order.
  std::stable_sort(proven.begin(), proven.end(), [](const Pair& a, const Pair& b) {
    return a.first.sessionID < b.first.sessionID;
  });
  rotate<Pair>(proven, lastSession,
               [](const Pair& p) -> const std::string& { return p.first.sessionID; });
  std::stable_partition(proven.begin(), proven.end(),
                        [&](const Pair& p) { return active.contains(p.first.sessionID); });

  std::set<std::string> nextActive;
  std::set<std::string> journals;
  for (const auto& [lease, holder] : proven) {
    const std::string& id = lease.sessionID;
    VibeSessionStore& store = sessions.try_emplace(id, id).first->second;
    const std::string rowID = "vibe:" + id;
    // A session the budget leaves out keeps this value and is handled like a gap in its journal.
    VibeSessionStore::Outcome outcome = VibeSessionStore::Outcome::gap();
    if (budget.allowsSession()) {
      lastSession = id;
      outcome = store.refresh(root, reader, budget);
    }
    // Noted even when the refresh was skipped or failed, so `reader.retain` does not drop the
    // journal's state.
    if (store.journalPath) journals.insert(*store.journalPath);
    using K = VibeSessionStore::Outcome::Kind;
    if (outcome.kind == K::failed) {
      reasons.add(outcome.journal ? "vibe: session journal unreadable"
                                  : "vibe: session store unreadable");
    }
    // Only a session that was working keeps a row here. It stays in `active`, so it can outlast
    // several such scans in a row.
    if (outcome.kind == K::failed || outcome.kind == K::gap) {
      if (active.contains(id)) {
        nextActive.insert(id);
        out.observations.push_back(carryOver(rowID, *holder));
      }
      continue;
    }
    if (outcome.kind != K::fold) continue;
    const auto failure = failureLog.failures.find(lease.pid);
    std::optional<AgentObservation> o = observe(*outcome.fold, lease, *holder, rowID, context.now,
                                                failure == failureLog.failures.end()
                                                    ? std::nullopt
                                                    : std::optional<std::int64_t>(failure->second));
    if (!o) continue;
    const bool working = o->execution && (o->execution->state == AgentExecutionState::running ||
                                          o->execution->state == AgentExecutionState::waiting);
    if (working && !failuresKnown) {
      if (active.contains(id)) {
        nextActive.insert(id);
        out.observations.push_back(carryOver(rowID, *holder));
      }
      continue;
    }
    // An ended turn gets its row but leaves `active`, so a later gap does not bring it back as a
    // carry-over.
    if (working) nextActive.insert(id);
    out.observations.push_back(std::move(*o));
  }
  // Retained sessions are not refreshed: their proof was not repeated in this scan.
  for (const auto& [lease, holder] : retained) {
    const std::string& id = lease.sessionID;
    if (const auto s = sessions.find(id); s != sessions.end() && s->second.journalPath) {
      journals.insert(*s->second.journalPath);
    }
    if (active.contains(id)) {
      nextActive.insert(id);
      out.observations.push_back(carryOver("vibe:" + id, *holder));
    }
  }

  active = std::move(nextActive);
  // A lease that was read but not proven is in neither list, so it is forgotten here and its store
  // goes with it.
  std::map<std::string, VibeLease> nextLeases;
  for (const auto& [lease, holder] : proven) nextLeases.try_emplace(lease.sessionID, lease);
  for (const auto& [lease, holder] : retained) nextLeases.try_emplace(lease.sessionID, lease);
  leases = std::move(nextLeases);
  std::erase_if(sessions, [&](const auto& item) { return !leases.contains(item.first); });
  reader.retain(journals);

  // Reasons can accompany rows: a scan may report some sessions and still say what it could not
  // read.
  if (!reasons.texts.empty()) {
    std::string joined;
    for (const std::string& t : reasons.texts) joined += (joined.empty() ? "" : "; ") + t;
    out.unavailableReason = joined;
  }
  return out;
}

}  // namespace oskel::engine

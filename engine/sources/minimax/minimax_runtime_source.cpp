/*
 * Reports MiniMax turns by joining live processes, owner lease files and the runtime store of each
 * data root. A scan runs in a fixed order: candidates, leases, held turns, ends of turns no longer
 * held, usage, and finally rows. Every step draws on one budget per scan, and the fairness record
 * decides who goes first, so work left over in one scan can come up in a later one. Turns, leases
 * and open stores are remembered between scans, which lets a turn be followed to its end and a
 * short failure be bridged.
 */
#include "engine/sources/minimax/minimax_runtime_source.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/detection/agent_brand_detection.h"
#include "engine/sources/kimi/turn_rows.h"

namespace oskel::engine {
namespace {

using WorkClass = MiniMaxFairness::WorkClass;
using TurnEnd = MiniMaxRuntimeStore::TurnEnd;
using TurnUsage = MiniMaxRuntimeStore::TurnUsage;

const std::string kLeasesUnreadable = "minimax: owner leases unreadable";
const std::string kStoreUnreadable = "minimax: runtime store unreadable";
const std::string kQueryFailed = "minimax: runtime store query failed";

// A headless run is not accepted by brand.
bool isMiniMaxAgent(const ProcessRecord& process) {
  const auto brand = AgentBrandDetection::match(process);
  return brand && brand->kind == AgentKind::minimax && brand->mode != AgentRunMode::headless;
}

// Dividing by 1000.0 keeps the fraction: 1500 ms becomes 1.5 seconds.
base::Instant fromMillis(std::int64_t ms) {
  return base::Instant::fromUnixSeconds(static_cast<double>(ms) / 1000.0);
}

std::optional<TokenUsage> usageOfTurn(const std::optional<TurnUsage>& usage) {
  if (!usage) return std::nullopt;
  return tokenUsageOf(usage->input, usage->output);
}

std::optional<std::string> modelOf(const std::optional<TurnUsage>& usage) {
  return usage ? usage->model : std::nullopt;
}

}  // namespace

// What one scan gathers for one data root. Each phase fills the fields that the next ones read, so
// the phases cannot be reordered freely.
struct MiniMaxRuntimeSource::RootWork {
  struct Running {
    std::string rowID;
    MiniMaxRuntimeStore::HeldTurn turn;
    ProcessRecord process;
  };
  std::string root;
  std::string databasePath;
  // Instances by id whose lease was confirmed in this scan and names a live process.
  std::map<std::string, ProcessRecord> bound;
  // Instances whose lease could not be checked in this scan, while the cached copy still fits a
  // live process. They keep a turn from being taken as ended but never make it running.
  std::map<std::string, ProcessRecord> held;
  // The turns remembered for this database when the scan began, by row id.
  std::map<std::string, Remembered> pending;
  MiniMaxRuntimeStore* store = nullptr;
  std::vector<Running> running;
  std::set<std::string> current;
  // Rows whose turn is still held in the store by an instance in held.
  std::set<std::string> gapped;
  bool livenessServed = false;
  // Remembered turns that nobody holds any more and whose end has yet to be looked up.
  std::map<std::string, Remembered> ends;
  // Keys whose end was asked for together with the liveness query. A key found here but not in
  // foldedEnds was answered with no end.
  std::set<std::string> foldedServed;
  std::map<std::string, TurnEnd> foldedEnds;
  // Ended turns to be shown in this scan, with the end that was read for each.
  std::map<std::string, std::pair<Remembered, TurnEnd>> finished;
  std::map<std::string, TurnUsage> usage;
};

// Shared by the steps of a single scan. It refers to the context and the budget without owning
// them, so it must not outlive the call.
struct MiniMaxRuntimeSource::Scan {
  const ScanContext& context;
  std::map<std::int32_t, ProcessRecord> candidates;
  MiniMaxScanBudget& budget;
  DegradationTexts reasons;
};

MiniMaxRuntimeSource::MiniMaxRuntimeSource()
    : MiniMaxRuntimeSource(MiniMaxTurnFacts::shared(), MiniMaxDesktopHost(), MiniMaxScanLimits{}) {}

MiniMaxRuntimeSource::MiniMaxRuntimeSource(TurnFacts& facts, MiniMaxDesktopHost desktop,
                                           MiniMaxScanLimits limits,
                                           MiniMaxScanBudget::Uptime uptime, ReadLease readLease,
                                           Probe probe, const FileSystemFacade& files)
    : desktop_(std::move(desktop)),
      facts_(facts),
      limits_(limits),
      uptime_(std::move(uptime)),
      readLease_(std::move(readLease)),
      probe_(std::move(probe)),
      files_(files) {}

std::vector<std::string> MiniMaxRuntimeSource::dataRoots(const std::string& home,
                                                         base::Instant now) {
  // The default root comes first and is returned even if the home folder cannot be listed or the
  // root does not exist.
  std::vector<std::string> roots{home + "/.minimax"};
  auto names = directories_.names(home, files_, now);
  if (!names) return roots;
  // Sorting makes the cap drop the same names each time for the same folder.
  std::sort(names->begin(), names->end());
  for (const auto& name : *names) {
    if (roots.size() >= kMaxDataRoots) break;
    if (name.starts_with(".minimax-") && name != ".minimax-code" && name.size() <= 64)
      roots.push_back(home + "/" + name);
  }
  return roots;
}

// Sorts the instances of a root into bound and held by checking its lease files against the live
// candidates. A lease is read only if its stamp differs from the cached one and the budget grants
// it. The unreadable flag asks the caller to report a problem, and served says that at least one
// read was attempted.
MiniMaxRuntimeSource::Binding MiniMaxRuntimeSource::boundInstances(const std::string& root,
                                                                   Scan& scan) {
  Binding result;
  const std::string leaseDir = root + "/v2/runtime-owner-leases";
  const std::string prefix = leaseDir + "/";
  MiniMaxScanBudget& budget = scan.budget;

  const auto admitted = [&](const ProcessRecord& process) {
    if (isMiniMaxAgent(process)) return true;
    const std::int32_t pid = process.identity().pid;
    // The budget lives for one scan, so each process is proven at most once per scan, however many
    // leases name it.
    if (const auto known = budget.hostVerdicts.find(pid); known != budget.hostVerdicts.end())
      return known->second;
    const bool verdict = desktop_.admits(process, budget);
    budget.hostVerdicts.emplace(pid, verdict);
    return verdict;
  };
  // The live, admitted candidate that this lease names, if any.
  const auto binder = [&](const std::optional<MiniMaxOwnerLease>& lease) -> const ProcessRecord* {
    if (!lease) return nullptr;
    const auto it = scan.candidates.find(lease->pid);
    if (it == scan.candidates.end() || it->second.identity().pid != lease->pid) return nullptr;
    // The lease stores whole seconds, so a start at 1700000000.73 is compared as 1700000000. The
    // pid alone would not do, since the system may give it to a later process.
    const auto startSecond =
        static_cast<std::int64_t>(std::floor(it->second.identity().startTime.unixSeconds()));
    if (startSecond != lease->startSeconds || !admitted(it->second)) return nullptr;
    return &it->second;
  };
  // Falls back to the cached lease when the file could not be checked. The cached process must
  // still be alive, with the same start second, to count.
  const auto holdCached = [&](const std::string& path, const std::string& instance) {
    const auto cached = leases_.find(path);
    if (cached == leases_.end()) return;
    if (const auto* process = binder(cached->second.lease))
      result.held.insert_or_assign(instance, *process);
  };

  const auto listed = directories_.names(leaseDir, files_, scan.context.now);
  if (!listed) {
    // A missing folder means that there are no leases, so the cached ones under it go too. Any
    // other failure says nothing about the owners, so their cached leases are kept and used as
    // held.
    if (probe_(leaseDir).kind == RuntimeFileStamp::Probe::Kind::missing) {
      std::erase_if(leases_, [&](const auto& e) { return e.first.starts_with(prefix); });
      return result;
    }
    for (const auto& [path, entry] : leases_) {
      if (!path.starts_with(prefix) || !entry.lease) continue;
      if (const auto* process = binder(entry.lease))
        result.held.insert_or_assign(entry.lease->instanceID, *process);
    }
    result.unreadable = true;
    return result;
  }

  std::vector<std::string> names;
  for (const auto& name : *listed) {
    constexpr std::string_view suffix = ".owner";
    if (name.size() > suffix.size() && name.ends_with(suffix) &&
        MiniMaxOwnerLease::isInstanceID(
            std::string_view(name).substr(0, name.size() - suffix.size()))) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  // The cap follows the sort and precedes the fair ordering, so the set of names considered is
  // stable and only their order rotates.
  if (names.size() > kMaxLeaseNames) names.resize(kMaxLeaseNames);
  names = fairness_.order(WorkClass::leases, root, std::move(names));

  std::set<std::string> seen;
  for (const auto& name : names) {
    // Cuts off ".owner", which is 6 characters long.
    const std::string instance = name.substr(0, name.size() - 6);
    const std::string path = leaseDir + "/" + name;
    // Noted before the probe, so that a file which cannot be checked in this scan does not lose
    // its cache entry in the cleanup below.
    seen.insert(path);
    const auto probe = probe_(path);
    std::optional<MiniMaxOwnerLease> lease;
    if (probe.kind == RuntimeFileStamp::Probe::Kind::missing) {
      leases_.erase(path);
      continue;
    }
    if (probe.kind == RuntimeFileStamp::Probe::Kind::failed) {
      holdCached(path, instance);
      // A failure is reported only if the cached lease belongs to a live process; a file that last
      // held no lease stays quiet.
      if (leases_.contains(path) && leases_.at(path).lease && binder(leases_.at(path).lease))
        result.unreadable = true;
      continue;
    }
    const auto cached = leases_.find(path);
    // An unchanged stamp also serves a cached "no lease", so an invalid file is not read over and
    // over.
    if (cached != leases_.end() && cached->second.stamp == *probe.stamp) {
      lease = cached->second.lease;
    } else if (!budget.grantLeaseRead()) {
      // No budget is left for this read. The instance is held on its cached lease, and no problem
      // is reported.
      holdCached(path, instance);
      continue;
    } else {
      ++leaseReads_;
      // Marked as served before the result is known, so a file that keeps failing does not stay
      // first in line.
      fairness_.served(WorkClass::leases, root, name);
      result.served = true;
      const auto read = budget.measure([&] { return readLease_(path, instance); });
      if (read.kind == MiniMaxLeaseRead::Kind::missing) {
        leases_.erase(path);
        continue;
      }
      if (read.kind == MiniMaxLeaseRead::Kind::failed) {
        holdCached(path, instance);
        if (leases_.contains(path) && leases_.at(path).lease && binder(leases_.at(path).lease))
          result.unreadable = true;
        continue;
      }
      const auto again = RuntimeFileStamp::read(path);
      // Cached only if the file kept its stamp across the read; otherwise the next scan reads it
      // again. The lease just read is still used in this scan.
      if (again && *again == *probe.stamp)
        leases_.insert_or_assign(path, LeaseEntry{*probe.stamp, read.lease});
      lease = read.lease;
    }
    if (const auto* process = binder(lease)) result.bound.insert_or_assign(instance, *process);
  }
  // Drops cached leases of this root whose files were not among the names considered.
  std::erase_if(leases_, [&](const auto& e) {
    return e.first.starts_with(prefix) && !seen.contains(e.first);
  });
  return result;
}

// Returns an open store for the path, or null if the budget forbids opening or the opening fails.
// The opened flag tells the caller that the store is new in this scan, which matters for its first
// query.
MiniMaxRuntimeStore* MiniMaxRuntimeSource::store(const std::string& path, MiniMaxScanBudget& budget,
                                                 bool& unreadable, bool& opened) {
  opened = false;
  if (const auto it = stores_.find(path); it != stores_.end()) {
    if (budget.measure([&] { return it->second->canReuseSnapshot(path); })) return it->second.get();
  }
  if (!budget.allowsOpen()) return nullptr;
  // The outdated store is closed before the new one is opened, so two are never open for one path.
  stores_.erase(path);
  ++budget.opens;
  auto made = budget.measure([&] { return MiniMaxRuntimeStore::open(path); });
  if (!made) {
    const auto& e = made.error();
    // A database that does not exist or has an unverified schema is no fault to report, so the
    // caller gets null without the unreadable flag.
    const bool quiet = e.kind == MiniMaxStoreError::Kind::unverifiedSchema ||
                       (e.kind == MiniMaxStoreError::Kind::database &&
                        e.database.kind == ReadOnlyDatabaseError::Kind::notFound);
    if (!quiet) unreadable = true;
    return nullptr;
  }
  opened = true;
  auto* raw = made->get();
  stores_.insert_or_assign(path, std::move(*made));
  return raw;
}

// Translates the fair order of database paths back into the work items. The set lets each path
// through once.
std::vector<MiniMaxRuntimeSource::RootWork*> MiniMaxRuntimeSource::ordered(
    std::vector<std::unique_ptr<RootWork>>& works, WorkClass work) {
  std::vector<std::string> paths;
  for (const auto& w : works) paths.push_back(w->databasePath);
  std::vector<RootWork*> out;
  std::set<std::string> taken;
  for (const auto& path : fairness_.order(work, paths)) {
    if (!taken.insert(path).second) continue;
    for (const auto& w : works) {
      if (w->databasePath == path) {
        out.push_back(w.get());
        break;
      }
    }
  }
  return out;
}

// Decides what becomes of a turn that is no longer held. It is forgotten if there is no end, if
// the end belongs to a turn accepted at another time, or if the end was first seen more than
// kFinishedSeconds ago; otherwise it is queued as finished.
void MiniMaxRuntimeSource::settle(const std::string& key, Remembered entry,
                                  const std::optional<TurnEnd>& end, RootWork& work,
                                  base::Instant now) {
  if (!end || end->acceptedAtMs != entry.acceptedAtMs) {
    remembered_.erase(key);
    return;
  }
  // The time of the first sighting is kept, so reading the same end again does not prolong how
  // long the turn is shown.
  const base::Instant seen = entry.endSeenAt.value_or(now);
  if (now - seen > kFinishedSeconds) {
    remembered_.erase(key);
    return;
  }
  entry.endSeenAt = seen;
  remembered_.insert_or_assign(key, entry);
  work.finished.insert_or_assign(key, std::pair{entry, *end});
}

// Takes one snapshot. A step that the budget cuts short leaves its rows with less detail instead
// of dropping them, and remembered turns carry over to the next scan.
SourceSnapshot MiniMaxRuntimeSource::scan(const ScanContext& context) {
  SourceSnapshot snapshot;
  snapshot.kind = AgentKind::minimax;
  const base::Instant now = context.now;
  const auto nowMs = static_cast<std::int64_t>(std::floor(now.unixSeconds() * 1000.0));

  // Candidates, and turns of processes that are gone.
  std::map<std::int32_t, ProcessRecord> candidates;
  for (const auto& process : context.processes) {
    const auto brand = AgentBrandDetection::match(process);
    // If the brand match says MiniMax, the run mode alone decides; the path test applies only to
    // the other processes. It is a cheap preselection, and the bundle is proven later, when a
    // lease names the process.
    const bool candidate = (brand && brand->kind == AgentKind::minimax)
                               ? brand->mode != AgentRunMode::headless
                               : MiniMaxDesktopHost::isCandidate(process.executable());
    if (candidate) candidates.insert_or_assign(process.identity().pid, process);
  }
  std::erase_if(remembered_, [&](const auto& e) {
    // The whole identity is compared, so a new process that got the same pid does not inherit the
    // old one's turns.
    const auto it = candidates.find(e.second.process.pid);
    return it == candidates.end() || it->second.identity() != e.second.process;
  });
  // No candidate: drop every store and the budget.
  if (candidates.empty()) {
    stores_.clear();
    lastBudget_.reset();
    return snapshot;
  }
  // A fresh budget for this scan.
  lastBudget_.emplace(limits_, uptime_);
  MiniMaxScanBudget& budget = *lastBudget_;
  ++scanNumber_;
  // The candidates are moved into the scan, so the local map must not be used after this line.
  Scan scan{context, std::move(candidates), budget, {}};
  const std::vector<std::string> roots = dataRoots(context.homeDirectory, now);

  // Leases, roots served longest ago first.
  std::map<std::string, Binding> bindings;
  for (const auto& root : fairness_.order(WorkClass::leases, roots)) {
    Binding binding = boundInstances(root, scan);
    if (binding.unreadable) scan.reasons.add(kLeasesUnreadable);
    // Records the root by scan number, which is what puts roots served long ago in front next
    // time.
    if (binding.served) fairness_.served(WorkClass::leases, root, scanNumber_);
    bindings.insert_or_assign(root, std::move(binding));
  }

  // Work per root that has owners or remembered turns.
  std::vector<std::unique_ptr<RootWork>> works;
  for (const auto& root : roots) {
    auto work = std::make_unique<RootWork>();
    work->root = root;
    work->databasePath = root + "/v2/sqlite/runtime-state.sqlite";
    for (const auto& [rowID, entry] : remembered_) {
      if (entry.databasePath == work->databasePath) work->pending.insert_or_assign(rowID, entry);
    }
    if (const auto b = bindings.find(root); b != bindings.end()) {
      work->bound = b->second.bound;
      work->held = b->second.held;
    }
    // Held instances alone give no work: they can only protect turns that are already remembered,
    // and there are none.
    if (work->bound.empty() && work->pending.empty()) continue;
    works.push_back(std::move(work));
  }

  // Liveness.
  for (RootWork* work : ordered(works, WorkClass::liveness)) {
    bool unreadable = false;
    bool opened = false;
    work->store = store(work->databasePath, budget, unreadable, opened);
    if (work->store == nullptr) {
      if (unreadable) scan.reasons.add(kStoreUnreadable);
      continue;
    }
    // Asked again because the file at the path may no longer be the one this store was opened on.
    // Skipping leaves livenessServed false, so no turn is taken as ended.
    if (!budget.measure([&] { return work->store->isCurrentSource(work->databasePath); })) continue;
    std::vector<std::string> awaiting;
    for (const auto& [key, entry] : work->pending) {
      // Only turns left waiting by the previous scan are looked up along with this query.
      if (awaitingEnd_.contains(key)) awaiting.push_back(key);
    }
    std::vector<std::string> batch =
        fairness_.order(WorkClass::foldedEnds, work->databasePath, std::move(awaiting));
    if (batch.size() > MiniMaxRuntimeStore::kMaxFoldedEnds)
      batch.resize(MiniMaxRuntimeStore::kMaxFoldedEnds);
    bool allowed = false;
    if (opened) {
      // A store opened in this scan may run its first query without asking for a statement, once
      // per open. Otherwise a budget used up by the opening would waste it.
      if (budget.verdictExceptions < budget.opens) {
        ++budget.verdictExceptions;
        allowed = true;
      }
    } else {
      allowed = budget.allowsStatements(1);
    }
    if (!allowed) continue;
    // Recording the last key of the batch lets the next batch go on behind it.
    if (!batch.empty()) fairness_.served(WorkClass::foldedEnds, work->databasePath, batch.back());
    std::vector<MiniMaxRuntimeStore::TurnKey> lookups;
    for (const auto& key : batch) {
      if (const auto it = work->pending.find(key); it != work->pending.end()) {
        lookups.emplace_back(it->second.turnID, it->second.sessionID);
      }
    }
    auto live = budget.measure([&] { return work->store->heldTurns(lookups); });
    if (!live) {
      scan.reasons.add(kQueryFailed);
      continue;
    }
    // From here on, a turn missing from the answer really is no longer held. Before this point its
    // absence would mean nothing.
    work->livenessServed = true;
    fairness_.served(WorkClass::liveness, work->databasePath, scanNumber_);
    for (const auto& key : batch) {
      const auto it = work->pending.find(key);
      if (it == work->pending.end()) continue;
      work->foldedServed.insert(key);
      if (const auto e = live->ends.find(it->second.turnID); e != live->ends.end()) {
        work->foldedEnds.insert_or_assign(key, e->second);
      } else {
        work->foldedEnds.erase(key);
      }
    }
    for (const auto& turn : live->held) {
      // The row id is built from the session, so successive turns of one session share a row.
      const std::string rowID = std::string(kRowPrefix) + turn.sessionID;
      const bool unexpired = turn.expiresAtMs > nowMs;
      // Instance id, pid and expiry must all agree. A lease row left behind by an owner that is
      // gone does not count as running.
      if (const auto owner = work->bound.find(turn.owner.instanceID);
          owner != work->bound.end() && owner->second.identity().pid == turn.owner.pid &&
          unexpired) {
        // Only the first held turn of a session becomes its running row.
        if (work->current.insert(rowID).second)
          work->running.push_back({rowID, turn, owner->second});
      } else if (const auto known = work->held.find(turn.owner.instanceID);
                 known != work->held.end() && known->second.identity().pid == turn.owner.pid &&
                 unexpired) {
        work->gapped.insert(rowID);
      }
    }
    for (const auto& [key, entry] : work->pending) {
      // With remembered rows A, B and C, where A is current and B is gapped, only C moves on to
      // have its end looked up.
      if (!work->current.contains(key) && !work->gapped.contains(key))
        work->ends.insert_or_assign(key, entry);
    }
  }

  // Ends: folded ones first, then one statement each.
  std::vector<RootWork*> withEnds;
  for (RootWork* work : ordered(works, WorkClass::ends)) {
    if (!work->ends.empty()) withEnds.push_back(work);
  }
  for (RootWork* work : withEnds) {
    // Settles the ends that came with the liveness query, which cost no further statement. The key
    // and entry are copied first because the erase destroys them.
    for (auto it = work->ends.begin(); it != work->ends.end();) {
      if (!work->foldedServed.contains(it->first)) {
        ++it;
        continue;
      }
      const std::string key = it->first;
      Remembered entry = it->second;
      it = work->ends.erase(it);
      const auto folded = work->foldedEnds.find(key);
      settle(
          key, entry,
          folded == work->foldedEnds.end() ? std::nullopt : std::optional<TurnEnd>(folded->second),
          *work, now);
    }
    if (work->store == nullptr) continue;
    std::vector<std::string> keys;
    for (const auto& [key, entry] : work->ends) keys.push_back(key);
    keys = fairness_.order(WorkClass::ends, work->databasePath, std::move(keys));
    std::size_t handled = 0;
    bool complete = true;
    for (const auto& key : keys) {
      if (!budget.allowsStatements(1)) {
        complete = false;
        break;
      }
      const auto it = work->ends.find(key);
      if (it == work->ends.end()) {
        complete = false;
        break;
      }
      fairness_.served(WorkClass::ends, work->databasePath, key);
      Remembered entry = it->second;
      // Taken out before the query and put back if it fails, so that a failed lookup stays open
      // for a later scan.
      work->ends.erase(it);
      ++handled;
      auto end =
          budget.measure([&] { return work->store->turnEnd(entry.turnID, entry.sessionID); });
      if (!end) {
        work->ends.insert_or_assign(key, entry);
        scan.reasons.add(kQueryFailed);
        continue;
      }
      settle(key, entry, *end, *work, now);
    }
    // A root counts as served if it was finished, even with nothing left to look up, or if at
    // least one key was handled.
    if (complete || handled > 0) fairness_.served(WorkClass::ends, work->databasePath, scanNumber_);
  }

  // Turns whose end is still to be read ride along with the next liveness query.
  std::set<std::string> awaiting;
  // Where liveness was answered, the waiting turns are exactly the ends still open. Where it was
  // not, the earlier ones go on waiting, since nothing new is known about them.
  for (const auto& work : works) {
    if (work->livenessServed) {
      for (const auto& [key, entry] : work->ends) awaiting.insert(key);
    } else {
      for (const auto& [key, entry] : work->pending) {
        if (awaitingEnd_.contains(key)) awaiting.insert(key);
      }
    }
  }
  // Turns that settle has forgotten must not be asked for again.
  std::erase_if(awaiting, [&](const std::string& key) { return !remembered_.contains(key); });
  awaitingEnd_ = std::move(awaiting);

  // Usage of running and finished turns.
  for (RootWork* work : ordered(works, WorkClass::usage)) {
    if (work->store == nullptr || (work->running.empty() && work->finished.empty())) continue;
    std::map<std::string, MiniMaxRuntimeStore::TurnKey> lookups;
    // A row cannot be both running and finished, because finished turns come only from rows that
    // are not current. No entry overwrites another here.
    for (const auto& r : work->running)
      lookups.insert_or_assign(r.rowID, std::pair{r.turn.turnID, r.turn.sessionID});
    for (const auto& [rowID, f] : work->finished) {
      lookups.insert_or_assign(rowID, std::pair{f.first.turnID, f.first.sessionID});
    }
    std::vector<std::string> keys;
    for (const auto& [rowID, key] : lookups) keys.push_back(rowID);
    keys = fairness_.order(WorkClass::usage, work->databasePath, std::move(keys));
    std::size_t handled = 0;
    bool complete = true;
    for (const auto& rowID : keys) {
      if (!budget.allowsStatements(1)) {
        complete = false;
        break;
      }
      fairness_.served(WorkClass::usage, work->databasePath, rowID);
      ++handled;
      // Named, not bound: a lambda may not capture a structured binding (clang 14).
      const auto& lookup = lookups.at(rowID);
      const auto& turnID = lookup.first;
      const auto& sessionID = lookup.second;
      auto usage = budget.measure([&] { return work->store->usage(turnID, sessionID); });
      // A failed usage query adds no reason; the rows below fall back on the usage remembered
      // earlier.
      if (usage) work->usage.insert_or_assign(rowID, *usage);
    }
    if (complete || handled > 0)
      fairness_.served(WorkClass::usage, work->databasePath, scanNumber_);
  }

  // Rows.
  std::set<std::string> usedStores;
  // A row without an execution, which says only that the turn exists. The running and finished
  // rows add their state to it.
  const auto base = [&](const std::string& rowID, const ProcessIdentity& process,
                        std::int64_t acceptedAtMs, const std::optional<std::string>& projectPath) {
    AgentObservation o;
    o.id = rowID;
    o.kind = AgentKind::minimax;
    o.process = process;
    o.projectPath = projectPath;
    o.startedAt = fromMillis(acceptedAtMs);
    return o;
  };
  for (const auto& work : works) {
    // A store used in this scan stays open for the next one; the others are closed at the end.
    if (work->store != nullptr) usedStores.insert(work->databasePath);
    std::set<std::string> emitted;
    for (const auto& r : work->running) {
      const auto earlier = remembered_.find(r.rowID);
      // Remembered usage is carried over only within the same turn, or a new turn of the session
      // would start with the numbers of the last one.
      const bool sameTurn = earlier != remembered_.end() && earlier->second.turnID == r.turn.turnID;
      std::optional<TurnUsage> usage;
      if (const auto fresh = work->usage.find(r.rowID); fresh != work->usage.end()) {
        usage = fresh->second;
      } else if (sameTurn) {
        usage = earlier->second.usage;
      }
      AgentObservation o =
          base(r.rowID, r.process.identity(), r.turn.acceptedAtMs, r.turn.projectPath);
      o.usage = usageOfTurn(usage);
      AgentExecution execution;
      execution.state = AgentExecutionState::running;
      execution.taskID = r.turn.turnID;
      execution.startedAt = fromMillis(r.turn.acceptedAtMs);
      execution.validatedAt = now;
      o.execution = execution;
      snapshot.observations.push_back(std::move(o));
      emitted.insert(r.rowID);
      // Replaces the entry with an empty endSeenAt, so the period for showing a finished turn
      // starts afresh when this one ends.
      remembered_.insert_or_assign(
          r.rowID,
          Remembered{r.turn.turnID, r.turn.sessionID, work->databasePath, r.process.identity(),
                     r.turn.acceptedAtMs, usage, r.turn.projectPath, std::nullopt});
      facts_.record(r.rowID, r.turn.turnID, r.turn.sessionID, modelOf(usage));
    }
    for (auto& [rowID, f] : work->finished) {
      auto& [entry, end] = f;
      // Newly read usage wins; otherwise the finished row keeps what was last seen while it ran.
      if (const auto fresh = work->usage.find(rowID); fresh != work->usage.end())
        entry.usage = fresh->second;
      remembered_.insert_or_assign(rowID, entry);
      AgentObservation o = base(rowID, entry.process, entry.acceptedAtMs, entry.projectPath);
      o.usage = usageOfTurn(entry.usage);
      AgentExecution execution;
      execution.state = AgentExecutionState::finished;
      execution.taskID = entry.turnID;
      execution.startedAt = fromMillis(entry.acceptedAtMs);
      execution.validatedAt = now;
      if (end.completedAtMs) execution.endedAt = fromMillis(*end.completedAtMs);
      // Any status other than "completed" and "aborted" is shown as failed; the raw status is kept
      // as evidence.
      if (end.status == "completed") {
        execution.endReason = RunEndReason::finished;
      } else if (end.status == "aborted") {
        execution.endReason = RunEndReason::cancelled;
        execution.waitingReason = "cancelled";
      } else {
        execution.endReason = RunEndReason::failed;
        execution.waitingReason = "failed";
      }
      execution.endEvidence = RunEndEvidence{"turn_ingress.status", end.status};
      o.execution = execution;
      snapshot.observations.push_back(std::move(o));
      emitted.insert(rowID);
      facts_.record(rowID, entry.turnID, entry.sessionID, modelOf(entry.usage));
    }
    // Turns that were remembered but are neither running nor finished in this scan, for example
    // because the budget ran out or the owner is only held. They are shown without an execution,
    // so the row stays while its state is unknown. Turns forgotten by settle are left out.
    for (const auto& [rowID, entry] : work->pending) {
      if (emitted.contains(rowID)) continue;
      const auto still = remembered_.find(rowID);
      if (still == remembered_.end()) continue;
      snapshot.observations.push_back(base(rowID, still->second.process, still->second.acceptedAtMs,
                                           still->second.projectPath));
    }
  }
  // Close the stores that no root used in this scan.
  std::erase_if(stores_, [&](const auto& e) { return !usedStores.contains(e.first); });
  snapshot.unavailableReason = scan.reasons.joined();
  return snapshot;
}

}  // namespace oskel::engine

/*
 * Reports Codex threads as agent observations by joining three kinds of evidence: the running
 * engine processes, the thread locks held under each Codex home, and the rollout file of each
 * thread. A scan collects engines and homes, reads the locks, attributes each lock to a process
 * and then evaluates the owned threads within one shared budget. Cursors, home memos, last owners
 * and CPU samples survive from scan to scan, so that unchanged threads take a short path and a
 * released lock can be reported as finished. What stays undecided is counted and ends up as notes
 * on the snapshot.
 */
#include "engine/sources/codex/codex_runtime_source.h"

#include <algorithm>
#include <climits>

#include "base/drive_path.h"
#include "engine/core/access/codex_home_location.h"
#include "engine/core/access/scan_performance.h"
#include "engine/core/access/state_location.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/model/run_end.h"
#include "engine/core/sources_api/source_notes.h"
#include "engine/sources/codex/codex_source.h"
#include "engine/sources/tail/log_tail.h"

namespace oskel::engine {
namespace {

constexpr const char* kLockFolder = "thread-writer-locks";
constexpr const char* kSessionsFolder = "sessions";
// A lock file dated at or before this moment counts as having no usable creation date; the thread
// then starts with its owner process.
const base::Instant kUnixEpoch = base::Instant::fromUnixSeconds(0);

std::string count(std::size_t n) {
  return std::to_string(n);
}

// The newer of two rollout files of one thread: the later name stamp, then
// the later modification (a file without one is the oldest).
std::string newestRollout(const std::vector<std::string>& files, const FileSystemFacade& fm) {
  auto modified = [&](const std::string& path) {
    auto attributes = fm.attributesOfItem(path);
    return attributes && attributes->modified ? attributes->modified->sinceReference : -1e300;
  };
  // The list must not be empty, as its first element is read unconditionally; evalThread puts a
  // path in before it calls.
  std::size_t kept = 0;
  for (std::size_t i = 1; i < files.size(); ++i) {
    const std::string a = CodexRolloutExecution::rolloutStamp(lastPathComponent(files[kept]));
    const std::string b = CodexRolloutExecution::rolloutStamp(lastPathComponent(files[i]));
    if (a < b || (a == b && modified(files[kept]) < modified(files[i]))) kept = i;
  }
  return files[kept];
}

// The home folder with ".codex", links resolved when it exists.
std::string defaultRootOf(const std::string& home) {
  const std::string root = standardizedPath(appendPathComponent(home, ".codex"));
  return WinPosix::finalPath(root).value_or(root);
}

}  // namespace

// What one scan works with, for its duration only.
struct CodexRuntimeSource::Scan {
  Scan(const ScanContext& context, ScanFDTable::Read openFiles)
      : context(context), fdTable(std::move(openFiles)) {}

  // Held by reference, so the context has to outlive this object.
  const ScanContext& context;
  std::vector<ProcessRecord> engines;
  std::set<ProcessIdentity> engineSet;
  std::string defaultRoot;
  bool refresh = false;

  std::map<std::string, HeldThreadLock> held;
  std::map<std::string, std::string> threadRoots;
  // Threads found locked in more than one root. They are taken out of held, so none of them is
  // attributed or evaluated.
  std::set<std::string> duplicateThreads;
  std::set<std::string> roots;
  bool lockDirExists = false;
  // Folders already read in this scan. A second readLocks in the same scan does not force them to
  // be refreshed again.
  std::set<std::string> refreshedDirs;
  ScanFDTable fdTable;

  ExecutionBudget budget;
  // Keyed by pid, so several threads of one owner share one list of open paths.
  std::map<std::int32_t, std::vector<std::string>> openPaths;
  // Counts searches that ran to their end without a file, while pending counts threads whose
  // evidence could not be settled this time.
  std::size_t missing = 0;
  std::size_t pending = 0;
};

CodexRuntimeSource::Seams CodexRuntimeSource::Seams::standard() {
  Seams seams;
  seams.codexHomeProbe = [](const ProcessIdentity& identity) {
    return CodexHomeLocation::probe(identity);
  };
  seams.openFiles = OpenFileInventory::fdSnapshot;
  return seams;
}

ExecutionBudget CodexRuntimeSource::standardBudget() {
  return ExecutionBudget::standardScan(base::now());
}

CodexRuntimeSource::CodexRuntimeSource()
    : CodexRuntimeSource(CodexSource::isCodexEngine, FileSystemFacade::standard(), true) {}

// A lock holder cache passed in through the seams is used by pointer and stays owned by the
// caller, so it has to outlive this source; without one, the source creates its own.
// ownLockHolders_ must be initialized before lockHolders_, which reads it.
CodexRuntimeSource::CodexRuntimeSource(ProcessPredicate isCodexProcess, const FileSystemFacade& fm,
                                       bool cacheProcessHints, BudgetMaker makeBudget, Seams seams)
    : isCodexProcess_(std::move(isCodexProcess)),
      fm_(fm),
      makeBudget_(std::move(makeBudget)),
      codexHomeProbe_(std::move(seams.codexHomeProbe)),
      ownLockHolders_(seams.lockHolders != nullptr ? nullptr
                                                   : std::make_unique<CodexLockHolderCache>()),
      lockHolders_(seams.lockHolders != nullptr ? seams.lockHolders : ownLockHolders_.get()),
      openFiles_(std::move(seams.openFiles)) {
  if (cacheProcessHints) processHints_.emplace();
  // A caller may fill in only some seams; each callable left empty gets its standard version here.
  if (!codexHomeProbe_) codexHomeProbe_ = Seams::standard().codexHomeProbe;
  if (!openFiles_) openFiles_ = OpenFileInventory::fdSnapshot;
  if (!makeBudget_) makeBudget_ = standardBudget;
}

// Makes a key for comparing roots, not a path to open. Only ASCII letters are lowered and trailing
// slashes go, except when a single slash is all there is: text that reaches the loop as
// "C:/Home//" ends as "c:/home".
std::string CodexRuntimeSource::windowsRootKey(const std::string& root) {
  std::string key = base::withoutSlashBeforeDrive(forwardSlashes(standardizedPath(root)));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (key.size() >= 2 && key.back() == '/') key.pop_back();
  return key;
}

// The probe has three outcomes. No answer at all is not stored; an answer without a home is stored
// as an empty set; a home is stored unless its key equals that of the default root, which is
// scanned anyway. defaultRootKey_ therefore has to be current before this is called.
std::set<std::string> CodexRuntimeSource::windowsRoots(const ProcessIdentity& engine) {
  if (auto it = envRoots_.find(engine); it != envRoots_.end()) return it->second;
  auto home = codexHomeProbe_(engine);
  if (!home) return {};  // unknown: asked again next time
  std::set<std::string> answer;
  if (*home && windowsRootKey(**home) != defaultRootKey_) answer.insert(standardizedPath(**home));
  envRoots_[engine] = answer;
  return answer;
}

// Decides whether lock holders must be learned afresh: when the set of engines differs from the
// last scan, or when an engine without known work is using the processor. The call also replaces
// the remembered engines and samples, so it belongs in a scan once.
bool CodexRuntimeSource::windowsRefresh(const std::vector<ProcessRecord>& engines,
                                        base::Instant now) {
  std::set<ProcessIdentity> identities;
  for (const auto& engine : engines) identities.insert(engine.identity());
  bool refresh = identities != lastEngines_;
  lastEngines_ = std::move(identities);
  std::map<ProcessIdentity, CPUSample> samples;
  for (const auto& engine : engines) {
    auto previous = engineCPU_.find(engine.identity());
    // Engines that had a running or waiting thread in the last scan are left out, since their load
    // is explained. An engine seen for the first time has no earlier sample to compare with.
    if (previous != engineCPU_.end() && !workingEngines_.contains(engine.identity())) {
      const double elapsed = now - previous->second.at;
      // The share is processor time over elapsed time: 2 seconds used in 10 give 0.2. Testing
      // elapsed first prevents a division by zero when two scans carry the same time.
      if (elapsed > 0 && (engine.cpuTime - previous->second.cpu) / elapsed >= busyShare &&
          now - lastBusyRefresh_ >= busyRefreshInterval) {
        // One time stamp serves all engines, so the interval limits busy refreshes for the whole
        // source and not per engine.
        lastBusyRefresh_ = now;
        refresh = true;
      }
    }
    samples[engine.identity()] = CPUSample{engine.cpuTime, now};
  }
  // Replacing the whole map drops the samples of engines that have exited.
  engineCPU_ = std::move(samples);
  return refresh;
}

// Can run twice in one scan, so the results per thread are cleared first. lockDirExists and
// refreshedDirs are kept on purpose: they describe the scan as a whole.
void CodexRuntimeSource::readLocks(Scan& scan) {
  scan.held.clear();
  scan.threadRoots.clear();
  scan.duplicateThreads.clear();
  std::map<std::string, std::string> unknownRoots;
  for (const auto& root : scan.roots) {  // ascending path order
    const std::string folder = appendPathComponent(root, kLockFolder);
    if (!fm_.fileExists(folder)) continue;
    scan.lockDirExists = true;
    if (scan.engines.empty()) continue;  // without engines the folders are only tested
    // The insert stands first so that the folder is recorded even when no refresh is wanted. On a
    // second pass only folders that were not read before can still be refreshed.
    const bool fresh = scan.refreshedDirs.insert(folder).second && scan.refresh;
    auto locks = CodexLockInspector::windowsThreadLocks(folder, &lockDirectories_, *lockHolders_,
                                                        scan.context.now, fresh, fm_);
    for (const auto& thread : locks.unknown) unknownRoots[thread] = root;
    for (auto& [thread, lock] : locks.held) {
      if (scan.held.contains(thread)) scan.duplicateThreads.insert(thread);
      scan.held.insert_or_assign(thread, std::move(lock));
      scan.threadRoots.insert_or_assign(thread, root);
    }
  }
  // Duplicates are removed only after all roots were read. If an id were erased as soon as its
  // second root turned up, a third root would put it back as if it were the only one.
  for (const auto& thread : scan.duplicateThreads) {
    scan.held.erase(thread);
    scan.threadRoots.erase(thread);
  }
  // A lock whose holders were not learned this time stays held while its
  // last owner lives.
  for (const auto& [thread, root] : unknownRoots) {
    // What was learned in this pass outranks memory: a thread held elsewhere or found twice is not
    // restored from the last scan.
    if (scan.held.contains(thread) || scan.duplicateThreads.contains(thread)) continue;
    auto lock = lastHeldLocks_.find(thread);
    auto owner = lastOwners_.find(thread);
    if (lock == lastHeldLocks_.end() || owner == lastOwners_.end()) continue;
    if (scan.context.processForKey(owner->second.key()) == nullptr) continue;
    HeldThreadLock kept = lock->second;
    // The remembered lock is offered with its last owner as the only opener, whatever openers it
    // had before.
    kept.openers = {owner->second.pid};
    scan.held.insert_or_assign(thread, std::move(kept));
    scan.threadRoots.insert_or_assign(thread, root);
  }
}

// Attributes the held locks, then looks for homes not known so far. If any turn up, the locks are
// read and attributed a second time, because a new root can add threads or turn a known one into a
// duplicate.
CodexLockInspector::Ownership CodexRuntimeSource::attribute(Scan& scan) {
  auto isEngine = [&scan](const ProcessRecord& record) {
    return scan.engineSet.contains(record.identity());
  };
  auto ownership = ScanPerformance::measure("codex.ownership", [&] {
    return CodexLockInspector::attributeOwners(scan.held, scan.context, isEngine, &scan.fdTable);
  });
  // An engine whose threads changed may name a home it did not name before.
  bool grew = false;
  for (const auto& engine : scan.engines) {
    std::set<std::string> threads;
    for (const auto& [thread, owner] : ownership.owners) {
      if (owner == engine.identity()) threads.insert(thread);
    }
    auto memo = rootMemo_.find(engine.identity());
    // An engine with the same threads as at its last check is skipped.
    if (memo != rootMemo_.end() && memo->second.threads == threads) continue;
    // Learned homes come from envRoots_, so the probe itself runs again only for an engine whose
    // home is still unknown.
    auto roots = windowsRoots(engine.identity());
    const std::size_t before = scan.roots.size();
    scan.roots.insert(roots.begin(), roots.end());
    // Comparing sizes tells whether a root was really new; one that is already in the set causes
    // no second read.
    if (scan.roots.size() > before) grew = true;
    rootMemo_[engine.identity()] = RootMemo{std::move(roots), std::move(threads)};
  }
  if (grew) {
    readLocks(scan);
    ownership =
        CodexLockInspector::attributeOwners(scan.held, scan.context, isEngine, &scan.fdTable);
  }
  return ownership;
}

std::optional<AgentExecution> CodexRuntimeSource::execution(
    const CodexRolloutExecution::Result& result, base::Instant now) const {
  AgentExecution e;
  e.state = result.state;
  e.taskID = result.taskID;
  e.startedAt = result.startedAt;
  e.activity = result.activity;
  // This is the time of the scan that confirmed the state, not a time taken from the rollout.
  e.validatedAt = now;
  e.endedAt = result.endedAt;
  e.waitingReason = result.waitingReason;
  // End reason and evidence are set only when the waiting reason maps to a known way of ending;
  // otherwise both keep their defaults.
  if (auto finding = RunEndEvidence::codex(result.waitingReason)) {
    e.endReason = finding->reason;
    e.endEvidence = finding->evidence;
  }
  return e;
}

// Yields an observation for each thread it is given. When the rollout cannot be evaluated, the
// execution stays empty and exactly one of missing and pending goes up by one, which later becomes
// a note.
AgentObservation CodexRuntimeSource::evalThread(Scan& scan, const std::string& thread,
                                                const ProcessIdentity& owner) {
  auto span = ScanPerformance::begin("codex.evaluate");
  const auto& context = scan.context;
  base::Instant startedAt = owner.startTime;
  if (auto lock = scan.held.find(thread);
      lock != scan.held.end() && lock->second.fileCreatedAt > kUnixEpoch) {
    startedAt = lock->second.fileCreatedAt;
  }
  const ProcessRecord* record = context.processForKey(owner.key());
  const std::string ownerKey = owner.key();
  std::optional<AgentExecution> exec;

  auto evaluateThread = [&]() {
    // Without a live process record nothing is read, and a cursor from an earlier scan is left as
    // it is.
    if (record == nullptr) {
      ++scan.pending;
      return;
    }
    if (!scan.openPaths.contains(owner.pid)) {
      auto snapshot = scan.fdTable.snapshot(owner.pid);
      // A failed or empty snapshot is not stored, so the next thread of the same owner asks the
      // table again.
      if (snapshot && !snapshot->paths.empty()) scan.openPaths[owner.pid] = snapshot->paths;
    }
    static const std::vector<std::string> none;
    auto open = scan.openPaths.find(owner.pid);
    const auto candidates =
        rolloutPaths_.paths(thread, owner, open == scan.openPaths.end() ? none : open->second);
    auto root = scan.threadRoots.find(thread);
    const std::string sessions = appendPathComponent(
        root != scan.threadRoots.end() ? root->second : scan.defaultRoot, kSessionsFolder);
    std::optional<CodexRolloutExecution::Cursor> cached;
    if (auto c = execCache_.find(thread); c != execCache_.end()) cached = c->second;

    std::optional<CodexRolloutExecution::Evaluation> evaluation;
    // Fast path: the thread's cursor, read for this owner, still names its newest rollout.
    if (cached && cached->ownerKey == ownerKey) {
      // With no candidates this is false, so a thread whose owner shows no open rollout can still
      // use its cursor.
      const bool anotherOpen = std::any_of(candidates.begin(), candidates.end(),
                                           [&](const std::string& p) { return p != cached->url; });
      // The tests run from cheap to costly and stop at the first that fails, so the entry for the
      // stamp is charged only when the stamp is about to be read. Doubt in newerGenerationOnDisk
      // also leads to the full selection below.
      if (!anotherOpen &&
          !CodexRolloutExecution::newerGenerationOnDisk(thread, cached->url, sessions, scan.budget,
                                                        fm_, rolloutDirs_.get()) &&
          scan.budget.chargeEntries(1)) {
        // If the file can no longer be stamped, evaluation stays empty and the full selection
        // takes over.
        if (auto stamp = LogTail::stamp(cached->url)) {
          evaluation = CodexRolloutExecution::evaluateLocated(cached, cached->url, *stamp, ownerKey,
                                                              owner.startTime, scan.budget);
        }
      }
    }
    if (!evaluation) {
      std::vector<std::string> files = candidates;
      if (files.empty()) {
        auto found = CodexRolloutExecution::findRolloutCut(sessions, thread, context.now,
                                                           scan.budget, fm_, rolloutDirs_.get());
        if (!found.url) {
          // A search stopped by the budget may succeed next time and is pending; one that visited
          // all its days is missing.
          ++(found.cut ? scan.pending : scan.missing);
          return;
        }
        files.push_back(*found.url);
      }
      const std::string chosen = newestRollout(files, fm_);
      std::optional<LogTail::Stamp> stamp;
      if (scan.budget.chargeEntries(1)) stamp = LogTail::stamp(chosen);
      if (!stamp) {
        // A cursor on the chosen file survives a refused charge or an unreadable stamp and can be
        // used next time. A cursor on another file is dropped, because the thread has moved on.
        if (!(cached && cached->url == chosen)) execCache_.erase(thread);
        ++scan.pending;
        return;
      }
      evaluation = CodexRolloutExecution::evaluateLocated(cached, chosen, *stamp, ownerKey,
                                                          owner.startTime, scan.budget);
    }
    // The cursor is stored even when there is no result yet, so the next scan can hand it back to
    // evaluateLocated.
    if (evaluation->cursor) {
      execCache_.insert_or_assign(thread, *evaluation->cursor);
    } else {
      execCache_.erase(thread);
    }
    if (evaluation->result) {
      exec = execution(*evaluation->result, context.now);
    } else {
      ++scan.pending;
    }
  };
  evaluateThread();

  AgentObservation o;
  o.id = "codex:" + thread;
  o.kind = kind_;
  o.process = owner;
  if (record != nullptr) o.projectPath = record->cwd;
  o.startedAt = startedAt;
  // Has to be read before exec is moved into the observation two lines below.
  o.waitingForInput = exec && exec->state == AgentExecutionState::waiting;
  o.depth = 0;
  o.execution = std::move(exec);
  if (auto root = scan.threadRoots.find(thread); root != scan.threadRoots.end())
    o.codexRoot = root->second;
  if (span) span->end();
  return o;
}

// Gives each remaining thread an equal share of the time, raised to minimumStep where the share is
// smaller but never beyond what is left. 10 seconds for 4 threads give 2.5 each. Past the deadline
// the result is 0, not negative, and a count of zero is treated as one.
double CodexRuntimeSource::stepSeconds(double remaining, std::size_t left) {
  const double share = remaining / static_cast<double>(std::max<std::size_t>(left, 1));
  return std::max(share, std::min(std::max(remaining, 0.0), minimumStep));
}

// Widens the byte budget by one full portion for every four threads: up to 7 threads keep the
// factor 1, 8 give 2 and 20 give 5. The limit is tested by division before multiplying, so a large
// budget stops at INT64_MAX instead of overflowing.
std::int64_t CodexRuntimeSource::scaledBytes(std::int64_t bytes, std::size_t threads) {
  const auto scale = static_cast<std::int64_t>(std::max<std::size_t>(threads, 4) / 4);
  return bytes > INT64_MAX / scale ? INT64_MAX : bytes * scale;
}

// Evaluates the owned threads in two rounds that draw on one budget, changed ones before the rest,
// so that fresh activity is read while there is still budget for it.
std::map<std::string, AgentObservation> CodexRuntimeSource::evaluate(
    Scan& scan, const CodexLockInspector::Ownership& ownership) {
  scan.budget = makeBudget_();
  scan.budget.bytesLeft = scaledBytes(scan.budget.bytesLeft, ownership.owners.size());

  using Pair = std::pair<std::string, ProcessIdentity>;
  const std::vector<Pair> sorted(ownership.owners.begin(), ownership.owners.end());  // by thread id
  std::map<std::string, AgentObservation> evaluated;

  auto run = [&](std::vector<Pair> list) {
    if (list.empty()) return;
    // Shifts the starting thread from scan to scan, so that the same threads are not last each
    // time the budget runs short. With 3 threads and ordinal 4, the round starts at index 1. The
    // empty list has to be ruled out first, as the remainder by zero is undefined.
    const std::size_t k =
        static_cast<std::size_t>(scanOrdinal_ % static_cast<std::int64_t>(list.size()));
    std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k), list.end());
    const std::size_t m = list.size();
    for (std::size_t j = 0; j < m; ++j) {
      const base::Instant now = base::now();
      // The clock is read anew for each thread, so time that one thread leaves unused is spread
      // over those that follow.
      scan.budget.stepDeadline = now + stepSeconds(scan.budget.deadline - now, m - j);
      evaluated.insert_or_assign(list[j].first, evalThread(scan, list[j].first, list[j].second));
    }
  };

  // Threads whose rollout changed since their cursor was taken come first.
  std::vector<Pair> changed;
  for (const auto& pair : sorted) {
    auto cursor = execCache_.find(pair.first);
    // A thread without a cursor cannot be compared and waits for the second round.
    if (cursor == execCache_.end()) continue;
    auto stamp = LogTail::stamp(cursor->second.url);
    // A rollout that can no longer be stamped counts as changed too.
    if (!stamp || *stamp != cursor->second.stamp) changed.push_back(pair);
  }
  run(std::move(changed));
  std::vector<Pair> rest;
  for (const auto& pair : sorted) {
    if (!evaluated.contains(pair.first)) rest.push_back(pair);
  }
  run(std::move(rest));
  // Advances after both rounds, so they use the same ordinal.
  ++scanOrdinal_;
  return evaluated;
}

// Runs the whole pass and then stores what the next one compares against. The state of the
// previous scan is read up to the loop over released threads, so it must not be replaced earlier.
SourceSnapshot CodexRuntimeSource::scan(const ScanContext& context) {
  Scan scan(context, openFiles_);
  std::vector<std::string> texts;

  scan.engines = ScanPerformance::measure("codex.hints", [&] {
    if (processHints_)
      return processHints_->matching(context.processes, std::nullopt, isCodexProcess_);
    std::vector<ProcessRecord> engines;
    for (const auto& process : context.processes) {
      if (isCodexProcess_(process)) engines.push_back(process);
    }
    return engines;
  });
  for (const auto& engine : scan.engines) scan.engineSet.insert(engine.identity());

  // Homes: the default one and every other home an engine names.
  std::erase_if(rootMemo_, [&](const auto& e) { return !scan.engineSet.contains(e.first); });
  std::erase_if(envRoots_, [&](const auto& e) { return !scan.engineSet.contains(e.first); });
  scan.defaultRoot = defaultRootOf(context.homeDirectory);
  defaultRootKey_ = windowsRootKey(scan.defaultRoot);
  for (const auto& engine : scan.engines) {
    const auto& id = engine.identity();
    // Both maps are needed: an engine whose home was unknown has a memo but no entry in envRoots_,
    // and is asked again in each scan until an answer comes.
    if (rootMemo_.contains(id) && envRoots_.contains(id)) continue;
    auto roots = windowsRoots(id);
    std::set<std::string> threads;
    // The earlier thread set is carried over, so attribute can still see whether the threads
    // changed.
    if (auto memo = rootMemo_.find(id); memo != rootMemo_.end()) threads = memo->second.threads;
    rootMemo_[id] = RootMemo{std::move(roots), std::move(threads)};
  }
  scan.roots.insert(scan.defaultRoot);
  for (const auto& [id, memo] : rootMemo_) scan.roots.insert(memo.roots.begin(), memo.roots.end());

  // Must come before readLocks, which uses the flag to decide whether holders are learned afresh.
  scan.refresh = windowsRefresh(scan.engines, context.now);
  ScanPerformance::measure("codex.locks", [&] { readLocks(scan); });
  if (!scan.duplicateThreads.empty()) {
    texts.push_back("codex: " + count(scan.duplicateThreads.size()) +
                    " thread id(s) present in multiple roots; hidden until unambiguous");
  }
  // A released thread loses its cursor; if it is locked again later, its evaluation starts without
  // one.
  std::erase_if(execCache_, [&](const auto& e) { return !scan.held.contains(e.first); });

  CodexLockInspector::Ownership ownership;
  if (!scan.held.empty()) ownership = attribute(scan);

  // Tested after attribute, because a home discovered there may be the first with a lock folder.
  if (!scan.engines.empty() && !scan.lockDirExists) {
    texts.push_back("codex: thread-writer-locks directory missing; thread rows unavailable");
  }
  if (!scan.held.empty() && !ownership.unresolved.empty()) {
    texts.push_back("codex: " + count(ownership.unresolved.size()) +
                    " held thread lock(s) not attributable to a live process");
  }
  if (!scan.held.empty() && !ownership.ambiguous.empty()) {
    texts.push_back("codex: " + count(ownership.ambiguous.size()) +
                    " held thread lock(s) with ambiguous ownership; hidden until attributable");
  }

  std::vector<AgentObservation> observations;
  if (!scan.held.empty()) {
    auto evaluated = evaluate(scan, ownership);
    // The map is ordered by thread id, so the observations come out in the same order whichever
    // thread was evaluated first.
    for (auto& [thread, observation] : evaluated) observations.push_back(std::move(observation));
  }
  if (scan.missing > 0) {
    texts.push_back("codex: " + count(scan.missing) +
                    " held thread(s) have no readable live rollout file; execution unknown");
  }
  if (scan.pending > 0) {
    texts.push_back("codex: " + count(scan.pending) +
                    " held thread(s) still evaluating rollout evidence; execution unknown");
  }
  if (scan.held.empty() && scan.lockDirExists && !scan.engines.empty()) {
    texts.push_back("codex: no held thread locks — showing engine process only");
  }

  // Threads whose lock was released while their engine lives: finished, once.
  if (scan.lockDirExists) {
    // lastOwners_ still holds the owners of the previous scan here. It is replaced after the loop,
    // which is why a released thread is reported in one scan and not in the next.
    for (const auto& [thread, previous] : lastOwners_) {
      if (scan.held.contains(thread) || context.processForKey(previous.key()) == nullptr) continue;
      auto root = lastRoots_.find(thread);
      // The lock folder must still exist under the thread's root. If the folder itself is gone,
      // the absence of a lock does not show that the thread finished.
      if (root == lastRoots_.end() ||
          !fm_.fileExists(appendPathComponent(root->second, kLockFolder)))
        continue;
      AgentObservation o;
      o.id = "codex:" + thread;
      o.kind = kind_;
      o.process = previous;
      // The lock is gone, so the start of the engine process stands in for the start of the
      // thread.
      o.startedAt = previous.startTime;
      o.codexRoot = root->second;
      AgentExecution finished;
      finished.state = AgentExecutionState::finished;
      finished.validatedAt = context.now;
      o.execution = finished;
      observations.push_back(std::move(o));
    }
  }

  lastOwners_ = scan.held.empty() ? std::map<std::string, ProcessIdentity>{} : ownership.owners;
  lastRoots_ = scan.threadRoots;
  lastHeldLocks_.clear();
  for (const auto& [thread, lock] : scan.held) {
    // Only locks with an attributed owner are remembered, as readLocks needs both the lock and its
    // owner to keep a thread held. lastOwners_ has to be updated first for this test to see the
    // current owners.
    if (lastOwners_.contains(thread)) lastHeldLocks_.emplace(thread, lock);
  }
  // Rebuilt from this scan's observations and read by windowsRefresh in the next one, to tell
  // explained load from unexplained.
  workingEngines_.clear();
  for (const auto& o : observations) {
    if (o.execution && (o.execution->state == AgentExecutionState::running ||
                        o.execution->state == AgentExecutionState::waiting)) {
      workingEngines_.insert(o.process);
    }
  }
  rolloutPaths_.retain(lastOwners_);

  SourceSnapshot snapshot;
  snapshot.kind = kind_;
  snapshot.observations = std::move(observations);
  snapshot.unavailableReason = joinedSourceNotes(texts);
  return snapshot;
}

}  // namespace oskel::engine

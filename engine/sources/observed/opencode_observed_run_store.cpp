/*
 * Loads OpenCode run records from a folder, keeps the newest record of each run and picks out
 * those that belong to a live process. `load` lists and checks the files, takes unchanged ones
 * from a process-wide memo and gives the rest to `parse`, charging the caller's budget as it goes.
 * `freshOwnerPIDs` builds on `load`, while `currentRuns` filters records that the caller already
 * has. The memo is shared by all stores and guarded by its own lock.
 */
#include "engine/sources/observed/opencode_observed_run_store.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/never_destroyed.h"
#include "engine/core/access/small_file.h"
#include "engine/sources/observed/observed_run_values.h"

namespace oskel::engine {
namespace {

using V = ObservedRunValues;

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<OpenCodeObservedRun::Phase> OpenCodeObservedRun::parsePhase(std::string_view text) {
  if (text == "running") return Phase::running;
  if (text == "waiting") return Phase::waiting;
  if (text == "finished") return Phase::finished;
  return std::nullopt;
}

const char* OpenCodeObservedRun::toString(Phase phase) {
  switch (phase) {
    case Phase::running:
      return "running";
    case Phase::waiting:
      return "waiting";
    case Phase::finished:
      return "finished";
  }
  // Reached only for a value outside the enum.
  return "running";
}

// All required keys are checked before any field is filled, so a refused record never yields a
// partial run.
std::optional<OpenCodeObservedRun> OpenCodeObservedRunStore::parse(std::string_view data) {
  auto parsed =
      base::parseJson(data, base::JsonLimits{static_cast<std::size_t>(kMaxRecordBytes), 32});
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const base::Json& j = parsed.value();
  OpenCodeObservedRun run;

  // Required keys, in the format's order; the first one refused ends it.
  auto version = V::member(j, "schemaVersion");
  // The number may be written 1 or 1.0, but the text "1" is refused.
  if (version == nullptr || !version->is_number() || version->get<double>() != 1.0)
    return std::nullopt;
  auto source = V::text(V::member(j, "source"));
  // An absent source also compares unequal, so it is refused here as well.
  if (source != "opencode") return std::nullopt;
  auto sourceRoot = V::text(V::member(j, "sourceRoot"));
  if (!sourceRoot) return std::nullopt;
  auto runID = V::text(V::member(j, "runID"));
  if (!runID) return std::nullopt;
  auto producer = V::text(V::member(j, "producerInstanceID"));
  if (!producer) return std::nullopt;
  // The owner must be a JSON number, whereas the sequence below may also be decimal text.
  auto owner = V::int32Number(V::member(j, "ownerPID"));
  if (!owner) return std::nullopt;
  auto sequence = V::integer(V::member(j, "sequence"));
  if (!sequence) return std::nullopt;
  auto observedAt = V::time(V::member(j, "observedAt"));
  if (!observedAt) return std::nullopt;
  auto phaseText = V::member(j, "phase");
  if (phaseText == nullptr || !phaseText->is_string()) return std::nullopt;
  auto phase = OpenCodeObservedRun::parsePhase(phaseText->get_ref<const std::string&>());
  if (!phase) return std::nullopt;

  run.sourceRoot = std::move(*sourceRoot);
  run.runID = std::move(*runID);
  run.producerInstanceID = std::move(*producer);
  run.ownerPID = *owner;
  run.sequence = *sequence;
  run.observedAt = *observedAt;
  run.phase = *phase;

  // From here on keys are optional: a value of the wrong kind leaves its field absent and the
  // record stays valid.
  run.sessionID = V::text(V::member(j, "sessionID"));
  run.ownerStartedAt = V::time(V::member(j, "ownerStartedAt"));
  run.producerStartedAt = V::time(V::member(j, "producerStartedAt"));
  run.startedAt = V::time(V::member(j, "startedAt"));
  run.endedAt = V::time(V::member(j, "endedAt"));
  run.outcome = V::text(V::member(j, "outcome"));
  run.waitingReason = V::text(V::member(j, "waitingReason"));
  run.parentRunID = V::text(V::member(j, "parentRunID"));
  run.projectPath = V::text(V::member(j, "projectPath"));
  run.title = V::text(V::member(j, "title"));
  run.activity = V::text(V::member(j, "activity"));
  run.activityAt = V::time(V::member(j, "activityAt"));
  run.lastEventAt = V::time(V::member(j, "lastEventAt"));
  if (auto model = V::member(j, "model"); model != nullptr && model->is_object()) {
    run.modelProviderID = V::text(V::member(*model, "providerID"));
    run.modelID = V::text(V::member(*model, "modelID"));
  }
  // An empty usage object still sets `usage`, with every figure absent, which differs from a
  // record without usage.
  if (auto usage = V::member(j, "usage"); usage != nullptr && usage->is_object()) {
    RecordedTokens tokens;
    tokens.input = V::integer(V::member(*usage, "input"));
    tokens.output = V::integer(V::member(*usage, "output"));
    tokens.cacheRead = V::integer(V::member(*usage, "cacheRead"));
    tokens.cacheWrite = V::integer(V::member(*usage, "cacheWrite"));
    tokens.total = V::integer(V::member(*usage, "total"));
    run.usage = tokens;
    if (auto complete = V::member(*usage, "isComplete");
        complete != nullptr && complete->is_boolean()) {
      run.usageComplete = complete->get<bool>();
    }
  }
  return run;
}

// The time is not used, so old and finished runs are returned too and callers judge freshness
// themselves.
std::vector<OpenCodeObservedRun> OpenCodeObservedRunStore::load(base::Instant,
                                                                ExecutionBudget& budget) const {
  // Charged for the largest number of files before listing, so a budget that cannot cover it gives
  // an empty result.
  if (!budget.chargeEntries(static_cast<std::int64_t>(kMaxRecordFiles))) return {};
  auto names = fm_.contentsOfDirectory(directory_, true);
  if (!names) return {};
  // A fixed order decides which files fall under the limit and which record wins a tie.
  std::sort(names->begin(), names->end());

  auto& memo = ParseMemo::shared();
  std::map<std::string, OpenCodeObservedRun> byKey;
  std::set<std::string> listed;
  std::size_t count = 0;
  bool cut = false;
  for (const auto& name : *names) {
    if (count >= kMaxRecordFiles) {
      cut = true;
      break;
    }
    if (!endsWith(name, ".json")) continue;
    // Counted before the file is checked, so links, empty files and oversized files use up the
    // limit as well.
    ++count;
    listed.insert(name);
    const std::string path = joinPath(directory_, name);
    WinStat st;
    // Not following links: a linked record is not a regular file here.
    if (WinPosix::stat(path, false, st) != 0 ||
        (st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg)
      continue;
    if (st.st_size < 1 || st.st_size > kMaxRecordBytes) continue;

    std::optional<OpenCodeObservedRun> run;
    // The outer optional says whether the file is known in this state, the inner one whether it
    // parsed. A refused file is thus remembered too and not parsed again until its time or size
    // changes.
    if (auto remembered = memo.lookup(directory_, name, st.st_mtimespec, st.st_size)) {
      run = std::move(*remembered);
    } else {
      // Moves on instead of stopping, so later files known to the memo are still returned when the
      // budget is spent. The skipped file is not remembered and gets another try on the next load.
      if (!budget.chargeFile() || !budget.chargeBytes(st.st_size)) continue;
      auto bytes = SmallFile::whole(path, kMaxRecordBytes);
      if (!bytes || !budget.chargeParse()) continue;
      run = parse(*bytes);
      // Stored under the time and size taken before the read. If the file was rewritten in between
      // and either differs, the next lookup misses and reads it again.
      memo.remember(directory_, name, ParseMemo::Entry{st.st_mtimespec, st.st_size, run});
    }
    if (!run) continue;
    // The separator keeps root "a" with run "bc" apart from root "ab" with run "c".
    std::string key = run->sourceRoot + '\x1f' + run->runID;
    auto it = byKey.find(key);
    if (it == byKey.end()) {
      // Only a higher sequence replaces: 3 then 5 keeps the 5, while two records with 5 keep the
      // one whose file name sorts first.
      byKey.emplace(std::move(key), std::move(*run));
    } else if (it->second.sequence < run->sequence) {
      it->second = std::move(*run);
    }
  }
  // After a cut the list is partial, and pruning by it would forget files that are still there.
  if (!cut) memo.prune(directory_, listed);

  std::vector<OpenCodeObservedRun> runs;
  runs.reserve(byKey.size());
  for (auto& [key, run] : byKey) runs.push_back(std::move(run));
  // Being stable, the sort leaves runs with the same id in the map's order of source roots.
  std::stable_sort(
      runs.begin(), runs.end(),
      [](const OpenCodeObservedRun& a, const OpenCodeObservedRun& b) { return a.runID < b.runID; });
  return runs;
}

std::set<std::int32_t> OpenCodeObservedRunStore::freshOwnerPIDs(base::Instant now,
                                                                ExecutionBudget& budget) const {
  std::set<std::int32_t> owners;
  for (const auto& run : load(now, budget)) {
    // Finished runs count as well, since only the age of the observation matters here.
    if (now - run.observedAt <= kFreshSeconds) owners.insert(run.ownerPID);
  }
  return owners;
}

std::vector<OpenCodeObservedRun> OpenCodeObservedRunStore::currentRuns(
    std::int32_t forPID, base::Instant processStart, base::Instant now,
    const std::vector<OpenCodeObservedRun>& records) {
  std::vector<OpenCodeObservedRun> current;
  for (const auto& run : records) {
    if (run.ownerPID != forPID || run.phase == OpenCodeObservedRun::Phase::finished) continue;
    const double age = now - run.observedAt;
    // A stamp may lie up to 60 seconds ahead of now: 30 seconds ahead passes, 61 does not.
    if (age < -60 || age > kFreshSeconds) continue;
    // Process ids are reused, so a recorded owner start more than 2 seconds from this process's
    // start means a different process. An absent start does not exclude the run.
    if (run.ownerStartedAt && std::abs(*run.ownerStartedAt - processStart) > 2) continue;
    // Checked on one side only: a producer may start long after its process, but not more than 2
    // seconds before it.
    if (run.producerStartedAt && *run.producerStartedAt < processStart - 2) continue;
    current.push_back(run);
  }
  return current;
}

OpenCodeObservedRunStore::ParseMemo& OpenCodeObservedRunStore::ParseMemo::shared() {
  // Never destroyed, so code that still runs during program exit can use it.
  static base::NeverDestroyed<ParseMemo> memo;
  return *memo;
}

// An empty outer result is a miss; a hit may hold an empty run, meaning that this file state was
// refused before. Time and size must both match.
std::optional<std::optional<OpenCodeObservedRun>> OpenCodeObservedRunStore::ParseMemo::lookup(
    const std::string& dir, const std::string& name, const WinTimespec& mtime, std::int64_t size) {
  std::lock_guard guard(lock_);
  auto folder = entries_.find(dir);
  if (folder == entries_.end()) return std::nullopt;
  auto entry = folder->second.find(name);
  if (entry == folder->second.end() || !(entry->second.mtime == mtime) ||
      entry->second.size != size)
    return std::nullopt;
  return entry->second.run;
}

void OpenCodeObservedRunStore::ParseMemo::remember(const std::string& dir, const std::string& name,
                                                   Entry entry) {
  std::lock_guard guard(lock_);
  entries_[dir][name] = std::move(entry);
}

// Drops the entries of files no longer listed and also bounds the number of folders. A folder
// without remembered entries returns early and triggers neither.
void OpenCodeObservedRunStore::ParseMemo::prune(const std::string& dir,
                                                const std::set<std::string>& keeping) {
  std::lock_guard guard(lock_);
  auto folder = entries_.find(dir);
  if (folder == entries_.end()) return;
  std::erase_if(folder->second, [&](const auto& entry) { return !keeping.contains(entry.first); });
  // With nine or more folders all others are dropped and only this one stays. Its entries are
  // moved out first, because clearing the map would destroy them.
  if (entries_.size() >= 9) {
    auto kept = std::move(folder->second);
    entries_.clear();
    entries_.emplace(dir, std::move(kept));
  }
}

// Counts a folder even when pruning has left it without files.
std::size_t OpenCodeObservedRunStore::ParseMemo::folderCount() {
  std::lock_guard guard(lock_);
  return entries_.size();
}

}  // namespace oskel::engine

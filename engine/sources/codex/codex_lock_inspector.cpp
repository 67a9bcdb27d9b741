/*
 * Turns the lock files of one folder into held and unknown threads, and settles which process owns
 * each held lock. `windowsThreadLocks` filters the folder's names and takes the holders from the
 * cache; its `held` map has the form `attributeOwners` expects. There the openers are narrowed to
 * engine processes found in the scan context, and `disambiguate` is consulted only when several
 * remain for one lock.
 */
#include "engine/sources/codex/codex_lock_inspector.h"

#include <algorithm>

#include "engine/sources/runtime/runtime_directory_cache.h"

namespace oskel::engine {
namespace {

bool lowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

std::optional<std::vector<std::string>> listFolder(const std::string& in,
                                                   RuntimeDirectoryCache* directories,
                                                   const FileSystemFacade& fm) {
  if (directories == nullptr) return fm.contentsOfDirectory(in, true);
  return directories->names(in, fm, base::now());
}

}  // namespace

bool CodexLockInspector::isThreadLockName(std::string_view name) {
  // An `x` stands for one lowercase hex digit and any other character for itself, so uppercase
  // digits are refused. The fixed length of 41 also lets the caller cut off the last five
  // characters without a check.
  static constexpr std::string_view shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx.lock";
  if (name.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char want = shape[i];
    if (want == 'x' ? !lowerHex(name[i]) : name[i] != want) return false;
  }
  return true;
}

CodexLockInspector::ThreadLocks CodexLockInspector::windowsThreadLocks(
    const std::string& in, RuntimeDirectoryCache* directories, CodexLockHolderCache& holders,
    base::Instant now, bool refresh, const FileSystemFacade& fm) {
  auto names = listFolder(in, directories, fm);
  if (!names) return {};
  std::map<std::string, std::string> lockPaths;  // thread id → path
  std::vector<std::string> paths;
  for (const auto& name : *names) {
    if (!isThreadLockName(name)) continue;
    auto path = joinPath(in, name);
    // The path is copied into the map before it is moved into the list, and a name listed twice is
    // asked about once.
    if (lockPaths.emplace(name.substr(0, name.size() - 5), path).second)
      paths.push_back(std::move(path));
  }
  if (paths.empty()) return {};
  auto answers = holders.answers(paths, in, now, refresh);
  const base::Instant epoch = base::Instant::fromUnixSeconds(0);
  ThreadLocks out;
  for (const auto& [thread, path] : lockPaths) {
    auto it = answers.find(path);
    // Unknown threads are reported apart, so that a caller can tell a lock nobody could examine
    // from one that is free.
    if (it == answers.end() || it->second.kind == WindowsFileHolders::Answer::Case::unknown) {
      out.unknown.insert(thread);
      continue;
    }
    const auto& answer = it->second;
    // A missing file, or one that is open to no process, is a released lock and appears in neither
    // result set.
    if (answer.kind != WindowsFileHolders::Answer::Case::open || answer.pids.empty()) continue;
    HeldThreadLock lock;
    lock.threadID = thread;
    // A file time the probe could not supply becomes the Unix epoch, so it compares as very old
    // instead of being absent.
    lock.fileCreatedAt = answer.created.value_or(epoch);
    lock.fileModifiedAt = answer.modified.value_or(epoch);
    lock.openers = answer.pids;
    out.held.emplace(thread, std::move(lock));
  }
  return out;
}

CodexLockInspector::Ownership CodexLockInspector::attributeOwners(
    const std::map<std::string, HeldThreadLock>& held, const ScanContext& context,
    const EnginePredicate& isEngine, ScanFDTable*) {
  // Coverage: how many held locks each live Codex process has open.
  std::map<std::int32_t, int> coverage;
  std::map<std::string, std::vector<std::int32_t>> candidates;
  for (const auto& [thread, lock] : held) {
    // The entry is created even if no opener qualifies; such a thread ends up in `unresolved`
    // below.
    auto& mine = candidates[thread];
    for (std::int32_t pid : lock.openers) {
      // A pid listed twice for one lock must count once, or its coverage would be inflated and
      // could win a tie.
      if (std::find(mine.begin(), mine.end(), pid) != mine.end()) continue;
      const ProcessRecord* record = context.processForPID(pid);
      if (record == nullptr || !isEngine(*record)) continue;
      mine.push_back(pid);
      ++coverage[pid];
    }
  }
  Ownership out;
  // This needs a second pass because coverage is complete only after every lock has been seen.
  for (const auto& [thread, lock] : held) {
    std::vector<const ProcessRecord*> records;
    for (std::int32_t pid : candidates[thread]) {
      if (const ProcessRecord* record = context.processForPID(pid)) records.push_back(record);
    }
    if (records.empty()) {
      out.unresolved.push_back(thread);
    } else if (records.size() == 1) {
      out.owners.emplace(thread, records.front()->identity());
    } else if (auto owner = disambiguate(records, coverage, isEngine)) {
      out.owners.emplace(thread, *owner);
    } else {
      out.ambiguous.push_back(thread);
    }
  }
  return out;
}

std::optional<ProcessIdentity> CodexLockInspector::disambiguate(
    const std::vector<const ProcessRecord*>& candidates,
    const std::map<std::int32_t, int>& coverage, const EnginePredicate& isEngine) {
  auto weight = [&](const ProcessRecord* r) {
    auto it = coverage.find(r->identity().pid);
    // A candidate without a coverage entry weighs one, for the lock under question.
    return it == coverage.end() ? 1 : it->second;
  };
  int top = 0;
  for (const auto* r : candidates) top = std::max(top, weight(r));
  std::vector<const ProcessRecord*> best;
  for (const auto* r : candidates) {
    if (weight(r) == top) best.push_back(r);
  }
  // A process holding several locks is preferred to one that merely has this file open too: with
  // pid 10 on three locks and pid 20 on one, pid 10 owns the shared lock. A top weight of one says
  // nothing, so it falls through to the pid rule.
  if (best.size() == 1 && top >= 2) return best.front()->identity();
  std::erase_if(best, [&](const ProcessRecord* r) { return !isEngine(*r); });
  if (best.empty()) return std::nullopt;
  // Equal weights go to the lowest pid, which makes the choice independent of the order of the
  // openers: pids 12 and 4 with two locks each give 4.
  auto lowest = std::min_element(best.begin(), best.end(),
                                 [](const ProcessRecord* a, const ProcessRecord* b) {
                                   return a->identity().pid < b->identity().pid;
                                 });
  return (*lowest)->identity();
}

}  // namespace oskel::engine

/*
 * Turns a list of state roots and the scan's processes into pairs of lock file and proven owner.
 * The scan drops roots that are the same folder, keeps the processes the caller's predicate
 * accepts, and uses their earliest start time to pass over old lock files before reading them. The
 * pid in a remaining lock picks the candidate that `holds` then tests, reading the pid and the
 * time again for itself.
 */
#include "engine/sources/runtime/live_session_lock_scan.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "engine/core/access/session_lock_verifier.h"
#include "engine/core/access/state_location.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

constexpr std::string_view kLockSuffix = ".lock";

double seconds(const WinTimespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The lock's modification time; absent when it cannot be examined.
std::optional<double> modifiedAt(const std::string& path) {
  WinStat st;
  // Examines the link itself, unlike `fileKey`, so a symlinked lock is judged by the link's own
  // time.
  if (WinPosix::stat(path, false, st) != 0) return std::nullopt;
  return seconds(st.st_mtimespec);
}

}  // namespace

std::string LiveSessionLockScan::fileKey(const std::string& of) {
  WinStat st;
  // Following links gives a root and a symlink to it one key, which is how `scan` recognises the
  // duplicate.
  if (WinPosix::stat(of, true, st) == 0)
    return "ino:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  return "path:" + standardizedPath(of);
}

bool LiveSessionLockScan::holds(const std::string& lockPath, const ProcessRecord& process,
                                const IsOwner& isOwner,
                                const std::vector<ProcessRecord>& candidates,
                                ScanFDTable* fdTable) {
  if (!isOwner(process)) return false;
  // An absent pid compares unequal to a real one, so an unreadable lock fails here.
  if (SessionLockVerifier::readPID(lockPath) != process.identity().pid) return false;
  auto modified = modifiedAt(lockPath);
  // Rules out a reused pid: with a start at 100.0, a lock written at 98.5 passes and one written
  // at 97.9 belongs to an earlier process.
  if (!modified || *modified < process.identity().startTime.unixSeconds() - kStartTolerance)
    return false;
  // Only a definite "no" rejects; an answer that cannot be had leaves the decision to the other
  // checks.
  if (SessionLockVerifier::fileIsOpenByProcess(lockPath, process.identity().pid, fdTable) ==
      std::optional<bool>(false))
    return false;
  // Here only a definite "yes" from another accepted process rejects, so an unknown answer does
  // not cost the owner its lock.
  for (const auto& other : candidates) {
    if (other.identity() == process.identity() || !isOwner(other)) continue;
    if (SessionLockVerifier::fileIsOpenByProcess(lockPath, other.identity().pid, fdTable) ==
        std::optional<bool>(true))
      return false;
  }
  return true;
}

LiveSessionLockScanResult LiveSessionLockScan::scan(
    const std::vector<std::string>& cliDirectories, const std::string& lockSubdirectory,
    const ScanContext& context, const IsOwner& isOwner, const FileSystemFacade& fm,
    ScanFDTable* fdTable, RuntimeDirectoryCache* directories) {
  LiveSessionLockScanResult result;
  std::vector<std::pair<std::string, std::string>> roots;  // (key, standardised root)
  std::unordered_set<std::string> seen;
  for (const auto& given : cliDirectories) {
    std::string root = standardizedPath(given);
    std::string key = fileKey(root);
    if (seen.insert(key).second) roots.emplace_back(std::move(key), std::move(root));
  }

  std::vector<ProcessRecord> candidates;
  for (const auto& p : context.processes) {
    if (isOwner(p)) candidates.push_back(p);
  }
  // Starts at 100 and 160 give 98: a lock older than that fails `holds` for every candidate, while
  // one at 99 must still be tested against its own.
  std::optional<double> threshold;
  for (const auto& p : candidates) {
    const double start = p.identity().startTime.unixSeconds() - kStartTolerance;
    if (!threshold || start < *threshold) threshold = start;
  }

  for (const auto& [rootKey, root] : roots) {
    const std::string folder = appendPathComponent(root, lockSubdirectory);
    const std::string where = lockSubdirectory + " under " + root;
    if (!fm.fileExists(folder)) {
      result.failures.push_back(lockSubdirectory + " not found under " + root);
      continue;
    }
    if (!fm.isDirectory(folder)) {
      result.failures.push_back(where + " is not a directory");
      continue;
    }
    auto names = directories != nullptr ? directories->names(folder, fm, context.now)
                                        : fm.contentsOfDirectory(folder, true);
    if (!names) {
      result.failures.push_back(where + " unreadable");
      continue;
    }
    // Comes after the folder checks, so unusable roots are reported even when no candidate runs.
    if (!threshold) continue;
    // Sorting before the cut makes the examined names the same whatever order the listing has. The
    // limit counts names of other files too.
    std::sort(names->begin(), names->end());
    if (names->size() > kMaxExaminedNames) names->resize(kMaxExaminedNames);
    for (const auto& name : *names) {
      // A file named just ".lock" is passed over, as its slug would be empty.
      if (name.size() <= kLockSuffix.size() || !name.ends_with(kLockSuffix)) continue;
      const std::string path = folder + "/" + name;
      auto modified = modifiedAt(path);
      if (modified && *modified < *threshold) continue;
      // The lock names its owner by pid; the proof then checks that process.
      auto pid = SessionLockVerifier::readPID(path);
      if (!pid) continue;
      for (const auto& candidate : candidates) {
        if (candidate.identity().pid != *pid ||
            !holds(path, candidate, isOwner, candidates, fdTable))
          continue;
        LiveSessionLock lock;
        lock.slug = name.substr(0, name.size() - kLockSuffix.size());
        lock.rootKey = rootKey;
        lock.rootURL = root;
        lock.lockKey = fileKey(path);
        lock.owner = candidate;
        // The fallback applies only if the first look at the time failed and the one inside
        // `holds` succeeded.
        lock.lockModifiedAt = base::Instant::fromUnixSeconds(modified.value_or(0));
        result.locks.push_back(std::move(lock));
        break;
      }
    }
  }
  return result;
}

}  // namespace oskel::engine

#pragma once
// The live session locks of a command-line agent that keeps one
// "<session>.lock" file per open session in a lock folder of each state
// root. A lock counts only when a running process of the agent provably
// owns it: lock files outlive their writers and pids are reused, so the pid
// written in the file, the process's start time, the open-file answers and
// the other holders must all agree. Folders that cannot be used are named in
// `failures`, one text per root.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/model/process.h"
#include "engine/sources/runtime/runtime_directory_cache.h"

namespace oskel::engine {

struct LiveSessionLock {
  std::string slug;     // the file name without ".lock"
  std::string rootKey;  // `LiveSessionLockScan::fileKey` of the root
  std::string rootURL;  // the root, standardised
  std::string lockKey;  // names the same lock file in every scan
  ProcessRecord owner;
  base::Instant lockModifiedAt;
};

struct LiveSessionLockScanResult {
  std::vector<LiveSessionLock> locks;  // root order, then file-name order
  std::vector<std::string> failures;   // one per unusable root, root order
};

struct LiveSessionLockScan {
  using IsOwner = std::function<bool(const ProcessRecord&)>;

  static constexpr std::size_t kMaxExaminedNames = 512;
  // A lock is written after its owner starts; clocks and file systems blur
  // that by up to this much.
  static constexpr double kStartTolerance = 2;

  // `fdTable` serves the open-file answers of the owner proof; without
  // `directories` the lock folders are listed afresh.
  static LiveSessionLockScanResult scan(const std::vector<std::string>& cliDirectories,
                                        const std::string& lockSubdirectory,
                                        const ScanContext& context, const IsOwner& isOwner,
                                        const FileSystemFacade& fm, ScanFDTable* fdTable,
                                        RuntimeDirectoryCache* directories);

  // "ino:<device>:<index>" of the file (links followed), or "path:" and the
  // standardised path when it cannot be examined.
  static std::string fileKey(const std::string& of);

  // Whether `process` owns the lock at `lockPath`: the lock names its pid,
  // it passes `isOwner`, it started no later than `kStartTolerance` after the
  // lock was last written, no open-file answer says it lacks the file, and
  // no other of `candidates` is seen holding it.
  static bool holds(const std::string& lockPath, const ProcessRecord& process,
                    const IsOwner& isOwner, const std::vector<ProcessRecord>& candidates,
                    ScanFDTable* fdTable);
};

}  // namespace oskel::engine

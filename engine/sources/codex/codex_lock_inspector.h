#pragma once
// Codex's thread-writer locks: one file per thread ("<id>.lock") in the
// "thread-writer-locks" folder of a Codex home, held open by the Codex
// process that writes the thread. The inspector lists a lock folder, learns
// who holds each lock through the shared holder cache, and picks the one
// Codex process that owns each held lock. It has no state of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/model/process.h"
#include "engine/sources/codex/codex_lock_holder_cache.h"

namespace oskel::engine {

class RuntimeDirectoryCache;

// A thread lock file that at least one process holds open.
struct HeldThreadLock {
  std::string threadID;                        // the file name without ".lock"
  std::int32_t dev = 0;                        // not filled here
  std::uint64_t ino = 0;                       // not filled here
  std::optional<std::int32_t> kernelOwnerPID;  // not filled here
  base::Instant fileCreatedAt;                 // 1970-01-01 when unknown
  base::Instant fileModifiedAt;                // 1970-01-01 when unknown
  std::vector<std::int32_t> openers;           // never empty
  bool operator==(const HeldThreadLock&) const = default;
};

struct CodexLockInspector {
  using EnginePredicate = std::function<bool(const ProcessRecord&)>;

  struct ThreadLocks {
    std::map<std::string, HeldThreadLock> held;  // thread id → lock
    std::set<std::string> unknown;               // holders not learned this time
    bool operator==(const ThreadLocks&) const = default;
  };

  struct Ownership {
    std::map<std::string, ProcessIdentity> owners;  // thread id → owning process
    std::vector<std::string> unresolved;            // held by no live Codex process
    std::vector<std::string> ambiguous;             // no owner could be chosen
    bool operator==(const Ownership&) const = default;
  };

  // "<8>-<4>-<4>-<4>-<12> lower-case hex digits" + ".lock", exactly. Thread
  // identifiers taken from such names hold only hex digits and hyphens, so
  // they are safe to use in file names and paths.
  static bool isThreadLockName(std::string_view name);

  // The held and unknown locks of one lock folder. The folder is listed
  // through `directories` when given (at the wall-clock time), else
  // directly; an unreadable folder gives nothing.
  static ThreadLocks windowsThreadLocks(const std::string& in, RuntimeDirectoryCache* directories,
                                        CodexLockHolderCache& holders, base::Instant now,
                                        bool refresh,
                                        const FileSystemFacade& fm = FileSystemFacade::standard());

  // The one owning Codex process of each held lock; `fdTable` is not consulted.
  static Ownership attributeOwners(const std::map<std::string, HeldThreadLock>& held,
                                   const ScanContext& context, const EnginePredicate& isEngine,
                                   ScanFDTable* fdTable = nullptr);

 private:
  static std::optional<ProcessIdentity> disambiguate(
      const std::vector<const ProcessRecord*>& candidates,
      const std::map<std::int32_t, int>& coverage, const EnginePredicate& isEngine);
};

}  // namespace oskel::engine

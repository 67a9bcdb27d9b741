#pragma once
// The agent source of the Vibe command-line agent. Each scan finds the
// running Vibe processes, reads the session leases in the agent's session
// store, accepts a lease only when its holder is a live Vibe process that
// holds the session's lock file locked and open, follows each accepted
// session's store within one scan budget, checks the agent's log for failed
// turns, and reports one row per session carrying its latest turn.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/core/access/open_file_inventory.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/sources/runtime/runtime_directory_cache.h"
#include "engine/sources/runtime/runtime_file_cache.h"
#include "engine/sources/vibe/vibe_failure_log.h"
#include "engine/sources/vibe/vibe_journal_reader.h"
#include "engine/sources/vibe/vibe_scan_budget.h"
#include "engine/sources/vibe/vibe_session_store.h"

namespace oskel::engine {

class VibeRuntimeSource final : public AgentSource {
 public:
  // The two checks that prove a lease's holder.
  struct LeaseProbe {
    struct LockState {
      bool held = false;
      std::optional<std::int32_t> holderPID;
    };
    // Whether the lock file is locked, and by whom; absent when it cannot be told.
    std::function<std::optional<LockState>(const std::string& lockFile)> lockState;
    // Whether the process holds the file open; absent when unknown.
    std::function<std::optional<bool>(const std::string& lockFile, std::int32_t pid,
                                      ScanFDTable& table)>
        isOpen;

    // The system's own answers: the kernel's table of file locks and the
    // process's open descriptors.
    static LeaseProbe kernel();
  };

  explicit VibeRuntimeSource(LeaseProbe probe = LeaseProbe::kernel(), VibeScanLimits limits = {},
                             VibeUptime uptime = vibeSystemUptime,
                             ScanFDTable::Read fdRead = OpenFileInventory::fdSnapshot);

  AgentKind kind() const override { return AgentKind::vibe; }
  std::string_view typeName() const override { return "VibeRuntimeSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  LeaseProbe probe;
  VibeScanLimits limits;
  VibeUptime uptime;
  ScanFDTable::Read fdRead;
  VibeJournalReader reader;
  VibeFailureLog failureLog;
  RuntimeDirectoryCache directories;
  RuntimeFileCache<VibeLease> leaseFiles;
  std::map<std::string, VibeSessionStore> sessions;
  std::map<std::string, VibeLease> leases;
  std::set<std::string> active;
  std::optional<std::string> lastLease;
  std::optional<std::string> lastSession;
  std::optional<VibeScanBudget> lastBudget;

 private:
  std::optional<AgentObservation> observe(const VibeSessionFold& fold, const VibeLease& lease,
                                          const ProcessRecord& holder, const std::string& rowID,
                                          base::Instant now,
                                          std::optional<std::int64_t> failureMs) const;
};

}  // namespace oskel::engine

/*
 * Turns a state root and a slug into a lock path and leaves the weighing of evidence to
 * LiveSessionLockScan, trying candidate roots one after another.
 */
#include "engine/sources/devin/devin_session_lock_owner.h"

#include "engine/sources/kimi/kimi_shared.h"
#include "engine/sources/runtime/live_session_lock_scan.h"

namespace oskel::engine {

bool DevinSessionLockOwner::owns(const std::string& root, const std::string& slug,
                                 const ProcessRecord& process,
                                 const std::function<bool(const ProcessRecord&)>& isDevinProcess,
                                 const std::vector<ProcessRecord>& devinProcesses,
                                 ScanFDTable* fdTable) {
  // The slug becomes part of a path, so it is checked before the path is built. A slug such as
  // "../b/session_locks/ses-1" ends here.
  if (!isSessionID(slug)) return false;
  return LiveSessionLockScan::holds(root + "/session_locks/" + slug + ".lock", process,
                                    isDevinProcess, devinProcesses, fdTable);
}

std::optional<std::string> DevinSessionLockOwner::rootOf(
    const std::vector<std::string>& candidateRoots, const std::string& slug,
    const ProcessRecord& process, const std::function<bool(const ProcessRecord&)>& isDevinProcess,
    const std::vector<ProcessRecord>& devinProcesses, ScanFDTable* fdTable) {
  // The order of the candidates decides when several would match. An empty list gives no root.
  for (const auto& root : candidateRoots) {
    if (owns(root, slug, process, isDevinProcess, devinProcesses, fdTable)) return root;
  }
  return std::nullopt;
}

}  // namespace oskel::engine

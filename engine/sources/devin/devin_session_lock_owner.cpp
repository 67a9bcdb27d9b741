#include "engine/sources/devin/devin_session_lock_owner.h"

#include "engine/core/access/session_lock_verifier.h"
#include "engine/core/access/win_posix.h"
#include "engine/sources/kimi/kimi_shared.h"

namespace oskel::engine {

bool DevinSessionLockOwner::owns(const std::string& root, const std::string& slug, const ProcessRecord& process,
                                 const std::function<bool(const ProcessRecord&)>& isDevinProcess,
                                 const std::vector<ProcessRecord>& devinProcesses, ScanFDTable* fdTable) {
  if (!isSessionID(slug) || !isDevinProcess(process)) return false;
  const std::string lock = root + "/session_locks/" + slug + ".lock";
  if (SessionLockVerifier::readPID(lock) != process.identity().pid) return false;
  WinStat st;
  if (WinPosix::stat(lock, false, st) != 0) return false;
  const double modified = static_cast<double>(st.st_mtimespec.tv_sec) + static_cast<double>(st.st_mtimespec.tv_nsec) / 1e9;
  if (modified < process.identity().startTime.unixSeconds() - kStartTolerance) return false;
  if (SessionLockVerifier::fileIsOpenByProcess(lock, process.identity().pid, fdTable) == std::optional<bool>(false))
    return false;
  for (const auto& other : devinProcesses) {
    if (other.identity() == process.identity() || !isDevinProcess(other)) continue;
    if (SessionLockVerifier::fileIsOpenByProcess(lock, other.identity().pid, fdTable) == std::optional<bool>(true))
      return false;
  }
  return true;
}

std::optional<std::string> DevinSessionLockOwner::rootOf(const std::vector<std::string>& candidateRoots,
                                                         const std::string& slug, const ProcessRecord& process,
                                                         const std::function<bool(const ProcessRecord&)>& isDevinProcess,
                                                         const std::vector<ProcessRecord>& devinProcesses,
                                                         ScanFDTable* fdTable) {
  for (const auto& root : candidateRoots) {
    if (owns(root, slug, process, isDevinProcess, devinProcesses, fdTable)) return root;
  }
  return std::nullopt;
}

}  // namespace oskel::engine

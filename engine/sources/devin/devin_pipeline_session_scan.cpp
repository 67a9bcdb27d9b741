#include "engine/sources/devin/devin_pipeline_session_scan.h"

#include <unordered_set>

#include "engine/core/access/state_location.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {

std::string DevinPipelineSessionScan::fileKey(const std::string& of) {
  WinStat st;
  if (WinPosix::stat(of, true, st) == 0) return "ino:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  return "path:" + standardizedPath(of);
}

DevinPipelineScanResult DevinPipelineSessionScan::scan(const std::vector<std::string>& cliDirectories,
                                                          const ScanContext&, const std::function<bool(const ProcessRecord&)>&,
                                                          const MakeSessionStore&, const FileSystemFacade& fm,
                                                          ScanFDTable*) {
  DevinPipelineScanResult result;
  std::unordered_set<std::string> keys;
  for (const auto& location : cliDirectories) {
    const std::string root = standardizedPath(location);
    if (!keys.insert(DevinPipelineSessionScan::fileKey(root)).second) continue;
    const std::string locks = root + "/session_locks";
    if (!fm.fileExists(locks)) {
      result.lockProblems.push_back("session_locks not found under " + root);
    } else if (!fm.isDirectory(locks)) {
      result.lockProblems.push_back("session_locks under " + root + " is not a directory");
    } else if (!fm.contentsOfDirectory(locks, true)) {
      result.lockProblems.push_back("session_locks under " + root + " unreadable");
    }
  }
  return result;
}

}  // namespace oskel::engine

/*
 * Reduces a list of folders to distinct files and reports the Devin roots whose lock folder cannot
 * be used. Both the identity key and the folder check are handed to the shared lock scan; only its
 * failures are passed on.
 */
#include "engine/sources/devin/devin_pipeline_session_scan.h"

#include <unordered_set>

#include "engine/sources/runtime/live_session_lock_scan.h"

namespace oskel::engine {

std::string DevinPipelineSessionScan::fileKey(const std::string& of) {
  return LiveSessionLockScan::fileKey(of);
}

std::vector<std::string> DevinPipelineSessionScan::distinctFiles(std::vector<std::string> folders) {
  std::vector<std::string> distinct;
  std::unordered_set<std::string> keys;
  for (auto& folder : folders) {
    // The key is taken before the folder is moved from, and the first spelling of a repeated
    // folder is the one kept.
    if (keys.insert(fileKey(folder)).second) distinct.push_back(std::move(folder));
  }
  return distinct;
}

DevinPipelineScanResult DevinPipelineSessionScan::scan(
    const std::vector<std::string>& cliDirectories, const ScanContext& context,
    const std::function<bool(const ProcessRecord&)>&, const MakeSessionStore&,
    const FileSystemFacade& fm, ScanFDTable*) {
  // Only the folders are checked here: no process is taken as an owner.
  DevinPipelineScanResult result;
  // The predicate refuses every process, so no owner can be accepted. The result's observations,
  // session count and database problems keep their defaults.
  result.lockProblems = LiveSessionLockScan::scan(
                            cliDirectories, "session_locks", context,
                            [](const ProcessRecord&) { return false; }, fm, nullptr, nullptr)
                            .failures;
  return result;
}

}  // namespace oskel::engine

#include "engine/sources/devin/devin_pipeline_session_scan.h"

#include "engine/sources/runtime/live_session_lock_scan.h"

namespace oskel::engine {

std::string DevinPipelineSessionScan::fileKey(const std::string& of) {
  return LiveSessionLockScan::fileKey(of);
}

DevinPipelineScanResult DevinPipelineSessionScan::scan(
    const std::vector<std::string>& cliDirectories, const ScanContext& context,
    const std::function<bool(const ProcessRecord&)>&, const MakeSessionStore&,
    const FileSystemFacade& fm, ScanFDTable*) {
  // Only the folders are checked here: no process is taken as an owner.
  DevinPipelineScanResult result;
  result.lockProblems = LiveSessionLockScan::scan(
                            cliDirectories, "session_locks", context,
                            [](const ProcessRecord&) { return false; }, fm, nullptr, nullptr)
                            .failures;
  return result;
}

}  // namespace oskel::engine

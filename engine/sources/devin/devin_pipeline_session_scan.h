#pragma once
// The walk of the Devin state roots: each distinct root's session-lock folder
// is checked and the roots whose folder cannot be used are reported; and the
// identity key by which the Devin readers tell files apart.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/access/session_database_reading.h"
#include "engine/core/model/agent_observation.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

struct DevinPipelineScanResult {
  std::vector<AgentObservation> observations;
  std::int64_t sessionCount = 0;
  std::vector<std::string> lockProblems;
  std::vector<std::string> databaseProblems;
};

using MakeSessionStore =
    std::function<std::shared_ptr<SessionDatabaseReading>(const std::string& path)>;

struct DevinPipelineSessionScan {
  // "ino:<device>:<inode>" of the file (links followed), or "path:" and the
  // standardised path when it cannot be examined.
  static std::string fileKey(const std::string& of);
  // The folders in order, each file once by its `fileKey`.
  static std::vector<std::string> distinctFiles(std::vector<std::string> folders);

  // Checks each distinct root's "session_locks" folder (roots that name one
  // file are checked once) and reports the ones that cannot be used.
  static DevinPipelineScanResult scan(
      const std::vector<std::string>& cliDirectories, const ScanContext& context,
      const std::function<bool(const ProcessRecord&)>& isDevinProcess,
      const MakeSessionStore& makeStore, const FileSystemFacade& fm, ScanFDTable* fdTable);
};

}  // namespace oskel::engine

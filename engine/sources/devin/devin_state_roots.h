#pragma once
// Where Devin's command-line agent keeps its state: folders ending in
// "devin/cli" (sessions.db, session_locks, logs). The default one comes from
// the data folder; others are found among the files running Devin processes
// hold open and remembered process-wide while their lock folder exists. Also
// the identity key of a file that the Devin readers de-duplicate by.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/model/process.h"
#include "engine/sources/runtime/remembered_roots.h"

namespace oskel::engine {

// The bounds of one discovery call.
struct DevinStateRootSettings {
  std::int64_t maxInspectedProcesses = 64;
  std::int64_t maxDirectories = 16;
  std::int64_t maxCachedDirectories = 32;  // the answer's cap too, default root included
};

class DevinStateRootDiscovery {
 public:
  using Settings = DevinStateRootSettings;
  // The roots remembered between calls: one per process (`sharedCache()`),
  // a private one in tests.
  using Cache = RememberedRoots;
  static Cache& sharedCache();

  using OpenFiles = std::function<OpenFileInventory::Result(std::int32_t pid)>;

  // The default root ("cli" in the data folder) first, then roots held open
  // by Devin processes, then remembered roots whose "session_locks" is still
  // a folder; never empty.
  static std::vector<std::string> cliDirectories(
      const std::string& defaultDataDirectory, const std::vector<ProcessRecord>& processes,
      const std::function<bool(const ProcessRecord&)>& isDevinProcess, const OpenFiles& vnodePaths,
      const FileSystemFacade& fm, const Settings& settings = {}, Cache& cache = sharedCache());

  // The "…/devin/cli" root holding `path` when what follows it is Devin
  // state (a lock file, a log, the database or its side files); the deepest
  // such root wins.
  static std::optional<std::string> cliDirectoryComponent(std::string_view ofPath);
};

// The list without repeats, first occurrences kept in order.
std::vector<std::string> uniqued(const std::vector<std::string>& values);

}  // namespace oskel::engine

#pragma once
// Where OpenCode keeps its data: the configured data folders (environment and
// home folder) and the data roots found among the files that running OpenCode
// processes hold open, remembered process-wide while they exist. Nothing here
// opens a database or reads a file's contents.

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

class OpenCodeDataRootDiscovery {
 public:
  using Environment = std::function<std::optional<std::string>(const char* name)>;
  using OpenFiles = std::function<OpenFileInventory::Result(std::int32_t pid)>;
  using IsOpenCodeProcess = std::function<bool(const ProcessRecord&)>;

  static constexpr std::size_t kMaxDirectories = 32;
  static constexpr std::size_t kMaxNewRoots = 16;
  static constexpr std::size_t kMaxInspectedProcesses = 64;

  // The roots found by earlier calls, newest first, at most 32; one per
  // process (`sharedCache()`), a private one in tests.
  using Cache = RememberedRoots;
  static Cache& sharedCache();

  // OPENCODE_DATA_DIR's comma-separated folders when it names any (used as
  // they are); else "opencode" in XDG_DATA_HOME when that is absolute, else
  // in the home folder's ".local/share".
  static std::vector<std::string> defaultConfiguredDirectories(const std::string& home);
  static std::vector<std::string> defaultConfiguredDirectories(const std::string& home,
                                                               const Environment& environment);

  // The data root holding `path`: the shortest prefix (of at least one
  // component) after which the path is "opencode.db" or "opencode-<channel>.db"
  // (or a side file of one), "log/<name>", or "storage/<kind>[/x[/y]]".
  static std::optional<std::string> dataRootComponent(std::string_view ofPath);

  // The folders to read, at most 32 beyond the configured ones: the
  // configured folders (standardised, each once), then roots held open by up
  // to 64 OpenCode processes (at most 16 new ones, each existing), then the
  // remembered roots that are still folders. A root found only through its
  // "log" folder counts only when an OpenCode database or a "storage" folder
  // lies beside it, so a held /var/log/syslog never makes /var a data root.
  static std::vector<std::string> dataDirectories(
      const std::vector<std::string>& configuredDirectories,
      const std::vector<ProcessRecord>& processes, const IsOpenCodeProcess& isOpenCodeProcess,
      const OpenFiles& vnodePaths, const FileSystemFacade& fm, Cache& cache = sharedCache());

  // Whether the components after a root have one of the data-root shapes.
  static bool stateShape(const std::vector<std::string_view>& components);
  // "opencode.db" or "opencode-<letters, digits, _ and ->.db".
  static bool isDatabaseName(std::string_view name);
};

}  // namespace oskel::engine

#include "engine/core/access/observed_runs_location.h"

#include <cstdlib>

#include "engine/core/access/state_location.h"

namespace oskel::engine {

std::optional<std::string> ObservedRunsLocation::directory() {
  auto cache = KnownFolders::userCache();
  if (!cache) return std::nullopt;
  return directoryIn(*cache);
}

std::string ObservedRunsLocation::directoryIn(const std::string& cacheFolder) {
  return appendPathComponent(cacheFolder, "oskel/observed-runs/v1");
}

std::string ObservedRunsLocation::directoryForHome(const std::string& home) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return directoryIn(standardizedPath(cache));
  return directoryIn(appendPathComponent(home, ".cache"));
}

}  // namespace oskel::engine

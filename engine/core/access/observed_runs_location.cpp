/*
 * Appends one fixed subfolder to the user's cache folder or to one the caller names, so both ways
 * give the same layout.
 */
#include "engine/core/access/observed_runs_location.h"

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

}  // namespace oskel::engine

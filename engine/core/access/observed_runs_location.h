#pragma once
// The folder where observer plug-ins running inside agents write one record
// file per run, and where every reader of those records looks for them:
// "oskel/observed-runs/v1" in the user's cache folder.

#include <optional>
#include <string>

namespace oskel::engine {

struct ObservedRunsLocation {
  // Absent when the user's cache folder is unknown (no home folder).
  static std::optional<std::string> directory();
  static std::string directoryIn(const std::string& cacheFolder);
};

}  // namespace oskel::engine

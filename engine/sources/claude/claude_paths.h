#pragma once
// Claude Code's naming rules for its `projects` folder: the folder name it
// derives from a working folder, and the search for a session's transcript
// when that folder cannot be derived.

#include <cstddef>
#include <optional>
#include <string>

#include "engine/core/access/file_system_facade.h"

namespace oskel::engine {

struct ClaudePaths {
  // Every ASCII letter, digit and "-" stays; every other Unicode scalar
  // becomes one "-"; an empty result is "-".
  static std::string escapedProjectDirectoryName(const std::string& path);
  // The first of the projects folder's first `maxDirs` entries (listing
  // order, hidden ones skipped) that holds "<session id>.jsonl".
  static std::optional<std::string> findTranscript(const std::string& sessionId,
                                                   const std::string& projectsDir,
                                                   const FileSystemFacade& fileManager,
                                                   std::size_t maxDirs);
};

}  // namespace oskel::engine

/*
 * Both functions work on plain strings and keep no state. One names the folder that belongs to a
 * working folder, the other looks for a session's file through a listing.
 */
#include "engine/sources/claude/claude_paths.h"

#include "base/utf8.h"

namespace oskel::engine {

std::string ClaudePaths::escapedProjectDirectoryName(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    // Decoding by scalar makes a multi-byte letter one "-" and not one per byte; "/work/project"
    // gives "-work-project".
    auto scalar = base::decodeUtf8Scalar(path, i);
    const char32_t c = scalar.codePoint;
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    out.push_back(keep ? static_cast<char>(c) : '-');
    // A zero length still moves one byte on, so the loop ends.
    i += scalar.length == 0 ? 1 : scalar.length;
  }
  return out.empty() ? "-" : out;
}

std::optional<std::string> ClaudePaths::findTranscript(const std::string& sessionId,
                                                       const std::string& projectsDir,
                                                       const FileSystemFacade& fileManager,
                                                       std::size_t maxDirs) {
  auto entries = fileManager.contentsOfDirectory(projectsDir, false);
  // A folder that cannot be listed gives the same answer as no match.
  if (!entries) return std::nullopt;
  const std::size_t n = std::min(entries->size(), maxDirs);
  for (std::size_t i = 0; i < n; ++i) {
    auto candidate = joinPath(joinPath(projectsDir, (*entries)[i]), sessionId + ".jsonl");
    if (fileManager.fileExists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace oskel::engine

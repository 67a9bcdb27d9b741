#pragma once
// The project folder of a Kimi Code session, from the "state.json" in its
// session folder (the folder three levels above its wire journal). The file
// is read only when it changed, and each read costs a fixed 64 KiB of the
// scan's byte budget.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/sources/runtime/runtime_file_cache.h"

namespace oskel::engine {

class KimiSessionFolder {
 public:
  static constexpr std::uint64_t kReadAllowance = 65536;

  struct Folder {
    std::optional<std::string> path;
  };

  // The project path for a journal, or nothing.
  std::optional<std::string> folder(const std::string& journal, std::uint64_t& budget);

  // The text when it is an absolute path free of control and format
  // characters; nothing otherwise. Nothing else about it is checked.
  static std::optional<std::string> absolute(const std::optional<std::string>& text);

  // "state.json" of the session whose journal this is.
  static std::string metadataPath(const std::string& journal);

 private:
  RuntimeFileCache<Folder> cache_;
};

}  // namespace oskel::engine

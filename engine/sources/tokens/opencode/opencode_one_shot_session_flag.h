#pragma once
// The session a one-shot OpenCode run (`opencode run -s <id>`) names on its
// command line, found behind an interpreter (node, bun, a shell, python, ...)
// whose own options come first. Anything that is not such a run gives nothing.

#include <optional>
#include <string>
#include <vector>

namespace oskel::engine {

struct OpenCodeOneShotSessionFlag {
  OpenCodeOneShotSessionFlag() = delete;
  static std::optional<std::string> explicitSessionID(const std::vector<std::string>& arguments);
  // Where OpenCode's own arguments begin (after an interpreter's script).
  static std::size_t programEnd(const std::vector<std::string>& arguments);
};

}  // namespace oskel::engine

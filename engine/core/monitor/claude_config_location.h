#pragma once
// Which configuration folder a running Claude Code process uses: ".claude"
// in the engine user's home folder, or another folder named by the
// process's own CLAUDE_CONFIG_DIR or reached through another user profile.
// Found from the process's environment, never from the engine's.
//
// Platforms implement the system calls of this header in claude_config_location_linux.cpp (and
// claude_config_location_win32.cpp); the rest lives in claude_config_location.cpp.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/core/access/process_table.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

class ClaudeConfigLocation {
 public:
  enum class Kind { custom, standard };

  static ClaudeConfigLocation standard() { return ClaudeConfigLocation(Kind::standard, {}); }
  static ClaudeConfigLocation custom(std::string folder) {
    return ClaudeConfigLocation(Kind::custom, std::move(folder));
  }

  // The only variables read from another process.
  static const std::set<std::string>& environmentKeys();
  // The profile folder variable; on Linux the process's HOME stands for it.
  static const std::string& homeKey();
  // The engine user's home folder, taken once.
  static const std::string& userHome();

  // None when the process is gone, is another process now, its environment
  // cannot be read or its setting cannot be placed.
  static std::optional<ClaudeConfigLocation> probe(const ProcessIdentity& process);
  static std::optional<ClaudeConfigLocation> probe(const ProcessIdentity& process,
                                                   ZadivoDuredovIzira& table);
  static std::optional<ClaudeConfigLocation> resolve(
      const std::map<std::string, std::string>& environment, const std::optional<std::string>& cwd,
      const std::string& userHome);

  // `custom`: its folder; `standard`: ".claude" in `home`.
  std::string directory(const std::string& home) const;

  Kind kind() const { return kind_; }
  // The folder of a `custom` location (empty for `standard`).
  const std::string& folder() const { return folder_; }
  bool operator==(const ClaudeConfigLocation&) const = default;

 private:
  ClaudeConfigLocation(Kind kind, std::string folder) : kind_(kind), folder_(std::move(folder)) {}
  Kind kind_;
  std::string folder_;
};

}  // namespace oskel::engine

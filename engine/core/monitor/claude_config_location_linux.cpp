#include "engine/core/monitor/claude_config_location.h"

namespace oskel::engine {

// A process's profile folder is its HOME here (USERPROFILE on Windows).
const std::string& ClaudeConfigLocation::homeKey() {
  static const std::string key = "HOME";
  return key;
}

}  // namespace oskel::engine

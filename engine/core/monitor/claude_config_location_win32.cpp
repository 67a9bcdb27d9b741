#include "engine/core/monitor/claude_config_location.h"

namespace oskel::engine {

// A process's profile folder.
const std::string& ClaudeConfigLocation::homeKey() {
  static const std::string key = "USERPROFILE";
  return key;
}

}  // namespace oskel::engine

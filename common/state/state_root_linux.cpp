/*
 * Takes the data folder from the environment, turning to HOME when XDG_DATA_HOME is unset, empty
 * or relative.
 */
#include <cstdlib>

#include "common/state/state_root.h"

namespace oskel::common {

std::string StateRoot::LocalAppDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share";
}

}  // namespace oskel::common

/*
 * Looks the variable up afresh on each call; the null test must precede the `string_view`.
 */
#include "engine/core/tokens/engine_store_switch.h"

#include <cstdlib>
#include <string_view>

namespace oskel::engine {

bool engineStoreSwitchOn() {
  const char* value = std::getenv("ORMLET_ENGINE_STORE");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace oskel::engine

#include <windows.h>

#include "engine/core/access/current_process.h"

namespace oskel::engine {

std::int32_t currentProcessID() {
  return static_cast<std::int32_t>(::GetCurrentProcessId());
}

}  // namespace oskel::engine

#pragma once
// Small facts about the engine's own process and threads.
//
// Platforms implement this header in current_process_linux.cpp (and current_process_win32.cpp).

#include <cstdint>
#include <string>

#include "base/current_thread.h"

namespace oskel::engine {

std::int32_t currentProcessID();
// Thread naming lives in base; the engine's callers keep their spelling.
using base::setCurrentThreadName;

}  // namespace oskel::engine

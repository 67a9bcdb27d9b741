#pragma once
// Small facts about the engine's own process and threads.
//
// Platforms implement this header in current_process_linux.cpp (and current_process_win32.cpp).

#include <cstdint>
#include <string>

namespace oskel::engine {

std::int32_t currentProcessID();
// Names the calling thread (the system may keep only its first 15 bytes).
void setCurrentThreadName(const std::string& name);

}  // namespace oskel::engine

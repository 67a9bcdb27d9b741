#pragma once
// Small facts about the calling thread that the operating system keeps.
//
// Platforms implement this header in current_thread_linux.cpp and current_thread_win32.cpp.

#include <cstdint>
#include <string>

namespace oskel::base {

// Names the calling thread for debuggers and process listings (the system may
// keep only the first 15 bytes).
void setCurrentThreadName(const std::string& name);

// Lowers the calling thread's scheduling priority to that of background work
// that the user does not wait for. Never raises it; failure is ignored.
void lowerCurrentThreadPriority();

// The processor time the calling thread has used so far, in nanoseconds:
// what its own work cost, whatever else the machine ran meanwhile. 0 where
// the system cannot say.
std::uint64_t currentThreadCpuNanoseconds();

// The same, in seconds.
inline double currentThreadCpuSeconds() {
  return static_cast<double>(currentThreadCpuNanoseconds()) / 1e9;
}

}  // namespace oskel::base

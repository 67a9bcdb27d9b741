/*
 * Fills both sizes from one GetProcessMemoryInfo call on the current process; a failed call gives
 * none.
 */
#include <windows.h>
// After windows.h.
#include <psapi.h>

#include "settings/logic/process_memory.h"

namespace oskel::settings {

std::optional<ProcessMemory> ProcessMemory::Now() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  // The function is declared for the shorter structure, hence the cast; the size passed tells it
  // that the extended one, with PrivateUsage, is there to fill.
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(),
                              reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
    return std::nullopt;
  return ProcessMemory{static_cast<std::int64_t>(counters.WorkingSetSize),
                       static_cast<std::int64_t>(counters.PrivateUsage)};
}

}  // namespace oskel::settings

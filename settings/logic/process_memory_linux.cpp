/*
 * Reads /proc/self/status with a limit of 1 MiB and leaves the parsing to FromStatus.
 */
#include "base/file_io.h"
#include "settings/logic/process_memory.h"

namespace oskel::settings {

std::optional<ProcessMemory> ProcessMemory::Now() {
  auto status = base::readFileLimited("/proc/self/status", 1 << 20);
  if (!status) return std::nullopt;
  return FromStatus(*status);
}

}  // namespace oskel::settings

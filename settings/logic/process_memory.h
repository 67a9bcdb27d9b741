#pragma once
// This process's memory, for the bench's and the previews' log lines: the
// resident set and the private (anonymous) part of it, in bytes. Platforms
// implement it (process_memory_linux.cpp: /proc/self/status;
// process_memory_win32.cpp: the working set and private bytes).

#include <cstdint>
#include <optional>
#include <string_view>

namespace oskel::settings {

struct ProcessMemory {
  std::int64_t WorkingSet = 0;
  std::int64_t Private = 0;
  bool operator==(const ProcessMemory&) const = default;

  // None when the system does not say.
  static std::optional<ProcessMemory> Now();
  // From the text of a status file ("VmRSS:" and "RssAnon:" in kB).
  static std::optional<ProcessMemory> FromStatus(std::string_view status);
  // Bytes as MiB with one decimal: "12.5".
  static std::string Mib(std::int64_t bytes);
};

}  // namespace oskel::settings

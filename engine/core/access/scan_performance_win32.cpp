// The performance counter for wall time and the thread's own times for CPU.
#include <windows.h>

#include <cstdint>

#include "engine/core/access/scan_performance.h"

namespace oskel::engine {

std::uint64_t clock_gettime_nsec_np(std::int32_t clockId) {
  if (clockId == kClockThreadCputimeId) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    auto ticks = [](const FILETIME& t) {
      return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) * 100;
  }
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? static_cast<std::uint64_t>(f.QuadPart) : 1;
  }();
  LARGE_INTEGER now{};
  if (!::QueryPerformanceCounter(&now) || now.QuadPart < 0) return 0;
  const auto counts = static_cast<std::uint64_t>(now.QuadPart);
  // Whole seconds and the remainder apart, so the product cannot overflow.
  return counts / frequency * 1000000000ULL + counts % frequency * 1000000000ULL / frequency;
}

}  // namespace oskel::engine

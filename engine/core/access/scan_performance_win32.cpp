// The performance counter for wall time; the thread CPU clock is base's.
#include <windows.h>

#include <cstdint>

#include "base/current_thread.h"
#include "engine/core/access/scan_performance.h"

namespace oskel::engine {

std::uint64_t clock_gettime_nsec_np(std::int32_t clockId) {
  if (clockId == kClockThreadCputimeId) return base::currentThreadCpuNanoseconds();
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

// The raw monotonic clock on Linux; the thread CPU clock is base's.
#include <time.h>

#include <cstdint>

#include "base/current_thread.h"
#include "engine/core/access/scan_performance.h"

namespace oskel::engine {

std::uint64_t clock_gettime_nsec_np(std::int32_t clockId) {
  if (clockId == kClockThreadCputimeId) return base::currentThreadCpuNanoseconds();
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0) return 0;
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace oskel::engine

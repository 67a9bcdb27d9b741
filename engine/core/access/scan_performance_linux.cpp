// Monotonic and thread CPU clocks on Linux.
#include <time.h>

#include <cstdint>

#include "engine/core/access/scan_performance.h"

namespace oskel::engine {

std::uint64_t clock_gettime_nsec_np(std::int32_t clockId) {
  timespec ts{};
  clockid_t id = clockId == kClockThreadCputimeId ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC_RAW;
  if (clock_gettime(id, &ts) != 0) return 0;
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace oskel::engine

#include <time.h>

#include "base/continuous_clock.h"

namespace oskel::base {

double continuousClockSeconds() {
  timespec ts{};
  // CLOCK_BOOTTIME counts suspended time, unlike CLOCK_MONOTONIC.
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace oskel::base

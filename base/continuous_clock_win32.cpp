#include <windows.h>

#include "base/continuous_clock.h"

namespace oskel::base {

// The tick count goes on while the machine sleeps or hibernates.
double continuousClockSeconds() {
  return static_cast<double>(::GetTickCount64()) / 1000.0;
}

}  // namespace oskel::base

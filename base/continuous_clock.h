#pragma once
// A monotonic clock that keeps counting while the machine sleeps, for
// throttles and waits that must not stretch across a suspend.
//
// Platforms implement this header in continuous_clock_linux.cpp and continuous_clock_win32.cpp.

namespace oskel::base {

// Seconds since an arbitrary fixed point (the machine's boot on Linux).
double continuousClockSeconds();

}  // namespace oskel::base

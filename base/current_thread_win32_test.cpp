#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "base/current_thread.h"
#include "base/under_wine.h"

namespace oskel::base {
namespace {

// The system's own count of the thread's work, in nanoseconds.
std::uint64_t systemCount() {
  FILETIME created{}, exited{}, kernel{}, user{};
  EXPECT_TRUE(::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user));
  ULARGE_INTEGER k{{kernel.dwLowDateTime, kernel.dwHighDateTime}},
      u{{user.dwLowDateTime, user.dwHighDateTime}};
  return (k.QuadPart + u.QuadPart) * 100;
}

// The clock counts the thread's own work in nanoseconds, as the system's
// own count of it does, never going back; under Wine it counts finer than
// the scheduler's tick, which Wine's own count moves by (frames read the
// clock to stay within their budget).
TEST(CurrentThread, ProcessorClockCountsTheThreadsWork) {
  const std::uint64_t first = currentThreadCpuNanoseconds(), systemFirst = systemCount();
  std::uint64_t last = first, smallest = UINT64_MAX;
  volatile double sink = 0;
  while (last - first < 250'000'000) {  // a quarter of a second of work
    for (int i = 0; i < 2000; ++i) sink = sink + i * 0.5;
    const std::uint64_t now = currentThreadCpuNanoseconds();
    ASSERT_GE(now, last) << "the clock went back";
    if (now != last) smallest = std::min(smallest, now - last);
    last = now;
  }
  const double ours = static_cast<double>(last - first) / 1e9,
               system = static_cast<double>(systemCount() - systemFirst) / 1e9;
  // The system counts in ticks of up to 16 ms at either end.
  EXPECT_NEAR(ours, system, 0.05) << "the same work as the system counts it";
  if (runningUnderWine()) {
    EXPECT_LT(smallest, 1'000'000u) << "steps of a millisecond or more";
  }
}

}  // namespace
}  // namespace oskel::base

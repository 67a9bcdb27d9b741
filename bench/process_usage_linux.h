#pragma once
// What the benchmarks read of their own process's use of the machine:
// processor time, the resident high-water mark and minor page faults. The
// benchmarks run on Linux only.

#include <sys/resource.h>
#include <time.h>

namespace oskel::bench {

// Processor time of every thread of the process so far, in seconds. Read
// from the processor clocks, not getrusage: its figures are scaled from
// tick samples and held from going back, so that two readings a pass apart
// can differ from the time spent by a millisecond or two, and a thread's
// share taken from the process's was off by as much.
inline double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Processor time of the calling thread so far, in seconds.
inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

// Minor page faults of the process so far.
inline double minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

}  // namespace oskel::bench

#pragma once
// Timing spans for one scan: thread CPU time and wall time summed per named
// stage. Spans on one thread share a tick; the outermost span owns it and,
// when it ends, writes one "scan-metrics" line to standard error. Off unless
// ORMLET_SCAN_METRICS is "1".
//
// Platforms implement the system calls of this header in scan_performance_linux.cpp (and
// scan_performance_win32.cpp); the rest lives in scan_performance.cpp.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace oskel::engine {

// Clock identifiers of `clock_gettime_nsec_np`, spelled apart from the system
// macros of the same names.
inline constexpr std::int32_t kClockMonotonicRaw = 4;
inline constexpr std::int32_t kClockUptimeRaw = 8;
inline constexpr std::int32_t kClockThreadCputimeId = 16;

// Nanoseconds: the calling thread's CPU time for kClockThreadCputimeId (0
// when the system cannot tell), otherwise a monotonic clock.
std::uint64_t clock_gettime_nsec_np(std::int32_t clockId);

class ScanPerformance {
 public:
  // stage name → [CPU ms, wall ms, spans ended]
  struct Tick {
    std::map<std::string, std::array<double, 3>> stages;
  };

  class Span {
   public:
    explicit Span(std::string name);
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
    void end();

   private:
    std::string name_;
    std::uint64_t cpu_ = 0;
    std::uint64_t wall_ = 0;
    std::shared_ptr<Tick> tick_;
    bool ownsTick_ = false;
    bool ended_ = false;
  };

  // A span when the switch is on; none otherwise.
  static std::unique_ptr<Span> begin(std::string name);

  // Runs `body`, timed when the switch is on; the span also ends when the
  // body throws.
  template <class Body>
  static decltype(auto) measure(std::string name, Body&& body) {
    auto span = begin(std::move(name));
    return body();
  }

  static bool enabled();

  // The line body an owning span writes: the stages as JSON with sorted keys.
  static std::string metricsJson(const Tick& tick, bool* ok);
};

}  // namespace oskel::engine

/*
 * Measures the engine's own memory and CPU use and formats it as one line per pass or one at exit.
 * The usage source, the holder counter and the clock are passed in as functions, so both reports
 * run the same way on live or fixed values. Where no usage can be had, the line is left out.
 */
#include "engine/main/self_report.h"

#include <algorithm>
#include <cstdio>

#include "engine/probe/process_probe.h"

namespace oskel::engine {

SelfReporter::SelfReporter(bool selfStats, MessageOutput& output, Usage usage,
                           Counter holderQueries, Clock clock)
    : selfStats_(selfStats),
      output_(output),
      usage_(std::move(usage)),
      holderQueries_(std::move(holderQueries)),
      clock_(std::move(clock)) {}

// Answers a function, so usage is measured at each report and not when the reporter is made. A
// non-zero status or a negative working set counts as no usage.
SelfReporter::Usage SelfReporter::liveUsage() {
  return []() -> std::optional<SelfUsage> {
    std::int64_t ws = 0;
    std::int64_t cpu = 0;
    if (cpw_self_usage(&ws, &cpu) != 0 || ws < 0) return std::nullopt;
    return SelfUsage{static_cast<std::uint64_t>(ws), cpu};
  };
}

// The C locale is never changed in the engine, so "%f" writes a full stop.
std::string SelfReporter::selfLine(std::string_view label, double t, double scanMillis,
                                   const SelfUsage& usage, std::int64_t holderQueries) {
  char buffer[256];
  // CPU time comes in 100 ns units, so 12,345,678 prints as 1.235 s. The shift by 10 rounds down
  // to whole KiB: 1,048,575 bytes print as 1023.
  int n = std::snprintf(buffer, sizeof buffer,
                        " t=%.1f scan_ms=%.2f cpu_s=%.3f private_ws_kib=%llu holder_queries=%lld\n",
                        t, scanMillis, static_cast<double>(usage.cpu100ns) / 10000000.0,
                        static_cast<unsigned long long>(usage.privateWorkingSet >> 10),
                        static_cast<long long>(holderQueries));
  // The label goes in outside the fixed buffer, so a long one is not cut.
  std::string line(label);
  if (n > 0)
    line.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
  return line;
}

std::string SelfReporter::exitLine(std::int64_t scans, double wallSeconds, const SelfUsage& usage) {
  char buffer[256];
  int n = std::snprintf(
      buffer, sizeof buffer, "engine scans=%lld wall_s=%.1f cpu_s=%.3f private_ws_kib=%llu\n",
      static_cast<long long>(scans), wallSeconds, static_cast<double>(usage.cpu100ns) / 10000000.0,
      static_cast<unsigned long long>(usage.privateWorkingSet >> 10));
  return n > 0 ? std::string(buffer,
                             std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1))
               : std::string();
}

// Call it straight after the scan: scan_ms runs from scanStart to the clock reading here. That
// reading follows the usage query but precedes the holder count, so only the former adds to it.
void SelfReporter::reportSelf(std::string_view label, base::Instant start,
                              base::Instant scanStart) {
  if (!selfStats_) return;
  std::optional<SelfUsage> usage = usage_ ? usage_() : std::nullopt;
  if (!usage) return;
  base::Instant now = clock_();
  // Without a counter the column stays in the line and shows 0.
  std::int64_t holders = holderQueries_ ? holderQueries_() : 0;
  output_.write(selfLine(label, scanStart - start, (now - scanStart) * 1000.0, *usage, holders));
}

// Does not look at selfStats_, so the exit line is written with the flag off too.
void SelfReporter::reportExit(std::int64_t scans, base::Instant start) {
  std::optional<SelfUsage> usage = usage_ ? usage_() : std::nullopt;
  if (!usage) return;
  output_.write(exitLine(scans, clock_() - start, *usage));
}

}  // namespace oskel::engine

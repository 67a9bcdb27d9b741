/*
 * Samples the CPU time of agent process trees at a fixed period and prints the growth between
 * neighbouring scans. Each round reports its own cost, prints the rows, checks the duration,
 * sleeps until the deadline and scans again. The samples belong to the latest snapshot, so they
 * are read after it and before the next one.
 */
#include "engine/main/probe_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace oskel::engine {

std::string ProbeMode::line(double t, AgentKind kind, std::int32_t pid, double dt,
                            double cpuDelta) {
  char buffer[128];
  std::string k(toString(kind));
  int n =
      std::snprintf(buffer, sizeof buffer, "%.1f %s %d %.2f %.3f", t, k.c_str(), pid, dt, cpuDelta);
  // snprintf answers the length it wanted, which can exceed the buffer; the cap keeps the copy
  // within the 127 characters really written.
  return n > 0 ? std::string(buffer,
                             std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1))
               : std::string();
}

int ProbeMode::run(double duration) {
  base::Instant start = parts_.clock();
  std::map<std::string, Previous> previous;
  if (!output_.emit("t kind pid dt cpu_delta")) return 0;

  base::Instant scanStart = parts_.clock();
  PanelSnapshot snapshot = parts_.snapshot();
  std::int64_t scans = 1;
  base::Instant deadline = start;

  for (;;) {
    reporter_.reportSelf("self", start, scanStart);
    base::Instant at = snapshot.capturedAt;
    std::vector<ActivityProbeSample> samples = parts_.samples();
    // Sorts by kind name rather than enum value, then by pid, so row order does not depend on scan
    // order.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const ActivityProbeSample& a, const ActivityProbeSample& b) {
                       std::string_view ka = toString(a.kind);
                       std::string_view kb = toString(b.kind);
                       if (ka != kb) return ka < kb;
                       return a.process.pid < b.process.pid;
                     });
    // Rebuilt on each scan, so ended processes drop out. A process seen for the first time gets no
    // row, only a starting value for the next scan.
    std::map<std::string, Previous> next;
    for (const ActivityProbeSample& s : samples) {
      std::string key = s.process.key();
      if (auto it = previous.find(key); it != previous.end()) {
        double delta = s.treeCPU - it->second.cpu;
        // The negated test also catches NaN, which a plain delta < 0 would let through. A fall
        // from 5.25 to 4.0 prints 0.
        if (!(delta >= 0)) delta = 0;  // a child ended, or no number
        if (!output_.emit(line(at - start, s.kind, s.process.pid, at - it->second.at, delta)))
          return 0;
      }
      next[key] = Previous{s.treeCPU, at};
    }
    previous = std::move(next);

    // For a duration of 5, scans 1 and 2 give 2 and 4; scan 3 gives 6 > 5.001 and ends the run.
    if (static_cast<double>(scans) * period > duration + 0.001) {
      reporter_.reportExit(scans, start);
      return 0;
    }

    base::Instant now = parts_.clock();
    deadline = deadline + period;
    // Deadlines advance in even steps, so scan time does not add up as drift. After a late scan,
    // or a clock set back, the next one is a single period from now.
    if (deadline < now || deadline - now > period) deadline = now + period;
    if (deadline - now > 0 && parts_.sleep) parts_.sleep(deadline - now);

    scanStart = parts_.clock();
    snapshot = parts_.snapshot();
    ++scans;
  }
}

}  // namespace oskel::engine

/*
 * Scans the sources one after another and collects their snapshots, wrapping each scan in optional
 * work and timing spans.
 */
#include "engine/core/monitor/source_observations.h"

#include <string>

#include "engine/core/access/scan_performance.h"
#include "engine/core/access/scan_work.h"

namespace oskel::engine {

std::vector<SourceSnapshot> scanSources(const std::vector<std::shared_ptr<AgentSource>>& sources,
                                        const ScanContext& context) {
  std::vector<SourceSnapshot> snapshots;
  if (sources.empty()) return snapshots;
  snapshots.reserve(sources.size());
  for (const auto& source : sources) {
    // The span name is built only while counting is on; otherwise the span stays null and is
    // skipped below.
    std::unique_ptr<ScanWork::Span> work =
        ScanWork::enabled() ? ScanWork::begin("runtime." + std::string(toString(source->kind())))
                            : nullptr;
    std::unique_ptr<ScanPerformance::Span> timing =
        ScanPerformance::enabled()
            ? ScanPerformance::begin("runtime." + std::string(source->typeName()))
            : nullptr;
    snapshots.push_back(source->scan(context));
    // The timing span began last and ends first, so it lies inside the work span.
    if (timing) timing->end();
    if (work) work->end();
  }
  return snapshots;
}

}  // namespace oskel::engine

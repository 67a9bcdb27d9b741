#include "engine/core/monitor/pass_detection.h"

#include "engine/core/detection/process_kind_detection.h"

namespace oskel::engine {

PassDetection PassDetection::run(const ProcessSnapshot& snapshot, AncestryCache& ancestry,
                                 BrandPresenceTracker& brandTracker) {
  PassDetection out;
  const std::vector<ProcessRecord>& processes = snapshot.processes();
  for (const auto& record : processes) {
    if (record.identity().pid == snapshot.selfPID()) continue;  // the engine is never an agent
    // The scanner's memo answers as detection would, without asking the
    // system for the engine's own id once per process.
    const std::optional<AgentKind> kind = record.cachedClassification
                                              ? record.cachedClassification->kind
                                              : AgentDetection::kind(record);
    if (kind) out.classified[record.identity().pid] = *kind;
  }

  const auto classifiedKind = [&out](std::int32_t pid) -> std::optional<AgentKind> {
    auto it = out.classified.find(pid);
    if (it == out.classified.end()) return std::nullopt;
    return it->second;
  };
  for (const auto& record : processes) {
    if (!ancestry.contains(record.key())) ancestry.chain(record, snapshot.byPID(), classifiedKind);
  }

  out.brand = brandTracker.update(processes, snapshot.byPID(), out.classified, snapshot.now());
  return out;
}

}  // namespace oskel::engine

/*
 * Collects the keys of frontend processes that have an agent of their own kind running below them.
 * wrapperKeys starts from the observed processes and again from the classified backends, and
 * climbs from each to the nearest ancestor of the same kind. That ancestor counts if it is a
 * frontend and its key is not in `represented`; the set merges wrappers found twice.
 */
#include "engine/sources/devin/pipeline_wrapper_dedup.h"

#include <unordered_set>

#include "engine/core/access/invocation_shapes.h"

namespace oskel::engine::PipelineWrapperDedup {
namespace {

constexpr int kMaxAncestors = 64;

// The first ancestor of `kind` above `start`, if the walk reaches one.
const ProcessRecord* firstOfKind(const ProcessRecord& start, AgentKind kind,
                                 const std::unordered_map<std::int32_t, ProcessRecord>& byPID,
                                 const std::unordered_map<std::int32_t, AgentKind>& classified) {
  // The start counts as visited, so a loop in the parent links ends the walk instead of returning
  // the start itself.
  std::unordered_set<std::int32_t> visited{start.identity().pid};
  std::int32_t current = start.parentPID;
  for (int examined = 0; examined < kMaxAncestors; ++examined) {
    auto it = byPID.find(current);
    if (it == byPID.end() || !visited.insert(it->first).second) return nullptr;
    // The nearest match ends the search, even if it turns out not to be a frontend and another one
    // stands above it.
    if (auto k = classified.find(it->first); k != classified.end() && k->second == kind)
      return &it->second;
    current = it->second.parentPID;
  }
  return nullptr;
}

}  // namespace

bool isDevinBackend(const ProcessRecord& process) {
  // back() on an empty list is undefined, hence the test before it.
  return !process.arguments().empty() && process.arguments().back() == "acp";
}

bool isDevinFrontend(const ProcessRecord& process) {
  return DevinInvocationShape::isOneShotPrint(process.arguments());
}

std::set<std::string> wrapperKeys(const std::vector<AgentObservation>& observations,
                                  const std::unordered_map<std::int32_t, ProcessRecord>& byPID,
                                  const std::unordered_map<std::int32_t, AgentKind>& classified,
                                  const std::set<std::string>& represented,
                                  const std::function<bool(const ProcessRecord&)>& isBackend,
                                  const std::function<bool(const ProcessRecord&)>& isFrontend) {
  std::set<std::string> result;
  auto consider = [&](const ProcessRecord* ancestor) {
    if (ancestor == nullptr || !isFrontend(*ancestor)) return;
    std::string key(ancestor->key());
    if (!represented.contains(key)) result.insert(std::move(key));
  };
  for (const auto& o : observations) {
    auto it = byPID.find(o.process.pid);
    // An observed process missing from the table has no known parent to start from.
    if (it == byPID.end()) continue;
    consider(firstOfKind(it->second, o.kind, byPID, classified));
  }
  for (const auto& [pid, process] : byPID) {
    auto kind = classified.find(pid);
    if (kind == classified.end() || !isBackend(process)) continue;
    consider(firstOfKind(process, kind->second, byPID, classified));
  }
  return result;
}

}  // namespace oskel::engine::PipelineWrapperDedup

/*
 * Finds agent products through the process table and reports one entry per brand root. `update`
 * first matches the processes that are not legacy, then uses the parent links to collapse each
 * product's tree, and finally splits the roots by run mode into observations and presences. The
 * climbing helpers take their legacy and match tests as functions, so the same climb serves the
 * maps of a whole pass and the direct evaluation of a single process. First-seen times are the one
 * state carried from pass to pass.
 */
#include "engine/core/monitor/brand_presence_tracker.h"

#include <algorithm>
#include <functional>
#include <set>

#include "engine/core/detection/agent_brand_detection.h"
#include "engine/core/detection/process_kind_detection.h"

namespace oskel::engine {
namespace {

// Steps count from 0, so the limit is hit at the 64th parent.
constexpr int kMaxAncestorSteps = 63;  // 64 ancestors examined at most

using IsLegacy = std::function<bool(const ProcessRecord&)>;
using MatchOf = std::function<std::optional<AgentBrandMatch>(const ProcessRecord&)>;

// `record` is borrowed from the process map or from the caller, so an Ancestor must not outlive
// them.
struct Ancestor {
  const ProcessRecord* record;
  AgentBrandMatch match;
};

// Returns the closest ancestor with a match of whichever kind, passing over unmatched processes
// such as a shell in between. Callers compare the kind themselves. A missing parent, a repeated
// pid or a legacy process ends the search with nothing.
std::optional<Ancestor> nearestBrandAncestor(const ProcessRecord& child, const ProcessByPID& byPID,
                                             const IsLegacy& isLegacy, const MatchOf& matchOf) {
  if (byPID.empty()) return std::nullopt;
  std::set<std::int32_t> seen{child.identity().pid};
  const ProcessRecord* cursor = &child;
  for (int steps = 0;; ++steps) {
    auto it = byPID.find(cursor->parentPID);
    if (it == byPID.end()) return std::nullopt;
    const ProcessRecord* parent = it->second;
    if (!seen.insert(parent->identity().pid).second) return std::nullopt;
    if (isLegacy(*parent)) return std::nullopt;
    if (auto m = matchOf(*parent)) return Ancestor{parent, *m};
    // Tested after the match, so the last parent allowed can still be the answer.
    if (steps == kMaxAncestorSteps) return std::nullopt;
    cursor = parent;
  }
}

// Hops from one brand ancestor to the next while the kind stays the same. With qwen 30 under a
// shell 20 under qwen 10, the root of 30 is 10; were 20 a match of another kind, 30 would be its
// own root. The step limit applies to each hop, and `visited` stops a loop that spans several
// hops, which the search inside one hop cannot notice.
Ancestor climbToRoot(const ProcessRecord& process, AgentBrandMatch match, const ProcessByPID& byPID,
                     const IsLegacy& isLegacy, const MatchOf& matchOf) {
  std::set<std::int32_t> visited{process.identity().pid};
  Ancestor current{&process, match};
  while (true) {
    auto up = nearestBrandAncestor(*current.record, byPID, isLegacy, matchOf);
    if (!up || up->match.kind != match.kind || visited.contains(up->record->identity().pid))
      return current;
    visited.insert(up->record->identity().pid);
    current = *up;
  }
}

// The returned function keeps a reference to the map, so the map must outlive it; the same holds
// for `matchIn`.
IsLegacy legacyIn(const KindByPID& legacy) {
  return [&legacy](const ProcessRecord& r) { return legacy.contains(r.identity().pid); };
}

MatchOf matchIn(const BrandCollapse::Matches& matches) {
  return [&matches](const ProcessRecord& r) -> std::optional<AgentBrandMatch> {
    auto it = matches.find(r.identity().pid);
    if (it == matches.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

std::optional<AgentBrandMatch> brandMatch(const ProcessRecord& process) {
  // A memo that was evaluated and found no brand is an answer too, and is returned without
  // evaluating again.
  if (process.cachedClassification && process.cachedClassification->brandEvaluated) {
    return process.cachedClassification->brand;
  }
  return AgentBrandDetection::evaluate(process, AgentDetection::kind(process));
}

namespace BrandCollapse {

std::unordered_map<std::string, std::string> roots(const std::vector<ProcessRecord>& processes,
                                                   const ProcessByPID& byPID,
                                                   const KindByPID& legacy,
                                                   const Matches& matches) {
  std::unordered_map<std::string, std::string> out;
  const IsLegacy isLegacy = legacyIn(legacy);
  const MatchOf matchOf = matchIn(matches);
  for (const auto& p : processes) {
    auto m = matches.find(p.identity().pid);
    if (m == matches.end()) continue;
    const Ancestor root = climbToRoot(p, m->second, byPID, isLegacy, matchOf);
    // A process with no brand ancestor of its kind maps to its own key, so each matched process
    // has an entry.
    out[p.identity().key()] = root.record->identity().key();
  }
  return out;
}

std::vector<BrandEntity> entities(const std::vector<ProcessRecord>& processes,
                                  const ProcessByPID& byPID, const KindByPID& legacy,
                                  const Matches& matches) {
  std::vector<BrandEntity> out;
  if (matches.empty()) return out;
  const IsLegacy isLegacy = legacyIn(legacy);
  const MatchOf matchOf = matchIn(matches);
  for (const auto& p : processes) {
    auto m = matches.find(p.identity().pid);
    if (m == matches.end()) continue;
    // One hop is enough here: a process whose nearest brand ancestor has the same kind cannot be
    // the root, wherever the root is.
    auto up = nearestBrandAncestor(p, byPID, isLegacy, matchOf);
    if (up && up->match.kind == m->second.kind) continue;  // that ancestor stands for it
    out.push_back(BrandEntity{p, m->second});
  }
  return out;
}

}  // namespace BrandCollapse

namespace AgentBrandEntity {

// Works without the maps of a pass by evaluating each process it meets on the way up.
std::optional<std::pair<ProcessRecord, AgentBrandMatch>> root(const ProcessRecord& process,
                                                              const ProcessByPID& byPID) {
  const IsLegacy isLegacy = [](const ProcessRecord& r) {
    return AgentDetection::kind(r).has_value();
  };
  const MatchOf matchOf = [&](const ProcessRecord& r) -> std::optional<AgentBrandMatch> {
    if (isLegacy(r)) return std::nullopt;
    return brandMatch(r);
  };
  if (isLegacy(process)) return std::nullopt;
  auto own = matchOf(process);
  if (!own) return std::nullopt;
  const Ancestor found = climbToRoot(process, *own, byPID, isLegacy, matchOf);
  // The record is copied into the pair, so the result does not depend on the pointers in `byPID`.
  return std::pair<ProcessRecord, AgentBrandMatch>(*found.record, found.match);
}

}  // namespace AgentBrandEntity

BrandPresenceTracker::Output BrandPresenceTracker::update(
    const std::vector<ProcessRecord>& processes, const ProcessByPID& byPID, const KindByPID& legacy,
    Instant now) {
  BrandCollapse::Matches matches;
  for (const auto& p : processes) {
    // Legacy processes get no match, which keeps them out of the roots and the entities; the climb
    // also stops at them.
    if (legacy.contains(p.identity().pid)) continue;
    if (auto m = brandMatch(p)) matches[p.identity().pid] = *m;
  }
  Output out;
  out.roots = BrandCollapse::roots(processes, byPID, legacy, matches);
  // Rebuilt from the roots found in this pass, so keys that are gone drop out by themselves. A
  // root missing for one pass counts as new when it returns.
  std::map<std::string, Instant> next;
  for (const auto& entity : BrandCollapse::entities(processes, byPID, legacy, matches)) {
    const ProcessIdentity& id = entity.root.identity();
    const std::string key = id.key();
    if (entity.match.mode == AgentRunMode::headless) {
      AgentObservation o;
      // The process key makes the id unique per root and stable between passes, for example
      // "qwen:headless:" followed by the key.
      o.id = std::string(toString(entity.match.kind)) + ":headless:" + key;
      o.kind = entity.match.kind;
      o.process = id;
      o.projectPath = entity.root.cwd;
      o.startedAt = id.startTime;
      o.waitingForInput = false;
      o.depth = 0;
      AgentExecution e;
      e.state = AgentExecutionState::running;
      e.startedAt = id.startTime;
      e.validatedAt = now;
      o.execution = e;
      out.observations.push_back(std::move(o));
      // Headless roots skip the first-seen bookkeeping; their start time comes from the process
      // itself.
      continue;
    }
    auto seen = firstSeen_.find(key);
    // A root first met at time 100 still reports 100 in a pass at 110, because its old entry is
    // carried over.
    const Instant first = seen != firstSeen_.end() ? seen->second : now;
    next[key] = first;
    out.presences.push_back(
        AgentPresence{entity.match.kind, entity.match.mode, id, first, entity.root.cwd});
  }
  // Replaced after the loop, which still reads the times of the previous pass.
  firstSeen_ = std::move(next);
  std::stable_sort(out.presences.begin(), out.presences.end(),
                   [](const AgentPresence& a, const AgentPresence& b) {
                     // Compares the kind's text rather than its enum value, so reordering the enum
                     // leaves the order of the presences unchanged. The pid settles equal start
                     // times.
                     const std::string_view ka = toString(a.kind);
                     const std::string_view kb = toString(b.kind);
                     if (ka != kb) return ka < kb;
                     if (a.process.startTime != b.process.startTime)
                       return a.process.startTime < b.process.startTime;
                     return a.process.pid < b.process.pid;
                   });
  return out;
}

}  // namespace oskel::engine

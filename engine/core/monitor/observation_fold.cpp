#include "engine/core/monitor/observation_fold.h"

#include "engine/core/monitor/ancestry_cache.h"

namespace oskel::engine {

namespace {

std::string claimKey(AgentKind kind, const std::string& processKey) {
  return std::string(toString(kind)) + "|" + processKey;
}

// The nearest ancestor of `record` of the same kind, when its arguments make
// it a wrapper invocation in its rules and no observation claims it, wraps
// the work `record` does: its kind must not count as a host.
void markWrapperAncestors(const ProcessSnapshot& snapshot, const KindByPID& classified,
                          const AgentTaskRules& rules, ObservationFold& fold,
                          const ProcessRecord& record, AgentKind kind) {
  VisitedPIDs visited(record.identity().pid);
  std::int32_t next = record.parentPID;
  for (int steps = 0;; ++steps) {
    const ProcessRecord* parent = snapshot.recordByPID(next);
    if (!parent || !visited.insert(parent->identity().pid)) return;
    auto c = classified.find(parent->identity().pid);
    if (c != classified.end() && c->second == kind) {
      const std::string parentKey(parent->key());
      if (rules.isWrapperInvocation(parent->arguments()) && !fold.claimedKeys.contains(parentKey)) {
        fold.newWrapperKeys.insert(parentKey);
      }
      return;  // only the nearest ancestor of the same kind is examined
    }
    if (steps == AncestryCache::maxAncestors - 1) return;
    next = parent->parentPID;
  }
}

}  // namespace

bool deadTerminal(const AgentObservation& o) {
  return o.observed && o.execution && o.execution->state == AgentExecutionState::finished;
}

std::optional<AgentObservation> ObservationFold::preciseObservedClaim(
    const std::optional<std::string>& taskID, AgentKind kind, const std::string& processKey) const {
  auto it = observedClaimsByProc.find(claimKey(kind, processKey));
  if (it == observedClaimsByProc.end() || it->second.empty()) return std::nullopt;
  const auto& candidates = it->second;
  if (taskID) {
    for (const auto& c : candidates) {
      if (c.observed->sessionID == taskID || c.observed->runID == *taskID) return c;
    }
    return std::nullopt;
  }
  if (candidates.size() == 1) return candidates.front();
  const AgentObservation* root = nullptr;
  for (const auto& c : candidates) {
    if (c.observed->parentRunID) continue;
    if (root) return std::nullopt;  // two roots
    root = &c;
  }
  if (!root) return std::nullopt;
  for (const auto& c : candidates) {
    if (&c != root && c.observed->parentRunID != root->observed->runID) return std::nullopt;
  }
  return *root;
}

ObservationFold ObservationFold::run(const ProcessSnapshot& snapshot, const KindByPID& classified,
                                     const TaskRuleBook& book,
                                     const std::vector<SourceSnapshot>& snapshots,
                                     const std::vector<AgentObservation>& brandObservations,
                                     ProcessLiveness& stillLive) {
  ObservationFold fold;

  // Collection: sources in order, brand observations last; the first
  // observation of an id wins.
  // Room for every observation up front: an observation is large, and a
  // thousand of them grown into place are moved several times over.
  std::size_t offered = brandObservations.size();
  for (const auto& s : snapshots) offered += s.observations.size();
  std::vector<AgentObservation> collected;
  collected.reserve(offered);
  std::unordered_set<std::string> seenIDs;
  seenIDs.reserve(offered);
  auto collect = [&](const std::vector<AgentObservation>& list) {
    for (const auto& o : list) {
      if (o.process.pid == snapshot.selfPID()) continue;
      if (!snapshot.recordByKey(ProcessKeyText(o.process)) && !deadTerminal(o)) continue;
      if (!seenIDs.insert(o.id).second) continue;
      collected.push_back(o);
    }
  };
  for (const auto& s : snapshots) collect(s.observations);
  collect(brandObservations);

  // Liveness.
  std::vector<AgentObservation> live;
  live.reserve(collected.size());
  for (auto& o : collected) {
    if (deadTerminal(o) || stillLive(o.process)) live.push_back(std::move(o));
  }

  // Observed-run claims.
  for (const auto& o : live) {
    if (o.observed) fold.observedClaimsByProc[claimKey(o.kind, o.process.key())].push_back(o);
  }

  // Supersede step: a precise observed-run claim displaces the session-file
  // observation of the same task.
  fold.remaining.reserve(live.size());
  for (auto& o : live) {
    if (!o.observed) {
      const std::optional<std::string> taskID = o.execution ? o.execution->taskID : std::nullopt;
      if (auto claim = fold.preciseObservedClaim(taskID, o.kind, o.process.key())) {
        fold.supersededBy[o.id] = claim->id;
        continue;
      }
    }
    fold.remaining.push_back(std::move(o));
  }

  // Placement, parents before children.
  std::unordered_set<std::string> allIDs;
  allIDs.reserve(fold.remaining.size());
  for (const auto& o : fold.remaining) allIDs.insert(o.id);
  fold.placed.reserve(fold.remaining.size());
  std::vector<std::size_t> pending(fold.remaining.size());
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  bool placedSome = true;
  while (placedSome && !pending.empty()) {
    placedSome = false;
    std::vector<std::size_t> next;
    for (std::size_t i : pending) {
      const AgentObservation& o = fold.remaining[i];
      bool place = false;
      if (!o.parentID) {
        place = true;
      } else {
        auto sup = fold.supersededBy.find(*o.parentID);
        const std::string& parent = sup != fold.supersededBy.end() ? sup->second : *o.parentID;
        if (fold.placedIDs.contains(parent)) {
          place = true;
        } else if (!allIDs.contains(parent)) {
          continue;  // dropped for good
        }
      }
      if (place) {
        fold.placed.push_back(o);
        fold.placedIDs.insert(o.id);
        placedSome = true;
      } else {
        next.push_back(i);
      }
    }
    pending = std::move(next);
  }

  // Hosted work and claims.
  for (const auto& s : snapshots) {
    if (!s.hostedWork) continue;
    for (const auto& o : s.observations) fold.hostedIDs.insert(o.id);
  }
  for (const auto& o : fold.placed) {
    if (fold.hostedIDs.contains(o.id)) continue;
    fold.claimedKeys.insert(o.process.key());
    fold.observedKind.try_emplace(o.process.pid, o.kind);
  }

  // Wrappers: above the reported tasks of kinds whose rules say so, then
  // above the live server processes the rules name.
  for (const auto& o : fold.placed) {
    const AgentTaskRules& rules = book.of(o.kind);
    if (!rules.reportedTasksMarkWrappers()) continue;
    if (const ProcessRecord* r = snapshot.recordByKey(ProcessKeyText(o.process)))
      markWrapperAncestors(snapshot, classified, rules, fold, *r, o.kind);
  }
  for (const auto& record : snapshot.processes()) {
    auto c = classified.find(record.identity().pid);
    if (c == classified.end()) continue;
    const AgentTaskRules& rules = book.of(c->second);
    if (!rules.servesWrappedWork(record)) continue;
    if (!stillLive(record.identity())) continue;
    markWrapperAncestors(snapshot, classified, rules, fold, record, c->second);
  }

  // Derived sets.
  for (const auto& o : fold.remaining) {
    if (!fold.placedIDs.contains(o.id)) fold.unplacedIDs.insert(o.id);
  }
  for (const auto& s : snapshots) {
    if (s.unavailableReason && !s.observedCoverage) fold.unavailableKinds.insert(s.kind);
    if (s.unavailableReason && s.observedCoverage) fold.observedCoverageDegraded = true;
  }
  for (std::size_t i = 0; i < fold.placed.size(); ++i) {
    fold.placedByProcess[fold.placed[i].process.key()].push_back(i);
  }
  return fold;
}

}  // namespace oskel::engine

/*
 * Watches the helpers listed under each agent and records a fact for each burst of new starts.
 * `ingest` first drops parents long out of sight, then takes each agent in turn: it finds or makes
 * room for the parent, marks its helpers as seen, and groups the reportable new ones by start
 * time. The per-parent seen sets carry over between calls and keep a helper from being reported
 * twice. The JSON functions write and read a single fact.
 */
#include "engine/core/store/engine_helper_facts.h"

#include <algorithm>
#include <unordered_set>

namespace oskel::engine {

Json toJson(const EngineHelpersStartedFact& v) {
  return JsonObjectWriter()
      .field("parentRunID", v.parentRunID)
      .field("projectID", v.projectID)
      .field("helperIDs", v.helperIDs)
      .field("recordedAt", v.recordedAt)
      .field("lastRecordedAt", v.lastRecordedAt)
      .field("observedAt", v.observedAt)
      .field("evidence", v.evidence)
      .take();
}

void fromJson(const Json& j, EngineHelpersStartedFact& out) {
  JsonObjectReader r(j, "a helpers-started fact");
  r.required("parentRunID", out.parentRunID);
  r.required("projectID", out.projectID);
  r.required("helperIDs", out.helperIDs);
  r.required("recordedAt", out.recordedAt);
  r.required("lastRecordedAt", out.lastRecordedAt);
  r.required("observedAt", out.observedAt);
  r.required("evidence", out.evidence);
}

void EngineHelperFacts::ingest(const std::vector<Agent>& agents, Instant now) {
  const bool firstIngest = !initialReceipt_;
  if (firstIngest) initialReceipt_ = now;
  const Instant receipt = *initialReceipt_;

  std::unordered_set<std::string> inBatch;
  for (const auto& agent : agents) inBatch.insert(agent.id.rawValue);
  // This runs before the loop so that expired parents free their places. An absence of exactly
  // `parentRetention` already expires, and the seen set goes with the parent.
  std::erase_if(parents_, [&](const auto& entry) {
    return !inBatch.contains(entry.first.rawValue) &&
           !(now - entry.second.lastSeenAt < parentRetention);
  });

  for (const auto& agent : agents) {
    auto existing = parents_.find(agent.id);
    if (existing == parents_.end() && parents_.size() >= maxParents) {
      // Make room by evicting the parent seen longest ago among those this
      // batch does not list; when every parent is listed, try next time.
      auto victim = parents_.end();
      for (auto it = parents_.begin(); it != parents_.end(); ++it) {
        if (inBatch.contains(it->first.rawValue)) continue;
        // The map is ordered by id, so the first of equal times is the smallest id.
        if (victim == parents_.end() || it->second.lastSeenAt < victim->second.lastSeenAt)
          victim = it;
      }
      // The skipped parent's helpers are not marked as seen, so they can still be reported once it
      // gets a place.
      if (victim == parents_.end()) continue;
      parents_.erase(victim);
    }

    std::set<HelperID> seen =
        existing != parents_.end() ? std::move(existing->second.seen) : std::set<HelperID>{};
    // Helpers of an agent that is not reportable are still marked as seen below, so they stay
    // unreported even when it later runs.
    const bool reportable = !firstIngest && agent.state == RunState::running &&
                            agent.verification == Verification::current;
    std::vector<const HelperRecord*> starts;
    const auto& records = agent.helpers.records;
    const std::size_t examined = std::min(records.size(), recordsPerAgent);
    for (std::size_t i = 0; i < examined; ++i) {
      const HelperRecord& record = records[i];
      // A start in the future is passed over without being marked, so a later ingest can still
      // report it.
      if (record.parentRunID != agent.id || !record.startedAt || *record.startedAt > now) continue;
      if (seen.size() >= seenPerParent && !seen.contains(record.id)) continue;
      bool isNew = seen.insert(record.id).second;
      // The pointers refer into `agents`, which does not change during the call.
      if (isNew && reportable && *record.startedAt > receipt) starts.push_back(&record);
    }
    parents_[agent.id] = Parent{std::move(seen), now};

    std::stable_sort(starts.begin(), starts.end(),
                     [](const HelperRecord* a, const HelperRecord* b) {
                       if (*a->startedAt != *b->startedAt) return *a->startedAt < *b->startedAt;
                       return a->id < b->id;
                     });
    for (std::size_t first = 0; first < starts.size();) {
      // The window is measured from the burst's first start, not from the previous one: starts at
      // 10, 11.5 and 13 give one burst of two and one of one, because 13 - 10 exceeds 2. The
      // anchor always fits its own window, so each round moves on.
      const Instant anchor = *starts[first]->startedAt;
      std::size_t end = first;
      while (end < starts.size() && *starts[end]->startedAt - anchor <= burstWindow) ++end;
      std::vector<const HelperRecord*> burst(starts.begin() + static_cast<std::ptrdiff_t>(first),
                                             starts.begin() + static_cast<std::ptrdiff_t>(end));
      EngineHelpersStartedFact fact;
      fact.parentRunID = agent.id;
      fact.projectID = agent.projectID;
      fact.recordedAt = anchor;
      fact.lastRecordedAt = *starts[end - 1]->startedAt;
      fact.observedAt = now;
      std::stable_sort(burst.begin(), burst.end(),
                       [](const HelperRecord* a, const HelperRecord* b) { return a->id < b->id; });
      // Ids and evidence are added in the same pass, which keeps their positions matched.
      for (const HelperRecord* record : burst) {
        fact.helperIDs.push_back(record->id);
        fact.evidence.push_back(record->evidence);
      }
      recent_.push_back(std::move(fact));
      first = end;
    }
  }

  // Trimming waits until all agents are done, so the list may exceed its limit during a call. The
  // oldest facts go first.
  if (recent_.size() > keptFacts) {
    recent_.erase(recent_.begin(),
                  recent_.begin() + static_cast<std::ptrdiff_t>(recent_.size() - keptFacts));
  }
}

}  // namespace oskel::engine

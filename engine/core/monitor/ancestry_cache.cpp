/*
 * Walks up parent links and remembers the result per process key. `chain` caches names and host
 * kinds, while `observe` takes the same walk but returns pids and start times afresh. Wrapper keys
 * are collected separately and have to outlast their processes for as long as a kept chain names
 * them, which `prune` ensures.
 */
#include "engine/core/monitor/ancestry_cache.h"

#include <algorithm>
#include <unordered_set>

namespace oskel::engine {
namespace {

// Calls `visit` with each parent of `record` found in `byPID`, nearest first,
// until a pid repeats or `maxAncestors` parents were visited.
template <class Visit>
void walkParents(const ProcessRecord& record, const ProcessByPID& byPID, Visit&& visit) {
  // Seeding with the starting pid ends the walk when the links lead back to the record itself.
  VisitedPIDs visited(record.identity().pid);
  std::int32_t next = record.parentPID;
  for (int count = 0; !byPID.empty();) {
    auto it = byPID.find(next);
    if (it == byPID.end()) break;
    const ProcessRecord* parent = it->second;
    if (!visited.insert(parent->identity().pid)) break;
    visit(*parent);
    // Counted after the visit, so the 64th parent is still delivered. With the starting pid a walk
    // inserts at most 65 pids, which fit the 72 inline slots.
    if (++count >= AncestryCache::maxAncestors) break;
    next = parent->parentPID;
  }
}

}  // namespace

bool VisitedPIDs::insert(std::int32_t pid) {
  const std::int32_t* begin = inline_.data();
  // `count_` also counts the pids in `overflow_`, so it is capped to keep the search inside the
  // array.
  const std::int32_t* end = begin + std::min(count_, inline_.size());
  if (std::find(begin, end, pid) != end ||
      std::find(overflow_.begin(), overflow_.end(), pid) != overflow_.end()) {
    return false;
  }
  if (count_ < inline_.size()) {
    inline_[count_] = pid;
  } else {
    overflow_.push_back(pid);
  }
  ++count_;
  return true;
}

const std::vector<AncestorEntry>& AncestryCache::chain(const ProcessRecord& record,
                                                       const ProcessByPID& byPID,
                                                       const HostKind& hostKindOf) {
  // A hit ignores `byPID` and `hostKindOf`: the chain keeps the parents and kinds of the moment it
  // was built, even after a parent exits or is recognised later.
  auto cached = byKey_.find(record.key());
  if (cached != byKey_.end()) return cached->second;
  std::vector<AncestorEntry> chain;
  walkParents(record, byPID, [&](const ProcessRecord& parent) {
    chain.push_back(
        AncestorEntry{parent.identity(), parent.name(), hostKindOf(parent.identity().pid)});
  });
  return byKey_.emplace(std::string(record.key()), std::move(chain)).first->second;
}

void AncestryCache::addWrappers(const std::set<std::string>& processKeys) {
  wrapperKeys_.insert(processKeys.begin(), processKeys.end());
}

void AncestryCache::prune(const std::function<bool(const std::string& processKey)>& isLive) {
  // Chains go first, so that the wrapper check below sees just the ancestors named by chains that
  // remain.
  std::erase_if(byKey_, [&](const auto& entry) { return !isLive(entry.first); });
  if (wrapperKeys_.empty()) return;
  std::unordered_set<std::string> ancestorKeys;
  for (const auto& [key, chain] : byKey_) {
    for (const auto& e : chain) {
      if (wrapperKeys_.contains(e.identity.key())) ancestorKeys.insert(e.identity.key());
    }
  }
  // A dead wrapper stays while a kept chain names it. Dropping it earlier would let its cached
  // kind show up as the host of a process still running below it.
  std::erase_if(wrapperKeys_, [&](const std::string& key) {
    return !isLive(key) && !ancestorKeys.contains(key);
  });
}

ObservedProcessAncestry AncestryCache::observe(const ProcessRecord& record,
                                               const ProcessByPID& byPID, base::Instant at) {
  ObservedProcessAncestry out;
  out.observedAt = at;
  walkParents(record, byPID, [&](const ProcessRecord& parent) {
    out.generations.push_back(
        ProcessGeneration{parent.identity().pid, parent.identity().startTime});
  });
  return out;
}

}  // namespace oskel::engine

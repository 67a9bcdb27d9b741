/*
 * Keeps a process-wide map from runner process to output folder and life span, from which callers
 * learn whether a report could belong to more than one run. A run enters through registerBinding,
 * is refreshed by further sightings and is closed by markEnded; lookup and entries hand out
 * copies. Growth is curbed in two stages: finished runs are pruned first, and at the hard capacity
 * new runs are refused and their folder is tombstoned.
 */
#include "engine/sources/pipeline/pipeline_association.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace oskel::engine::PipelineAssociation {
namespace {

struct Table {
  std::mutex mutex;
  std::map<std::string, Binding> bindings;
  std::set<std::string> tombstones;
};

Table& table() {
  static Table* t = new Table();
  return *t;
}

// Both ends are inclusive, so a run starting at the very instant another ends overlaps it.
bool overlaps(const Binding& a, const Binding& b) {
  return a.processStart <= b.lifeEnd() && b.processStart <= a.lifeEnd();
}

// The caller must already hold the table's mutex, which cannot be locked twice by one thread.
void prune(Table& t, base::Instant now) {
  if (t.bindings.size() <= pruneThreshold) return;
  std::vector<std::map<std::string, Binding>::iterator> evictable;
  for (auto it = t.bindings.begin(); it != t.bindings.end(); ++it) {
    const Binding& b = it->second;
    if (b.liveAt(now)) continue;
    // A finished run that overlapped another in its folder is kept, since dropping it would make
    // the other run look like the only possible writer of a report.
    const bool shared = std::any_of(t.bindings.begin(), t.bindings.end(), [&](const auto& other) {
      return other.second.outputDir == b.outputDir && other.second.key != b.key &&
             overlaps(other.second, b);
    });
    if (!shared) evictable.push_back(it);
  }
  std::sort(evictable.begin(), evictable.end(), [](const auto& a, const auto& b) {
    return a->second.endedAt.value_or(a->second.lastSeenAt) <
           b->second.endedAt.value_or(b->second.lastSeenAt);
  });
  // Cannot wrap below zero, as more than 64 bindings are held here. With 65 held the excess is 2;
  // fewer go if fewer are evictable. Erasing from a map leaves the other saved iterators valid.
  const std::size_t excess = t.bindings.size() - pruneTarget;
  for (std::size_t i = 0; i < std::min(excess, evictable.size()); ++i)
    t.bindings.erase(evictable[i]);
}

}  // namespace

void registerBinding(const Binding& binding) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const auto known = t.bindings.find(binding.key);
  if (known != t.bindings.end()) {
    // Sightings may arrive out of order, so the time only moves forward. The other fields keep
    // their first values.
    known->second.lastSeenAt = std::max(known->second.lastSeenAt, binding.lastSeenAt);
    return;
  }
  // The new run's sighting serves as the current time for deciding which runs are still live.
  if (t.bindings.size() >= pruneThreshold) prune(t, binding.lastSeenAt);
  if (t.bindings.size() >= hardCapacity) {
    t.tombstones.insert(binding.outputDir);
    return;
  }
  t.bindings.emplace(binding.key, binding);
}

void markEnded(const std::string& processKey, base::Instant endedAt) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const auto it = t.bindings.find(processKey);
  if (it == t.bindings.end()) return;
  if (!it->second.endedAt || *it->second.endedAt > endedAt) it->second.endedAt = endedAt;
}

std::optional<Binding> lookup(const std::string& processKey) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const auto it = t.bindings.find(processKey);
  if (it == t.bindings.end()) return std::nullopt;
  return it->second;
}

std::vector<Binding> entries(const std::string& outputDir) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  std::vector<Binding> out;
  for (const auto& [key, b] : t.bindings) {
    if (b.outputDir == outputDir) out.push_back(b);
  }
  return out;
}

bool isTombstoned(const std::string& outputDir) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.tombstones.contains(outputDir);
}

void resetForTesting() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.bindings.clear();
  t.tombstones.clear();
}

}  // namespace oskel::engine::PipelineAssociation

/*
 * Filters a process's open files in two steps, first to paths holding "/rollout-", then to names
 * that bind the thread, and memoises both per owner. A changed path list replaces the owner's
 * whole entry, its thread results included.
 */
#include "engine/sources/codex/runtime_rollout_path_cache.h"

#include <set>

#include "engine/core/access/file_system_facade.h"
#include "engine/sources/codex/codex_rollout_execution.h"

namespace oskel::engine {

std::vector<std::string> RuntimeRolloutPathCache::paths(
    const std::string& threadID, const ProcessIdentity& owner,
    const std::vector<std::string>& freshPaths) {
  auto it = entries_.find(owner);
  if (it == entries_.end() || it->second.paths != freshPaths) {
    Entry entry;
    entry.paths = freshPaths;
    for (const auto& p : freshPaths) {
      if (p.find("/rollout-") != std::string::npos) entry.rollouts.push_back(p);
    }
    it = entries_.insert_or_assign(owner, std::move(entry)).first;
  }
  Entry& entry = it->second;
  if (auto found = entry.byThread.find(threadID); found != entry.byThread.end())
    return found->second;
  ++matches_;
  std::vector<std::string> result;
  for (const auto& p : entry.rollouts) {
    if (CodexRolloutExecution::rolloutName(lastPathComponent(p), threadID)) result.push_back(p);
  }
  // An empty result is stored too, so a thread without rollouts is not searched for again while
  // the list holds.
  entry.byThread.emplace(threadID, result);
  return result;
}

void RuntimeRolloutPathCache::retain(const std::map<std::string, ProcessIdentity>& owners) {
  std::set<ProcessIdentity> live;
  for (const auto& [thread, owner] : owners) live.insert(owner);
  std::erase_if(entries_, [&](const auto& e) { return !live.contains(e.first); });
  for (auto& [owner, entry] : entries_) {
    // Threads are tested by id alone, whichever owner the map gives them.
    std::erase_if(entry.byThread, [&](const auto& t) { return !owners.contains(t.first); });
  }
}

}  // namespace oskel::engine

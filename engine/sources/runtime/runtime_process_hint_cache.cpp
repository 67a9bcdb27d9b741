#include "engine/sources/runtime/runtime_process_hint_cache.h"

#include <set>

namespace oskel::engine {

std::vector<ProcessRecord> RuntimeProcessHintCache::matching(
    const std::vector<ProcessRecord>& processes, const std::optional<std::string>& contextKey,
    const std::function<bool(const ProcessRecord&)>& predicate) {
  if (contextKey != contextKey_) {
    entries_.clear();
    contextKey_ = contextKey;
  }
  std::set<ProcessIdentity> live;
  std::vector<ProcessRecord> result;
  for (const ProcessRecord& process : processes) {
    live.insert(process.identity());
    std::optional<std::string> argv0;
    if (!process.arguments().empty()) argv0 = process.arguments().front();
    bool matches = false;
    auto known = entries_.find(process.identity());
    if (known != entries_.end() && known->second.name == process.name() &&
        known->second.executable == process.executable() && known->second.argv0 == argv0) {
      matches = known->second.matches;
    } else {
      matches = predicate(process);
      entries_.insert_or_assign(process.identity(),
                                Entry{process.name(), process.executable(), argv0, matches});
    }
    if (matches) result.push_back(process);
  }
  std::erase_if(entries_, [&](const auto& item) { return !live.contains(item.first); });
  return result;
}

}  // namespace oskel::engine

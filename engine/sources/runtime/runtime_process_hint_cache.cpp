/*
 * Filters a process list with a predicate whose verdicts are remembered per process identity. The
 * copying form wraps the pointer form, which does the lookup, asks the predicate where needed and
 * finally drops entries the call did not touch.
 */
#include "engine/sources/runtime/runtime_process_hint_cache.h"

namespace oskel::engine {

std::vector<ProcessRecord> RuntimeProcessHintCache::matching(
    const std::vector<ProcessRecord>& processes, const std::optional<std::string>& contextKey,
    const std::function<bool(const ProcessRecord&)>& predicate) {
  std::vector<ProcessRecord> result;
  for (const ProcessRecord* process : matchingRecords(processes, contextKey, predicate))
    result.push_back(*process);
  return result;
}

std::vector<const ProcessRecord*> RuntimeProcessHintCache::matchingRecords(
    const std::vector<ProcessRecord>& processes, const std::optional<std::string>& contextKey,
    const std::function<bool(const ProcessRecord&)>& predicate) {
  // Two absent keys compare equal, so repeated calls without a context keep their verdicts.
  if (contextKey != contextKey_) {
    entries_.clear();
    contextKey_ = contextKey;
  }
  // Each call stamps the entries of the processes it lists, so that the
  // others can be dropped without a set of the live ones.
  const std::uint64_t call = ++calls_;
  std::vector<const ProcessRecord*> result;
  for (const ProcessRecord& process : processes) {
    const std::vector<std::string>& arguments = process.arguments();
    bool matches = false;
    auto known = entries_.find(process.identity());
    // Comparing presence first keeps no arguments apart from an empty first one, and ensures argv0
    // holds a value before it is dereferenced. Later arguments are not compared, so the predicate
    // must not depend on them changing.
    if (known != entries_.end() && known->second.name == process.name() &&
        known->second.executable == process.executable() &&
        known->second.argv0.has_value() == !arguments.empty() &&
        (arguments.empty() || *known->second.argv0 == arguments.front())) {
      matches = known->second.matches;
      known->second.seenIn = call;
    } else {
      matches = predicate(process);
      std::optional<std::string> argv0;
      if (!arguments.empty()) argv0 = arguments.front();
      entries_.insert_or_assign(process.identity(),
                                Entry{process.name(), process.executable(), argv0, matches, call});
    }
    // The pointer is good only while the caller's vector stays alive and unchanged.
    if (matches) result.push_back(&process);
  }
  // An empty process list therefore empties the memory.
  std::erase_if(entries_, [&](const auto& item) { return item.second.seenIn != call; });
  return result;
}

}  // namespace oskel::engine

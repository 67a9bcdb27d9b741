#include "engine/sources/taskdetail/activity_strip.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace oskel::engine {

namespace {

// Whole minutes since 1970, rounded toward zero.
std::int64_t minuteIndex(base::Instant t) {
  const double m = std::trunc(t.unixSeconds() / 60.0);
  if (!(m > -9.0e15 && m < 9.0e15)) return 0;  // not a real time: clamp rather than overflow
  return static_cast<std::int64_t>(m);
}

}  // namespace

void ActivityStrip::record(const ToolStart& start) {
  auto [it, inserted] = starts.emplace(start.id, start.at);
  if (!inserted && start.at < it->second) it->second = start.at;
}

void ActivityStrip::markCoverage(std::optional<base::Instant> oldestEvaluated, bool atSourceStart) {
  if (oldestEvaluated && (!evaluatedOldest || *oldestEvaluated < *evaluatedOldest)) evaluatedOldest = oldestEvaluated;
  if (atSourceStart) reachedStart = true;
}

void ActivityStrip::prune(base::Instant cutoff) {
  std::erase_if(starts, [&](const auto& entry) {
    return entry.second < cutoff || (invocationFloor && entry.second < *invocationFloor);
  });
}

std::vector<AgentActivityMinute> ActivityStrip::minutes(base::Instant now) const {
  std::unordered_map<std::int64_t, std::int64_t> counts;
  for (const auto& [id, at] : starts) {
    if (invocationFloor && at < *invocationFloor) continue;
    ++counts[minuteIndex(at)];
  }
  const std::int64_t n = minuteIndex(now);
  std::vector<AgentActivityMinute> out;
  out.reserve(kMinutes);
  for (std::int64_t m = n - (kMinutes - 1); m <= n; ++m) {
    const bool fromCovered = reachedStart || (evaluatedOldest && m >= minuteIndex(*evaluatedOldest));
    const bool toCovered = evaluatedNewest && m <= minuteIndex(*evaluatedNewest);
    AgentActivityMinute minute;
    minute.minuteStart = base::Instant::fromUnixSeconds(static_cast<double>(m) * 60.0);
    if (fromCovered && toCovered) {
      auto it = counts.find(m);
      minute.toolCalls = it == counts.end() ? 0 : it->second;
    }
    out.push_back(minute);
  }
  return out;
}

}  // namespace oskel::engine

/*
 * Counts tool calls per minute over a sliding window and tells a quiet minute from one that was
 * not read. Starts may arrive in any order: they go into a map by call id and into two
 * time-ordered vectors, and all three must change together. Counting and pruning find their place
 * in the vectors by binary search, which relies on that order.
 */
#include "engine/sources/taskdetail/activity_strip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace oskel::engine {

namespace {

// Whole minutes since 1970, rounded toward zero.
std::int64_t minuteIndex(base::Instant t) {
  const double m = std::trunc(t.unixSeconds() / 60.0);
  // The range is tested in negated form so that NaN, which fails both comparisons, ends up here
  // too.
  if (!(m > -9.0e15 && m < 9.0e15)) return 0;  // not a real time: clamp rather than overflow
  return static_cast<std::int64_t>(m);
}

}  // namespace

bool ActivityStrip::operator==(const ActivityStrip& other) const {
  return starts_ == other.starts_ && evaluatedOldest == other.evaluatedOldest &&
         evaluatedNewest == other.evaluatedNewest && reachedStart == other.reachedStart &&
         invocationFloor == other.invocationFloor;
}

void ActivityStrip::insertInTimeOrder(base::Instant at, const std::string& id) {
  // A start goes after those with an equal time, and the same index is used for both vectors,
  // which keeps each time beside its id.
  const auto i = std::upper_bound(times_.begin(), times_.end(), at) - times_.begin();
  times_.insert(times_.begin() + i, at);
  timeIDs_.insert(timeIDs_.begin() + i, id);
}

void ActivityStrip::eraseFromTimeOrder(base::Instant at, const std::string& id) {
  // Several calls can share one instant, so the run of equal times is searched for the id.
  const auto [from, to] = std::equal_range(times_.begin(), times_.end(), at);
  for (auto i = from - times_.begin(); i < to - times_.begin(); ++i) {
    if (timeIDs_[static_cast<std::size_t>(i)] != id) continue;
    times_.erase(times_.begin() + i);
    timeIDs_.erase(timeIDs_.begin() + i);
    return;
  }
}

void ActivityStrip::record(const ToolStart& start) {
  // Not a real time: it could never fall in a shown minute nor be pruned,
  // and it would break the time order.
  if (!std::isfinite(start.at.sinceReference)) return;
  auto [it, inserted] = starts_.emplace(start.id, start.at);
  if (inserted) {
    insertInTimeOrder(start.at, start.id);
  } else if (start.at < it->second) {
    // The old time is what locates the entry in the vectors, so it must be erased before the map
    // value is overwritten.
    eraseFromTimeOrder(it->second, start.id);
    it->second = start.at;
    insertInTimeOrder(start.at, start.id);
  }
}

void ActivityStrip::markCoverage(std::optional<base::Instant> oldestEvaluated, bool atSourceStart) {
  if (oldestEvaluated && (!evaluatedOldest || *oldestEvaluated < *evaluatedOldest))
    evaluatedOldest = oldestEvaluated;
  if (atSourceStart) reachedStart = true;
}

void ActivityStrip::prune(base::Instant cutoff) {
  // The later of the two bounds wins: a cutoff of 10:00 with a floor of 10:05 drops what lies
  // before 10:05.
  const base::Instant keepFrom =
      invocationFloor && cutoff < *invocationFloor ? *invocationFloor : cutoff;
  const auto gone = std::lower_bound(times_.begin(), times_.end(), keepFrom) - times_.begin();
  if (gone == 0) return;
  // The map is cleaned first, because the ids to erase are read from the vector that is shortened
  // below.
  for (std::ptrdiff_t i = 0; i < gone; ++i) starts_.erase(timeIDs_[static_cast<std::size_t>(i)]);
  times_.erase(times_.begin(), times_.begin() + gone);
  timeIDs_.erase(timeIDs_.begin(), timeIDs_.begin() + gone);
}

void ActivityStrip::clearStarts() {
  starts_.clear();
  times_.clear();
  timeIDs_.clear();
}

std::vector<AgentActivityMinute> ActivityStrip::minutes(base::Instant now) const {
  const std::int64_t n = minuteIndex(now);
  // Both ends are shown, so 30 minutes span 29 steps: for minute 600 the first is 571.
  const std::int64_t first = n - (kMinutes - 1);
  std::array<std::int64_t, kMinutes> counts{};
  // Only starts from a minute before the first shown one can count; the
  // floor's precision is kept by starting at it when it is later.
  base::Instant from = base::Instant::fromUnixSeconds(static_cast<double>(first - 1) * 60.0);
  if (invocationFloor && from < *invocationFloor) from = *invocationFloor;
  for (auto it = std::lower_bound(times_.begin(), times_.end(), from); it != times_.end(); ++it) {
    const std::int64_t m = minuteIndex(*it);
    if (m >= first && m <= n) ++counts[static_cast<std::size_t>(m - first)];
  }
  std::vector<AgentActivityMinute> out;
  out.reserve(kMinutes);
  for (std::int64_t m = first; m <= n; ++m) {
    // The minute holding the oldest or newest time read counts as covered. Reading from 09:50 to
    // 10:00:30 gives counts for minutes 09:50 to 10:00. Reaching the start lifts only the lower
    // bound; without a newest time every minute stays unknown.
    const bool fromCovered =
        reachedStart || (evaluatedOldest && m >= minuteIndex(*evaluatedOldest));
    const bool toCovered = evaluatedNewest && m <= minuteIndex(*evaluatedNewest);
    AgentActivityMinute minute;
    minute.minuteStart = base::Instant::fromUnixSeconds(static_cast<double>(m) * 60.0);
    if (fromCovered && toCovered) minute.toolCalls = counts[static_cast<std::size_t>(m - first)];
    out.push_back(minute);
  }
  return out;
}

}  // namespace oskel::engine

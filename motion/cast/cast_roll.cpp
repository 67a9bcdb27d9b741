/*
 * Turns each report of present and finished agents into the list to show and the time at which
 * that list next changes by itself. Each call to Advance builds on the one before: first-seen
 * times last as long as a key stays present, and a leaving entry carries its end time from call to
 * call.
 */
#include "motion/cast/cast_roll.h"

#include <algorithm>
#include <cmath>

#include "common/text/ordinal_order.h"
#include "motion/vocabulary/geometry.h"

namespace oskel::motion {
namespace {

bool sameOptional(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || sameNumber(*a, *b));
}

}  // namespace

bool AgentPresent::operator==(const AgentPresent& o) const {
  return Key == o.Key && Team == o.Team && Ordinal == o.Ordinal && Parent == o.Parent &&
         sameOptional(First, o.First);
}

bool AgentMember::operator==(const AgentMember& o) const {
  return Key == o.Key && Team == o.Team && Ordinal == o.Ordinal && Parent == o.Parent &&
         sameNumber(ArrivedAt, o.ArrivedAt) && sameOptional(LeavesAt, o.LeavesAt);
}

void CastRoll::Advance(const std::vector<AgentPresent>& present,
                       const std::set<std::string, common::OrdinalLess>& finished, double now) {
  common::OrdinalKeyView keys;  // the present keys
  keys.reserve(present.size());
  for (const AgentPresent& p : present) keys.add(p.Key);
  keys.seal();
  // Forgetting absent keys makes an agent that comes back start a new wait instead of reusing its
  // old arrival.
  std::erase_if(firstSeen_, [&](const auto& entry) { return !keys.contains(entry.first); });

  std::vector<AgentMember> list;
  std::optional<double> wake;
  auto wakeAt = [&](double t) { wake = wake ? std::min(*wake, t) : t; };
  for (const AgentPresent& p : present) {
    if (!keys.firstAdded(p.Key)) continue;  // the first presence of a key counts
    auto known = firstSeen_.find(p.Key);
    double first = known != firstSeen_.end() ? known->second : p.First.value_or(now);
    if (known == firstSeen_.end()) firstSeen_.emplace(p.Key, first);
    // An agent first seen at 100 is held at 102.9 and shown at exactly 103. A NaN first time fails
    // this test and is shown at once.
    if (first + kWait > now) {
      wakeAt(first + kWait);
    } else {
      list.push_back({p.Key, p.Team, p.Ordinal, p.Parent, first, std::nullopt});
    }
  }
  for (const AgentMember& m : onStage_) {
    if (keys.contains(m.Key)) continue;
    if (!m.Leaving()) {
      // The insert succeeds once per finished key, so an agent that returns and vanishes while
      // still listed as finished gets no second leaving period.
      if (finished.contains(m.Key) && gone_.insert(m.Key).second) {
        AgentMember leaving = m;
        leaving.LeavesAt = now + kLeave;
        wakeAt(*leaving.LeavesAt);
        list.push_back(std::move(leaving));
      }
    } else if (*m.LeavesAt > now) {
      wakeAt(*m.LeavesAt);
      list.push_back(m);
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const AgentMember& a, const AgentMember& b) {
    // NaN arrivals are ranked explicitly, because plain comparisons with NaN would break the
    // strict ordering the sort relies on.
    bool aNan = std::isnan(a.ArrivedAt);
    bool bNan = std::isnan(b.ArrivedAt);
    if (aNan != bNan) return aNan;
    if (!aNan && a.ArrivedAt != b.ArrivedAt) return a.ArrivedAt < b.ArrivedAt;
    if (a.Ordinal != b.Ordinal) return a.Ordinal && (!b.Ordinal || *a.Ordinal < *b.Ordinal);
    if (a.IsSubagent() != b.IsSubagent()) return !a.IsSubagent();
    return common::compareOrdinal(a.Key, b.Key) < 0;
  });
  onStage_ = std::move(list);
  next_ = wake;
  // A key may leave slowly again once the finished set has stopped naming it.
  std::erase_if(gone_, [&](const std::string& key) { return !finished.contains(key); });
}

}  // namespace oskel::motion

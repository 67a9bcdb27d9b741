#include "motion/cast/cast_roll.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "motion/stage/geometry.h"

namespace oskel::motion {
namespace {

bool sameOptional(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || sameNumber(*a, *b));
}

}  // namespace

bool AgentPresent::operator==(const AgentPresent& o) const {
  return Key == o.Key && Team == o.Team && Ordinal == o.Ordinal && Parent == o.Parent && sameOptional(First, o.First);
}

bool AgentMember::operator==(const AgentMember& o) const {
  return Key == o.Key && Team == o.Team && Ordinal == o.Ordinal && Parent == o.Parent &&
         sameNumber(ArrivedAt, o.ArrivedAt) && sameOptional(LeavesAt, o.LeavesAt);
}

void CastRoll::Advance(const std::vector<AgentPresent>& present,
                       const std::set<std::string, common::OrdinalLess>& finished, double now) {
  // The present keys in order with their positions: lookups by key, and
  // the first presence of a key is the one that counts. Keys compare in
  // ordinal order; when all are ASCII, byte order is the same and cheaper.
  std::vector<std::pair<std::string_view, std::size_t>> keys;
  keys.reserve(present.size());
  bool ascii = true;
  for (std::size_t i = 0; i < present.size(); ++i) {
    keys.emplace_back(present[i].Key, i);
    ascii = ascii && std::all_of(present[i].Key.begin(), present[i].Key.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }
  auto order = [ascii](std::string_view a, std::string_view b) {
    return ascii ? a.compare(b) : common::compareOrdinal(a, b);
  };
  std::sort(keys.begin(), keys.end(), [&order](const auto& a, const auto& b) {
    int c = order(a.first, b.first);
    return c != 0 ? c < 0 : a.second < b.second;
  });
  std::vector<bool> counts(present.size(), false);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i == 0 || order(keys[i].first, keys[i - 1].first) != 0) counts[keys[i].second] = true;
  }
  auto isPresent = [&keys, &order](std::string_view key) {
    auto it = std::lower_bound(keys.begin(), keys.end(), key,
                               [&order](const auto& k, std::string_view v) { return order(k.first, v) < 0; });
    return it != keys.end() && order(it->first, key) == 0;
  };
  std::erase_if(firstSeen_, [&](const auto& entry) { return !isPresent(entry.first); });

  std::vector<AgentMember> list;
  std::optional<double> wake;
  auto wakeAt = [&](double t) { wake = wake ? std::min(*wake, t) : t; };
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (!counts[i]) continue;
    const AgentPresent& p = present[i];
    auto known = firstSeen_.find(p.Key);
    double first = known != firstSeen_.end() ? known->second : p.First.value_or(now);
    if (known == firstSeen_.end()) firstSeen_.emplace(p.Key, first);
    if (first + kWait > now) {
      wakeAt(first + kWait);
    } else {
      list.push_back({p.Key, p.Team, p.Ordinal, p.Parent, first, std::nullopt});
    }
  }
  for (const AgentMember& m : onStage_) {
    if (isPresent(m.Key)) continue;
    if (!m.Leaving()) {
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
  std::erase_if(gone_, [&](const std::string& key) { return !finished.contains(key); });
}

}  // namespace oskel::motion

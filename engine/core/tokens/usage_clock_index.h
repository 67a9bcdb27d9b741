#pragma once
// The time index of a token source: small references to usage records,
// filed under owner (the log file or root they came from), session and time,
// so that the records of an interval are found by binary search, and an
// interval's selection can be fingerprinted (`edgeKey`) to reuse a cached
// answer. Records without a time are filed by local day key and belong to
// every interval that overlaps their day. A reference only needs equality;
// its time always comes from the caller's clock function.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/model/hourly_output.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_symbols.h"

namespace oskel::engine {

struct UsageRecordClock {
  UsageRecordClock() = delete;

  // A time and its basis in one value: milliseconds since 1970 in
  // bits 63..8, the basis code (1 to 10, 255 for none) in bits 7..0; no time with
  // a basis is (code << 8) | 254; neither, or a time that does not fit, is 0.
  static std::int64_t pack(std::optional<Instant> at, std::optional<OutputTimestampBasis> basis);
  static std::optional<Instant> unpackedInstant(std::int64_t packed);
  // The basis of a packed clock: the low byte, or the upper bits when the
  // clock has no time; absent for a code outside 1 to 10.
  static std::optional<OutputTimestampBasis> unpackedBasis(std::int64_t packed);
  static int basisCode(OutputTimestampBasis basis);
};

// UTC day number: floor(seconds since 1970 / 86400).
std::int64_t utcDayNumber(Instant t);

// The day-overlap rule every caller passes: a key that is no valid day
// overlaps everything; otherwise its local day [start, end) must overlap.
std::function<bool(const std::string&)> dayOverlapRule(const TokenCalendar& calendar, Instant start,
                                                       Instant end);

template <class Ref>
class UsageClockIndex {
 public:
  using Clock = std::function<std::optional<Instant>(const Ref&)>;
  using OwnerClock = std::function<std::optional<Instant>(const std::string& owner, const Ref&)>;
  using DayOverlaps = std::function<bool(const std::string&)>;

  void add(const std::string& owner, std::string_view session, const Ref& reference,
           std::optional<Instant> at, const std::string& localDay, const Clock& clock) {
    const std::uint64_t key = ownerKey(owner, session);
    ++revision_;
    if (!at) {
      unknown_[localDay][key].push_back(reference);
      return;
    }
    const std::int64_t d = utcDayNumber(*at);
    auto [dayIt, inserted] = timed_.try_emplace(d);
    if (inserted) days_.insert(std::lower_bound(days_.begin(), days_.end(), d), d);
    auto& list = dayIt->second[key];
    // Later than the last entry of the sorted list: it goes at the end, as
    // the search would find.
    if (list.empty() || clockOrPast(clock(list.back())) < *at) {
      list.push_back(reference);
      return;
    }
    auto pos = std::partition_point(list.begin(), list.end(),
                                    [&](const Ref& r) { return clockOrPast(clock(r)) < *at; });
    list.insert(pos, reference);
  }

  void remove(const std::string& owner, std::string_view session, const Ref& reference,
              std::optional<Instant> at, const std::string& localDay, const Clock& /*clock*/) {
    const std::uint64_t key = ownerKey(owner, session);
    ++revision_;
    if (!at) {
      auto dayIt = unknown_.find(localDay);
      if (dayIt == unknown_.end()) return;
      auto listIt = dayIt->second.find(key);
      if (listIt != dayIt->second.end()) {
        std::erase(listIt->second, reference);
        if (listIt->second.empty()) dayIt->second.erase(listIt);
      }
      if (dayIt->second.empty()) unknown_.erase(dayIt);
      return;
    }
    const std::int64_t d = utcDayNumber(*at);
    auto dayIt = timed_.find(d);
    if (dayIt == timed_.end()) return;
    auto listIt = dayIt->second.find(key);
    if (listIt == dayIt->second.end()) return;
    std::erase(listIt->second, reference);
    if (listIt->second.empty()) dayIt->second.erase(listIt);
    if (dayIt->second.empty()) {
      timed_.erase(dayIt);
      days_.erase(std::lower_bound(days_.begin(), days_.end(), d));
    }
  }

  void removeOwner(const std::string& owner) {
    for (auto it = timed_.begin(); it != timed_.end();) {
      std::erase_if(it->second, [&](const auto& p) { return ownerText(p.first) == owner; });
      it = it->second.empty() ? timed_.erase(it) : std::next(it);
    }
    std::erase_if(days_, [&](std::int64_t d) { return !timed_.contains(d); });
    for (auto it = unknown_.begin(); it != unknown_.end();) {
      std::erase_if(it->second, [&](const auto& p) { return ownerText(p.first) == owner; });
      it = it->second.empty() ? unknown_.erase(it) : std::next(it);
    }
    ++revision_;
  }

  void replace(const std::string& owner, const std::vector<Ref>& references, const Clock& clock,
               const std::function<std::string(const Ref&)>& localDay,
               const std::function<std::string(const Ref&)>& session) {
    removeOwner(owner);
    std::map<std::int64_t, std::map<std::uint64_t, std::vector<std::pair<Instant, Ref>>>> work;
    for (const Ref& r : references) {
      const std::uint64_t key = partitionOwner(owner, session(r));
      const auto c = clock(r);
      if (!c) {
        unknown_[localDay(r)][key].push_back(r);
      } else {
        work[utcDayNumber(*c)][key].emplace_back(*c, r);
      }
    }
    for (auto& [d, partitions] : work) {
      auto [dayIt, inserted] = timed_.try_emplace(d);
      if (inserted) days_.insert(std::lower_bound(days_.begin(), days_.end(), d), d);
      for (auto& [key, group] : partitions) {
        std::stable_sort(group.begin(), group.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Ref> sorted;
        sorted.reserve(group.size());
        for (auto& [c, r] : group) sorted.push_back(std::move(r));
        dayIt->second[key] = std::move(sorted);
      }
    }
  }

  std::string edgeKey(Instant start, Instant end, const OwnerClock& clock,
                      const DayOverlaps& overlaps) const {
    std::string out;
    const auto append = [&](const std::string& part) {
      if (!out.empty()) out.push_back('|');
      out += part;
    };
    const auto [lo, hi] = dayRange(start, end);
    for (std::size_t i = lo; i < hi; ++i) {
      const std::int64_t d = days_[i];
      const auto& partitions = timed_.at(d);
      for (const auto& [key, list] : partitions) {
        if (list.empty()) continue;
        const auto [a, b] = selectionRange(key, list, start, end, clock);
        if (a != b) {
          append(std::to_string(d) + ":" + std::to_string(key) + ":" + std::to_string(a) + ":" +
                 std::to_string(b));
        }
      }
    }
    for (const auto& [day, partitions] : unknown_) {
      if (!included(day, overlaps)) continue;
      for (const auto& [key, list] : partitions) {
        append("u:" + day + ":" + std::to_string(key) + ":" + std::to_string(list.size()));
      }
    }
    return out;
  }

  std::vector<std::pair<std::string, Ref>> select(Instant start, Instant end,
                                                  const OwnerClock& clock,
                                                  const DayOverlaps& overlaps) {
    visitedRecords_ = 0;
    std::vector<std::pair<std::string, Ref>> out;
    const auto [lo, hi] = dayRange(start, end);
    for (std::size_t i = lo; i < hi; ++i) {
      for (const auto& [key, list] : timed_.at(days_[i])) {
        if (list.empty()) continue;
        const auto [a, b] = selectionRange(key, list, start, end, clock);
        if (a == b) continue;
        const std::string owner = ownerText(key);
        for (std::size_t k = a; k < b; ++k) out.emplace_back(owner, list[k]);
        visitedRecords_ += static_cast<std::int64_t>(b - a);
      }
    }
    for (const auto& [day, partitions] : unknown_) {
      if (!included(day, overlaps)) continue;
      for (const auto& [key, list] : partitions) {
        const std::string owner = ownerText(key);
        for (const Ref& r : list) out.emplace_back(owner, r);
        visitedRecords_ += static_cast<std::int64_t>(list.size());
      }
    }
    return out;
  }

  std::uint64_t revision() const { return revision_; }
  std::int64_t visitedRecords() const { return visitedRecords_; }
  const std::vector<std::int64_t>& days() const { return days_; }

 private:
  static Instant clockOrPast(const std::optional<Instant>& c) { return c.value_or(kDistantPast); }

  static std::uint64_t partitionOwner(const std::string& owner, std::string_view session) {
    auto& table = TokenSymbols::identifiers();
    const std::uint64_t o = table.intern(owner);
    const std::uint64_t s = table.intern(session);
    return (o << 32) | s;
  }

  // The key of the last owner and session asked again: one file's events
  // come in runs, and each interning takes the table's lock.
  std::uint64_t ownerKey(const std::string& owner, std::string_view session) {
    if (!lastOwnerKey_ || owner != lastOwner_ || session != lastSession_) {
      lastOwnerKey_ = partitionOwner(owner, session);
      lastOwner_ = owner;
      lastSession_ = session;
    }
    return *lastOwnerKey_;
  }

  static std::string ownerText(std::uint64_t key) {
    return TokenSymbols::identifiers().text(static_cast<std::uint32_t>(key >> 32));
  }

  std::pair<std::size_t, std::size_t> dayRange(Instant start, Instant end) const {
    const auto lo = std::lower_bound(days_.begin(), days_.end(), utcDayNumber(start));
    const auto hi = std::upper_bound(days_.begin(), days_.end(), utcDayNumber(end));
    if (hi < lo) return {0, 0};
    return {static_cast<std::size_t>(lo - days_.begin()),
            static_cast<std::size_t>(hi - days_.begin())};
  }

  static std::pair<std::size_t, std::size_t> selectionRange(std::uint64_t key,
                                                            const std::vector<Ref>& list,
                                                            Instant start, Instant end,
                                                            const OwnerClock& clock) {
    const std::string owner = ownerText(key);
    const auto before = [&](Instant bound) {
      return [&, bound](const Ref& r) { return clockOrPast(clock(owner, r)) < bound; };
    };
    const auto a = std::partition_point(list.begin(), list.end(), before(start));
    auto b = std::partition_point(list.begin(), list.end(), before(end));
    if (b < a) b = a;  // an interval that ends before it starts selects nothing
    return {static_cast<std::size_t>(a - list.begin()), static_cast<std::size_t>(b - list.begin())};
  }

  static bool included(const std::string& day, const DayOverlaps& overlaps) {
    return day.empty() || !overlaps || overlaps(day);
  }

  std::map<std::int64_t, std::map<std::uint64_t, std::vector<Ref>>> timed_;
  std::vector<std::int64_t> days_;
  std::map<std::string, std::map<std::uint64_t, std::vector<Ref>>> unknown_;
  std::uint64_t revision_ = 0;
  std::int64_t visitedRecords_ = 0;
  std::optional<std::uint64_t> lastOwnerKey_;
  std::string lastOwner_;
  std::string lastSession_;
};

}  // namespace oskel::engine

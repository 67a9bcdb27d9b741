#include "engine/core/tokens/token_analytics_fold.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/built_in_place.h"
#include "base/hash.h"
#include "base/large_pages.h"
#include "base/time.h"
#include "base/utf8.h"
#include "engine/core/tokens/byte_text.h"
#include "engine/core/tokens/flat_index.h"
#include "engine/core/tokens/model_numbering.h"
#include "engine/core/tokens/rank_sort.h"
#include "engine/core/tokens/token_arithmetic.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

std::string joined(const std::string& a, const std::string& b) {
  std::string out;
  out.reserve(a.size() + 1 + b.size());
  out += a;
  out.push_back('\0');
  out += b;
  return out;
}

int compareText(std::string_view a, std::string_view b) {
  return base::compareNfcCodePoints(a, b);
}

}  // namespace

std::string TokenAnalyticsFold::aggregateSig(const RootExtraction::AggregateSession& session) {
  const RecordedTokens& t = session.totals;
  std::string out = session.sessionID;
  for (const auto& count : {t.input, t.output, t.cacheRead, t.cacheWrite, t.total}) {
    out.push_back('\0');
    out += std::to_string(count.value_or(-1));
  }
  return out;
}

std::optional<std::string> TokenAnalyticsFold::day(Instant date, const TokenCalendar& calendar) {
  const auto fields = calendar.fields(date);
  if (!fields) return std::nullopt;
  return TokenUsageTimestamp::dayKeyString(fields->year, fields->month, fields->day);
}

std::vector<TokenAnalyticsBucket> TokenAnalyticsFold::buckets(AgentKind kind,
                                                              const std::vector<Input>& roots,
                                                              const TokenCalendar& calendar,
                                                              TokenInputSemantics inputSemantics) {
  std::vector<InputRef> pointers;
  pointers.reserve(roots.size());
  for (const Input& r : roots) pointers.push_back({&r.canonical, &r.extraction});
  return buckets(kind, pointers, calendar, inputSemantics);
}

namespace {

// A calendar day as (year + 20000) * 10000 + month * 100 + day, so that every
// year the calendar can place stays positive.
constexpr std::int32_t kYearBias = 20000;
// The hash of a bucket's numbers, every bit of it drawn from all three, as
// the index takes its slot from the low bits and its tag from the high.
std::size_t bucketHash(std::uint32_t group, std::uint32_t day, std::uint32_t model) {
  return static_cast<std::size_t>(base::mix64((std::uint64_t{group} << 32 | day) ^
                                              (std::uint64_t{model} * 0x9E3779B97F4A7C15ULL)));
}

// A root and a session id of it (by number), as met: the buckets of one
// group are a session's buckets under that root.
struct Group {
  std::uint32_t root;
  std::uint32_t session;
};

// A bucket of events by the numbers of its group, day and model. Kept apart
// from the sums, so that lookups and ordering read twelve bytes a bucket.
struct BucketKey {
  std::uint32_t group;
  std::uint32_t day;  // `DayNumbers::kNoDay` when the events have no placeable time
  std::uint32_t model;
  bool operator==(const BucketKey&) const = default;
};

// The sums of one bucket, as `UsageTotals` keeps them, without its map and
// its optionals: a sum is present once an event reported it, and the
// coverage is partial once some event reported a figure and another left
// it out. Small, for a fold may hold one per event.
struct BucketSums {
  std::int64_t sum[5] = {0, 0, 0, 0, 0};  // input, output, cacheRead, cacheWrite, total
  std::uint32_t eventCount = 0;
  std::uint8_t reported = 0;    // bit i: some event reported figure i
  std::uint8_t unreported = 0;  // bit i: some event left figure i out
  bool complete = true;
  bool conflicted = false;

  void fold(int index, const std::optional<std::int64_t>& value) {
    const auto bit = static_cast<std::uint8_t>(1u << index);
    if (!value) {
      unreported |= bit;
      return;
    }
    sum[index] = wrappingAdd(sum[index], *value);
    reported |= bit;
  }
  void add(const UsageEvent& e) {
    ++eventCount;
    fold(0, e.input);
    fold(1, e.output);
    fold(2, e.cacheRead);
    fold(3, e.cacheWrite);
    fold(4, e.total);
  }
  std::optional<std::int64_t> value(int index) const {
    return reported & (1u << index) ? std::optional(sum[index]) : std::nullopt;
  }
  bool partialCoverage() const { return (reported & unreported) != 0; }
};
static_assert(sizeof(BucketSums) == 48);

// The last few buckets of the session being read: its events mostly fall
// into one of them, which then needs no lookup in the index of all buckets.
// Forgotten when the events turn to another session.
class RecentBuckets {
 public:
  std::uint32_t find(const BucketKey& key) const {
    if (key.group != group_) return FlatIndex::kAbsent;
    for (std::size_t i = 0; i < kKept; ++i) {
      if (entries_[i].day == key.day && entries_[i].model == key.model) return entries_[i].bucket;
    }
    return FlatIndex::kAbsent;
  }
  void add(const BucketKey& key, std::uint32_t bucket) {
    if (key.group != group_) {
      group_ = key.group;
      entries_.fill(Entry{});
      next_ = 0;
    }
    entries_[next_] = Entry{key.day, key.model, bucket};
    next_ = (next_ + 1) % kKept;
  }

 private:
  static constexpr std::size_t kKept = 4;
  struct Entry {
    // No bucket has the day 0 and the model UINT32_MAX, so a free entry is never found.
    std::uint32_t day = 0;
    std::uint32_t model = UINT32_MAX;
    std::uint32_t bucket = FlatIndex::kAbsent;
  };
  std::uint32_t group_ = UINT32_MAX;
  std::array<Entry, kKept> entries_{};
  std::size_t next_ = 0;
};

// Session ids and models numbered as they are first met, so that the
// buckets are ordered on numbers ranked once per distinct text.
class Numbering {
 public:
  explicit Numbering(std::size_t expected) : sessionIndex_(expected / 8 + 16) {}

  std::uint32_t session(std::string_view id, std::size_t hash) {
    const auto next = static_cast<std::uint32_t>(sessions_.size());
    const std::uint32_t found =
        sessionIndex_.findOrAdd(hash, [&](std::uint32_t i) { return sameBytes(sessions_[i], id); });
    if (found != FlatIndex::kAbsent) return found;
    sessions_.push_back(id);
    return next;
  }
  std::uint32_t session(std::string_view id) { return session(id, hashText(id)); }
  // The number of `id`, or `FlatIndex::kAbsent` when it was never met.
  std::uint32_t find(std::string_view id) const {
    return sessionIndex_.find(hashText(id),
                              [&](std::uint32_t i) { return sameBytes(sessions_[i], id); });
  }

  std::uint32_t model(const TokenModelKey& key) { return models_.number(key); }

  const std::vector<std::string_view>& sessions() const { return sessions_; }
  const std::vector<const TokenModelKey*>& models() const { return models_.keys(); }

 private:
  std::vector<std::string_view> sessions_;
  FlatIndex sessionIndex_;
  ModelNumbering models_;
};

// The days of events, numbered as they are first met. Events fall on few
// days, met in any order: once an event's day is known, so is the span of
// instants the day holds when the zone keeps one offset through it, and
// the events inside a known span need no calendar at all. Spans are kept
// by the universal day they start in and the one they end in, two to a
// slot; a day with an offset change is asked of the calendar per event.
class DayNumbers {
 public:
  static constexpr std::uint32_t kNoDay = UINT32_MAX;

  explicit DayNumbers(const TokenCalendar& calendar) : calendar_(calendar), index_(64) {}

  // A session's events mostly fall on the day of the one before, which is
  // checked inline.
  [[gnu::always_inline]] std::uint32_t of(const UsageEvent& e) {
    if (!e.eventAt) return kNoDay;
    // Compared as the calendar reads the instant: its whole seconds since 1970.
    const double t = e.eventAt->unixSeconds();
    // An empty span holds nothing, and NaN fails both comparisons.
    if (t >= last_.start && t < last_.end) return last_.day;
    return looked(*e.eventAt, t);
  }

  // Day numbers, (year + 20000) * 10000 + month * 100 + day, by day.
  const std::vector<std::int32_t>& numbers() const { return numbers_; }

 private:
  [[gnu::noinline]] std::uint32_t looked(Instant at, double t) {
    const bool cacheable = std::isfinite(t) && std::fabs(t) < kLimitSeconds;
    if (cacheable) {
      for (const Span& span : slots_[slotOf(t)].spans) {
        if (t >= span.start && t < span.end) {
          last_ = span;
          return span.day;
        }
      }
    }
    const auto fields = calendar_.fields(at);
    if (!fields) return kNoDay;
    const std::int32_t number = (static_cast<std::int32_t>(fields->year) + kYearBias) * 10000 +
                                fields->month * 100 + fields->day;
    const std::uint32_t day = numbered(number);
    if (cacheable) {
      if (const auto span = steadySpan(*fields)) {
        if (span->first <= t && t < span->second) {
          last_ = Span{span->first, span->second, day};
          keep(slotOf(span->first), last_);
          keep(slotOf(span->second - 1), last_);
        }
      }
    }
    return day;
  }

  static constexpr double kLimitSeconds = 1e11;
  static constexpr std::size_t kSlots = 1024;
  struct Span {
    double start = 0;  // whole seconds since 1970; empty when start == end
    double end = 0;
    std::uint32_t day = kNoDay;
  };
  struct Slot {
    Span spans[2];
  };

  static std::size_t slotOf(double t) {
    return static_cast<std::size_t>(static_cast<std::int64_t>(std::floor(t / 86400.0))) &
           (kSlots - 1);
  }
  void keep(std::size_t slot, const Span& span) {
    Slot& s = slots_[slot];
    if (s.spans[0].start == span.start && s.spans[0].end == span.end) return;
    s.spans[1] = s.spans[0];
    s.spans[0] = span;
  }

  std::uint32_t numbered(std::int32_t number) {
    const auto next = static_cast<std::uint32_t>(numbers_.size());
    const std::uint32_t found =
        index_.findOrAdd(hashMixed(0, static_cast<std::size_t>(static_cast<std::uint32_t>(number))),
                         [&](std::uint32_t i) { return numbers_[i] == number; });
    if (found != FlatIndex::kAbsent) return found;
    numbers_.push_back(number);
    return next;
  }

  // The day's first instant and the next day's, in whole seconds since
  // 1970, when the zone's offset is the same at both ends and the day is
  // 24 hours long: then every instant between lies on the day.
  std::optional<std::pair<double, double>> steadySpan(const TokenCalendar::Fields& f) const {
    const auto start = calendar_.instant(f.year, f.month, f.day);
    const auto end = calendar_.instant(f.year, f.month, f.day + 1);
    if (!start || !end) return std::nullopt;
    const double first = start->unixSeconds();
    const double next = end->unixSeconds();
    if (next - first != 86400.0) return std::nullopt;
    const auto offsetAt = [&](double unix) -> std::optional<double> {
      const auto local = calendar_.fields(Instant::fromUnixSeconds(unix));
      if (!local) return std::nullopt;
      const std::int64_t days = base::daysFromCivil(
          local->year, static_cast<unsigned>(local->month), static_cast<unsigned>(local->day));
      return static_cast<double>(days * 86400 + local->hour * 3600 + local->minute * 60 +
                                 local->second) -
             unix;
    };
    const auto atStart = offsetAt(first);
    const auto atEnd = offsetAt(next - 1);
    if (!atStart || !atEnd || *atStart != *atEnd) return std::nullopt;
    return std::pair{first, next};
  }

  const TokenCalendar& calendar_;
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
  Span last_;  // the span that placed the last event, when one did
  std::vector<std::int32_t> numbers_;
  FlatIndex index_;
};

}  // namespace

std::vector<TokenAnalyticsBucket> TokenAnalyticsFold::buckets(AgentKind kind,
                                                              const std::vector<InputRef>& input,
                                                              const TokenCalendar& calendar,
                                                              TokenInputSemantics inputSemantics) {
  std::vector<InputRef> roots = input;
  std::stable_sort(roots.begin(), roots.end(), [](const InputRef& a, const InputRef& b) {
    return compareText(*a.canonical, *b.canonical) < 0;
  });

  std::size_t eventTotal = 0;
  for (const InputRef& root : roots) eventTotal += root.extraction->events.size();

  Numbering numbering(eventTotal);
  DayNumbers dayNumbers(calendar);
  std::vector<Group> groups;
  FlatIndex groupIndex(eventTotal / 8 + 16);
  const auto groupOf = [&](std::uint32_t root, std::uint32_t session) {
    const auto next = static_cast<std::uint32_t>(groups.size());
    const std::uint32_t found = groupIndex.findOrAdd(
        bucketHash(root, session, 0),
        [&](std::uint32_t g) { return groups[g].root == root && groups[g].session == session; });
    if (found != FlatIndex::kAbsent) return found;
    groups.push_back({root, session});
    return next;
  };

  // The first copy of each usage: its place in its root's list and its
  // bucket, which names the root.
  struct HeldEvent {
    std::uint32_t event;
    std::uint32_t bucket;
  };
  std::vector<HeldEvent> held;
  held.reserve(eventTotal);
  FlatIndex firstSeen(eventTotal);
  FlatIndex bucketIndex(eventTotal);
  std::vector<BucketKey> keys;  // by bucket
  std::vector<BucketSums> sums;
  base::reserveInLargePages(keys, eventTotal);
  base::reserveInLargePages(sums, eventTotal);
  const auto heldEvent = [&](const HeldEvent& h) -> const UsageEvent& {
    return roots[groups[keys[h.bucket].group].root].extraction->events[h.event];
  };
  std::unordered_set<std::string> seenAggregates;
  std::unordered_map<TokenAnalyticsBucketKey, std::pair<RecordedTokens, bool>> aggregateBuckets;
  struct Aggregate {
    const TokenAnalyticsBucketKey* key;
    std::uint32_t group;
    std::uint32_t model;
  };
  std::vector<Aggregate> aggregateOrder;

  for (std::size_t r = 0; r < roots.size(); ++r) {
    const RootExtraction& extraction = *roots[r].extraction;
    const bool rootComplete = extraction.isComplete();
    // A block of events is hashed first, so that each lookup's slots can be
    // asked for a few events ahead of it; a block is small enough that its
    // events are still at hand when they are looked up and added.
    struct Hashes {
      std::size_t copy;
      std::size_t bucket;
      std::uint32_t group;
      std::uint32_t day;
      std::uint32_t model;
    };
    constexpr std::size_t kBlock = 256;
    // Events are read in list order, a few hundred bytes each: every line of
    // one a few events ahead is asked for, as its counts are read only in
    // the second pass over the block.
    constexpr std::size_t kEventsAhead = 4;
    RecentBuckets recent;
    std::array<Hashes, kBlock> hashes;
    const std::string* lastSession = nullptr;
    std::size_t sessionHash = 0;
    std::uint32_t group = 0;
    const std::vector<UsageEvent>& events = extraction.events;
    for (std::size_t from = 0; from < events.size(); from += kBlock) {
      const std::size_t count = std::min(kBlock, events.size() - from);
      for (std::size_t k = 0; k < count; ++k) {
        const UsageEvent& e = events[from + k];
        if (from + k + kEventsAhead < events.size()) {
          const char* ahead = reinterpret_cast<const char*>(&events[from + k + kEventsAhead]);
          for (std::size_t line = 0; line < sizeof(UsageEvent); line += 64)
            __builtin_prefetch(ahead + line);
        }
        if (!lastSession || !sameBytes(*lastSession, e.sessionID)) {
          sessionHash = hashText(e.sessionID);
          group =
              groupOf(static_cast<std::uint32_t>(r), numbering.session(e.sessionID, sessionHash));
          lastSession = &e.sessionID;
        }
        const std::uint32_t day = dayNumbers.of(e);
        const std::uint32_t model = numbering.model(e.model);
        hashes[k] = {hashMixed(sessionHash, hashText(e.dedupKey)), bucketHash(group, day, model),
                     group, day, model};
      }
      constexpr std::size_t kAhead = 8;
      for (std::size_t k = 0; k < std::min(kAhead, count); ++k) {
        firstSeen.prefetch(hashes[k].copy);
        bucketIndex.prefetch(hashes[k].bucket);
      }
      for (std::size_t k = 0; k < count; ++k) {
        const UsageEvent& e = events[from + k];
        if (k + kAhead < count) {
          firstSeen.prefetch(hashes[k + kAhead].copy);
          bucketIndex.prefetch(hashes[k + kAhead].bucket);
        }
        const Hashes& h = hashes[k];
        const std::uint32_t first = firstSeen.findOrAdd(h.copy, [&](std::uint32_t i) {
          const UsageEvent& other = heldEvent(held[i]);
          return other.dedupKey == e.dedupKey && other.sessionID == e.sessionID;
        });
        if (first != FlatIndex::kAbsent) {
          if (!(heldEvent(held[first]) == e)) sums[held[first].bucket].conflicted = true;
          continue;
        }
        const BucketKey key{h.group, h.day, h.model};
        std::uint32_t slot = recent.find(key);
        if (slot == FlatIndex::kAbsent) {
          const auto sumsNext = static_cast<std::uint32_t>(sums.size());
          slot = bucketIndex.findOrAdd(h.bucket, [&](std::uint32_t i) { return keys[i] == key; });
          if (slot == FlatIndex::kAbsent) {
            slot = sumsNext;
            keys.push_back(key);
            sums.emplace_back();
          }
          recent.add(key, slot);
        }
        held.push_back(HeldEvent{static_cast<std::uint32_t>(from + k), slot});
        BucketSums& bucket = sums[slot];
        bucket.add(e);
        bucket.complete = bucket.complete && rootComplete;
      }
    }
  }

  // The groups met so far are the sessions with events, root by root: a
  // session with events in a root is counted from its events only.
  const auto eventGroups = static_cast<std::uint32_t>(groups.size());
  const auto hasEvents = [&](std::size_t r, const std::string& sessionID) {
    const std::uint32_t session = numbering.find(sessionID);
    if (session == FlatIndex::kAbsent) return false;
    const std::uint32_t group = groupIndex.find(
        bucketHash(static_cast<std::uint32_t>(r), session, 0),
        [&](std::uint32_t g) { return groups[g].root == r && groups[g].session == session; });
    return group != FlatIndex::kAbsent && group < eventGroups;
  };

  // One copy of each root's name for all the buckets under it.
  std::vector<SharedText> rootTexts(roots.size());
  for (std::size_t r = 0; r < roots.size(); ++r) rootTexts[r] = SharedText(*roots[r].canonical);

  // Aggregate signatures seen under more than one root.
  std::unordered_map<std::string, std::size_t> sigOwner;
  std::unordered_set<std::string> duplicateSigs;
  for (std::size_t r = 0; r < roots.size(); ++r) {
    for (const auto& session : roots[r].extraction->aggregateSessions) {
      if (hasEvents(r, session.sessionID)) continue;
      std::string sig = aggregateSig(session);
      auto [it, inserted] = sigOwner.try_emplace(sig, r);
      if (!inserted && *roots[it->second].canonical != *roots[r].canonical)
        duplicateSigs.insert(std::move(sig));
    }
  }

  for (std::size_t r = 0; r < roots.size(); ++r) {
    const RootExtraction& extraction = *roots[r].extraction;
    const bool rootComplete = extraction.isComplete();
    for (const auto& session : extraction.aggregateSessions) {
      if (hasEvents(r, session.sessionID)) continue;
      std::string sig = aggregateSig(session);
      if (!seenAggregates.insert(joined(*roots[r].canonical, sig)).second) continue;
      const bool complete = rootComplete && !duplicateSigs.contains(sig);
      TokenAnalyticsBucketKey key{
          TokenSessionKey{kind, rootTexts[r], session.sessionID}, std::nullopt, {}};
      auto [bucket, fresh] = aggregateBuckets.try_emplace(std::move(key), session.totals, complete);
      if (fresh) {
        const TokenAnalyticsBucketKey& kept = bucket->first;
        aggregateOrder.push_back(
            {&kept,
             groupOf(static_cast<std::uint32_t>(r), numbering.session(kept.session.sessionID)),
             numbering.model(kept.model)});
      } else {
        bucket->second.second = bucket->second.second && complete;
      }
    }
  }

  // Roots, session ids, days and models are ranked once by their text
  // (equal texts sharing a rank), so that the order is decided on numbers.
  std::vector<std::uint32_t> rootRank(roots.size());
  for (std::size_t r = 0; r < roots.size(); ++r) {
    const bool same = r > 0 && compareText(*roots[r - 1].canonical, *roots[r].canonical) == 0;
    rootRank[r] = r == 0 ? 0 : rootRank[r - 1] + (same ? 0 : 1);
  }
  const auto sessionRank =
      ranksOf(numbering.sessions(), [](std::string_view a, std::string_view b) {
        return base::compareNfcCodePoints(a, b) < 0;
      }).rank;
  const auto text = [](const std::optional<SharedText>& t) -> std::string_view {
    return t ? t->view() : std::string_view();
  };
  const auto modelRank =
      ranksOf(numbering.models(), [&](const TokenModelKey* a, const TokenModelKey* b) {
        if (int c = compareText(text(a->providerID), text(b->providerID))) return c < 0;
        return compareText(text(a->modelID), text(b->modelID)) < 0;
      }).rank;

  // Days: while years have four digits the numbers order as the texts do,
  // and only other years need the texts.
  const std::vector<std::int32_t>& dayNumberOf = dayNumbers.numbers();
  const auto dayText = [](std::int32_t dayNumber) {
    return TokenUsageTimestamp::dayKeyString(dayNumber / 10000 - kYearBias, dayNumber / 100 % 100,
                                             dayNumber % 100);
  };
  const auto plainYear = [](std::int32_t dayNumber) {
    const std::int32_t year = dayNumber / 10000 - kYearBias;
    return year >= 0 && year <= 9999;
  };
  std::vector<std::string> dayTexts;
  dayTexts.reserve(dayNumberOf.size());
  for (const std::int32_t number : dayNumberOf) dayTexts.push_back(dayText(number));
  const auto dayRank = ranksOf(dayNumberOf, [&](std::int32_t a, std::int32_t b) {
                         if (plainYear(a) && plainYear(b)) return a < b;
                         return compareText(dayText(a), dayText(b)) < 0;
                       }).rank;
  const auto undatedRank = static_cast<std::uint32_t>(dayNumberOf.size());

  // The groups are few: they are ordered by root and session id, groups
  // whose root and session texts are equal sharing a place.
  std::vector<std::uint32_t> groupPlace(groups.size());
  {
    const auto placeKey = [&](std::uint32_t g) {
      return std::uint64_t{rootRank[groups[g].root]} << 32 | sessionRank[groups[g].session];
    };
    std::vector<std::uint32_t> byPlace(groups.size());
    for (std::uint32_t g = 0; g < byPlace.size(); ++g) byPlace[g] = g;
    countingSort(byPlace, numbering.sessions().size(),
                 [&](std::uint32_t g) { return sessionRank[groups[g].session]; });
    countingSort(byPlace, roots.size(), [&](std::uint32_t g) { return rootRank[groups[g].root]; });
    std::uint32_t place = 0;
    for (std::size_t i = 0; i < byPlace.size(); ++i) {
      if (i > 0 && placeKey(byPlace[i - 1]) != placeKey(byPlace[i])) ++place;
      groupPlace[byPlace[i]] = place;
    }
  }

  // Buckets, event buckets first and then aggregates, ordered by their whole
  // key in stable counting passes from its last part to its first: model,
  // day, then the group's place. Each pass has as many keys as there are
  // distinct models, days or places, and none compares or branches on the
  // order met, where sorting each session's buckets did per bucket.
  const std::size_t bucketTotal = sums.size() + aggregateOrder.size();
  std::vector<std::uint32_t> order(bucketTotal);
  {
    std::vector<std::uint32_t> modelOf(bucketTotal), dayOf(bucketTotal), placeOf(bucketTotal);
    for (std::size_t b = 0; b < bucketTotal; ++b) {
      order[b] = static_cast<std::uint32_t>(b);
      if (b < keys.size()) {
        const BucketKey& s = keys[b];
        modelOf[b] = modelRank[s.model];
        dayOf[b] = s.day == DayNumbers::kNoDay ? undatedRank : dayRank[s.day];
        placeOf[b] = groupPlace[s.group];
      } else {
        const Aggregate& a = aggregateOrder[b - keys.size()];
        modelOf[b] = modelRank[a.model];
        dayOf[b] = undatedRank;
        placeOf[b] = groupPlace[a.group];
      }
    }
    countingSort(order, numbering.models().size(), [&](std::uint32_t b) { return modelOf[b]; });
    countingSort(order, std::size_t{undatedRank} + 1, [&](std::uint32_t b) { return dayOf[b]; });
    countingSort(order, groups.size(), [&](std::uint32_t b) { return placeOf[b]; });
  }

  // Each group's key is made once, its texts shared by all its buckets:
  // one copy of a session's identifier per answer.
  std::vector<TokenSessionKey> groupKeys;
  {
    std::vector<SharedText> sessionTexts(numbering.sessions().size());
    groupKeys.reserve(groups.size());
    for (const Group& group : groups) {
      SharedText& id = sessionTexts[group.session];
      if (id.empty()) id = SharedText(numbering.sessions()[group.session]);
      groupKeys.push_back(TokenSessionKey{kind, rootTexts[group.root], id});
    }
  }

  std::vector<TokenAnalyticsBucket> out;
  base::reserveInLargePages(out, bucketTotal);
  // The sums are read out of the order they were added in, so each is
  // asked for a few buckets ahead.
  constexpr std::size_t kSumsAhead = 8;
  for (std::size_t at = 0; at < order.size(); ++at) {
    if (at + kSumsAhead < order.size() && order[at + kSumsAhead] < sums.size()) {
      __builtin_prefetch(&sums[order[at + kSumsAhead]]);
      __builtin_prefetch(&keys[order[at + kSumsAhead]]);
    }
    const std::uint32_t index = order[at];
    if (index >= sums.size()) {
      const TokenAnalyticsBucketKey& key = *aggregateOrder[index - sums.size()].key;
      // Named, not bound: a lambda may not capture a structured binding (clang 14).
      const auto& aggregate = aggregateBuckets.at(key);
      const auto& counts = aggregate.first;
      const auto& flag = aggregate.second;
      out.emplace_back(base::BuiltInPlace{[&] {
        return TokenAnalyticsBucket{key, counts, inputSemantics, std::nullopt, flag};
      }});
      continue;
    }
    // Built where it lies; only the day's text is copied.
    const BucketSums& b = sums[index];
    const BucketKey& key = keys[index];
    out.emplace_back(base::BuiltInPlace{[&] {
      return TokenAnalyticsBucket{
          TokenAnalyticsBucketKey{groupKeys[key.group],
                                  key.day == DayNumbers::kNoDay
                                      ? std::nullopt
                                      : std::optional<std::string>(dayTexts[key.day]),
                                  *numbering.models()[key.model]},
          RecordedTokens(b.value(0), b.value(1), b.value(2), b.value(3), b.value(4)),
          inputSemantics, b.eventCount, b.complete && !b.partialCoverage() && !b.conflicted};
    }});
  }
  return out;
}

}  // namespace oskel::engine

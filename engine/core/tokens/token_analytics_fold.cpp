#include "engine/core/tokens/token_analytics_fold.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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

int compareText(const std::string& a, const std::string& b) {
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

// Keys that view the extractions' own strings, so that folding an event
// allocates nothing beyond the hash tables' nodes.
struct RootSession {
  std::size_t root;
  std::string_view sessionID;
  bool operator==(const RootSession&) const = default;
};
struct RootSessionHash {
  std::size_t operator()(const RootSession& k) const noexcept {
    return k.root * 0x9E3779B97F4A7C15ULL ^ std::hash<std::string_view>{}(k.sessionID);
  }
};

// A calendar day as (year + 20000) * 10000 + month * 100 + day, so that every
// year the calendar can place stays positive.
constexpr std::int32_t kYearBias = 20000;
struct EventBucketKey {
  std::uint32_t root;
  std::uint32_t day;  // numbers of the day, session id and model, as met; a day
  std::uint32_t session;  // is `DayNumbers::kNoDay` when the event has no placeable time
  std::uint32_t model;
  bool operator==(const EventBucketKey&) const = default;
};

// The sums of one bucket, as `UsageTotals` keeps them, without its map and
// its optionals: a sum is present once an event reported it. Kept small,
// for a fold may hold one per event.
struct BucketSums {
  EventBucketKey key;
  std::int64_t sum[5] = {0, 0, 0, 0, 0};  // input, output, cacheRead, cacheWrite, total
  std::int64_t reported[5] = {0, 0, 0, 0, 0};
  std::int64_t eventCount = 0;
  bool complete = true;
  bool conflicted = false;

  void fold(int index, std::optional<std::int64_t> value) {
    if (!value) return;
    sum[index] = wrappingAdd(sum[index], *value);
    ++reported[index];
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
    return reported[index] > 0 ? std::optional(sum[index]) : std::nullopt;
  }
  bool partialCoverage() const {
    if (eventCount < 1) return false;
    return std::any_of(std::begin(reported), std::end(reported),
                       [&](std::int64_t n) { return n >= 1 && n <= eventCount - 1; });
  }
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
  std::uint32_t session(std::string_view id) { return session(id, std::hash<std::string_view>{}(id)); }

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

  std::uint32_t of(const UsageEvent& e) {
    if (!e.eventAt) return kNoDay;
    // Compared as the calendar reads the instant: its whole seconds since 1970.
    const double t = e.eventAt->unixSeconds();
    const bool cacheable = std::isfinite(t) && std::fabs(t) < kLimitSeconds;
    if (cacheable) {
      for (const Span& span : slots_[slotOf(t)].spans) {
        if (t >= span.start && t < span.end) return span.day;
      }
    }
    const auto fields = calendar_.fields(*e.eventAt);
    if (!fields) return kNoDay;
    const std::int32_t number = (static_cast<std::int32_t>(fields->year) + kYearBias) * 10000 +
                                fields->month * 100 + fields->day;
    const std::uint32_t day = numbered(number);
    if (cacheable) {
      if (const auto span = steadySpan(*fields)) {
        if (span->first <= t && t < span->second) {
          keep(slotOf(span->first), Span{span->first, span->second, day});
          keep(slotOf(span->second - 1), Span{span->first, span->second, day});
        }
      }
    }
    return day;
  }

  // Day numbers, (year + 20000) * 10000 + month * 100 + day, by day.
  const std::vector<std::int32_t>& numbers() const { return numbers_; }

 private:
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
    return static_cast<std::size_t>(static_cast<std::int64_t>(std::floor(t / 86400.0))) & (kSlots - 1);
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
      const std::int64_t days = base::daysFromCivil(local->year, static_cast<unsigned>(local->month),
                                                    static_cast<unsigned>(local->day));
      return static_cast<double>(days * 86400 + local->hour * 3600 + local->minute * 60 + local->second) -
             unix;
    };
    const auto atStart = offsetAt(first);
    const auto atEnd = offsetAt(next - 1);
    if (!atStart || !atEnd || *atStart != *atEnd) return std::nullopt;
    return std::pair{first, next};
  }

  const TokenCalendar& calendar_;
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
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

  // Extractions list a session's events together, so a session is looked
  // up once per run of its events.
  std::unordered_set<RootSession, RootSessionHash> eventSessions;
  for (std::size_t r = 0; r < roots.size(); ++r) {
    const std::string* last = nullptr;
    for (const UsageEvent& e : roots[r].extraction->events) {
      if (last && sameBytes(*last, e.sessionID)) continue;
      eventSessions.insert({r, e.sessionID});
      last = &e.sessionID;
    }
  }
  const auto hasEvents = [&](std::size_t r, const std::string& sessionID) {
    return eventSessions.contains(RootSession{r, sessionID});
  };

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

  struct HeldEvent {
    const UsageEvent* event;
    std::size_t bucket;
  };
  std::vector<HeldEvent> held;
  held.reserve(eventTotal);
  FlatIndex firstSeen(eventTotal);
  FlatIndex bucketIndex(eventTotal);
  std::vector<BucketSums> sums;
  base::reserveInLargePages(sums, eventTotal);
  std::unordered_set<std::string> seenAggregates;
  std::unordered_map<TokenAnalyticsBucketKey, std::pair<RecordedTokens, bool>> aggregateBuckets;
  std::vector<std::pair<const TokenAnalyticsBucketKey*, std::size_t>> aggregateOrder;  // with its root
  Numbering numbering(eventTotal);
  DayNumbers dayNumbers(calendar);

  for (std::size_t r = 0; r < roots.size(); ++r) {
    const RootExtraction& extraction = *roots[r].extraction;
    const bool rootComplete = extraction.isComplete();
    // A block of events is hashed first, so that each lookup's slots can be
    // asked for a few events ahead of it; a block is small enough that its
    // events are still at hand when they are looked up and added.
    struct Hashes {
      std::size_t copy;
      std::size_t bucket;
      std::uint32_t day;
      std::uint32_t session;
      std::uint32_t model;
    };
    constexpr std::size_t kBlock = 256;
    std::array<Hashes, kBlock> hashes;
    const std::string* lastSession = nullptr;
    std::size_t sessionHash = 0;
    std::uint32_t session = 0;
    const std::vector<UsageEvent>& events = extraction.events;
    for (std::size_t from = 0; from < events.size(); from += kBlock) {
      const std::size_t count = std::min(kBlock, events.size() - from);
      for (std::size_t k = 0; k < count; ++k) {
        const UsageEvent& e = events[from + k];
        if (!lastSession || !sameBytes(*lastSession, e.sessionID)) {
          sessionHash = std::hash<std::string_view>{}(e.sessionID);
          session = numbering.session(e.sessionID, sessionHash);
          lastSession = &e.sessionID;
        }
        const std::uint32_t day = dayNumbers.of(e);
        const std::uint32_t model = numbering.model(e.model);
        hashes[k] = {hashMixed(sessionHash, std::hash<std::string_view>{}(e.dedupKey)),
                     hashMixed(hashMixed(hashMixed(sessionHash, r), static_cast<std::size_t>(day)), model),
                     day, session, model};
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
          return held[i].event->dedupKey == e.dedupKey && held[i].event->sessionID == e.sessionID;
        });
        if (first != FlatIndex::kAbsent) {
          if (!(*held[first].event == e)) sums[held[first].bucket].conflicted = true;
          continue;
        }
        const EventBucketKey key{static_cast<std::uint32_t>(r), h.day, h.session, h.model};
        const auto sumsNext = static_cast<std::uint32_t>(sums.size());
        std::uint32_t slot =
            bucketIndex.findOrAdd(h.bucket, [&](std::uint32_t i) { return sums[i].key == key; });
        if (slot == FlatIndex::kAbsent) {
          slot = sumsNext;
          sums.push_back(BucketSums{key});
        }
        held.push_back(HeldEvent{&e, slot});
        BucketSums& bucket = sums[slot];
        bucket.add(e);
        bucket.complete = bucket.complete && rootComplete;
      }
    }
    for (const auto& session : extraction.aggregateSessions) {
      if (hasEvents(r, session.sessionID)) continue;
      std::string sig = aggregateSig(session);
      if (!seenAggregates.insert(joined(*roots[r].canonical, sig)).second) continue;
      const bool complete = rootComplete && !duplicateSigs.contains(sig);
      TokenAnalyticsBucketKey key{
          TokenSessionKey{kind, *roots[r].canonical, session.sessionID}, std::nullopt, {}};
      auto [bucket, fresh] = aggregateBuckets.try_emplace(std::move(key), session.totals, complete);
      if (fresh) {
        aggregateOrder.emplace_back(&bucket->first, r);
      } else {
        bucket->second.second = bucket->second.second && complete;
      }
    }
  }

  // The buckets are ordered through light views first, so that each is
  // built once, in place, in its final position. Roots, session ids and
  // models are ranked once by their text (equal texts sharing a rank), so
  // that the order is decided on numbers.
  std::vector<std::uint32_t> rootRank(roots.size());
  for (std::size_t r = 0; r < roots.size(); ++r) {
    const bool same = r > 0 && compareText(*roots[r - 1].canonical, *roots[r].canonical) == 0;
    rootRank[r] = r == 0 ? 0 : rootRank[r - 1] + (same ? 0 : 1);
  }
  std::vector<std::uint32_t> aggregateSession, aggregateModel;
  aggregateSession.reserve(aggregateOrder.size());
  aggregateModel.reserve(aggregateOrder.size());
  for (const auto& [key, r] : aggregateOrder) {
    aggregateSession.push_back(numbering.session(key->session.sessionID));
    aggregateModel.push_back(numbering.model(key->model));
  }
  const auto sessionRank = ranksOf(numbering.sessions(), [](std::string_view a, std::string_view b) {
                             return base::compareNfcCodePoints(a, b) < 0;
                           }).rank;
  static const std::string kEmpty;
  const auto text = [](const std::optional<std::string>& t) -> const std::string& {
    return t ? *t : kEmpty;
  };
  const auto modelRank =
      ranksOf(numbering.models(), [&](const TokenModelKey* a, const TokenModelKey* b) {
        if (int c = compareText(text(a->providerID), text(b->providerID))) return c < 0;
        return compareText(text(a->modelID), text(b->modelID)) < 0;
      }).rank;

  // Days are ranked once, by their text: while years have four digits the
  // numbers order as the texts do, and only other years need the texts.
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

  struct View {
    std::uint32_t root;
    std::uint32_t session;
    std::uint32_t day;  // rank; `undatedRank` for no day, which sorts last
    std::uint32_t model;
    const BucketSums* sums;
    const TokenAnalyticsBucketKey* aggregate;
  };
  std::vector<View> views;
  views.reserve(sums.size() + aggregateOrder.size());
  for (const BucketSums& b : sums) {
    views.push_back(View{rootRank[b.key.root], sessionRank[b.key.session],
                         b.key.day == DayNumbers::kNoDay ? undatedRank : dayRank[b.key.day],
                         modelRank[b.key.model], &b, nullptr});
  }
  for (std::size_t i = 0; i < aggregateOrder.size(); ++i) {
    const auto& [key, r] = aggregateOrder[i];
    views.push_back(View{rootRank[r], sessionRank[aggregateSession[i]], undatedRank,
                         modelRank[aggregateModel[i]], nullptr, key});
  }
  // On ranks alone, from the last key to the first.
  std::vector<std::uint32_t> order(views.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  countingSort(order, modelRank.size(), [&](std::uint32_t i) { return views[i].model; });
  countingSort(order, dayNumberOf.size() + 1, [&](std::uint32_t i) { return views[i].day; });
  countingSort(order, sessionRank.size(), [&](std::uint32_t i) { return views[i].session; });
  countingSort(order, roots.size(), [&](std::uint32_t i) { return views[i].root; });

  std::vector<TokenAnalyticsBucket> out;
  base::reserveInLargePages(out, views.size());
  // The sums are read out of the order they were added in, so each is
  // asked for a few buckets ahead.
  constexpr std::size_t kSumsAhead = 8;
  for (std::size_t at = 0; at < order.size(); ++at) {
    if (at + kSumsAhead < order.size()) __builtin_prefetch(views[order[at + kSumsAhead]].sums);
    const View& v = views[order[at]];
    if (v.aggregate) {
      const auto& [counts, flag] = aggregateBuckets.at(*v.aggregate);
      out.push_back(TokenAnalyticsBucket{*v.aggregate, counts, inputSemantics, std::nullopt, flag});
      continue;
    }
    // Filled where it lies, so that no key is built first and then moved.
    const BucketSums& b = *v.sums;
    TokenAnalyticsBucket& bucket = out.emplace_back();
    bucket.key.session.kind = kind;
    bucket.key.session.storageRoot = *roots[b.key.root].canonical;
    bucket.key.session.sessionID = numbering.sessions()[b.key.session];
    if (b.key.day != DayNumbers::kNoDay) bucket.key.day = dayTexts[b.key.day];
    bucket.key.model = *numbering.models()[b.key.model];
    bucket.tokens = RecordedTokens(b.value(0), b.value(1), b.value(2), b.value(3), b.value(4));
    bucket.inputSemantics = inputSemantics;
    bucket.recordCount = b.eventCount;
    bucket.isComplete = b.complete && !b.partialCoverage() && !b.conflicted;
  }
  return out;
}

}  // namespace oskel::engine

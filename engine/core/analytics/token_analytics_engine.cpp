#include "engine/core/analytics/token_analytics_engine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/analytics/measure_accumulator.h"
#include "engine/core/tokens/flat_index.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

// Byte-wise order of two texts, as `std::string::compare` gives it, inline:
// the report compares a few short texts per bucket, where a library call
// per comparison costs more than the comparison.
int compareText(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
  }
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// A session as the report groups it: kind, storage root and identifier,
// viewed in the caller's snapshots (which outlive the report run). The
// source tag follows from the storage root.
struct SessionID {
  AgentKind kind;
  std::string_view storageRoot;
  std::string_view sessionID;
  bool operator==(const SessionID&) const = default;
};

std::string describe(const TokenAnalyticsBucketKey& key) {
  return key.session.sessionID + "/" + key.day.value_or("undated") + "/" +
         tokenModelLabel(key.model);
}

// A session's kind text, identifier and tag, ordered by comparing each text
// once; kind texts are the same static strings, so equal kinds compare
// without reading them.
struct SessionName {
  std::string_view kind, id, tag;
  int compare(const SessionName& o) const {
    if (kind.data() != o.kind.data()) {
      if (const int c = compareText(kind, o.kind)) return c;
    }
    if (const int c = compareText(id, o.id)) return c;
    return compareText(tag, o.tag);
  }
  bool operator<(const SessionName& o) const { return compare(o) < 0; }
};

// Distinct texts ranked by their order, equal texts sharing a rank.
template <class Text>
std::vector<std::uint32_t> ranksOf(const std::vector<Text>& texts) {
  std::vector<std::uint32_t> order(texts.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
  std::vector<std::uint32_t> rank(texts.size());
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && texts[order[i - 1]] < texts[order[i]]) ++next;
    rank[order[i]] = next;
  }
  return rank;
}

// The grouping tables of one report run. Sessions and models are numbered
// as they are first met, and the lists come out already in the order they
// are shown in, sorted on small keys rather than on the finished rows.
class Slices {
 public:
  // The index starts small: a day's report admits few of the buckets.
  Slices(bool& sawNegative, std::size_t bucketBound) : sawNegative_(sawNegative), index_(256) {
    sessions_.reserve(bucketBound);
    detailBuckets_.reserve(bucketBound);
  }

  std::size_t session(const SessionID& s) {
    // Sources publish a session's buckets together, so most lookups are
    // answered by the previous one without hashing the texts.
    if (lastSession_ < sessions_.size() && sessions_[lastSession_].id == s) return lastSession_;
    const std::size_t hash = hashMixed(
        hashMixed(static_cast<std::size_t>(s.kind), std::hash<std::string_view>{}(s.storageRoot)),
        std::hash<std::string_view>{}(s.sessionID));
    const auto next = static_cast<std::uint32_t>(sessions_.size());
    std::uint32_t found =
        index_.findOrAdd(hash, [&](std::uint32_t i) { return sessions_[i].id == s; });
    if (found == FlatIndex::kAbsent) {
      found = next;
      // Roots are few and their sessions come together: the last root's
      // tag mostly serves again.
      if (!lastTag_ || lastRoot_ != s.storageRoot) {
        auto tag = tags_.find(s.storageRoot);
        if (tag == tags_.end())
          tag = tags_.emplace(s.storageRoot, tokenSourceTag(s.storageRoot)).first;
        lastRoot_ = s.storageRoot;
        lastTag_ = &tag->second;
      }
      sessions_.push_back(Session{s, *lastTag_, {}, {}, {}, {}});
    }
    lastSession_ = found;
    return found;
  }

  void feedTrend(const TokenAnalyticsBucket& b) {
    const std::string& day = *b.key.day;
    if (lastDay_ == trend_.end() || lastDay_->first != day)
      lastDay_ = trend_.try_emplace(day).first;
    lastDay_->second.accumulate(b, sawNegative_);
  }

  void feedSpan(const TokenAnalyticsBucket& b, std::size_t s) {
    const std::string_view d = *b.key.day;
    Session& session = sessions_[s];
    if (!session.firstDay) {
      session.firstDay = d;
      session.lastDay = d;
    } else {
      if (d < *session.firstDay) session.firstDay = d;
      if (*session.lastDay < d) session.lastDay = d;
    }
  }

  void feedSlices(const TokenAnalyticsBucket& b, std::size_t s) {
    const AgentKind kind = b.key.session.kind;
    kinds_[kind].accumulate(b, sawNegative_);
    const std::uint32_t m = model(b.key.model);
    Model& model = models_[m];
    model.acc.accumulate(b, sawNegative_);
    model.kinds.insert(kind);
    Session& session = sessions_[s];
    if (std::find(session.models.begin(), session.models.end(), m) == session.models.end()) {
      session.models.push_back(m);
      ++model.sessionCount;
    }
    session.acc.accumulate(b, sawNegative_);
    detailBuckets_.push_back({&b, static_cast<std::uint32_t>(s), m});
  }

  void finish(TokenAnalyticsReport& report) {
    report.trend.reserve(trend_.size());
    for (const auto& [day, acc] : trend_) report.trend.push_back({day, acc.measureSet()});
    std::map<AgentKind, std::int64_t> kindSessions;
    for (const Session& session : sessions_) ++kindSessions[session.id.kind];
    report.kinds.reserve(kinds_.size());
    for (const auto& [kind, acc] : kinds_)
      report.kinds.push_back({kind, acc.measureSet(), kindSessions[kind]});
    std::vector<std::string> modelLabels;
    modelLabels.reserve(models_.size());
    report.models.reserve(models_.size());
    for (const Model& m : models_) {
      modelLabels.push_back(tokenModelLabel(*m.key));
      report.models.push_back({*m.key, modelLabels.back(),
                               std::vector<AgentKind>(m.kinds.begin(), m.kinds.end()),
                               m.acc.measureSet(), m.sessionCount});
    }
    // The model slices were met in report order of their keys before.
    std::vector<std::size_t> modelOrder(models_.size());
    for (std::size_t i = 0; i < modelOrder.size(); ++i) modelOrder[i] = i;
    std::sort(modelOrder.begin(), modelOrder.end(),
              [&](std::size_t a, std::size_t b) { return *models_[a].key < *models_[b].key; });
    std::vector<TokenModelSlice> byKey;
    byKey.reserve(modelOrder.size());
    for (std::size_t i : modelOrder) byKey.push_back(report.models[i]);
    report.models = std::move(byKey);

    // Identifiers that stand for sessions under more than one storage root.
    std::unordered_map<std::string_view, std::pair<std::string_view, bool>> firstTag;
    firstTag.reserve(sessions_.size());
    for (const auto& session : sessions_) {
      auto [it, inserted] = firstTag.try_emplace(session.id.sessionID, session.tag, false);
      if (!inserted && it->second.first != session.tag) it->second.second = true;
    }
    std::vector<std::string> labels;
    labels.reserve(sessions_.size());
    for (const Session& session : sessions_)
      labels.push_back(tokenSessionLabel(session.id.sessionID, session.tag,
                                         firstTag.at(session.id.sessionID).second));

    // Sessions: highest rank first, then kind, identifier and tag.
    struct SessionOrder {
      int basis;
      std::int64_t figure;
      SessionName name;
    };
    std::vector<TokenMeasureSet> sessionMeasures;
    sessionMeasures.reserve(sessions_.size());
    std::vector<SessionOrder> sessionKeys;
    sessionKeys.reserve(sessions_.size());
    for (const Session& session : sessions_) {
      sessionMeasures.push_back(session.acc.measureSet());
      const TokenMeasureSet& m = sessionMeasures.back();
      const int basis = m.total.value ? 3 : m.output.value ? 2 : m.input.value ? 1 : 0;
      sessionKeys.push_back({basis,
                             tokenRankFigure(m),
                             {toString(session.id.kind), session.id.sessionID, session.tag}});
    }
    std::vector<std::uint32_t> sessionOrder(sessions_.size());
    for (std::uint32_t i = 0; i < sessionOrder.size(); ++i) sessionOrder[i] = i;
    std::stable_sort(sessionOrder.begin(), sessionOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
      const SessionOrder& x = sessionKeys[a];
      const SessionOrder& y = sessionKeys[b];
      if (x.basis != y.basis) return x.basis > y.basis;
      if (x.figure != y.figure) return x.figure > y.figure;
      return x.name < y.name;
    });
    report.sessions.resize(sessions_.size());
    for (std::size_t at = 0; at < sessionOrder.size(); ++at) {
      const std::uint32_t i = sessionOrder[at];
      Session& session = sessions_[i];
      TokenSessionSlice& slice = report.sessions[at];
      slice.kind = session.id.kind;
      slice.sessionID = std::string(session.id.sessionID);
      slice.sourceTag = session.tag;
      slice.label = labels[i];
      slice.measures = sessionMeasures[i];
      if (session.firstDay) {
        slice.firstDay.emplace(*session.firstDay);
        slice.lastDay.emplace(*session.lastDay);
      }
      slice.rankBasis = tokenRankBasis(slice.measures);
    }

    // Details: dated before undated, then by day, kind, identifier, tag and
    // model label, each ranked once.
    std::vector<SessionName> names;
    names.reserve(sessions_.size());
    for (const SessionOrder& k : sessionKeys) names.push_back(k.name);
    const auto nameRank = ranksOf(names);
    const auto labelRank = ranksOf(modelLabels);
    // Days are few: the rows are dealt into one run per day rank (undated
    // last), then each run is sorted on its small keys.
    std::unordered_map<std::string_view, std::uint32_t> dayIndex;
    std::vector<std::string_view> days;
    std::vector<std::uint32_t> detailDay(detailBuckets_.size());
    std::string_view lastDay;
    std::uint32_t lastIndex = UINT32_MAX;
    for (std::uint32_t i = 0; i < detailBuckets_.size(); ++i) {
      const auto& day = detailBuckets_[i].bucket->key.day;
      if (!day) continue;
      if (lastIndex == UINT32_MAX || lastDay != *day) {
        lastIndex =
            dayIndex.try_emplace(*day, static_cast<std::uint32_t>(days.size())).first->second;
        if (lastIndex == days.size()) days.push_back(*day);
        lastDay = *day;
      }
      detailDay[i] = lastIndex;
    }
    const auto dayRank = ranksOf(days);
    const auto undatedRank = static_cast<std::uint32_t>(days.size());
    std::vector<std::uint32_t> runStart(days.size() + 2, 0);
    for (std::uint32_t i = 0; i < detailBuckets_.size(); ++i) {
      const bool dated = detailBuckets_[i].bucket->key.day.has_value();
      ++runStart[(dated ? dayRank[detailDay[i]] : undatedRank) + 1];
    }
    for (std::size_t r = 1; r < runStart.size(); ++r) runStart[r] += runStart[r - 1];
    struct DetailOrder {
      std::uint32_t name;
      std::uint32_t label;
      std::uint32_t detail;
    };
    std::vector<DetailOrder> detailOrder(detailBuckets_.size());
    {
      std::vector<std::uint32_t> next(runStart.begin(), runStart.end() - 1);
      for (std::uint32_t i = 0; i < detailBuckets_.size(); ++i) {
        const Detail& d = detailBuckets_[i];
        const std::uint32_t day = d.bucket->key.day ? dayRank[detailDay[i]] : undatedRank;
        detailOrder[next[day]++] = {nameRank[d.session], labelRank[d.model], i};
      }
    }
    for (std::size_t r = 0; r + 1 < runStart.size(); ++r) {
      std::sort(detailOrder.begin() + runStart[r], detailOrder.begin() + runStart[r + 1],
                [](const DetailOrder& a, const DetailOrder& b) {
                  return std::tie(a.name, a.label, a.detail) < std::tie(b.name, b.label, b.detail);
                });
    }
    report.details.resize(detailBuckets_.size());
    for (std::size_t i = 0; i < detailOrder.size(); ++i) {
      const Detail& d = detailBuckets_[detailOrder[i].detail];
      const TokenAnalyticsBucket& b = *d.bucket;
      const Session& session = sessions_[d.session];
      TokenDetailRow& row = report.details[i];
      row.day = b.key.day;
      row.kind = b.key.session.kind;
      row.sessionID = b.key.session.sessionID;
      row.sourceTag = session.tag;
      row.sessionLabel = labels[d.session];
      row.model = b.key.model;
      row.modelLabel = modelLabels[d.model];
      row.tokens = b.tokens;
      row.normalizedInput = normalizedInput(b.tokens, b.inputSemantics);
      row.inputSemantics = b.inputSemantics;
      row.recordCount = b.recordCount;
      row.isComplete = b.isComplete;
    }
    // The sessions and details were built in their shown order above; the
    // shared ordering still settles the short lists.
    std::vector<TokenSessionSlice> sessions = std::move(report.sessions);
    std::vector<TokenDetailRow> details = std::move(report.details);
    orderReportLists(report);
    report.sessions = std::move(sessions);
    report.details = std::move(details);
  }

 private:
  std::uint32_t model(const TokenModelKey& key) {
    if (lastModel_ < models_.size() && *models_[lastModel_].key == key) return lastModel_;
    auto [it, inserted] = modelIndex_.try_emplace(key, models_.size());
    if (inserted) models_.push_back(Model{&it->first, {}, {}, 0});
    lastModel_ = it->second;
    return it->second;
  }

  struct Session {
    SessionID id;
    std::string_view tag;
    MeasureAcc acc;
    std::optional<std::string_view> firstDay;
    std::optional<std::string_view> lastDay;
    std::vector<std::uint32_t> models;
  };
  struct Model {
    const TokenModelKey* key;
    MeasureAcc acc;
    std::set<AgentKind> kinds;
    std::int64_t sessionCount = 0;
  };
  struct Detail {
    const TokenAnalyticsBucket* bucket;
    std::uint32_t session;
    std::uint32_t model;
  };

  bool& sawNegative_;
  std::map<std::string, MeasureAcc> trend_;
  std::map<std::string, MeasureAcc>::iterator lastDay_ = trend_.end();
  std::map<AgentKind, MeasureAcc> kinds_;
  std::map<TokenModelKey, std::uint32_t> modelIndex_;
  std::vector<Model> models_;
  std::uint32_t lastModel_ = UINT32_MAX;
  std::size_t lastSession_ = SIZE_MAX;
  std::unordered_map<std::string_view, std::string> tags_;
  std::string_view lastRoot_;
  const std::string* lastTag_ = nullptr;
  FlatIndex index_;
  std::vector<Session> sessions_;
  std::vector<Detail> detailBuckets_;
};

// A strict order of bucket keys: a snapshot whose keys rise under it holds
// no duplicate, and most do, since the sources publish sorted buckets.
// Each text is compared once, not once per direction as a tuple would.
int compareOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a && b) return compareText(*a, *b);
  return static_cast<int>(a.has_value()) - static_cast<int>(b.has_value());
}
bool keyBefore(const TokenAnalyticsBucketKey& a, const TokenAnalyticsBucketKey& b) {
  if (int c = compareText(a.session.storageRoot, b.session.storageRoot)) return c < 0;
  if (int c = compareText(a.session.sessionID, b.session.sessionID)) return c < 0;
  if (int c = compareOptional(a.day, b.day)) return c < 0;
  if (int c = compareOptional(a.model.providerID, b.model.providerID)) return c < 0;
  if (int c = compareOptional(a.model.modelID, b.model.modelID)) return c < 0;
  return a.session.kind < b.session.kind;
}

struct BucketIDHash {
  std::size_t operator()(const TokenAnalyticsBucketKey& k) const noexcept {
    return std::hash<TokenAnalyticsBucketKey>{}(k);
  }
};

}  // namespace

TokenCalendar TokenAnalyticsEngine::calendarOf(const TokenAnalyticsQuery& query) {
  if (auto named = TokenCalendar::named(query.timeZone)) return *named;
  return TokenCalendar::utc();
}

bool TokenAnalyticsEngine::validDay(std::string_view text) {
  return isCalendarDayText(text);
}

TokenAnalyticsEngine::Bounds TokenAnalyticsEngine::resolveBounds(const TokenAnalyticsQuery& query,
                                                                 const TokenCalendar& calendar) {
  const auto day = [&](Instant t) { return TokenUsageTimestamp::dayKey(t, calendar); };
  const auto last = [&](int days) -> Bounds {
    const Instant start = calendar.addingDays(query.asOf, -(days - 1)).value_or(query.asOf);
    return Days{day(start), day(query.asOf)};
  };
  using Preset = TokenAnalyticsQuery::Preset;
  switch (query.preset) {
    case Preset::today:
      return last(1);
    case Preset::last7Days:
      return last(7);
    case Preset::last30Days:
      return last(30);
    case Preset::custom:
      if (query.customStartDay && query.customEndDay && validDay(*query.customStartDay) &&
          validDay(*query.customEndDay) && *query.customStartDay <= *query.customEndDay) {
        return Days{*query.customStartDay, *query.customEndDay};
      }
      return Invalid{};
    case Preset::all:
      return Unbounded{};
  }
  return Invalid{};
}

TokenAnalyticsReport TokenAnalyticsEngine::report(
    const std::vector<TokenAnalyticsSnapshot>& snapshots, const TokenAnalyticsQuery& query) {
  const TokenCalendar calendar = calendarOf(query);
  const Bounds bounds = resolveBounds(query, calendar);
  TokenAnalyticsReport report;
  report.preset = query.preset;
  report.timeZoneIdentifier = query.timeZone;
  report.asOf = query.asOf;
  report.sourcesTotal = static_cast<std::int64_t>(snapshots.size());
  report.undatedIncluded = !std::holds_alternative<Days>(bounds);
  if (const auto* days = std::get_if<Days>(&bounds)) {
    report.rangeStartDay = days->start;
    report.rangeEndDay = days->end;
  }
  if (std::holds_alternative<Invalid>(bounds)) {
    report.coverage.push_back("report: custom range invalid (" +
                              query.customStartDay.value_or("nil") + ".." +
                              query.customEndDay.value_or("nil") +
                              ") \xE2\x80\x94 expected yyyy-MM-dd, start \xE2\x89\xA4 end");
    return report;
  }
  const auto* days = std::get_if<Days>(&bounds);

  struct Accepted {
    const TokenAnalyticsSnapshot* snapshot;
    bool tzMatch;
  };
  std::vector<Accepted> accepted;
  std::set<AgentKind> seenKinds;
  for (const auto& snapshot : snapshots) {
    const std::string kind(toString(snapshot.kind));
    if (!seenKinds.insert(snapshot.kind).second) {
      report.coverage.push_back(
          kind +
          ": second snapshot for the same provider ignored \xE2\x80\x94 conflicting sources");
      continue;
    }
    if (snapshot.unavailableReason) {
      report.coverage.push_back(kind + ": unavailable \xE2\x80\x94 " + *snapshot.unavailableReason);
    }
    if (!snapshot.isComplete) {
      report.coverage.push_back(kind + ": collection incomplete \xE2\x80\x94 figures are partial");
    }
    const bool collected = snapshot.capturedAt > kDistantPast;
    const double age = query.asOf - snapshot.capturedAt;
    if (collected && age > query.staleAfter) {
      report.coverage.push_back(kind + ": last collected " +
                                std::to_string(static_cast<std::int64_t>(age)) +
                                "s ago \xE2\x80\x94 may be stale");
    }
    if (collected && (!report.lastCollectedAt || *report.lastCollectedAt < snapshot.capturedAt)) {
      report.lastCollectedAt = snapshot.capturedAt;
    }
    if (!snapshot.buckets.empty()) ++report.sourcesReporting;
    const auto zone = TokenCalendar::named(snapshot.timeZoneIdentifier);
    const bool tzMatch = zone && zone->timeZoneID() == calendar.timeZoneID();
    if (!tzMatch) {
      report.coverage.push_back(
          kind + ": collected in " + snapshot.timeZoneIdentifier + "; " +
          (days ? "excluded from this " + query.timeZone + " view"
                : std::string("its day figures are excluded from the daily trend")));
    }
    accepted.push_back({&snapshot, tzMatch});
  }

  bool sawNegative = false;
  MeasureAcc measures;
  MeasureAcc undated;
  std::int64_t undatedCount = 0;
  std::size_t bucketBound = 0;
  for (const auto& a : accepted) bucketBound += a.snapshot->buckets.size();
  Slices slices(sawNegative, bucketBound);
  for (const auto& [snapshot, tzMatch] : accepted) {
    const auto& buckets = snapshot->buckets;
    // Keys that rise hold no duplicate. They are checked in the same pass
    // that admits the buckets; at the first key that does not rise, the
    // keys before it (all distinct) seed the set that catches duplicates.
    bool rising = true;
    std::unordered_set<TokenAnalyticsBucketKey, BucketIDHash> seen;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
      const TokenAnalyticsBucket& b = buckets[i];
      if (rising && i > 0 && !keyBefore(buckets[i - 1].key, b.key)) {
        rising = false;
        seen.reserve(buckets.size());
        for (std::size_t j = 0; j < i; ++j) seen.insert(buckets[j].key);
      }
      if (!rising && !seen.insert(b.key).second) {
        report.coverage.push_back(std::string(toString(snapshot->kind)) + ": duplicate bucket " +
                                  describe(b.key) + " \xE2\x80\x94 first kept, later dropped");
        continue;
      }
      if (query.kinds && !query.kinds->contains(b.key.session.kind)) continue;
      if (query.models && !query.models->contains(b.key.model)) continue;
      const auto session = [&] {
        return slices.session(
            SessionID{b.key.session.kind, b.key.session.storageRoot, b.key.session.sessionID});
      };
      if (!b.key.day) {
        ++undatedCount;
        undated.accumulate(b, sawNegative);
        if (!days) {
          measures.accumulate(b, sawNegative);
          slices.feedSlices(b, session());
        }
        continue;
      }
      if (days) {
        if (!tzMatch || compareText(*b.key.day, days->start) < 0 ||
            compareText(days->end, *b.key.day) < 0)
          continue;
        const std::size_t s = session();
        measures.accumulate(b, sawNegative);
        slices.feedTrend(b);
        slices.feedSpan(b, s);
        slices.feedSlices(b, s);
      } else {
        const std::size_t s = session();
        measures.accumulate(b, sawNegative);
        if (tzMatch) slices.feedTrend(b);
        slices.feedSpan(b, s);
        slices.feedSlices(b, s);
      }
    }
  }

  if (sawNegative)
    report.coverage.push_back(
        "report: negative recorded values dropped \xE2\x80\x94 data not credible");
  if (undatedCount >= 1) {
    report.coverage.push_back("report: " + std::to_string(undatedCount) +
                              (days ? " undated bucket(s) excluded from date-filtered totals "
                                      "\xE2\x80\x94 disclosed under `undated`"
                                    : " undated bucket(s) included once (no date attribution)"));
  }
  const std::int64_t partial = measures.partialBuckets + (days ? undated.partialBuckets : 0);
  const std::int64_t refused = measures.input.excluded + (days ? undated.input.excluded : 0);
  if (partial >= 1) {
    report.coverage.push_back("report: " + std::to_string(partial) +
                              " bucket(s) incomplete \xE2\x80\x94 counts may still grow");
  }
  if (refused >= 1) {
    report.coverage.push_back(
        "report: input of " + std::to_string(refused) +
        " bucket(s) excluded \xE2\x80\x94 source input semantics not comparable");
  }
  report.measures = measures.measureSet();
  report.undated = undated.measureSet();
  slices.finish(report);
  return report;
}

}  // namespace oskel::engine

#include "engine/core/analytics/token_analytics_engine.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/analytics/measure_accumulator.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

// A session as the report groups it: kind, storage root and identifier,
// viewed in the caller's snapshots (which outlive the report run). The
// source tag follows from the storage root.
struct SessionID {
  AgentKind kind;
  std::string_view storageRoot;
  std::string_view sessionID;
  bool operator==(const SessionID&) const = default;
};

struct SessionIDHash {
  std::size_t operator()(const SessionID& s) const noexcept {
    std::size_t h = std::hash<int>{}(static_cast<int>(s.kind));
    h = h * 31 + std::hash<std::string_view>{}(s.storageRoot);
    return h * 31 + std::hash<std::string_view>{}(s.sessionID);
  }
};

std::string describe(const TokenAnalyticsBucketKey& key) {
  return key.session.sessionID + "/" + key.day.value_or("undated") + "/" +
         tokenModelLabel(key.model);
}

// The grouping tables of one report run. Sessions are numbered as they are
// first met, so that the per-kind and per-model session sets hold numbers.
class Slices {
 public:
  explicit Slices(bool& sawNegative) : sawNegative_(sawNegative) {}

  std::size_t session(const SessionID& s) {
    auto [it, inserted] = index_.try_emplace(s, sessions_.size());
    if (inserted) sessions_.push_back(Session{s, tokenSourceTag(s.storageRoot)});
    return it->second;
  }

  void feedTrend(const TokenAnalyticsBucket& b) { trend_[*b.key.day].accumulate(b, sawNegative_); }

  void feedSpan(const TokenAnalyticsBucket& b, std::size_t s) {
    const std::string& d = *b.key.day;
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
    const TokenModelKey& model = b.key.model;
    Kind& k = kinds_[kind];
    k.acc.accumulate(b, sawNegative_);
    k.sessions.insert(s);
    auto modelIt = models_.find(model);
    if (modelIt == models_.end()) modelIt = models_.emplace(model, Model{}).first;
    modelIt->second.acc.accumulate(b, sawNegative_);
    modelIt->second.kinds.insert(kind);
    modelIt->second.sessions.insert(s);
    sessions_[s].acc.accumulate(b, sawNegative_);
    detailBuckets_.emplace_back(&b, s);
  }

  void finish(TokenAnalyticsReport& report) {
    report.trend.reserve(trend_.size());
    for (const auto& [day, acc] : trend_) report.trend.push_back({day, acc.measureSet()});
    report.kinds.reserve(kinds_.size());
    for (const auto& [kind, k] : kinds_) {
      report.kinds.push_back(
          {kind, k.acc.measureSet(), static_cast<std::int64_t>(k.sessions.size())});
    }
    report.models.reserve(models_.size());
    for (const auto& [model, m] : models_) {
      report.models.push_back({model, tokenModelLabel(model),
                               std::vector<AgentKind>(m.kinds.begin(), m.kinds.end()),
                               m.acc.measureSet(), static_cast<std::int64_t>(m.sessions.size())});
    }
    // Identifiers that stand for sessions under more than one storage root.
    std::unordered_map<std::string_view, std::set<std::string_view>> tags;
    for (const auto& session : sessions_) tags[session.id.sessionID].insert(session.tag);
    std::vector<bool> shared(sessions_.size());
    for (std::size_t i = 0; i < sessions_.size(); ++i)
      shared[i] = tags[sessions_[i].id.sessionID].size() >= 2;
    report.sessions.reserve(sessions_.size());
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
      const Session& session = sessions_[i];
      TokenSessionSlice slice;
      slice.kind = session.id.kind;
      slice.sessionID = std::string(session.id.sessionID);
      slice.sourceTag = session.tag;
      slice.label = tokenSessionLabel(slice.sessionID, session.tag, shared[i]);
      slice.measures = session.acc.measureSet();
      slice.firstDay = session.firstDay;
      slice.lastDay = session.lastDay;
      slice.rankBasis = tokenRankBasis(slice.measures);
      report.sessions.push_back(std::move(slice));
    }
    report.details.reserve(detailBuckets_.size());
    std::map<TokenModelKey, std::string> labels;
    for (const auto& [model, m] : models_) labels.emplace(model, tokenModelLabel(model));
    for (const auto& [bucket, s] : detailBuckets_) {
      const TokenAnalyticsBucket& b = *bucket;
      const Session& session = sessions_[s];
      TokenDetailRow row;
      row.day = b.key.day;
      row.kind = b.key.session.kind;
      row.sessionID = b.key.session.sessionID;
      row.sourceTag = session.tag;
      row.sessionLabel = tokenSessionLabel(row.sessionID, session.tag, shared[s]);
      row.model = b.key.model;
      row.modelLabel = labels.at(b.key.model);
      row.tokens = b.tokens;
      row.normalizedInput = normalizedInput(b.tokens, b.inputSemantics);
      row.inputSemantics = b.inputSemantics;
      row.recordCount = b.recordCount;
      row.isComplete = b.isComplete;
      report.details.push_back(std::move(row));
    }
    orderReportLists(report);
  }

 private:
  struct Session {
    SessionID id;
    std::string tag;
    MeasureAcc acc;
    std::optional<std::string> firstDay;
    std::optional<std::string> lastDay;
  };
  struct Kind {
    MeasureAcc acc;
    std::unordered_set<std::size_t> sessions;
  };
  struct Model {
    MeasureAcc acc;
    std::set<AgentKind> kinds;
    std::unordered_set<std::size_t> sessions;
  };

  bool& sawNegative_;
  std::map<std::string, MeasureAcc> trend_;
  std::map<AgentKind, Kind> kinds_;
  std::map<TokenModelKey, Model> models_;
  std::unordered_map<SessionID, std::size_t, SessionIDHash> index_;
  std::vector<Session> sessions_;
  std::vector<std::pair<const TokenAnalyticsBucket*, std::size_t>> detailBuckets_;
};

// A strict order of bucket keys: a snapshot whose keys rise under it holds
// no duplicate, and most do, since the sources publish sorted buckets.
bool keyBefore(const TokenAnalyticsBucketKey& a, const TokenAnalyticsBucketKey& b) {
  return std::tie(a.session.storageRoot, a.session.sessionID, a.day, a.model.providerID,
                  a.model.modelID,
                  a.session.kind) < std::tie(b.session.storageRoot, b.session.sessionID, b.day,
                                             b.model.providerID, b.model.modelID, b.session.kind);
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
  Slices slices(sawNegative);
  for (const auto& [snapshot, tzMatch] : accepted) {
    const auto& buckets = snapshot->buckets;
    bool rising = true;
    for (std::size_t i = 1; i < buckets.size() && rising; ++i)
      rising = keyBefore(buckets[i - 1].key, buckets[i].key);
    std::unordered_set<TokenAnalyticsBucketKey, BucketIDHash> seen;
    if (!rising) seen.reserve(buckets.size());
    for (const auto& b : buckets) {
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
        if (!tzMatch || *b.key.day < days->start || days->end < *b.key.day) continue;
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

#include "engine/core/analytics/token_analytics_engine.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/analytics/measure_accumulator.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

struct SessionID {
  AgentKind kind;
  std::string storageRoot;
  std::string sessionID;
  std::string tag;
  bool operator==(const SessionID&) const = default;
};

struct SessionIDHash {
  std::size_t operator()(const SessionID& s) const noexcept {
    std::size_t h = std::hash<int>{}(static_cast<int>(s.kind));
    h = h * 31 + std::hash<std::string>{}(s.storageRoot);
    h = h * 31 + std::hash<std::string>{}(s.sessionID);
    return h * 31 + std::hash<std::string>{}(s.tag);
  }
};

std::string describe(const TokenAnalyticsBucketKey& key) {
  return key.session.sessionID + "/" + key.day.value_or("undated") + "/" +
         tokenModelLabel(key.model);
}

// The grouping tables of one report run.
class Slices {
 public:
  explicit Slices(bool& sawNegative) : sawNegative_(sawNegative) {}

  void feedTrend(const TokenAnalyticsBucket& b) { trend_[*b.key.day].accumulate(b, sawNegative_); }

  void feedSpan(const TokenAnalyticsBucket& b, const SessionID& s) {
    const std::string& d = *b.key.day;
    auto [it, inserted] = spans_.try_emplace(s, d, d);
    if (!inserted) {
      it->second.first = std::min(it->second.first, d);
      it->second.second = std::max(it->second.second, d);
    }
  }

  void feedSlices(const TokenAnalyticsBucket& b, const SessionID& s) {
    const AgentKind kind = b.key.session.kind;
    const TokenModelKey& model = b.key.model;
    kinds_[kind].accumulate(b, sawNegative_);
    kindSessions_[kind].insert(s);
    models_[model].accumulate(b, sawNegative_);
    modelKinds_[model].insert(kind);
    modelSessions_[model].insert(s);
    auto [session, inserted] = sessions_.try_emplace(s);
    if (inserted) sessionOrder_.push_back(s);
    session->second.accumulate(b, sawNegative_);
    TokenDetailRow row;
    row.day = b.key.day;
    row.kind = kind;
    row.sessionID = b.key.session.sessionID;
    row.sourceTag = s.tag;
    row.sessionLabel = row.sessionID;
    row.model = model;
    row.modelLabel = tokenModelLabel(model);
    row.tokens = b.tokens;
    row.normalizedInput = normalizedInput(b.tokens, b.inputSemantics);
    row.inputSemantics = b.inputSemantics;
    row.recordCount = b.recordCount;
    row.isComplete = b.isComplete;
    details_.push_back(std::move(row));
  }

  void finish(TokenAnalyticsReport& report) {
    report.trend.reserve(trend_.size());
    for (const auto& [day, acc] : trend_) report.trend.push_back({day, acc.measureSet()});
    report.kinds.reserve(kinds_.size());
    for (const auto& [kind, acc] : kinds_) {
      report.kinds.push_back(
          {kind, acc.measureSet(), static_cast<std::int64_t>(kindSessions_[kind].size())});
    }
    report.models.reserve(models_.size());
    for (const auto& [model, acc] : models_) {
      const auto& kinds = modelKinds_[model];
      report.models.push_back({model, tokenModelLabel(model),
                               std::vector<AgentKind>(kinds.begin(), kinds.end()), acc.measureSet(),
                               static_cast<std::int64_t>(modelSessions_[model].size())});
    }
    // Identifiers that stand for sessions under more than one storage root.
    std::unordered_map<std::string, std::set<std::string>> tags;
    for (const auto& s : sessionOrder_) tags[s.sessionID].insert(s.tag);
    const auto shared = [&](const std::string& id) { return tags[id].size() >= 2; };
    report.sessions.reserve(sessions_.size());
    for (const auto& s : sessionOrder_) {
      const MeasureAcc& acc = sessions_.at(s);
      TokenSessionSlice slice;
      slice.kind = s.kind;
      slice.sessionID = s.sessionID;
      slice.sourceTag = s.tag;
      slice.label = tokenSessionLabel(s.sessionID, s.tag, shared(s.sessionID));
      slice.measures = acc.measureSet();
      if (const auto span = spans_.find(s); span != spans_.end()) {
        slice.firstDay = span->second.first;
        slice.lastDay = span->second.second;
      }
      slice.rankBasis = tokenRankBasis(slice.measures);
      report.sessions.push_back(std::move(slice));
    }
    for (auto& row : details_) {
      if (shared(row.sessionID))
        row.sessionLabel = tokenSessionLabel(row.sessionID, row.sourceTag, true);
    }
    report.details = std::move(details_);
    orderReportLists(report);
  }

 private:
  bool& sawNegative_;
  std::map<std::string, MeasureAcc> trend_;
  std::map<AgentKind, MeasureAcc> kinds_;
  std::map<AgentKind, std::unordered_set<SessionID, SessionIDHash>> kindSessions_;
  std::map<TokenModelKey, MeasureAcc> models_;
  std::map<TokenModelKey, std::set<AgentKind>> modelKinds_;
  std::map<TokenModelKey, std::unordered_set<SessionID, SessionIDHash>> modelSessions_;
  std::unordered_map<SessionID, MeasureAcc, SessionIDHash> sessions_;
  std::vector<SessionID> sessionOrder_;
  std::unordered_map<SessionID, std::pair<std::string, std::string>, SessionIDHash> spans_;
  std::vector<TokenDetailRow> details_;
};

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
    std::unordered_set<TokenAnalyticsBucketKey, BucketIDHash> seen;
    seen.reserve(snapshot->buckets.size());
    for (const auto& b : snapshot->buckets) {
      if (!seen.insert(b.key).second) {
        report.coverage.push_back(std::string(toString(snapshot->kind)) + ": duplicate bucket " +
                                  describe(b.key) + " \xE2\x80\x94 first kept, later dropped");
        continue;
      }
      if (query.kinds && !query.kinds->contains(b.key.session.kind)) continue;
      if (query.models && !query.models->contains(b.key.model)) continue;
      const SessionID s{b.key.session.kind, b.key.session.storageRoot, b.key.session.sessionID,
                        tokenSourceTag(b.key.session.storageRoot)};
      if (!b.key.day) {
        ++undatedCount;
        undated.accumulate(b, sawNegative);
        if (!days) {
          measures.accumulate(b, sawNegative);
          slices.feedSlices(b, s);
        }
        continue;
      }
      if (days) {
        if (!tzMatch || *b.key.day < days->start || days->end < *b.key.day) continue;
        measures.accumulate(b, sawNegative);
        slices.feedTrend(b);
        slices.feedSpan(b, s);
        slices.feedSlices(b, s);
      } else {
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

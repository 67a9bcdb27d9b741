#pragma once
// The token analytics report behind the settings program's Today page: the
// latest analytics snapshot of each token source and a query (a day range
// in a time zone, optional kind and model filters, the time now and a
// staleness limit) in; totals, undated totals, a daily trend, slices by
// kind, model and session, one detail row per admitted bucket, and a plain
// line for everything ignored, doubtful, partial or left out. Pure; never
// fails.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/core/model/token_analytics.h"
#include "engine/core/model/token_analytics_report.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

struct TokenAnalyticsEngine {
  TokenAnalyticsEngine() = delete;

  struct Unbounded {
    bool operator==(const Unbounded&) const = default;
  };
  struct Days {
    std::string start;
    std::string end;
    bool operator==(const Days&) const = default;
  };
  struct Invalid {
    bool operator==(const Invalid&) const = default;
  };
  using Bounds = std::variant<Unbounded, Days, Invalid>;

  static TokenAnalyticsReport report(const std::vector<TokenAnalyticsSnapshot>& snapshots,
                                     const TokenAnalyticsQuery& query);
  // The same report written into `into`, which may hold an earlier one: its
  // session and detail rows are written over in place, so a caller that
  // keeps the report between refreshes reuses their memory and texts.
  static void report(const std::vector<TokenAnalyticsSnapshot>& snapshots,
                     const TokenAnalyticsQuery& query, TokenAnalyticsReport& into);
  static Bounds resolveBounds(const TokenAnalyticsQuery& query, const TokenCalendar& calendar);
  // Ten characters "yyyy-MM-dd" naming a real day (no rolled-over dates).
  static bool validDay(std::string_view text);
  // The query's zone, or UTC when the zone is unknown.
  static TokenCalendar calendarOf(const TokenAnalyticsQuery& query);
};

}  // namespace oskel::engine

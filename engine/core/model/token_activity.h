#pragma once
// When agent sessions were active: spans of continuous activity formed from
// the times of their token records.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "engine/core/model/agent_kind.h"
#include "engine/core/model/hourly_output.h"
#include "engine/core/model/token_interval.h"
#include "engine/core/model/token_keys.h"

namespace oskel::engine {

struct TokenActivityQuery {
  TokenIntervalQuery interval;  // never with bins
  // Idle gap in seconds per agent kind; a record this long or longer after
  // the previous one opens a new span.
  std::map<AgentKind, double> gaps;

  // Refuses a start not before the end, and a gap that is negative or not finite.
  static base::Expected<TokenActivityQuery> make(Instant start, Instant end,
                                                 std::map<AgentKind, double> gaps = {});

  // The kind's own gap, else 600 s for codex and 300 s for every other kind.
  double gap(AgentKind kind) const;

  bool operator==(const TokenActivityQuery&) const = default;
};

// A timestamp basis that stands in for a missing one (its name ends in "Fallback").
bool isFallbackClock(OutputTimestampBasis basis);
// No basis, or one whose basis was not kept.
bool isUnknownClockBasis(std::optional<OutputTimestampBasis> basis);

struct TokenActivitySpan {
  Instant start;  // first record
  Instant end;    // last record
  std::int64_t recordCount = 0;
  std::optional<std::string> workspace;
  bool hasFallbackClock = false;
  bool hasUnknownClockBasis = false;
  bool operator==(const TokenActivitySpan&) const = default;
};

struct TokenSessionActivity {
  TokenSessionKey session;
  std::optional<std::string> workspace;
  std::vector<TokenActivitySpan> spans;  // in time order
  std::optional<Instant> firstRecordAt;
  std::optional<Instant> lastRecordAt;
  bool hasFallbackClock = false;
  bool hasUnknownClockBasis = false;
  std::vector<std::string> daysWithUnknownTime;  // distinct "yyyy-MM-dd", ascending
  bool hasUndatedRecords = false;
  // Records without a time; absent when not every such record could be counted.
  std::optional<std::int64_t> unknownTimeRecordCount;

  AgentKind client() const { return session.kind; }
  bool operator==(const TokenSessionActivity&) const = default;
};

struct [[nodiscard]] TokenActivityResult {
  TokenActivityQuery query;
  std::vector<TokenSessionActivity>
      sessions;  // by session key: kind text, storage root, session id
  std::vector<TokenIntervalLaneCoverage> lanes;
  bool within90LocalDays = false;
  bool operator==(const TokenActivityResult&) const = default;
};

// The range starts no earlier than the local midnight 89 days before the
// capture day and ends no later than the capture time.
bool isWithin90LocalDays(const TokenIntervalQuery& range, Instant capturedAt);

// Orders sessions as a result lists them.
bool activitySessionOrder(const TokenSessionActivity& a, const TokenSessionActivity& b);

}  // namespace oskel::engine

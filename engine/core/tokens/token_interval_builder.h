#pragma once
// Answers one interval question for one token source: the tokens used
// between two instants, cut into the query's bins, by agent kind and model,
// and how sure that answer is. Each evidence item is one analytics bucket
// with what the source knows of when it was used (an instant, a recorded
// span, or only its day); items that cannot be placed are summed apart as
// "unplaced". Pure functions; nothing fails.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/model/hourly_output.h"
#include "engine/core/model/token_analytics.h"
#include "engine/core/model/token_interval.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

struct UsageIntervalEvidence {
  TokenAnalyticsBucket bucket;
  std::optional<Instant> at;  // when these tokens were used, exactly
  std::optional<OutputTimestampBasis> basis;
  std::optional<std::int64_t> reasoning;
  bool reasoningComplete = true;  // false when the reasoning count is missing or partial
  std::optional<std::string> workspace;
  std::optional<TimeInterval> recordedInterval;  // the span of use, when no instant is known
  bool operator==(const UsageIntervalEvidence&) const = default;
};

struct TokenIntervalBuilder {
  TokenIntervalBuilder() = delete;

  struct LaneState {
    bool firstRead = false;  // the source finished its first complete reading
    bool settled = false;    // no change is pending
    bool complete = false;   // the last reading covered everything
    std::optional<std::string> reason;
  };

  static TokenIntervalResult build(const TokenIntervalQuery& query,
                                   const std::vector<UsageIntervalEvidence>& evidence,
                                   AgentKind client, const TokenCalendar& calendar,
                                   Instant capturedAt, const LaneState& lane,
                                   bool deduplicationComplete);

  static TokenIntervalAmounts amounts(const std::vector<const UsageIntervalEvidence*>& evidence);
  static TokenIntervalAmounts amounts(const std::vector<UsageIntervalEvidence>& evidence);

  // The local day a day key names, [start, end): the start of the day that
  // holds its local noon and one calendar day later. Absent when the key
  // does not parse or the calendar cannot step.
  static std::optional<std::pair<Instant, Instant>> dayRange(const std::string& dayKey,
                                                             const TokenCalendar& calendar);
};

// Re-issues a remembered result for a query with the same start, end and bin
// edges, as of a later reading.
TokenIntervalResult retarget(const TokenIntervalResult& result, const TokenIntervalQuery& query,
                             Instant capturedAt);

}  // namespace oskel::engine

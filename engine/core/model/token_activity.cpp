/*
 * Builds checked activity queries and answers small questions about clocks, ranges and session
 * order. The functions keep no state.
 */
#include "engine/core/model/token_activity.h"

#include <cmath>
#include <tuple>

#include "base/time.h"

namespace oskel::engine {

base::Expected<TokenActivityQuery> TokenActivityQuery::make(Instant start, Instant end,
                                                            std::map<AgentKind, double> gaps) {
  // Gaps are checked before the range, so a bad gap is the error reported when both are wrong. NaN
  // needs the finiteness test, as it is not below zero.
  for (const auto& [kind, seconds] : gaps) {
    if (!std::isfinite(seconds) || seconds < 0)
      return base::Error{"the idle gap of " + std::string(toString(kind)) +
                         " must be finite and not negative"};
  }
  auto interval = TokenIntervalQuery::make(start, end);
  if (!interval) return interval.error();
  TokenActivityQuery q;
  q.interval = std::move(*interval);
  q.gaps = std::move(gaps);
  return q;
}

double TokenActivityQuery::gap(AgentKind kind) const {
  auto it = gaps.find(kind);
  if (it != gaps.end()) return it->second;
  return kind == AgentKind::codex ? 600.0 : 300.0;
}

bool isFallbackClock(OutputTimestampBasis basis) {
  // The answer rests on the basis text, so renaming one can change its class.
  return toString(basis).ends_with("Fallback");
}

bool isUnknownClockBasis(std::optional<OutputTimestampBasis> basis) {
  return !basis || *basis == OutputTimestampBasis::cachedEventBasisUnavailable;
}

bool isWithin90LocalDays(const TokenIntervalQuery& range, Instant capturedAt) {
  // The capture day counts as one of the 90, hence 89 back: a capture on 2024-03-01 reaches to
  // 2023-12-03.
  Instant earliest = base::startOfLocalDay(base::addDays(base::localDayOf(capturedAt), -89));
  return range.start >= earliest && range.end <= capturedAt;
}

bool activitySessionOrder(const TokenSessionActivity& a, const TokenSessionActivity& b) {
  return std::forward_as_tuple(toString(a.session.kind), a.session.storageRoot,
                               a.session.sessionID) <
         std::forward_as_tuple(toString(b.session.kind), b.session.storageRoot,
                               b.session.sessionID);
}

}  // namespace oskel::engine

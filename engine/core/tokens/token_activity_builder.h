#pragma once
// Turns one token source's evidence into activity spans: per session, the
// stretches of time in which it used tokens, cut wherever it fell silent for
// its agent kind's idle gap or moved to another working folder, with what is
// known of the evidence that has no exact time. Pure functions.

#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/token_activity.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_interval_builder.h"

namespace oskel::engine {

struct TokenActivityBuilder {
  TokenActivityBuilder() = delete;

  static TokenActivityResult build(const TokenActivityQuery& query,
                                   const std::vector<UsageIntervalEvidence>& evidence,
                                   const TokenCalendar& calendar, Instant capturedAt,
                                   bool firstRead, bool settled, AgentKind client,
                                   const std::optional<std::string>& reason);

  // A remembered result re-issued for a new query as of a later reading.
  static TokenActivityResult retarget(const TokenActivityResult& result,
                                      const TokenActivityQuery& query, Instant capturedAt,
                                      const TokenCalendar& calendar);

  // The range starts no earlier than local midnight 89 days before the
  // capture day and ends no later than the capture.
  static bool within90LocalDays(Instant start, Instant end, Instant capturedAt,
                                const TokenCalendar& calendar);
};

}  // namespace oskel::engine

#pragma once
// Analytics buckets of a database token source from the extractions of all
// its roots: one usage found in several roots counts once (in the root whose
// name sorts first), a session with events in a root is counted from its
// events only, sessions known only by their sums become buckets without day
// or model, and whatever cannot be vouched for clears `isComplete`. Pure.

#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/token_analytics.h"
#include "engine/core/tokens/root_extraction.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

struct TokenAnalyticsFold {
  TokenAnalyticsFold() = delete;

  struct Input {
    std::string canonical;  // the root's canonical text; the buckets' storage root
    RootExtraction extraction;
  };

  // Sorted by storage root, session, day (absent last), provider, model.
  static std::vector<TokenAnalyticsBucket> buckets(AgentKind kind, const std::vector<Input>& roots,
                                                   const TokenCalendar& calendar,
                                                   TokenInputSemantics inputSemantics);
  // The same, over roots the caller keeps elsewhere; nothing is copied.
  struct InputRef {
    const std::string* canonical;
    const RootExtraction* extraction;
  };
  static std::vector<TokenAnalyticsBucket> buckets(AgentKind kind,
                                                   const std::vector<InputRef>& roots,
                                                   const TokenCalendar& calendar,
                                                   TokenInputSemantics inputSemantics);

  // Session id and the five sums in decimal (absent as -1), NUL-separated.
  static std::string aggregateSig(const RootExtraction::AggregateSession& session);
  // "yyyy-MM-dd" of the instant in the calendar's zone; absent when the
  // calendar cannot place it.
  static std::optional<std::string> day(Instant date, const TokenCalendar& calendar);
};

}  // namespace oskel::engine

#pragma once
// Answers a batch of run-span questions for one token source: for each run,
// the tokens its session recorded inside the run's span, or precisely why
// that cannot be said, or that it is too early to say. Strict by design: any
// doubt about the session, the clock, the span's end or the completeness of
// the records gives an absence rather than a guess.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/model/token_run_spans.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_interval_builder.h"

namespace oskel::engine {

struct TokenRunSpanBuilder {
  TokenRunSpanBuilder() = delete;

  // The caller's reading state.
  struct Lane {
    bool firstRead = false;
    bool settled = false;
    bool complete = false;
    Instant capturedAt = kDistantPast;
    bool enabled = true;
  };

  // The source's evidence for a window of time.
  using EvidenceProvider =
      std::function<std::vector<UsageIntervalEvidence>(const TokenIntervalQuery&)>;

  // One outcome per run ID. Runs whose whole-day windows touch share one
  // evidence request.
  static std::map<std::string, TokenRunSpanOutcome> build(
      const std::vector<TokenRunSpanQuery>& queries, const Lane& lane,
      const TokenCalendar& calendar, const EvidenceProvider& evidence);

  // Each figure summed all-or-nothing: absent once a bucket lacks it, holds
  // a negative amount, or the sum overflows.
  static TokenRunFigures figures(const std::vector<const TokenAnalyticsBucket*>& buckets);
};

}  // namespace oskel::engine

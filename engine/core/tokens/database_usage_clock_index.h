#pragma once
// Time questions over the extractions of a database token source: which
// usage lies in an interval, and the source's interval, activity and
// run-span answers. The events of all roots are filed in one usage clock
// index; an event present in several roots (copies of one database) counts
// once, from the root whose key sorts first, and a copy whose content differs
// marks the answer as not deduplication-complete. The last interval and
// activity answers are remembered and re-cut while nothing they read changed.
//
// Lives inside its source and is used under the source's lock; no lock of
// its own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/token_activity.h"
#include "engine/core/model/token_interval.h"
#include "engine/core/model/token_run_spans.h"
#include "engine/core/tokens/root_extraction.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_interval_builder.h"
#include "engine/core/tokens/usage_clock_index.h"

namespace oskel::engine {

class DatabaseUsageClockIndex {
 public:
  // One root of the source; the revision changes whenever its extraction
  // does. The extraction must outlive the call. Root keys are distinct.
  struct Input {
    std::string root;
    std::uint64_t revision = 0;
    const RootExtraction* extraction = nullptr;
  };
  using Inputs = std::vector<Input>;

  void reconcile(const Inputs& inputs, const TokenCalendar& calendar);

  // Event evidence of [query.start, query.end), then aggregate evidence.
  // Callers reconcile with the same inputs first.
  std::vector<UsageIntervalEvidence> evidence(const TokenIntervalQuery& query, const Inputs& inputs,
                                              AgentKind client, const TokenCalendar& calendar);

  // `at`: when the source's first read completed, absent until then; it is
  // also the capture instant of the answer.
  TokenIntervalResult snapshot(const TokenIntervalQuery& query, const Inputs& inputs,
                               AgentKind client, const TokenCalendar& calendar,
                               std::optional<Instant> at, bool settled, bool complete,
                               const std::optional<std::string>& reason);

  TokenActivityResult activitySnapshot(const TokenActivityQuery& query, const Inputs& inputs,
                                       AgentKind client, const TokenCalendar& calendar,
                                       std::optional<Instant> at, bool complete);

  std::map<std::string, TokenRunSpanOutcome> runSpans(const std::vector<TokenRunSpanQuery>& queries,
                                                      const Inputs& inputs, AgentKind client,
                                                      const TokenCalendar& calendar,
                                                      std::optional<Instant> at, bool complete);

  // Set by the last `evidence` call when a selected event has a copy with
  // other content in another root.
  bool selectedCopyConflict() const { return selectedCopyConflict_; }
  // How many answers were computed rather than re-cut from memory.
  std::int64_t computedAnswers() const { return computedAnswers_; }

 private:
  struct IntervalMemo {
    std::string edges;
    std::uint64_t revision = 0;
    bool complete = false;
    TokenIntervalResult result;
  };
  struct ActivityMemo {
    std::string edges;
    std::map<AgentKind, double> gaps;
    std::uint64_t revision = 0;
    bool complete = false;
    TokenActivityResult result;
  };

  // Index of the first event of `root` whose key is not below
  // (sessionID, dedupKey), or the end.
  std::size_t lowerBound(const std::string& root, const RootExtraction& extraction,
                         const std::string& sessionID, const std::string& dedupKey) const;
  std::string edges(Instant start, Instant end,
                    const std::map<std::string, const RootExtraction*>& roots,
                    const TokenCalendar& calendar) const;

  UsageClockIndex<std::uint32_t> index_;
  std::optional<ActivityMemo> activityMemo_;
  bool selectedCopyConflict_ = false;
  std::map<std::string, std::uint64_t> stamps_;
  std::map<std::string, std::vector<std::uint32_t>> identities_;
  std::optional<IntervalMemo> memo_;
  std::int64_t computedAnswers_ = 0;
};

}  // namespace oskel::engine

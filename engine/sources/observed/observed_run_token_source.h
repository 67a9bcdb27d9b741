#pragma once
// Token figures of evaluation-pipeline runs from their observed-run records:
// one session record per run and today's totals, for the token record
// service. The folder is read only by `scan`; what the last scan kept is
// there for the interval, activity and run-span answers. A run carries no
// exact time of its tokens, only its start and end, so those answers place
// a run only through that recorded span.

#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/token_records.h"
#include "engine/core/model/token_sources.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_interval_builder.h"
#include "engine/sources/observed/observed_run_store.h"

namespace oskel::engine {

class ObservedRunTokenSource final : public TokenIntervalSource,
                                     public TokenActivitySource,
                                     public TokenRunSpanSource {
 public:
  // `calendar` gives the local day; the machine's zone when absent.
  ObservedRunTokenSource(ObservedRunStore& store, std::optional<std::string> directory,
                         std::optional<TokenCalendar> calendar = std::nullopt);

  AgentKind kind() const override { return AgentKind::pipeline; }
  TokenRecordSnapshot scan(const TokenRecordScanContext& context) override;
  TokenIntervalResult intervalSnapshot(const TokenIntervalQuery& query) override;
  TokenActivityResult activitySnapshot(const TokenActivityQuery& query) override;
  std::map<std::string, TokenRunSpanOutcome> runSpans(
      const std::vector<TokenRunSpanQuery>& queries) override;

  // What one run tells of the window [start, end): none when it started at or
  // after the end, or ended before the start. `recorded` adds the run's span.
  static std::optional<UsageIntervalEvidence> evidence(const ObservedRunRecord& run, Instant start,
                                                       Instant end, bool recorded);

  // What the last scan kept: the pipeline records, when it ran, whether it
  // read the whole folder cleanly, and why not.
  const std::vector<ObservedRunRecord>& intervalRecords() const { return intervalRecords_; }
  const std::optional<base::Instant>& intervalScanAt() const { return intervalScanAt_; }
  bool intervalComplete() const { return intervalComplete_; }
  const std::optional<std::string>& intervalReason() const { return intervalReason_; }

 private:
  std::vector<UsageIntervalEvidence> evidence(Instant start, Instant end, bool recorded) const;

  ObservedRunStore& store_;
  std::optional<std::string> directoryOverride_;
  TokenCalendar calendar_;
  std::vector<ObservedRunRecord> intervalRecords_;
  std::optional<base::Instant> intervalScanAt_;
  bool intervalComplete_ = false;
  std::optional<std::string> intervalReason_;
};

}  // namespace oskel::engine

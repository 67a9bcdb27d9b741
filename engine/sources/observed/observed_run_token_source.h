#pragma once
// Token figures of evaluation-pipeline runs from their observed-run records:
// one session record per run and today's totals, for the token record
// service. The folder is read only by `scan`; what the last scan kept is
// there for the interval, activity and run-span answers.

#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/token_records.h"
#include "engine/core/model/token_sources.h"
#include "engine/sources/observed/observed_run_store.h"

namespace oskel::engine {

class ObservedRunTokenSource final : public virtual TokenRecordSource {
 public:
  ObservedRunTokenSource(ObservedRunStore& store, std::optional<std::string> directory);

  AgentKind kind() const override { return AgentKind::pipeline; }
  TokenRecordSnapshot scan(const TokenRecordScanContext& context) override;

  // What the last scan kept: the pipeline records, when it ran, whether it
  // read the whole folder cleanly, and why not.
  const std::vector<ObservedRunRecord>& intervalRecords() const { return intervalRecords_; }
  const std::optional<base::Instant>& intervalScanAt() const { return intervalScanAt_; }
  bool intervalComplete() const { return intervalComplete_; }
  const std::optional<std::string>& intervalReason() const { return intervalReason_; }

 private:
  ObservedRunStore& store_;
  std::optional<std::string> directoryOverride_;
  std::vector<ObservedRunRecord> intervalRecords_;
  std::optional<base::Instant> intervalScanAt_;
  bool intervalComplete_ = false;
  std::optional<std::string> intervalReason_;
};

}  // namespace oskel::engine

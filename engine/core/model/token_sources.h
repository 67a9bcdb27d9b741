#pragma once
// The interfaces between token sources, which count the tokens agents record
// in their own files and databases, and the service that runs them. Sources
// are stateful objects; each is only ever called from its own lane, never
// from two threads at once. No call reports failure: a source puts its reason
// into the result instead.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/hourly_output.h"
#include "engine/core/model/token_activity.h"
#include "engine/core/model/token_analytics.h"
#include "engine/core/model/token_interval.h"
#include "engine/core/model/token_records.h"
#include "engine/core/model/token_run_spans.h"

namespace oskel::engine {

class TokenRecordSource {
 public:
  virtual ~TokenRecordSource() = default;
  TokenRecordSource(const TokenRecordSource&) = delete;
  TokenRecordSource& operator=(const TokenRecordSource&) = delete;

  // The agent product whose tokens the source counts.
  virtual AgentKind kind() const = 0;
  virtual TokenRecordSnapshot scan(const TokenRecordScanContext& context) = 0;

 protected:
  TokenRecordSource() = default;
};

// The refinements below share one record source: a source that offers
// several of them is still one token record source.

class TokenAnalyticsSource : public virtual TokenRecordSource {
 public:
  virtual TokenAnalyticsSnapshot analyticsSnapshot() = 0;
};

class TokenIntervalSource : public virtual TokenRecordSource {
 public:
  virtual TokenIntervalResult intervalSnapshot(const TokenIntervalQuery& query) = 0;
};

class TokenActivitySource : public virtual TokenRecordSource {
 public:
  virtual TokenActivityResult activitySnapshot(const TokenActivityQuery& query) = 0;
};

class TokenRunSpanSource : public virtual TokenRecordSource {
 public:
  // One outcome per query, keyed by the query's run identifier.
  virtual std::map<std::string, TokenRunSpanOutcome> runSpans(
      const std::vector<TokenRunSpanQuery>& queries) = 0;
};

// A source that keeps its parse state on disk between runs.
class TokenLogCacheFlushing : public virtual TokenRecordSource {
 public:
  // Writes out parse state that holds changes not yet written, and returns
  // the hourly output the source holds (absent when it holds none).
  virtual std::optional<TokenHourlyOutput> flushTokenCache() = 0;
};

// Stand-alone: what the source's last scan covered.
class TokenRecordChangeReporting {
 public:
  virtual ~TokenRecordChangeReporting() = default;
  // The roots the last scan covered; absent before the first scan.
  virtual std::optional<std::vector<std::string>> lastScanRoots() const = 0;
  // Set at the end of each scan: whether that scan settled.
  virtual bool lastScanSettled() const = 0;

 protected:
  TokenRecordChangeReporting() = default;
  TokenRecordChangeReporting(const TokenRecordChangeReporting&) = default;
  TokenRecordChangeReporting& operator=(const TokenRecordChangeReporting&) = default;
};

}  // namespace oskel::engine

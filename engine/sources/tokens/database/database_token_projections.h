#pragma once
// What a database token source (Devin, OpenCode) answers beside its scans,
// from the extractions its last scan left: analytics buckets, interval,
// activity and run-span answers, and the hourly output, with the memos that
// let an unchanged state answer without folding again. Also the order of
// the records a scan publishes.
//
// Holds no lock: the owning source calls it under its own lock.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/model/token_activity.h"
#include "engine/core/model/token_analytics.h"
#include "engine/core/model/token_interval.h"
#include "engine/core/model/token_records.h"
#include "engine/core/model/token_run_spans.h"
#include "engine/core/tokens/database_usage_clock_index.h"
#include "engine/core/tokens/root_extraction.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/usage_event.h"

namespace oskel::engine {

class DatabaseTokenProjections {
 public:
  // A root as the source holds it: the stamp that changes with its extraction.
  struct RootView {
    std::uint64_t projectionStamp = 0;
    const RootExtraction* extraction = nullptr;
  };
  using RootLookup = std::function<std::optional<RootView>(const std::string& canonical)>;

  struct Texts {
    std::string product;       // "Devin", "OpenCode"
    std::string noStoreFound;  // "no Devin usage database was found"
    bool reportsUnverified = false;
  };

  DatabaseTokenProjections(AgentKind kind, TokenCalendar calendar, Texts texts);

  // Facts each completed scan publishes.
  std::optional<Instant> analyticsScanAt;
  std::int64_t analyticsFailedRoots = 0;
  std::vector<std::string> analyticsFailureReasons;  // why each failed root could not be read
  std::set<std::string> analyticsExtracted;
  bool hourlyDiagnosticPartitions = false;

  // The extracted roots that still have a state, in ascending path order.
  DatabaseUsageClockIndex::Inputs intervalInputs(const RootLookup& roots) const;
  // No failed root, and every input neither truncated, unverified nor malformed.
  bool complete(const DatabaseUsageClockIndex::Inputs& inputs) const;
  void reconcile(const RootLookup& roots);

  TokenAnalyticsSnapshot analyticsSnapshot(const RootLookup& roots, Instant now);
  TokenIntervalResult intervalSnapshot(const TokenIntervalQuery& query, const RootLookup& roots);
  TokenActivityResult activitySnapshot(const TokenActivityQuery& query, const RootLookup& roots);
  std::map<std::string, TokenRunSpanOutcome> runSpans(const std::vector<TokenRunSpanQuery>& queries,
                                                      const RootLookup& roots);

  // Output tokens by clock hour per day and model over the extracted roots
  // (`orderedRoots` are canonical paths in scan order), remembered while
  // the day and the roots' stamps stay the same.
  TokenHourlyOutput hourlyProjection(const std::vector<std::string>& orderedRoots,
                                     const std::vector<SessionTokenRecord>& records, Instant at,
                                     const RootLookup& roots);

  // Ends a scan over `outcomes` (canonical root, outcome, in scan order):
  // today's record from its sums, the analytics state, the hourly output
  // when asked for, the failed roots' reasons joined, and the sessions
  // sorted into the snapshot.
  struct ScanEnd {
    std::vector<SessionTokenRecord> records;
    UsageTotals today;
    std::map<TokenModelKey, UsageTotals> todayByModel;
    bool dayComplete = false;
    const std::vector<std::pair<std::string, RootScanOutcome>>* outcomes = nullptr;
    std::vector<std::string> reasons;
    std::set<std::string> extracted;
    bool hourly = false;
  };
  TokenRecordSnapshot endScan(ScanEnd end, Instant dayStart, Instant now, const RootLookup& roots);

  std::int64_t analyticsFolds() const { return analyticsFolds_; }
  std::int64_t diagnosticHourlyBuilds() const { return diagnosticHourlyBuilds_; }
  const std::string& hourlyInstance();
  const TokenCalendar& calendar() const { return calendar_; }

  // Most total tokens first (absent as -1), then provider and model descending.
  static void sortModelRecords(std::vector<ModelTokenRecord>& records);
  // By session id alone, stable.
  static void sortSessionRecords(std::vector<SessionTokenRecord>& records);
  static std::vector<ModelTokenRecord> modelRecords(
      const std::map<TokenModelKey, UsageTotals>& totals, bool complete);

 private:
  AgentKind kind_;
  TokenCalendar calendar_;
  Texts texts_;
  DatabaseUsageClockIndex index_;
  std::optional<std::pair<std::string, TokenAnalyticsSnapshot>> analyticsCache_;
  std::int64_t analyticsFolds_ = 0;
  std::optional<std::string> hourlyInstance_;
  std::optional<std::pair<std::string, TokenHourlyOutput>> hourlyMemo_;
  std::int64_t diagnosticHourlyBuilds_ = 0;
};

// The canonical text of a data root: links resolved, then standardised.
// Every map, memo key and reason text of the database sources uses it.
std::string canonicalRootPath(const std::string& root);

}  // namespace oskel::engine

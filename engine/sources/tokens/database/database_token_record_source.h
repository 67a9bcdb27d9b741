#pragma once
// What the token sources over an agent's database (Devin, OpenCode) share:
// the hourly switch, the calendar, the lock, the record memo and the
// projections; the walk of a scan over the data roots with its memo key,
// the end of a scan, and the analytics, interval, activity and run-span
// questions, each answered from the projections under the lock.
//
// A source scans under `lock_` and gives the base its roots' states through
// `lookup()`, which is called with the lock held.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/access/session_database_reading.h"
#include "engine/core/access/staged_wal_copies.h"
#include "engine/core/model/token_sources.h"
#include "engine/core/tokens/root_extraction.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_snapshot_memo.h"
#include "engine/sources/tokens/database/database_token_projections.h"

namespace oskel::engine {

class DatabaseTokenRecordSource : public TokenAnalyticsSource,
                                  public TokenIntervalSource,
                                  public TokenActivitySource,
                                  public TokenRunSpanSource {
 public:
  static constexpr double kLookbackSeconds = 604'800;

  using MakeStore =
      std::function<DatabaseResult<std::shared_ptr<SessionDatabaseReading>>(const std::string&)>;
  // The standard store: the database at `url` opened read-only.
  static DatabaseResult<std::shared_ptr<SessionDatabaseReading>> readOnlyStore(
      const std::string& url);
  // The reason a staged copy could not be made, as the sources report it.
  static std::string stagingText(const StagingError& e);

  bool hourlyEnabled() const { return hourlyEnabled_.load(); }
  void setHourlyEnabled(bool on) { hourlyEnabled_.store(on); }

  TokenAnalyticsSnapshot analyticsSnapshot() final;
  TokenIntervalResult intervalSnapshot(const TokenIntervalQuery& query) final;
  TokenActivityResult activitySnapshot(const TokenActivityQuery& query) final;
  std::map<std::string, TokenRunSpanOutcome> runSpans(
      const std::vector<TokenRunSpanQuery>& queries) final;

 protected:
  // The hourly switch starts as the engine store's; the calendar is the
  // machine's zone unless one is given.
  DatabaseTokenRecordSource(AgentKind kind, std::optional<TokenCalendar> calendar,
                            DatabaseTokenProjections::Texts texts);

  // The scan's live rows of `kind`, and for each a process record (its
  // identity and `processName` only) for the discovery of data roots.
  struct LiveRows {
    std::vector<AgentRow> rows;
    std::vector<ProcessRecord> processes;
  };
  static LiveRows liveRowsOf(const TokenRecordScanContext& context, AgentKind kind,
                             const std::string& processName);

  // The roots the last scans left, by canonical path.
  virtual DatabaseTokenProjections::RootLookup lookup() const = 0;
  // A lookup over a map of root states that carry `projectionStamp` and
  // `extraction`.
  template <class State>
  static DatabaseTokenProjections::RootLookup lookupIn(const std::map<std::string, State>& roots) {
    return [&roots](
               const std::string& canonical) -> std::optional<DatabaseTokenProjections::RootView> {
      const auto it = roots.find(canonical);
      if (it == roots.end()) return std::nullopt;
      return DatabaseTokenProjections::RootView{it->second.projectionStamp, &it->second.extraction};
    };
  }

  // Each root scanned in order, as (canonical path, outcome), and the memo
  // key over the day, the hourly switch, every root's stamp after its scan
  // and the roots that are absent or unavailable.
  struct RootWalk {
    std::string key;
    std::vector<std::pair<std::string, RootScanOutcome>> outcomes;
  };
  using ScanRoot =
      std::function<RootScanOutcome(const std::string& root, const std::string& canonical)>;
  RootWalk walkRoots(const std::vector<std::string>& roots, Instant dayStart, bool hourly,
                     const ScanRoot& scanRoot);
  // The snapshot published last, when the key and the live rows let it
  // stand; the analytics then count this scan as done.
  std::optional<TokenRecordSnapshot> reused(const std::string& key, Instant now, bool live);
  // Ends the scan in the projections and keeps the snapshot for the memo.
  TokenRecordSnapshot finishScan(DatabaseTokenProjections::ScanEnd end, const std::string& key,
                                 Instant dayStart, Instant now, bool live);

  std::atomic<bool> hourlyEnabled_;
  TokenCalendar calendar_;
  mutable std::mutex lock_;
  TokenSnapshotMemo recordMemo_;
  DatabaseTokenProjections projections_;
};

}  // namespace oskel::engine

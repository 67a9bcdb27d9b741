#pragma once
// The engine's long-term history in one SQLite file: finished runs with
// their figures, when the engine was watching, the project registry's
// document, and hourly output. The file is opened lazily, once, on a worker
// thread; a file that cannot be opened (newer schema, corruption, links,
// a read-only folder) leaves the store working in memory for its life, the
// file untouched. One recursive lock guards every field and the connection.
//
// Operations never throw to their callers unless their comment says so;
// failures show in `persistence()`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/frames/kept_run_session.h"
#include "engine/core/history/history_completion.h"
#include "engine/core/history/history_database.h"
#include "engine/core/history/history_day_summary.h"
#include "engine/core/history/hourly_history_writer.h"
#include "engine/core/history/project_card_reader.h"
#include "engine/core/model/engine_row_figures.h"
#include "engine/core/model/project_history_activity.h"
#include "engine/core/model/time_interval.h"
#include "engine/core/registry/project_registry.h"
#include "engine/core/store/day_run_aggregation.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

// A run last seen live, remembered so that it still counts when it vanishes
// without a recorded completion.
struct KnownLiveRun {
  DayRunInterval interval;
  std::string rowID;
  ProcessIdentity process;

  // The completion is this run: same row, same process, same start.
  bool matches(const HistoryCompletion& completion) const;
  bool operator==(const KnownLiveRun&) const = default;
};

class EngineHistoryStore final : public ProjectRegistryHistory {
 public:
  struct Persistence {
    enum class Kind { unavailable, notPersisted, disabled, pending, persisted };
    Kind kind = Kind::pending;
    std::string reason;  // for unavailable and notPersisted

    static Persistence unavailable(std::string reason) {
      return {Kind::unavailable, std::move(reason)};
    }
    static Persistence notPersisted(std::string reason) {
      return {Kind::notPersisted, std::move(reason)};
    }
    static Persistence of(Kind kind) { return {kind, {}}; }
    bool operator==(const Persistence&) const = default;
  };

  using Configure = std::function<void(HistoryDatabase&)>;
  // Tested before each day file and each batch of the legacy import.
  using Cancelled = std::function<bool()>;

  static constexpr double kObservationJoinSeconds = 90;
  static constexpr std::size_t kCompletionBatch = 256;
  static constexpr double kMemorySeconds = 86400;
  static constexpr std::size_t kMaxConfirmedTasks = 3000;

  EngineHistoryStore(std::string file, std::optional<std::string> finishedFile = std::nullopt,
                     std::optional<std::string> archiveDirectory = std::nullopt,
                     bool enabled = true, Configure configure = {});
  ~EngineHistoryStore() override;
  EngineHistoryStore(const EngineHistoryStore&) = delete;
  EngineHistoryStore& operator=(const EngineHistoryStore&) = delete;

  // The library's default file under a state root: "Engine/history.sqlite".
  static std::string defaultFile(const std::string& stateRoot);

  const std::string& file() const { return file_; }
  Persistence persistence();
  std::int64_t ioStatementCount();
  std::uint64_t dayRunRevision();
  std::uint64_t projectHistoryRevision(const std::string& projectID);

  // --- observation coverage
  // Records that the engine watched the machine at this instant; no I/O.
  void observe(Instant at);
  // Writes the pending observation spans.
  void flush();
  // The observed parts of `interval`, merged, stored and pending alike.
  std::vector<TimeInterval> coverage(const TimeInterval& interval);
  // Writes spans under `channel` in one transaction. Throws.
  void importCoverage(const std::vector<TimeInterval>& spans, const std::string& channel,
                      const std::function<void()>& beforeCommit = {});
  // Sorts, joins spans at most 90 s apart, and clips them to `interval`.
  static std::vector<TimeInterval> compatibilityCoverage(std::vector<TimeInterval> spans,
                                                         const TimeInterval& interval);

  // --- completions
  void record(const std::vector<HistoryCompletion>& completions, ProjectRegistry& registry,
              Instant now, const std::string& origin);
  void flushCompletions(ProjectRegistry& registry, Instant now);
  // Runs whose effective end lies in [start, end), newest first.
  std::vector<HistoryCompletion> completions(const TimeInterval& interval,
                                             std::optional<std::int64_t> limit = std::nullopt);
  std::vector<HistoryCompletion> rollingCompletions(
      Instant now, std::optional<std::int64_t> limit = std::nullopt);
  // Admits the batch's projects, then writes it in one transaction. Throws.
  void importCompletions(const std::vector<HistoryCompletion>& batch, ProjectRegistry& registry,
                         const std::string& origin, const std::function<void()>& beforeCommit = {});
  // Records the monitor's finished tasks and answers those the history holds.
  std::vector<CompletedAgentTask> compatibilityTasks(const std::vector<CompletedAgentTask>& tasks,
                                                     ProjectRegistry& registry, Instant now,
                                                     const std::string& origin);
  // Reads the legacy day files, coverage and finished-task list once.
  void importLegacy(ProjectRegistry& registry, const Cancelled& cancelled = {});

  // --- day totals
  // One calendar day's run totals from stored and remembered completions,
  // the live rows and the observation spans; nothing when disabled.
  std::optional<DayTotals> dayTotals(Instant containing, const TokenCalendar& timeZone, Instant now,
                                     const std::vector<AgentRow>& liveRows);

  // --- hourly output
  // Writes the snapshots' hourly reports when they changed; on failure keeps
  // them in memory and shows the store as unavailable.
  void recordHourlyOutput(const std::vector<TokenRecordSnapshot>& snapshots);
  std::string hourlyRestartStatus(AgentKind client);
  // The day's hour slots; nothing when disabled. Falls back to memory.
  std::optional<HourlyDayProjection> hourlyOutput(
      Instant containing, const TokenCalendar& timeZone,
      const std::optional<std::vector<TokenRecordSnapshot>>& snapshots);

  // --- day summaries
  // A day that is over, computed here under the lock; cached per day and zone.
  std::optional<HistoryDaySummary> daySummary(Instant containing, const TokenCalendar& timeZone,
                                              Instant now);
  // The same, read on a worker of its own over a read-only connection, off
  // the store's lock; a result that a write may have outdated is dropped.
  std::optional<HistoryDaySummary> requestedDaySummary(Instant containing,
                                                       const TokenCalendar& timeZone, Instant now);
  // The completed runs of the calendar day that holds the date.
  std::vector<HistoryCompletion> calendarDayCompletions(Instant containing,
                                                        const TokenCalendar& timeZone);

  // When the project was last active before `before`, and since when it is known.
  std::optional<ProjectHistoryActivity> projectActivity(const std::string& projectID,
                                                        Instant before);

  // --- project cards, read off the store's lock by its card reader
  // Nothing while the file does not yet hold every run (disabled, not
  // persisted, completions waiting), or when a write to the project landed
  // during the read.
  std::optional<ProjectLifetimeFacts> requestedProjectLifetime(const ProjectCardIdentity& identity,
                                                               const TokenCalendar& timeZone,
                                                               Instant now);
  // Nothing as above, for a cursor of an older history or another store, or
  // when any run or registry write landed during the read.
  std::optional<ProjectAlbumPage> requestedProjectAlbum(
      const std::vector<ProjectCardIdentity>& identities, std::int64_t limit,
      const std::optional<ProjectAlbumCursor>& cursor, Instant now);
  // Applied to every read-only connection a summary request or a card read opens.
  void setSummaryReadConfiguration(Configure configure);

  // --- run figures
  // Completions from finished tasks with the figures shown for their rows
  // (keyed "done:" + task id), recorded as live.
  void recordFigures(const std::vector<CompletedAgentTask>& tasks,
                     const std::map<std::string, EngineRowFigures>& figures,
                     ProjectRegistry& registry, Instant now);
  // Fills only what is still unknown; answers the runs that have a stored completion.
  std::set<std::string> recordRunFigures(const std::vector<KeptRunFigureRow>& rows);
  std::map<std::string, KeptRunFigureRow> runFigures(const std::vector<std::string>& runIDs);

  // --- registry storage
  base::Expected<std::optional<std::string>> registryData(bool readOnly) override;
  base::Status saveRegistry(const Json& document) override;
  // The same, throwing, with the document already decoded.
  std::optional<std::string> registryDataOrThrow(bool readOnly);
  void saveRegistryDocument(const ProjectRegistry::Document& document);

  // --- retention
  static bool isArchiveDayFile(const std::string& path);

  // Why an error made the history fail, as the persistence state shows it.
  static std::string failureReason(const std::exception& error);

 private:
  // The runs that touch a day: ended in it, spanned its start, or started in
  // it, each found through an index. Six parameters: start, end, end, start,
  // start, end.
  static constexpr const char* kDayRunIDs =
      "WHERE run_id IN (\n"
      "    SELECT run_id FROM invocations INDEXED BY invocations_end\n"
      "    WHERE COALESCE(ended_us,terminal_observed_us)>=? AND "
      "COALESCE(ended_us,terminal_observed_us)<?\n"
      "    UNION\n"
      "    SELECT run_id FROM invocations INDEXED BY invocations_end\n"
      "    WHERE started_us<? AND COALESCE(ended_us,terminal_observed_us)>=?\n"
      "    UNION\n"
      "    SELECT run_id FROM invocations INDEXED BY invocations_start\n"
      "    WHERE started_us>=? AND started_us<?\n"
      ")";
  // A stored span: exact from its bit texts when they read back as a valid
  // interval, else at microsecond precision.
  static TimeInterval storedSpan(std::int64_t startUs, std::int64_t endUs,
                                 const HistorySQLValue& startBits,
                                 const HistorySQLValue& durationBits);

  struct CachedDaySummary {
    TimeInterval interval;
    std::optional<HistoryDaySummary> value;  // absent: the day has no summary
  };
  static constexpr std::size_t kMaxCachedSummaries = 64;

  // The day, when it is over and no unwritten completion touches it.
  std::optional<TimeInterval> summaryDayLocked(Instant containing, const TokenCalendar& timeZone,
                                               Instant now);
  static std::string summaryKey(const TokenCalendar& timeZone, const TimeInterval& day);
  void cacheSummaryLocked(const std::string& key, const TimeInterval& day,
                          const std::optional<HistoryDaySummary>& value);

  struct ProjectCardContext {
    std::uint64_t cardRevision = 0;
    std::uint64_t readRevision = 0;
    Configure configure;
  };
  std::optional<ProjectCardContext> projectCardContext(const std::optional<std::string>& projectID);

  HistoryDatabase& connection();
  HistoryDatabase& openLocked();
  void savedState();
  static void metadata(HistoryDatabase& database, const std::string& key, const std::string& value);
  void maintainArchivePolicyLocked(Instant now);
  void invalidateHistoryViewsLocked();
  void invalidateSummariesLocked(const TimeInterval& interval);
  bool writeCompletion(const HistoryCompletion& completion, const std::string& projectID,
                       const std::string& origin, HistoryDatabase& database);
  std::optional<Instant> clearTimeLocked() const;
  // Stored completions decoded once: the same text always decodes alike.
  const HistoryCompletion& decodedLocked(const std::string& text);
  // The completions in `interval`, stored and in memory merged, by id.
  std::map<std::string, HistoryCompletion> completionsByIDLocked(const TimeInterval& interval);

  const std::string file_;
  const bool enabled_;
  std::recursive_mutex lock_;
  HourlyHistoryWriter hourlyWriter_;
  std::unique_ptr<HistoryDatabase> database_;
  Configure configure_;
  bool attempted_ = false;
  std::optional<std::string> openFailure_;
  Persistence state_;
  std::map<std::string, HistoryCompletion> memory_;
  std::optional<SessionHistoryPolicy> archivePolicy_;
  std::optional<std::string> archivePolicyStamp_;
  std::optional<Instant> archivePolicyDay_;
  std::optional<Instant> historyCutoff_;
  std::optional<Instant> historyClearedAt_;
  bool imported_ = false;
  bool importing_ = false;
  std::optional<std::string> importFailure_;
  std::map<std::string, std::string> pendingOrigins_;
  std::map<std::string, HistoryCompletion> pendingCompletions_;
  Instant lastCompletionCommit_ = base::kDistantPast;
  const std::optional<std::string> finishedFile_;
  const std::optional<std::string> archiveDirectory_;
  std::optional<std::string> cachedRegistry_;
  std::optional<Instant> lastObservation_;
  std::vector<TimeInterval> pendingSpans_;
  std::uint64_t runRevision_ = 0;
  std::map<std::string, std::uint64_t> projectRevisions_;
  std::map<std::string, CachedDaySummary> summaryCache_;
  std::uint64_t summaryGeneration_ = 0;
  std::uint64_t summaryRequestCounter_ = 0;
  std::map<std::string, TimeInterval> summaryRequests_;
  std::set<std::string> invalidSummaryRequests_;
  std::uint64_t cardRevision_ = 0;
  std::map<std::string, std::uint64_t> cardProjectRevisions_;
  ProjectCardReader projectCardReader_;
  const std::string cardReaderInstance_;
  Configure summaryReadConfiguration_;
  std::map<std::string, KnownLiveRun> knownLiveRuns_;
  std::unordered_map<std::string, HistoryCompletion> decodeCache_;
};

}  // namespace oskel::engine

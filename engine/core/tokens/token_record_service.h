#pragma once
// The scheduler of token accounting. Each token source runs in a lane of its
// own with a private serial queue; a host refresh starts a lane's scan at
// most once per refresh interval (a deferred kick covers a refresh that comes
// early), a scan whose inputs cannot have changed is skipped, and the newest
// snapshot of every lane is kept for readers. The service reads no file and
// no environment variable.
//
// A source is only ever scanned on its lane's queue and never while the
// service lock is held; lock order is service lock, then watcher lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/work_queue.h"
#include "engine/core/model/token_sources.h"
#include "engine/core/tokens/directory_change_watcher.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

class TokenRecordService : public std::enable_shared_from_this<TokenRecordService> {
 public:
  // The default freshness window is this many refresh intervals.
  static constexpr double kFreshnessCadences = 3.0;
  // A lane scans for real at least this often, however quiet its folders.
  static constexpr double kSkipWindowSeconds = 60.0;

  struct Options {
    double refreshInterval = 0;                       // negative or not a number counts as 0
    base::Clock clock;                                // default: the system clock
    std::optional<TokenCalendar> calendar;            // default: the machine's calendar, taken now
    std::optional<double> freshnessWindow;            // default: kFreshnessCadences intervals
    base::ScheduleDelayed scheduleDelayed;            // default: a delayed post on the queue
    std::shared_ptr<DirectoryChangeWatcher> watcher;  // present: unchanged scans may be skipped
  };

  struct CachedSnapshot {
    TokenRecordSnapshot snapshot;
    Instant receivedAt;
  };

  static std::shared_ptr<TokenRecordService> make(
      std::vector<std::shared_ptr<TokenRecordSource>> sources, Options options);
  ~TokenRecordService();
  TokenRecordService(const TokenRecordService&) = delete;
  TokenRecordService& operator=(const TokenRecordService&) = delete;

  void refresh(const TokenRecordScanContext& context);
  void setAnalyticsEnabled(bool enabled);
  std::vector<TokenRecordSnapshot> latestSnapshots();
  std::vector<TokenAnalyticsSnapshot> latestAnalyticsSnapshots();

  // Called after every real scan has been installed, without the lock.
  void setOnSnapshotInstalled(std::function<void()> callback);
  std::int64_t diagnosticSkippedScans();

  // The lanes' sources and queues in lane order; none once stopping.
  std::vector<std::pair<std::shared_ptr<TokenRecordSource>, base::WorkQueue*>> intervalQueryLanes();

  // A copy of the panel whose rows carry the token figures of their sessions
  // in fresh snapshots (joined by live-row id, process and kind; a row two
  // sessions claim is left alone), and whose daily Claude and Codex figures
  // come from fresh complete records of today.
  PanelSnapshot enrich(const PanelSnapshot& panel);

  // Interval and activity questions put to every lane at once. Each lane
  // answers on its own queue after any scan queued before it; the answers
  // are combined and handed to `completion` exactly once, on a worker thread,
  // never inside the call. A lane stuck in a long scan would hold the answer
  // back for good, so a caller may give a deadline in seconds: lanes that
  // have not answered by then are answered by a placeholder saying so, and
  // their late answers are dropped.
  void queryInterval(const TokenIntervalQuery& query,
                     std::function<void(TokenIntervalResult)> completion,
                     std::optional<double> deadlineSeconds = std::nullopt);
  void queryActivity(const TokenActivityQuery& query,
                     std::function<void(TokenActivityResult)> completion,
                     std::optional<double> deadlineSeconds = std::nullopt);

  // One outcome per run identifier; runs whose kind no lane serves (or that
  // a source leaves out) are `absent` with `noSource`. The first lane of a
  // kind answers all of that kind's runs.
  void queryRunSpans(const std::vector<TokenRunSpanQuery>& queries,
                     std::function<void(std::map<std::string, TokenRunSpanOutcome>)> completion,
                     std::optional<double> deadlineSeconds = std::nullopt);

  // Stops the service for good, has every source that keeps caches write
  // them on its own lane, and calls `completion` exactly once with the final
  // snapshots in lane order: when every flush has ended or when `timeout`
  // seconds have passed, whichever comes first. Returns at once.
  using SteadyTime = std::chrono::steady_clock::time_point;
  using ScheduleDeadline = std::function<void(SteadyTime, std::function<void()>)>;
  void flushCaches(double timeout, const ScheduleDeadline& scheduleDeadline,
                   const std::function<SteadyTime()>& deadlineOrigin,
                   std::function<void(std::vector<TokenRecordSnapshot>)> completion);
  // The standard scheduling: a shared worker at the time point, and the steady clock.
  static ScheduleDeadline utilityDeadline();
  static SteadyTime steadyNow();

  struct FlushPlan {
    std::vector<std::tuple<std::size_t, std::shared_ptr<TokenRecordSource>, base::WorkQueue*>>
        lanes;
    std::map<std::size_t, TokenRecordSnapshot> snapshots;
  };
  FlushPlan prepareCacheFlush();
  std::optional<TokenRecordSnapshot> cacheFlushSnapshot(std::size_t index,
                                                        std::optional<TokenHourlyOutput> hourly);

  // Reasons of placeholder answers.
  static constexpr std::string_view kNoIntervalProjection = "source has no interval projection";
  static constexpr std::string_view kNoActivityProjection =
      "source has no per-record activity projection";
  static constexpr std::string_view kLaneNotConfigured = "source lane not configured";
  static constexpr std::string_view kLaneLate = "source lane did not answer in time";
  // Every combined answer covers these clients.
  static const std::vector<AgentKind>& expectedClients();

  static TokenIntervalResult intervalPlaceholder(const TokenIntervalQuery& query, AgentKind client,
                                                 std::string_view reason,
                                                 const TokenCalendar& calendar);
  static TokenActivityResult activityPlaceholder(const TokenActivityQuery& query, AgentKind client,
                                                 std::string_view reason);

  // Stops accepting refreshes for good (the cache flush begins with it).
  void beginStopping();
  // After `beginStopping`: blocks until no scan runs on any lane. A running
  // scan holds the service, so an owner that let go while one ran would
  // leave the last release, and the service's end, to that lane's thread,
  // which then cannot be joined and outlives the owner. Never call it from a
  // lane's own work.
  void waitForRunningScans();
  bool stopping();

  // For the Parts built on the service: the cached snapshots by lane, the
  // clock, the calendar and the freshness window.
  std::map<std::size_t, CachedSnapshot> cachedSnapshots();
  Instant now() const { return clock_(); }
  const TokenCalendar& calendar() const { return calendar_; }
  double freshnessWindow() const { return freshnessWindow_; }
  double refreshInterval() const { return refreshInterval_; }

  // The order-free key of a scan's live rows.
  static std::int64_t rowsKey(const std::vector<AgentRow>& rows);

 private:
  struct ChangeGate {
    std::vector<std::string> roots;
    std::uint64_t count = 0;
    std::int64_t rowsKey = 0;
    Instant dayStart;
  };

  struct Lane {
    std::shared_ptr<TokenRecordSource> source;
    std::unique_ptr<base::WorkQueue> queue;
    bool inFlight = false;
    bool kickScheduled = false;
    std::optional<Instant> lastStart;
    std::int64_t seenGeneration = 0;
    std::optional<ChangeGate> gate;
    std::optional<std::vector<std::string>> roots;
    std::optional<Instant> lastRealScan;
  };

  TokenRecordService(std::vector<std::shared_ptr<TokenRecordSource>> sources, Options options);

  void maybeStartLocked(std::size_t lane, Instant now);
  void startLocked(std::size_t lane, Instant now);
  bool skipUnchangedLocked(std::size_t lane, Instant now);
  void deferredKick(std::size_t lane);
  void runScan(std::size_t lane);
  Instant dayStartOf(Instant t) const;
  TokenAnalyticsSnapshot analyticsPlaceholderLocked(std::size_t lane) const;

  std::shared_ptr<DirectoryChangeWatcher> watcher_;
  base::Clock clock_;
  TokenCalendar calendar_;
  base::ScheduleDelayed scheduleDelayed_;
  double refreshInterval_ = 0;
  double freshnessWindow_ = 0;

  std::mutex lock_;
  std::vector<Lane> lanes_;
  std::map<std::size_t, CachedSnapshot> snapshots_;
  std::optional<TokenRecordScanContext> latestContext_;
  std::int64_t generation_ = 0;
  bool stopping_ = false;
  bool analyticsEnabled_ = false;
  std::int64_t analyticsEpoch_ = 0;
  std::map<std::size_t, TokenAnalyticsSnapshot> analyticsSnapshots_;
  std::function<void()> onSnapshotInstalled_;
  std::int64_t diagnosticSkippedScans_ = 0;
};

}  // namespace oskel::engine

#pragma once
// The engine store: the long-lived owner of the engine's fleet state for a
// host that runs it. Each service output handed to `ingest` is admitted to
// the project registry, prepared by the history bridge and reduced; the store
// keeps the day's run totals, hourly output and project history beside the
// reducer's snapshot, decorates it with limits and prices, writes figures and
// hours to the history, and publishes the composed snapshot to subscribers,
// each filtered by what it follows and throttled to its own interval.
//
// An actor: every field belongs to one serial queue. Calls from outside post
// their work there; `ingest`, `reanchor` and `ingestLimits` return at once, so
// a history file held by another process never blocks the caller. The store's
// own delayed work (the coverage flush every second, the deadline wake-up and
// deferred deliveries) holds it weakly and never keeps it alive.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/work_queue.h"
#include "engine/core/engine_store/engine_reducer.h"
#include "engine/core/history/engine_history_bridge.h"
#include "engine/core/history/engine_history_store.h"
#include "engine/core/history/hourly_history_writer.h"
#include "engine/core/limits/shadow_fleet_state.h"
#include "engine/core/store/day_run_signature.h"
#include "engine/core/store/fleet_adapter.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

// `snapshot` with the day's hourly output in its totals, its revision raised
// by `revision` and its change time never earlier than before. Absent
// projection: the snapshot as it is.
FleetSnapshot withHourlyOutput(const FleetSnapshot& snapshot,
                               const std::optional<HourlyDayProjection>& projection,
                               std::uint64_t revision, std::optional<Instant> changedAt);

// The consumer end of a subscription: holds only the newest snapshot not yet
// taken. Dropping it ends the subscription.
class FleetSubscription {
 public:
  ~FleetSubscription();
  FleetSubscription(const FleetSubscription&) = delete;
  FleetSubscription& operator=(const FleetSubscription&) = delete;

  // The newest undelivered snapshot, waiting up to `timeoutSeconds`; nothing
  // on time-out or once the store has ended.
  std::optional<FleetSnapshot> next(double timeoutSeconds);
  bool finished();

 private:
  friend class EngineStore;
  struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<FleetSnapshot> pending;
    bool finished = false;
    void yield(FleetSnapshot snapshot);
    void finish();
  };
  FleetSubscription(std::shared_ptr<Channel> channel, std::function<void()> onEnd)
      : channel_(std::move(channel)), onEnd_(std::move(onEnd)) {}
  std::shared_ptr<Channel> channel_;
  std::function<void()> onEnd_;
};

class EngineStore : public std::enable_shared_from_this<EngineStore> {
 public:
  struct Options {
    ProjectIdentityEnvironment environment;
    std::shared_ptr<const FleetCalendar> calendar;
    std::shared_ptr<ProjectRegistry> registry;
    std::shared_ptr<EngineHistoryStore> history;
    std::optional<APIPriceTable> priceTable;
    bool automaticScheduling = true;
    bool helpersEnabled = true;
    bool hourlyEnabled = true;
    bool historyFactsEnabled = true;
    // Seams for tests: the wall clock and the clock that keeps counting
    // while the machine sleeps.
    std::function<Instant()> wallClock;
    std::function<double()> continuousClock;
  };
  struct Metrics {
    std::uint64_t derivations = 0;
    std::size_t subscribers = 0;
    std::uint64_t dayRunDerivations = 0;
    bool operator==(const Metrics&) const = default;
  };
  static constexpr double minimumDeliveryInterval = 0.25;
  static constexpr double coveragePeriod = 1.0;
  static constexpr double historyFlushPeriod = 60.0;

  static std::shared_ptr<EngineStore> create(Options options);
  // Cancels the store's tasks and finishes every subscriber's stream.
  ~EngineStore();
  EngineStore(const EngineStore&) = delete;
  EngineStore& operator=(const EngineStore&) = delete;

  void ingest(EngineServiceOutput output);
  void reanchor(Instant at, std::shared_ptr<const FleetCalendar> timeZone = nullptr);
  void ingestLimits(LimitPolicySnapshot limits, std::vector<SourceHealth> health, Instant at);
  void flushHistory(std::optional<std::vector<TokenRecordSnapshot>> tokens = std::nullopt);

  // These wait for their turn on the store's queue.
  std::optional<FleetSnapshot> fleet();
  Metrics metrics();
  std::optional<EngineHistoryStore::Persistence> historyPersistence();
  std::vector<EngineFinishedFact> recentFinishedFacts();
  std::vector<EngineHelpersStartedFact> recentHelpersStartedFacts();
  std::unique_ptr<FleetSubscription> fleetUpdates(FleetInterest mask, double minimumInterval);

  // Queries. Preconditions are checked on the store's queue; the registry's
  // and the history's work runs off it, so the store keeps serving
  // meanwhile. Without their preconditions they answer nothing (or empty).
  std::optional<HistoryDaySummary> historyDaySummary(Instant containing,
                                                     const TokenCalendar& timeZone, Instant now);
  std::map<std::string, ProjectCardIdentity> projectCardIdentities(
      const std::vector<std::string>& workingPaths);
  std::optional<Instant> projectMetDate(const ProjectID& project);
  std::optional<ProjectLifetimeFacts> projectLifetimeFacts(const ProjectID& project,
                                                           const TokenCalendar& timeZone,
                                                           Instant now);
  // One album page; its `next` cursor, passed back as `after`, asks for the
  // following page. Each entry says whether the project runs now (absent:
  // unknown, while its agents' verification is stale or no snapshot exists).
  std::optional<ProjectAlbumPage> knownProjects(std::int64_t limit,
                                                const std::optional<ProjectAlbumCursor>& after,
                                                Instant now);
  // Waits until the work posted so far has run (delayed work excluded).
  void waitUntilIdle();

  // True when the two snapshots differ in a part the mask names.
  static bool differs(const FleetSnapshot& last, const FleetSnapshot& current, FleetInterest mask);
  // The text that identifies the input of an hourly projection.
  static std::string hourlySignature(const DayTotals& today,
                                     const std::vector<TokenRecordSnapshot>& snapshots);

 private:
  explicit EngineStore(Options options);

  struct Subscriber {
    FleetInterest mask;
    double interval = minimumDeliveryInterval;
    std::shared_ptr<FleetSubscription::Channel> channel;
    std::optional<FleetSnapshot> last;
    std::optional<double> deliveredAt;
    std::uint64_t pendingTask = 0;  // 0: none
  };

  template <class T>
  T onQueue(std::function<T()> work);
  void post(std::function<void(EngineStore&)> work);
  void postAfter(double seconds, std::function<void(EngineStore&)> work);
  // Runs `work` on a utility worker that is not the store's queue and waits.
  template <class T>
  T offQueue(std::function<T()> work);

  // On the queue.
  void ingestNow(EngineServiceOutput output);
  std::optional<FleetSnapshot> composed();
  void publish();
  void publish(std::uint64_t id);
  void scheduleDeadline();
  void deadlineFired();
  void startCoverageTask();
  void refreshDayRunTotals(bool force);
  void refreshHourlyOutput();
  void refreshProjectHistory();
  void flushPendingHistory();
  Instant wallNow() const { return options_.wallClock(); }

  Options options_;
  EngineReducer reducer_;
  std::unique_ptr<EngineHistoryBridge> historyBridge_;
  std::optional<EngineHistoryStore::Persistence> lastHistoryPersistence_;
  Instant lastCoverageFlush_ = kDistantPast;
  bool coverageTaskRunning_ = false;
  std::optional<std::uint64_t> admittedSequence_;
  // The admission requests of rows seen last tick, and the registry's
  // projection with its revision, so an unchanged panel costs lookups only.
  FleetRowMemo requestMemo_;
  std::optional<std::uint64_t> registryRevision_;
  ProjectRegistryProjection registryProjection_;
  ShadowFleetState shadowState_;
  std::optional<std::uint64_t> latestPriceSequence_;
  std::optional<DayTotals> dayRunTotals_;
  std::optional<HourlyDayProjection> hourlyTotals_;
  std::uint64_t hourlyRevision_ = 0;
  std::optional<Instant> hourlyChangedAt_;
  std::optional<std::string> hourlySignature_;
  std::optional<std::vector<TokenRecordSnapshot>> hourlySnapshots_;
  std::optional<std::uint64_t> lastDayRunRevision_;
  std::uint64_t dayRunDerivations_ = 0;
  std::uint64_t dayRunRevision_ = 0;
  std::optional<Instant> dayRunChangedAt_;
  std::map<std::string, ProjectHistoryActivity> projectHistoryFacts_;
  std::map<std::string, std::uint64_t> projectHistoryRevisions_;
  std::optional<DayRunSignature> dayRunSignature_;
  std::map<std::uint64_t, Subscriber> subscribers_;
  std::uint64_t nextTaskID_ = 1;
  std::uint64_t deadlineTask_ = 0;  // 0: none
  std::optional<Instant> scheduledDeadline_;
  std::unique_ptr<base::WorkQueue> queries_ = base::WorkQueue::pool("engine-store-queries", 2);
  // Last: destroyed first, so no queued work outlives the fields it uses.
  std::unique_ptr<base::WorkQueue> queue_;
};

}  // namespace oskel::engine

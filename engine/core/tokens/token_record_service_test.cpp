/*
 * Runs the token record service against a fake source on a manual clock and scheduler, so each
 * test decides when time passes and when a delayed refresh fires. The usual path is to move the
 * clock, call refresh, wait for the lanes to go idle and then compare scan counts and snapshots.
 * Where a test needs a scan in progress, it blocks the fake on a future and releases it later.
 * Callback queries become plain return values through one helper that blocks until the answer
 * arrives.
 */
#include "engine/core/tokens/token_record_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>

#include "base/manual_scheduler.h"
#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

// Stands in for one claude source and offers the optional interfaces from the same object. The
// counters and the settled flag are atomic because scans run on a lane while the test thread reads
// or sets them.
class FakeSource : public TokenAnalyticsSource,
                   public TokenRunSpanSource,
                   public TokenLogCacheFlushing,
                   public TokenRecordChangeReporting {
 public:
  explicit FakeSource(std::optional<std::vector<std::string>> roots = std::nullopt)
      : roots_(std::move(roots)) {}
  AgentKind kind() const override { return AgentKind::claude; }
  TokenRecordSnapshot scan(const TokenRecordScanContext& context) override {
    // A default future is not valid, so ungated tests pass straight through. The count goes up
    // only after the wait, so a scan held at the gate is not counted yet.
    if (gate.valid()) gate.wait();
    ++scans;
    TokenRecordSnapshot s;
    s.kind = AgentKind::claude;
    s.capturedAt = context.now;
    return s;
  }
  TokenAnalyticsSnapshot analyticsSnapshot() override {
    TokenAnalyticsSnapshot s;
    s.kind = AgentKind::claude;
    s.isComplete = true;
    return s;
  }
  std::map<std::string, TokenRunSpanOutcome> runSpans(
      const std::vector<TokenRunSpanQuery>& queries) override {
    std::map<std::string, TokenRunSpanOutcome> out;
    out["extra"] = TokenRunSpanOutcome::notYet();
    if (!queries.empty())
      out[queries.front().runID] = TokenRunSpanOutcome::notYet();  // leaves the rest out
    return out;
  }
  std::optional<TokenHourlyOutput> flushTokenCache() override {
    ++flushes;
    TokenHourlyOutput hourly;
    hourly.checkpoint = "flushed";
    return hourly;
  }
  std::optional<std::vector<std::string>> lastScanRoots() const override { return roots_; }
  bool lastScanSettled() const override { return settled; }

  std::atomic<int> scans{0};
  std::atomic<int> flushes{0};
  std::atomic<bool> settled{true};
  // Not atomic, so a test assigns it before the first refresh. Once the promise is set, the shared
  // future stays ready and later scans do not wait.
  std::shared_future<void> gate;

 private:
  std::optional<std::vector<std::string>> roots_;
};

// Declaration order matters: the scheduler is built from the clock, and the service, declared
// last, is released first, while the other members still exist.
struct Harness {
  base::testing::ManualClock clock{Instant{100}};
  base::testing::ManualScheduler scheduler{clock};
  std::shared_ptr<FakeSource> source;
  std::shared_ptr<TokenRecordService> service;

  explicit Harness(std::shared_ptr<FakeSource> s, double interval = 10,
                   std::shared_ptr<DirectoryChangeWatcher> watcher = nullptr)
      : source(std::move(s)) {
    TokenRecordService::Options options;
    options.refreshInterval = interval;
    options.clock = clock.clock();
    options.calendar = TokenCalendar::utc();
    options.scheduleDelayed = scheduler.schedule();
    options.watcher = std::move(watcher);
    service = TokenRecordService::make({source}, std::move(options));
  }
  void refresh() {
    TokenRecordScanContext context;
    context.now = clock.now();
    service->refresh(context);
  }
  // Waits for each lane's queue to run dry, so that counters and snapshots hold still for the
  // checks. After beginStopping the service reports no lanes, and this returns at once.
  void settle() {
    for (auto& [s, queue] : service->intervalQueryLanes()) queue->waitUntilIdle();
  }
};

TEST(TokenRecordService, IntervalsAndKicks) {
  // Neither a negative interval nor NaN is kept; both become 0, and the freshness window follows
  // to 0.
  for (double bad : {-5.0, std::numeric_limits<double>::quiet_NaN()}) {
    Harness h(std::make_shared<FakeSource>(), bad);
    EXPECT_EQ(h.service->refreshInterval(), 0);
    EXPECT_EQ(h.service->freshnessWindow(), 0);
  }

  Harness h(std::make_shared<FakeSource>());
  EXPECT_EQ(h.service->freshnessWindow(), 30);
  h.refresh();
  h.settle();
  EXPECT_EQ(h.source->scans, 1);
  // The scan at 100 with an interval of 10 makes the next one due at 110. The refresh at 104
  // therefore schedules a delay of 6, and the one at 106 adds no second request.
  h.clock.set(Instant{104});
  h.refresh();
  h.clock.set(Instant{106});
  h.refresh();
  ASSERT_EQ(h.scheduler.requests().size(), 1u);
  EXPECT_EQ(h.scheduler.requests()[0].delay, 6);
  EXPECT_EQ(h.scheduler.requests()[0].queue, "ormlet.tokenrecords.0.claude");
  h.clock.set(Instant{110});
  EXPECT_EQ(h.scheduler.runDue(), 1);
  h.settle();
  EXPECT_EQ(h.source->scans, 2);
  EXPECT_EQ(h.service->latestSnapshots().size(), 1u);
}

TEST(TokenRecordService, RefreshesDuringAScanCoalesce) {
  auto source = std::make_shared<FakeSource>();
  std::promise<void> release;
  // The gate has to be in place before the first refresh, so that the first scan stays open while
  // three more requests come in. They fold into one follow-up scan: 1 + 1 = 2, not 4.
  source->gate = release.get_future().share();
  Harness h(source, 0);
  h.refresh();
  for (int i = 0; i < 3; ++i) h.refresh();
  release.set_value();
  h.settle();
  EXPECT_EQ(h.source->scans, 2);
}

TEST(TokenRecordService, SkipsUnchangedScansWithAWatcher) {
  base::testing::ScratchFolder folder;
  auto watcher = DirectoryChangeWatcher::make();
  watcher->setSuppressEventsForTesting(true);
  const std::string root = DirectoryChangeWatcher::key(folder.path());
  Harness h(std::make_shared<FakeSource>(std::vector<std::string>{root}), 0, watcher);
  int installs = 0;
  h.service->setOnSnapshotInstalled([&] { ++installs; });
  // Scans run at 101 and 102; the refresh at 103 is the first one skipped.
  for (int i = 0; i < 2; ++i) {
    h.clock.advance(1);
    h.refresh();
    h.settle();
  }
  EXPECT_EQ(h.source->scans, 2);
  h.clock.advance(1);
  h.refresh();
  h.settle();
  EXPECT_EQ(h.source->scans, 2);
  EXPECT_EQ(h.service->diagnosticSkippedScans(), 1);
  EXPECT_EQ(installs, 2);
  // A skip still moves the snapshot's time on, here from 102 to 103, but does not call the install
  // callback, so installs stays at 2.
  EXPECT_EQ(h.service->latestSnapshots().at(0).capturedAt, h.clock.now());

  watcher->record({root + "/t.jsonl"}, {}, true);  // a change under the root
  h.clock.advance(1);
  h.refresh();
  h.settle();
  EXPECT_EQ(h.source->scans, 3);

  h.clock.advance(1);
  h.refresh();
  h.settle();
  EXPECT_EQ(h.source->scans, 3);  // quiet again
  h.source->settled = false;
  h.clock.advance(TokenRecordService::kSkipWindowSeconds);
  h.refresh();
  h.settle();
  EXPECT_EQ(h.source->scans, 4);  // a minute after the last real scan
  h.clock.advance(1);
  h.refresh();
  h.settle();
  EXPECT_EQ(h.source->scans, 5);  // the last scan was not settled
}

TEST(TokenRecordService, NoWatcherNeverSkipsAndAnalyticsPlaceholders) {
  Harness h(std::make_shared<FakeSource>(std::vector<std::string>{"/tmp"}), 0);
  for (int i = 0; i < 3; ++i) {
    h.clock.advance(1);
    h.refresh();
    h.settle();
  }
  EXPECT_EQ(h.source->scans, 3);
  EXPECT_EQ(h.service->diagnosticSkippedScans(), 0);
  EXPECT_EQ(h.service->latestAnalyticsSnapshots().at(0).unavailableReason,
            "analytics collection disabled");
  EXPECT_EQ(h.service->latestAnalyticsSnapshots().at(0).timeZoneIdentifier, "UTC");

  h.service->setAnalyticsEnabled(true);  // scans again at once
  h.settle();
  EXPECT_EQ(h.source->scans, 4);
  EXPECT_TRUE(h.service->latestAnalyticsSnapshots().at(0).isComplete);
  h.service->setAnalyticsEnabled(false);
  EXPECT_EQ(h.service->latestAnalyticsSnapshots().at(0).unavailableReason,
            "analytics collection disabled");

  // From here a refresh is ignored and the lanes are gone, so the count stays at 4.
  h.service->beginStopping();
  h.refresh();
  h.settle();
  EXPECT_EQ(h.source->scans, 4);
  EXPECT_TRUE(h.service->intervalQueryLanes().empty());
}

// A scan still running when its owner stops the service: once waited for,
// the owner's reference is the last one, so the service ends (and joins its
// lanes) on the owner's thread rather than on the lane's.
TEST(TokenRecordService, StoppingWaitsForARunningScan) {
  auto source = std::make_shared<FakeSource>();
  std::promise<void> open;
  source->gate = open.get_future().share();
  Harness h(source);
  h.refresh();
  h.service->beginStopping();
  // The wait runs on another thread because this one still has to open the gate; waiting here
  // first would never end.
  auto waiting = std::async(std::launch::async, [&] { h.service->waitForRunningScans(); });
  open.set_value();
  waiting.get();
  EXPECT_EQ(h.source->scans, 1);
  EXPECT_EQ(h.service.use_count(), 1);
}

// Turns a callback query into a blocking call. The callback refers to a promise on this stack
// frame, so it must complete exactly once, before the function returns. Result has to be named at
// the call, since it cannot be deduced from a lambda.
template <class Result>
Result await(std::function<void(std::function<void(Result)>)> ask) {
  std::promise<Result> promise;
  ask([&](Result r) { promise.set_value(std::move(r)); });
  return promise.get_future().get();
}

TEST(TokenRecordService, QueriesCoverEveryClient) {
  auto service = TokenRecordService::make({}, {});
  const auto query = *TokenIntervalQuery::make(Instant{0}, Instant{100});
  auto interval =
      await<TokenIntervalResult>([&](auto done) { service->queryInterval(query, done); });
  ASSERT_EQ(interval.lanes.size(), 5u);
  for (const auto& lane : interval.lanes) {
    EXPECT_EQ(lane.reason, std::string(TokenRecordService::kLaneNotConfigured));
    EXPECT_FALSE(lane.firstReadComplete);
  }

  // A source without the projections answers for its own client only.
  Harness h(std::make_shared<FakeSource>(), 0);
  const auto activityQuery = *TokenActivityQuery::make(Instant{0}, Instant{100});
  auto activity =
      await<TokenActivityResult>([&](auto done) { h.service->queryActivity(activityQuery, done); });
  ASSERT_EQ(activity.lanes.size(), 5u);
  EXPECT_EQ(activity.lanes[0].client, AgentKind::claude);
  EXPECT_EQ(activity.lanes[0].reason, std::string(TokenRecordService::kNoActivityProjection));
  EXPECT_TRUE(activity.within90LocalDays);  // no lane finished a first read
}

TEST(TokenRecordService, ADeadlineAnswersForAStuckLane) {
  auto source = std::make_shared<FakeSource>();
  std::promise<void> release;
  source->gate = release.get_future().share();
  Harness h(source, 0);
  h.refresh();  // the lane is now stuck in its scan
  const auto query = *TokenIntervalQuery::make(Instant{0}, Instant{100});
  // The gate is released only after this answer, so the lane cannot have replied itself; its
  // reason comes from the 0.05 deadline.
  auto answer =
      await<TokenIntervalResult>([&](auto done) { h.service->queryInterval(query, done, 0.05); });
  ASSERT_EQ(answer.lanes.size(), 5u);
  EXPECT_EQ(answer.lanes[0].client, AgentKind::claude);
  EXPECT_EQ(answer.lanes[0].reason, std::string(TokenRecordService::kLaneLate));
  release.set_value();
  h.settle();  // the late answer is dropped without a second completion
}

// The three instants are the start, the certain end and the observed end, and the end counts as
// proved.
TokenRunSpanQuery runQuery(std::string id, AgentKind kind) {
  return TokenRunSpanQuery(std::move(id), kind, "s", std::nullopt, Instant{0}, Instant{1},
                           Instant{2}, true, {});
}

TEST(TokenRecordService, RunSpansGoToTheFirstLaneOfTheirKind) {
  auto first = std::make_shared<FakeSource>();
  auto second = std::make_shared<FakeSource>();
  auto service = TokenRecordService::make({first, second}, {});
  using Outcomes = std::map<std::string, TokenRunSpanOutcome>;
  auto outcomes = await<Outcomes>([&](auto done) {
    // The fake answers only the first query it is handed, so "a" gets its outcome from the source
    // and "b" has to be filled in by the service.
    service->queryRunSpans({runQuery("a", AgentKind::claude), runQuery("b", AgentKind::claude),
                            runQuery("d", AgentKind::devin)},
                           done);
  });
  EXPECT_TRUE(outcomes.at("a").isNotYet());
  EXPECT_EQ(outcomes.at("b").absence(), TokenRunSpanAbsence::noSource);  // left out by the source
  EXPECT_EQ(outcomes.at("d").absence(), TokenRunSpanAbsence::noSource);  // no devin lane
  EXPECT_TRUE(outcomes.contains("extra"));
  // The fake would have added its "extra" key, so an empty map also shows that no source was
  // asked.
  EXPECT_TRUE(await<Outcomes>([&](auto done) { service->queryRunSpans({}, done); }).empty());
}

TEST(TokenRecordService, FlushWritesCachesOnceAndStops) {
  Harness h(std::make_shared<FakeSource>(), 0);
  h.refresh();
  h.settle();
  // The deadline is captured instead of scheduled, which lets the test fire it after the flush has
  // completed. By then the promise inside await is gone, so a second completion would write to a
  // dead object.
  std::vector<std::function<void()>> deadlines;
  auto snapshots = await<std::vector<TokenRecordSnapshot>>([&](auto done) {
    h.service->flushCaches(
        60, [&](auto, std::function<void()> work) { deadlines.push_back(std::move(work)); },
        TokenRecordService::steadyNow, done);
  });
  ASSERT_EQ(snapshots.size(), 1u);
  ASSERT_TRUE(snapshots[0].hourlyOutput);
  EXPECT_EQ(snapshots[0].hourlyOutput->checkpoint, "flushed");
  ASSERT_EQ(deadlines.size(), 1u);
  deadlines[0]();  // the deadline after the fact does nothing

  // Flushing also stops the service, so this refresh adds no scan.
  h.refresh();
  h.settle();
  EXPECT_EQ(h.source->scans, 1);
  EXPECT_TRUE(h.service->stopping());

  // With a timeout of 0 no flush begins: the snapshots from before come back.
  Harness late(std::make_shared<FakeSource>(), 0);
  late.refresh();
  late.settle();
  auto before = await<std::vector<TokenRecordSnapshot>>([&](auto done) {
    late.service->flushCaches(0, TokenRecordService::utilityDeadline(),
                              TokenRecordService::steadyNow, done);
  });
  late.settle();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_FALSE(before[0].hourlyOutput);
  EXPECT_EQ(late.source->flushes, 0);
}

TEST(TokenRecordService, RowsKeyIgnoresOrder) {
  AgentRow a, b;
  a.id = "claude:1";
  b.id = "codex:2";
  // The key depends on which rows are present, not on their order; swapping codex:2 for codex:3
  // changes it.
  EXPECT_EQ(TokenRecordService::rowsKey({a, b}), TokenRecordService::rowsKey({b, a}));
  AgentRow c = b;
  c.id = "codex:3";
  EXPECT_NE(TokenRecordService::rowsKey({a, b}), TokenRecordService::rowsKey({a, c}));

  auto empty = TokenRecordService::make({}, {});
  empty->refresh(TokenRecordScanContext{});
  EXPECT_TRUE(empty->latestSnapshots().empty());
  EXPECT_TRUE(empty->latestAnalyticsSnapshots().empty());
}

}  // namespace
}  // namespace oskel::engine

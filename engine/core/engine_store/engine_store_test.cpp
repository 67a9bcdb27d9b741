#include "engine/core/engine_store/engine_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file_io.h"
#include "base/test_platform.h"
#include "engine/core/history/history_test_support.h"
#include "engine/core/store/fleet_test_support.h"

namespace oskel::engine {
namespace {

using testing::HistoryFixture;
using testing::liveRow;
using testing::onWorker;

const ProjectIdentityEnvironment kEnvironment{"/home/u", {"/tmp"}, {}};
// Generous: a busy machine may be slow, and no assertion depends on speed.
constexpr double kWait = 30;

EngineStore::Options optionsFor(std::shared_ptr<EngineHistoryStore> history = nullptr,
                                std::shared_ptr<ProjectRegistry> registry = nullptr) {
  EngineStore::Options o;
  o.environment = kEnvironment;
  o.calendar = std::make_shared<testing::UtcCalendar>();
  o.history = std::move(history);
  o.registry = std::move(registry);
  o.automaticScheduling = false;
  return o;
}

EngineServiceOutput outputAt(std::uint64_t sequence, Instant at, std::vector<AgentRow> rows = {}) {
  EngineServiceOutput o;
  o.sequence = sequence;
  o.panel.capturedAt = at;
  o.panel.rows = std::move(rows);
  return o;
}

AgentRow running(const std::string& id, std::int32_t pid, Instant started) {
  return liveRow(id, AgentKind::claude, pid, "/home/u/work/app", AgentExecutionState::running,
                 started);
}

TEST(EngineStoreTest, StaleOutputsAndSubscriptionsFollowTheirMask) {
  auto store = EngineStore::create(optionsFor());
  const Instant now = testing::kNewYear + 12 * 3600;
  EXPECT_FALSE(store->fleet());
  EXPECT_TRUE(store->projectCardIdentities({"/home/u/work/app"}).empty());  // no registry
  EXPECT_FALSE(store->historyDaySummary(now, TokenCalendar::utc(), now));   // no history
  auto healthOnly = store->fleetUpdates(FleetInterest::health, 0);
  auto membership = store->fleetUpdates(FleetInterest::membership, 0);

  store->ingest(outputAt(0, now, {running("a", 1, now - 60)}));
  store->ingest(outputAt(0, now + 1, {running("b", 2, now - 60)}));  // same sequence: ignored
  auto first = membership->next(kWait);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->agents.size(), 1u);
  EXPECT_EQ(store->metrics(), (EngineStore::Metrics{1, 2, 0}));
  auto health = healthOnly->next(kWait);
  ASSERT_TRUE(health);  // the first snapshot reaches everyone

  // A model change is detail, not membership; a new agent is membership.
  auto row = running("a", 1, now - 60);
  row.details = AgentTaskDetails{};
  row.details->modelID = "claude-x";
  store->ingest(outputAt(1, now + 2, {row}));
  store->ingest(outputAt(2, now + 3, {row, running("c", 3, now - 10)}));
  auto second = membership->next(kWait);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->agents.size(), 2u);

  // Limits equal to the current ones publish nothing; new health does.
  store->ingestLimits({}, {}, now);
  SourceHealth sick;
  sick.sourceID = "src";
  sick.reason = "down";
  store->ingestLimits({}, {sick}, now + 4);
  auto withHealth = healthOnly->next(kWait);
  ASSERT_TRUE(withHealth);
  EXPECT_EQ(withHealth->health.size(), 1u);
  store->waitUntilIdle();
  EXPECT_FALSE(healthOnly->next(0));

  // A late subscriber gets the current snapshot at once; a dropped one is removed.
  auto late = store->fleetUpdates(FleetInterest::today, 0);
  EXPECT_TRUE(late->next(kWait));
  late.reset();
  store->waitUntilIdle();
  EXPECT_EQ(store->metrics().subscribers, 2u);

  // Ending the store finishes its streams.
  store.reset();
  EXPECT_TRUE(membership->finished());
}

TEST(EngineStoreTest, DiffersComparesOnlyTheMaskedParts) {
  FleetSnapshot a;
  a.agents.push_back(Agent{});
  FleetSnapshot b = a;
  b.revision = 9;
  b.changedAt = testing::kNewYear;
  EXPECT_FALSE(EngineStore::differs(a, b, FleetInterest(0xff)));
  b.agents[0].sessionTokens = Observed<TokenAmounts>{};
  EXPECT_FALSE(EngineStore::differs(a, b, FleetInterest::membership));
  EXPECT_TRUE(EngineStore::differs(a, b, FleetInterest::details));
  b = a;
  b.agents[0].state = RunState::waiting;
  EXPECT_TRUE(EngineStore::differs(a, b, FleetInterest::membership));
  b = a;
  b.totals.today.completedRuns = 1;
  EXPECT_TRUE(EngineStore::differs(a, b, FleetInterest::today));
  EXPECT_FALSE(EngineStore::differs(a, b, {FleetInterest::health, FleetInterest::limits}));
}

TEST(EngineStoreTest, HourlySignatureText) {
  DayTotals today;
  today.interval = TimeInterval{Instant::fromUnixSeconds(1767225600), 86400};
  today.timeZoneID = "UTC";
  TokenRecordSnapshot none(AgentKind::codex, {}, std::nullopt, testing::kNewYear);
  TokenRecordSnapshot some(AgentKind::claude, {}, DailyTokenRecord{}, testing::kNewYear);
  some.today->isComplete = true;
  some.today->tokens.output = 42;
  some.hourlyOutput = TokenHourlyOutput{};
  some.hourlyOutput->instance = "ab-cd";
  some.hourlyOutput->revision = 3;
  some.hourlyOutput->checkpoint = "k";
  EXPECT_EQ(EngineStore::hourlySignature(today, {none, some}),
            "1767225600.0UTCcodex#0-1false|claudeAB-CDk#342true");
}

// A run that finishes while the store watches reaches the history file, and a
// later engine over the same file counts it in the day's totals.
TEST(EngineStoreTest, FinishedRunReachesTheHistoryAndTheNextEngine) {
  HistoryFixture f;
  const Instant now = base::now();
  auto started = now - 120;
  auto row = running("r1", 4242, started);
  {
    auto store = EngineStore::create(
        optionsFor(f.store, std::shared_ptr<ProjectRegistry>(std::move(f.registry))));
    store->ingest(outputAt(1, now - 10, {row}));
    auto out = outputAt(2, now - 5);
    CompletedAgentTask task;
    task.id = "task-r1";
    task.row = row;
    task.row.execution->state = AgentExecutionState::finished;
    task.endedAt = now - 6;
    task.observedAt = now - 5;
    task.reason = AgentCompletionReason::finished;
    task.endReason = RunEndReason::finished;
    task.endEvidence = RunEndEvidence{"stop_reason", "end_turn"};
    out.panel.finishedToday = std::vector{task};
    store->ingest(out);
    store->flushHistory();
    auto facts = store->recentFinishedFacts();
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].historyID, "task-r1");
    auto fleet = store->fleet();
    ASSERT_TRUE(fleet);
    EXPECT_EQ(fleet->totals.today.completedRuns, 1);
    // The registry met the run's project; its card is found by its folder.
    ASSERT_FALSE(fleet->projects.empty());
    EXPECT_TRUE(store->projectMetDate(fleet->projects[0].id));
    EXPECT_EQ(store->projectCardIdentities({"/home/u/work/app"}).size(), 1u);

    // Its card, and its album entry, which says whether it runs now.
    auto lifetime = store->projectLifetimeFacts(fleet->projects[0].id, TokenCalendar::utc(), now);
    ASSERT_TRUE(lifetime);
    EXPECT_EQ(lifetime->runsEnded, (Amount{1, MeasureQuality::lowerBound}));
    EXPECT_FALSE(store->projectLifetimeFacts(ProjectID("unknown"), TokenCalendar::utc(), now));
    auto album = store->knownProjects(10, std::nullopt, now);
    ASSERT_TRUE(album);
    ASSERT_EQ(album->entries.size(), 1u);
    EXPECT_EQ(album->entries[0].isRunningNow, false);
    store->ingest(outputAt(3, now - 4, {running("r2", 4243, now - 30)}));
    album = store->knownProjects(10, std::nullopt, now);
    ASSERT_TRUE(album);
    ASSERT_EQ(album->entries.size(), 1u);
    EXPECT_EQ(album->entries[0].isRunningNow, true);
  }
  EXPECT_EQ(testing::countRows(f.file, "SELECT count(*) FROM invocations"), 1);
  EXPECT_EQ(
      testing::countRows(f.file,
                         "SELECT count(*) FROM invocations WHERE finish_reason='finished' AND "
                         "project_id IN (SELECT project_id FROM projects)"),
      1);
  EXPECT_GE(testing::countRows(f.file, "SELECT count(*) FROM observation_spans"), 1);
  auto later = f.reopen();
  auto totals = onWorker([&] {
    auto utc = TokenCalendar::utc();
    return later->dayTotals(now, utc, now, {});
  });
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->completedRuns, 1);
}

// A history file the store must not use leaves the history unavailable with
// its reason in the snapshot's health, the file untouched, and the store
// reducing and publishing as before.
TEST(EngineStoreTest, HostileHistoryFilesNeverStopIngest) {
  const Instant now = base::now();
  for (const auto& c : testing::hostileHistoryFiles()) {
    HistoryFixture f;
    c.prepare(f);
    const std::string before = testing::fileBytes(f.file);
    auto store = EngineStore::create(
        optionsFor(f.store, std::shared_ptr<ProjectRegistry>(std::move(f.registry))));
    auto updates = store->fleetUpdates(FleetInterest::membership, 0);
    auto out = outputAt(1, now - 10, {running("r1", 7, now - 60)});
    CompletedAgentTask task;
    task.id = "task-r0";
    task.row = running("r0", 6, now - 120);
    task.row.execution->state = AgentExecutionState::finished;
    task.endedAt = now - 11;
    task.observedAt = now - 10;
    out.panel.finishedToday = std::vector{task};
    store->ingest(out);
    store->flushHistory();
    store->ingest(outputAt(2, now - 5, {running("r1", 7, now - 60), running("r2", 8, now - 30)}));
    auto fleet = store->fleet();
    ASSERT_TRUE(fleet) << c.name;
    EXPECT_EQ(fleet->agents.size(), 2u) << c.name;
    EXPECT_EQ(fleet->totals.today.completedRuns, 1) << c.name;
    auto health =
        std::find_if(fleet->health.begin(), fleet->health.end(),
                     [](const SourceHealth& h) { return h.sourceID == "engine-history"; });
    ASSERT_NE(health, fleet->health.end()) << c.name;
    // Later calls refuse as unavailable (code 21) with the opening's own
    // failure inside, wrapped once. The legacy import runs beside ingest
    // and, once it has met the same refusal, reports it as its own
    // incomplete import.
    std::string reason = health->reason.value_or("");
    if (reason.starts_with("Legacy history import incomplete: "))
      reason.erase(0, std::string_view("Legacy history import incomplete: ").size());
    const std::string_view unavailable = "History SQLite unavailable: ";
    const std::string_view later = " failed (21)";
    if (reason.starts_with(unavailable)) {
      EXPECT_TRUE(reason.ends_with(later)) << c.name << ": " << reason;
      reason = reason.substr(unavailable.size(), reason.size() - unavailable.size() - later.size());
    }
    EXPECT_TRUE(reason.starts_with("History SQLite ")) << c.name << ": " << reason;
    EXPECT_TRUE(reason.ends_with(c.reason)) << c.name << ": " << reason;
    EXPECT_EQ(reason.find("failed (21)"), std::string::npos) << c.name << ": " << reason;
    auto published = updates->next(kWait);
    ASSERT_TRUE(published) << c.name;
    EXPECT_TRUE(testing::fileBytes(f.file) == before) << c.name;
    store.reset();
    testing::restoreHistoryFolder(f);
  }
}

// Waits for `path` to appear; the bound only guards against a child that died.
bool waitForFile(const std::string& path) {
  for (int i = 0; i < 12000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The other process of the test below: it takes the history file's write
// lock, says so, and holds it until it is told to let go.
TEST(EngineStoreChild, WriteLockHolder) {
  const char* file = std::getenv("OSKEL_TEST_LOCK_HOLDER_DB");
  if (file == nullptr)
    GTEST_SKIP() << "runs only as the child of AnotherProcessHoldingTheWriteLockNeverBlocksIngest";
  HistoryDatabase holder(file, false);
  holder.query("BEGIN IMMEDIATE", {});
  std::ofstream(std::string(file) + ".held").put('1');
  const bool released = waitForFile(std::string(file) + ".release");
  holder.query("ROLLBACK", {});
  EXPECT_TRUE(released);
}

// Another process (another engine, say) holding the file's write lock makes
// the history wait, never the caller handing in panels; what the history
// could not write meanwhile is written once the lock is free.
TEST(EngineStoreTest, AnotherProcessHoldingTheWriteLockNeverBlocksIngest) {
  HistoryFixture f;
  const Instant now = base::now();
  auto store = EngineStore::create(
      optionsFor(f.store, std::shared_ptr<ProjectRegistry>(std::move(f.registry))));
  store->ingest(outputAt(1, now - 10, {running("r1", 7, now - 60)}));
  store->flushHistory();  // the file exists and is migrated

  auto self = base::executablePath();
  ASSERT_TRUE(self);
  base::testing::ChildProcess holder(
      {.program = *self,
       .arguments = {"--gtest_filter=EngineStoreChild.WriteLockHolder"},
       .environment = {{"OSKEL_TEST_LOCK_HOLDER_DB", f.file}}});
  ASSERT_NE(holder.pid(), 0);
  ASSERT_TRUE(waitForFile(f.file + ".held"));

  // Runs that finish while the lock is held, one of them in a project the
  // registry has not met.
  std::vector<CompletedAgentTask> tasks;
  for (std::uint64_t seq = 2; seq < 6; ++seq) {
    auto row = running("r" + std::to_string(seq), static_cast<std::int32_t>(seq), now - 60);
    if (seq == 5) row.projectPath = "/home/u/work/other";
    CompletedAgentTask task;
    task.id = "task-" + row.id;
    task.row = row;
    task.row.execution->state = AgentExecutionState::finished;
    task.endedAt = now - 9 + static_cast<double>(seq);
    task.observedAt = *task.endedAt;
    tasks.push_back(task);
    auto out = outputAt(seq, *task.endedAt, {running("r1", 7, now - 60)});
    out.panel.finishedToday = tasks;
    store->ingest(out);
  }
  // Each call above returned while the lock was held; the store's own
  // writes meet the lock, fail and keep what they could not write.
  store->flushHistory();
  auto held = store->historyPersistence();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->kind, EngineHistoryStore::Persistence::Kind::notPersisted) << held->reason;
  std::ofstream(f.file + ".release").put('1');
  ASSERT_EQ(holder.waitForExit(kWait), 0);

  store->flushHistory();
  EXPECT_EQ(store->historyPersistence()->kind, EngineHistoryStore::Persistence::Kind::persisted);
  auto fleet = store->fleet();
  ASSERT_TRUE(fleet);
  EXPECT_EQ(fleet->agents.size(), 1u);
  EXPECT_EQ(fleet->agents[0].process.pid, 7);
  EXPECT_EQ(fleet->totals.today.completedRuns, 4);
  EXPECT_EQ(testing::countRows(f.file, "SELECT count(*) FROM invocations"), 4);
  EXPECT_EQ(testing::countRows(f.file,
                               "SELECT count(*) FROM invocations WHERE project_id IN "
                               "(SELECT project_id FROM projects)"),
            4);
}

}  // namespace
}  // namespace oskel::engine

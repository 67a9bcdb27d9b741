#include "engine/sources/taskdetail/task_detail_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>

#include "base/manual_scheduler.h"

namespace oskel::engine {
namespace {

using base::Instant;

AgentRow row(const std::string& id, std::int32_t pid, AgentKind kind = AgentKind::claude) {
  AgentRow r;
  r.id = id;
  r.kind = kind;
  r.process = ProcessIdentity{pid, Instant{1000.0 + pid}};
  r.projectPath = "/work/app";
  r.projectName = "app";
  return r;
}

// A collector whose answer the test chooses; it can be held inside collect
// until the test lets it go.
class FakeCollector : public TaskDetailCollecting {
 public:
  explicit FakeCollector(AgentKind kind = AgentKind::claude) : kind_(kind) {}
  AgentKind kind() const override { return kind_; }
  Results collect(const std::vector<TaskDetailTarget>& targets, const TaskDetailContext&,
                  ExecutionBudget&) override {
    ++calls;
    {
      std::unique_lock<std::mutex> g(m);
      running = true;
      cv.notify_all();
      cv.wait(g, [&] { return !hold; });
      running = false;
    }
    Results out;
    for (const auto& t : targets) {
      if (!skipPrefix.empty() && t.binding.rowID.starts_with(skipPrefix)) continue;
      AgentTaskDetails d;
      d.title = "title of " + t.binding.rowID;
      d.workingPath = workingPath;
      out.emplace(t.binding, d);
    }
    return out;
  }
  bool prepares() const override { return preparing; }
  void prepare(const std::vector<TaskDetailTarget>& targets, const TaskDetailContext&) override {
    std::vector<std::string> rows;
    for (const auto& t : targets) rows.push_back(t.binding.rowID);
    prepared.push_back(rows);
  }
  void holdNext() {
    std::lock_guard<std::mutex> g(m);
    hold = true;
  }
  void waitRunning() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return running; });
  }
  void release() {
    std::lock_guard<std::mutex> g(m);
    hold = false;
    cv.notify_all();
  }

  std::atomic<int> calls{0};
  std::optional<std::string> workingPath;
  std::string skipPrefix;  // rows whose id begins with it get nothing
  bool preparing = false;
  std::vector<std::vector<std::string>> prepared;  // the row ids of each preparation

 private:
  AgentKind kind_;
  std::mutex m;
  std::condition_variable cv;
  bool hold = false;
  bool running = false;
};

struct Harness {
  base::testing::ManualClock clock{Instant{0}};
  base::testing::ManualScheduler scheduler{clock};
  std::shared_ptr<FakeCollector> collector = std::make_shared<FakeCollector>();
  std::shared_ptr<TaskDetailService> service;
  bool processesAlive = true;

  explicit Harness(TaskDetailService::Options options = {}) {
    options.clock = clock.clock();
    options.scheduleDelayed = scheduler.schedule();
    options.identityForPID = [this](std::int32_t pid) -> std::optional<ProcessIdentity> {
      if (!processesAlive) return std::nullopt;
      return ProcessIdentity{pid, Instant{1000.0 + pid}};
    };
    service = TaskDetailService::create({collector}, std::move(options));
  }

  void refreshAt(double t, const PanelSnapshot& snapshot) {
    clock.set(Instant{t});
    service->refresh(TaskDetailContext::fromSnapshot(Instant{t}, "/home/u", snapshot, {}, 15));
  }
};

PanelSnapshot snapshotOf(std::vector<AgentRow> rows) {
  PanelSnapshot s;
  s.rows = std::move(rows);
  return s;
}

TEST(TaskDetailService, EngineFormRaisesTheIntervalAndNamesLanes) {
  std::vector<std::shared_ptr<TaskDetailCollecting>> collectors{
      std::make_shared<FakeCollector>(), std::make_shared<FakeCollector>(AgentKind::codex)};
  auto service = TaskDetailService::create(collectors, 0.1);
  EXPECT_EQ(service->refreshInterval(), 0.25);
  EXPECT_EQ(service->freshnessWindow(), 0.75);
  EXPECT_EQ(TaskDetailService::create(collectors, std::nan(""))->refreshInterval(), 0.25);
  EXPECT_EQ(TaskDetailService::create(collectors, 4.0)->freshnessWindow(), 12.0);
  EXPECT_EQ(service->laneLabel(0), "oskel.taskdetails.0.claude");
  EXPECT_EQ(service->laneLabel(1), "oskel.taskdetails.1.codex");
}

TEST(TaskDetailService, LaneStartsAtMostOncePerIntervalAndOnlyAfterARefresh) {
  Harness h;
  const auto snapshot = snapshotOf({row("a", 10)});
  EXPECT_EQ(h.service->enrich(snapshot), snapshot);  // nothing collected yet

  h.refreshAt(0, snapshot);  // the first refresh starts the lane at once
  h.service->waitUntilIdle();
  EXPECT_EQ(h.collector->calls.load(), 1);

  h.refreshAt(1, snapshot);  // too soon: one delayed start, 3 s ahead
  ASSERT_EQ(h.scheduler.requests().size(), 1u);
  EXPECT_DOUBLE_EQ(h.scheduler.requests()[0].delay, 3.0);
  EXPECT_EQ(h.scheduler.requests()[0].queue, "oskel.taskdetails.0.claude");
  h.refreshAt(2, snapshot);  // already scheduled: nothing more
  EXPECT_EQ(h.scheduler.requests().size(), 1u);

  h.clock.set(Instant{4});
  EXPECT_EQ(h.scheduler.runDue(), 1);
  h.service->waitUntilIdle();
  EXPECT_EQ(h.collector->calls.load(), 2);

  // No refresh since that start: the lane stays idle.
  h.clock.set(Instant{20});
  EXPECT_EQ(h.scheduler.runDue(), 0);
  h.service->waitUntilIdle();
  EXPECT_EQ(h.collector->calls.load(), 2);
  EXPECT_EQ(h.scheduler.pendingCount(), 0u);
}

TEST(TaskDetailService, SlowCollectorIsRestartedAsSoonAsItFinishes) {
  Harness h;
  const auto snapshot = snapshotOf({row("a", 10)});
  h.collector->holdNext();
  h.refreshAt(0, snapshot);
  h.collector->waitRunning();
  h.refreshAt(2, snapshot);  // in flight: neither started nor scheduled
  h.refreshAt(4, snapshot);
  EXPECT_EQ(h.scheduler.requests().size(), 0u);
  h.clock.set(Instant{6});
  h.collector->release();  // finishes at 6, past its interval, with refreshes pending
  // The restart is posted by the finishing collection itself.
  for (int i = 0; i < 2; ++i) h.service->waitUntilIdle();
  EXPECT_EQ(h.collector->calls.load(), 2);
  EXPECT_EQ(h.scheduler.requests().size(), 0u);
}

TEST(TaskDetailService, MergesFreshLiveDetailsAndFinishedOnesAtAnyAge) {
  Harness h;
  h.collector->workingPath = "/";
  AgentRow live = row("a", 10);
  PanelSnapshot snapshot = snapshotOf({live});
  CompletedAgentTask done;
  done.row = row("f", 11);
  snapshot.finishedToday = std::vector<CompletedAgentTask>{done};
  h.refreshAt(0, snapshot);
  h.service->waitUntilIdle();

  h.clock.set(Instant{12});  // the 12 s window still holds
  auto enriched = h.service->enrich(snapshot);
  ASSERT_TRUE(enriched.rows[0].details);
  EXPECT_EQ(enriched.rows[0].details->title, "title of a");
  // A working path of "/" moves the project path but keeps the name.
  EXPECT_EQ(enriched.rows[0].projectPath, "/");
  EXPECT_EQ(enriched.rows[0].projectName, "app");

  h.clock.set(Instant{13});
  enriched = h.service->enrich(snapshot);
  EXPECT_FALSE(enriched.rows[0].details);
  ASSERT_TRUE((*enriched.finishedToday)[0].row.details);  // finished: any age
  EXPECT_EQ(h.service->latestDetails().size(), 2u);
}

TEST(TaskDetailService, WorkingPathRenamesTheProject) {
  Harness h;
  h.collector->workingPath = "/src/other/";
  const auto snapshot = snapshotOf({row("a", 10)});
  h.refreshAt(0, snapshot);
  h.service->waitUntilIdle();
  auto enriched = h.service->enrich(snapshot);
  EXPECT_EQ(enriched.rows[0].projectPath, "/src/other/");
  EXPECT_EQ(enriched.rows[0].projectName, "other");
}

TEST(TaskDetailService, DropsResultsOfEndedProcessesButNotOfFinishedTasks) {
  Harness h;
  h.processesAlive = false;
  PanelSnapshot snapshot = snapshotOf({row("a", 10)});
  CompletedAgentTask done;
  done.row = row("f", 11);
  snapshot.finishedToday = std::vector<CompletedAgentTask>{done};
  h.refreshAt(0, snapshot);
  h.service->waitUntilIdle();
  auto details = h.service->latestDetails();
  EXPECT_EQ(details.size(), 1u);
  EXPECT_TRUE(details.count(AgentTaskBinding(done.row)));
}

TEST(TaskDetailService, CapKeepsTheNewestAndRetentionForgetsTheUntargeted) {
  TaskDetailService::Options options;
  options.refreshInterval = 4;
  Harness h(options);
  std::vector<AgentRow> first, second;
  for (int i = 0; i < 100; ++i) first.push_back(row("old" + std::to_string(i), 100 + i));
  for (int i = 0; i < 200; ++i) second.push_back(row("new" + std::to_string(i), 1000 + i));
  std::vector<AgentRow> all = first;
  all.insert(all.end(), second.begin(), second.end());

  h.refreshAt(0, snapshotOf(first));
  h.service->waitUntilIdle();
  h.collector->skipPrefix = "old";  // the old entries keep their first time
  h.refreshAt(4, snapshotOf(all));  // targets the old rows too, so none age out
  h.service->waitUntilIdle();
  auto details = h.service->latestDetails();
  ASSERT_EQ(details.size(), 256u);  // 300 installed, the 44 oldest gone
  for (const auto& r : second) EXPECT_TRUE(details.count(AgentTaskBinding(r)));

  // 301 s without being targeted: gone at the next refresh.
  h.refreshAt(305, snapshotOf(second));
  h.service->waitUntilIdle();
  for (const auto& r : first) EXPECT_FALSE(h.service->latestDetails().count(AgentTaskBinding(r)));
}

TEST(TaskDetailService, APreparingCollectorIsPreparedHalfwayBetweenItsCollections) {
  Harness h;
  h.collector->preparing = true;
  h.refreshAt(0, snapshotOf({row("a", 10)}));
  h.service->waitUntilIdle();
  // Asked for when the collection is installed: at 2 s, the other frame.
  ASSERT_EQ(h.scheduler.requests().size(), 1u);
  EXPECT_DOUBLE_EQ(h.scheduler.requests()[0].delay, 2.0);
  EXPECT_EQ(h.scheduler.requests()[0].queue, "oskel.taskdetails.0.claude");

  // It takes the newest context's targets of its kind.
  h.refreshAt(1, snapshotOf({row("a", 10), row("x", 12, AgentKind::codex), row("b", 11)}));
  h.clock.set(Instant{2});
  EXPECT_EQ(h.scheduler.runDue(), 1);
  EXPECT_EQ(h.collector->prepared, (std::vector<std::vector<std::string>>{{"a", "b"}}));
  EXPECT_EQ(h.collector->calls.load(), 1);

  // A preparation that comes due while the lane collects again is dropped.
  h.clock.set(Instant{4});
  EXPECT_EQ(h.scheduler.runDue(), 1);  // the delayed start
  h.service->waitUntilIdle();
  EXPECT_EQ(h.collector->calls.load(), 2);
  h.collector->holdNext();
  h.refreshAt(8, snapshotOf({row("a", 10)}));
  h.collector->waitRunning();
  EXPECT_EQ(h.scheduler.runDue(), 1);  // the one asked for at 6
  EXPECT_EQ(h.collector->prepared.size(), 1u);
  // Finished past its halfway point (at 11 of 8 + 4): nothing is prepared.
  h.clock.set(Instant{11});
  const auto asked = h.scheduler.requests().size();
  h.collector->release();
  h.service->waitUntilIdle();
  EXPECT_EQ(h.scheduler.requests().size(), asked);
}

}  // namespace
}  // namespace oskel::engine

/*
 * Runs the bridge against a history store on a worker thread and checks both the tasks it lets
 * through and the rows the store wrote. The first test feeds one bridge four ticks in a row,
 * changing the list between them; the second gives a single tick to a store with a short
 * retention.
 */
#include "engine/core/history/engine_history_bridge.h"

#include <gtest/gtest.h>

#include "engine/core/history/history_test_support.h"

namespace oskel::engine {
namespace {

using testing::HistoryFixture;
using testing::onWorker;

CompletedAgentTask finished(const std::string& id, Instant at) {
  CompletedAgentTask t;
  t.id = id;
  t.row.id = "row-" + id;
  t.row.kind = AgentKind::claude;
  t.row.projectPath = "/home/u/work/app";
  t.row.projectName = "app";
  t.observedAt = at;
  return t;
}

TEST(EngineHistoryBridgeTest, FirstTickImportsLaterTicksAreLiveAndUnchangedListsCostNothing) {
  HistoryFixture f;
  Instant now = base::now();
  EngineServiceOutput out;
  out.panel.capturedAt = now;
  out.panel.finishedToday = std::vector<CompletedAgentTask>{finished("a", now - 5)};
  // The store refuses to connect on the main thread, so the bridge is driven from a worker.
  onWorker([&] {
    EngineHistoryBridge bridge(*f.store, *f.registry);
    auto first = bridge.prepare(out);
    EXPECT_EQ(first.panel.finishedToday->size(), 1u);
    auto statements = f.store->ioStatementCount();
    out.panel.capturedAt = now + 2;
    auto second = bridge.prepare(out);  // same list: the history is not asked again
    EXPECT_EQ(second.panel.finishedToday, first.panel.finishedToday);
    EXPECT_EQ(f.store->ioStatementCount(), statements);
    out.panel.finishedToday->push_back(finished("b", now + 1));
    bridge.prepare(out);
    out.panel.finishedToday.reset();
    // A missing list stays missing and does not turn into an empty one.
    EXPECT_FALSE(bridge.prepare(out).panel.finishedToday);
    // Without this wait the destructor would cancel an import that is still running.
    bridge.waitForImports();
  });
  // The first tick passes the origin "import", so run a is stored under it, once; b arrived on a
  // later tick and is live.
  EXPECT_EQ(testing::countRows(
                f.file, "SELECT count(*) FROM event_log WHERE run_id='a' AND origin='import'"),
            1);
  EXPECT_EQ(testing::countRows(f.file,
                               "SELECT count(*) FROM event_log WHERE run_id='b' AND origin='live'"),
            1);
}

TEST(EngineHistoryBridgeTest, TasksTheHistoryDoesNotHoldAreLeftOut) {
  base::testing::ScratchFolder archive;
  archive.write("metadata.json", R"({"retentionDays":1})");
  HistoryFixture f(archive.path());
  Instant now = base::now();
  EngineServiceOutput out;
  out.panel.capturedAt = now;
  // Ended before yesterday began: the retention drops it, so it is not confirmed.
  out.panel.finishedToday =
      std::vector<CompletedAgentTask>{finished("old", now - 3 * 86400), finished("new", now - 5)};
  auto prepared = onWorker([&] {
    EngineHistoryBridge bridge(*f.store, *f.registry);
    return bridge.prepare(out);
  });
  ASSERT_EQ(prepared.panel.finishedToday->size(), 1u);
  EXPECT_EQ(prepared.panel.finishedToday->front().id, "new");
}

}  // namespace
}  // namespace oskel::engine

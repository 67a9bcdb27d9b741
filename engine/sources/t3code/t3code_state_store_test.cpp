/*
 * Fills a database with four runs in different states and reads them back through both queries of
 * the store. The runs are chosen so that each one shows a separate rule: request kinds, instance
 * comparison, time parsing, and lookup by id.
 */
#include "engine/sources/t3code/t3code_state_store.h"

#include <gtest/gtest.h>

#include "engine/core/access/read_only_database.h"
#include "engine/sources/t3code/t3code_test_support.h"

namespace oskel::engine {
namespace {

TEST(T3CodeStateStore, ActiveRunsWithTheirWaitsInstancesAndRoots) {
  testing::ScratchFolder dir("oskel-t3code-store-");
  const std::string path = dir / "statev2.sqlite";
  testing::makeT3CodeDatabase(path);
  testing::addT3CodeRun(path, "r1", "t1", "running", "2026-01-01T10:00:00.250Z");
  testing::addT3CodeRun(path, "r2", "t2", "waiting", "2026-01-01T10:00:00Z", "grok", "C:\\work");
  testing::addT3CodeRun(path, "r3", "t3", "queued", "1767261600");  // a bare number: dropped
  testing::addT3CodeRun(path, "r4", "t4", "completed", "2026-01-01T09:00:00Z");
  {
    testing::Writer w(path);
    // "permission" comes twice to show that kinds are made distinct, and "other" is outside the
    // user-wait kinds and must not appear.
    for (const char* kind : {"permission", "command", "permission", "other"}) {
      w.exec(std::string(
                 "INSERT INTO orchestration_v2_projection_runtime_requests VALUES ('t1', 'n1', '") +
             kind + "', 'pending')");
    }
    // This request is pending and its node belongs to r2, so r2's empty list below comes from its
    // status alone.
    w.exec(
        "INSERT INTO orchestration_v2_projection_runtime_requests VALUES ('t2', 'n2', "
        "'permission', 'pending')");
    w.exec("INSERT INTO orchestration_v2_projection_nodes VALUES ('n1', 'r1'), ('n2', 'r2')");
    // Changes the thread's side of r2 while the run keeps 'inst', so the two instances differ.
    w.exec(
        "UPDATE orchestration_v2_projection_provider_threads SET provider_instance_id = 'other' "
        "WHERE provider_thread_id = 'pt-r2'");
  }
  auto db = ReadOnlyDatabase::open(path, false);
  ASSERT_TRUE(db);
  auto runs = T3CodeStateStore::activeRuns(**db, {"r4", "r1"});
  ASSERT_TRUE(runs);
  // r3 is queued and matches the SQL filter, but its time does not parse; r4 is completed and can
  // be had by id alone. That leaves r1 and r2.
  ASSERT_EQ(runs.value().active.size(), 2u);
  const auto& r1 = runs.value().active[0];
  EXPECT_EQ(r1.runID, "r1");  // live statuses first
  std::vector<std::string> kinds = r1.pendingKinds;
  // group_concat promises no order here, so the kinds are sorted before they are compared.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"command", "permission"}));
  EXPECT_TRUE(r1.instanceMatches);
  EXPECT_EQ(r1.workspaceRoot, "/work/app");
  const auto& r2 = runs.value().active[1];
  EXPECT_TRUE(r2.pendingKinds.empty());  // waiting runs are not asked
  EXPECT_FALSE(r2.instanceMatches);
  EXPECT_EQ(r2.workspaceRoot, "C:/work");   // a Windows folder, in "/" form
  ASSERT_EQ(runs.value().byID.size(), 2u);  // r1 is in both lists

  auto byID = T3CodeStateStore::runs(**db, {"r4"});
  ASSERT_TRUE(byID);
  ASSERT_EQ(byID.value().size(), 1u);
  EXPECT_EQ(byID.value()[0].status, "completed");
  EXPECT_FALSE(byID.value()[0].driver);
  EXPECT_TRUE(T3CodeStateStore::runs(**db, {}).value().empty());
  std::vector<std::string> seventy;
  for (int i = 0; i < 70; ++i) seventy.push_back("x" + std::to_string(i));
  EXPECT_TRUE(T3CodeStateStore::activeRuns(**db, seventy));  // only 64 are bound
}

}  // namespace
}  // namespace oskel::engine

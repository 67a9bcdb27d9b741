/*
 * Exercises the contracts that sources, collectors and database readers share, using small local
 * objects and a scratch database. One test scans a stateful source repeatedly through its base
 * class. Others pin down what makes two task-detail targets distinct, which part of a target keys
 * a collector's results, and that copying a context keeps its targets and token snapshots. The
 * last reads a database through the abstract reader interface alone.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "engine/core/access/access_test_support.h"
#include "engine/core/access/read_only_database.h"
#include "engine/core/access/session_database_reading.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/core/sources_api/task_detail_collecting.h"

namespace oskel::engine {
namespace {

// A source that keeps a cursor between scans, as the real ones do.
class CountingSource final : public AgentSource {
 public:
  AgentKind kind() const override { return AgentKind::devin; }
  std::string_view typeName() const override { return "CountingSource"; }
  SourceSnapshot scan(const ScanContext& context) override {
    // Counted before the observations are built, so the first scan reports depth 1 and the second
    // depth 2.
    ++scans_;
    SourceSnapshot s;
    s.kind = kind();
    s.observedCoverage = true;
    for (const auto& p : context.processes) {
      AgentObservation o;
      o.id = "devin:" + p.identity().key();
      o.kind = kind();
      o.process = p.identity();
      o.startedAt = context.now;
      o.depth = scans_;
      s.observations.push_back(std::move(o));
    }
    if (context.processes.empty()) s.unavailableReason = "no devin process";
    return s;
  }

 private:
  std::int64_t scans_ = 0;
};

TEST(AgentSource, CalledAgainEachScan) {
  CountingSource source;
  AgentSource& asInterface = source;
  ScanContext context(
      Instant{10}, {ProcessRecord({5, Instant{1}}, 1, "devin", "/bin/devin", {}, std::nullopt, 0)},
      "/home/u");
  // The result is dropped on purpose: this call only advances the source's counter, which the next
  // scan must show as 2.
  asInterface.scan(context);
  auto second = asInterface.scan(context);
  ASSERT_EQ(second.observations.size(), 1u);
  EXPECT_EQ(second.observations[0].depth, 2);
  EXPECT_FALSE(second.unavailableReason);
  EXPECT_EQ(asInterface.scan(ScanContext(Instant{11}, {}, "/home/u")).unavailableReason,
            "no devin process");
}

TEST(TaskDetailTarget, EqualityAndHashCoverEveryField) {
  TaskDetailTarget live{AgentTaskBinding{"claude:1", {5, Instant{1}}}, AgentKind::claude, false};
  auto completed = live;
  completed.completed = true;
  auto otherKind = live;
  otherKind.kind = AgentKind::codex;
  auto otherTask = live;
  otherTask.binding.taskID = "t";
  // Five values go in, but `live` appears twice, so four remain. Each of the others differs from
  // it in a single field: completion, kind or the binding's task.
  std::unordered_set<TaskDetailTarget> targets{live, completed, otherKind, otherTask, live};
  EXPECT_EQ(targets.size(), 4u);
  // Equal targets must hash alike, or the set could store the same target twice.
  EXPECT_EQ(std::hash<TaskDetailTarget>{}(live),
            std::hash<TaskDetailTarget>{}(TaskDetailTarget(live)));

  // Results are keyed by binding alone, so kind and completion would not separate two entries.
  // These two bindings differ in their task ID.
  TaskDetailCollecting::Results results;
  results[live.binding].collectedAt = Instant{3};
  results[otherTask.binding].collectedAt = Instant{4};
  EXPECT_EQ(results.size(), 2u);
}

TEST(TaskDetailContext, CarriesTokenSnapshots) {
  TaskDetailTarget target{AgentTaskBinding{"claude:1", {5, Instant{1}}}, AgentKind::claude, false};
  TaskDetailContext context{Instant{10}, "/home/u", {target}, {TokenRecordSnapshot{}}, 15.0};
  auto copy = context;
  EXPECT_EQ(copy.targets, context.targets);
  EXPECT_EQ(copy.tokenSnapshots.size(), 1u);
}

// The read-only database handle serves readers that only know the interface.
TEST(SessionDatabaseReading, ReadOnlyDatabaseImplementsIt) {
  testing::ScratchFolder dir;
  const std::string path = dir / "session.db";
  {
    // The writer lives only inside this block, so it is gone before the file is opened read-only.
    testing::Writer w(path);
    w.exec(
        "CREATE TABLE threads(id TEXT, title TEXT); INSERT INTO threads VALUES ('t1', 'First'), "
        "('t2', 'Second');");
  }
  auto opened = ReadOnlyDatabase::open(path);
  ASSERT_TRUE(opened.ok()) << opened.error().description();
  // From here on the database is reached through the interface type only.
  std::shared_ptr<SessionDatabaseReading> reader = *opened;
  ASSERT_TRUE(reader->helperSnapshotIdentity());
  auto rows = reader->query("SELECT title FROM threads WHERE id = ?", {"t2"});
  ASSERT_TRUE(rows.ok()) << rows.error().description();
  EXPECT_EQ(*rows, (SessionDatabaseReading::Rows{{{"title", "Second"}}}));
  // A query on a table that does not exist comes back as a failed result to be checked, not as
  // empty rows.
  EXPECT_FALSE(reader->query("SELECT nothing FROM missing", {}).ok());
}

}  // namespace
}  // namespace oskel::engine

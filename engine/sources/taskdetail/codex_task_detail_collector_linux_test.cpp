// Rollout paths from Codex's database that are not plain files, on this
// machine's file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/sources/taskdetail/codex_task_detail_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;

TEST(CodexTaskDetailCollector, HostileRolloutPathsFromTheDatabase) {
  CodexHome h;
  h.write(kTurn);
  // A pipe named like the thread's rollout is never opened (a read would block).
  const std::string fifo = h.dir / ("rollout-2025-01-02T11-00-00-" + kTid + ".jsonl");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  h.database(fifo);
  auto c = h.collector();
  auto d = h.collect(c, h.target());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->transcriptPath, h.rollout);  // found in the dated folders instead

  // A path whose name does not bind the thread is passed over too.
  fs::remove(h.codex + "/state_5.sqlite");
  h.database(h.dir / "other.jsonl");
  std::ofstream(h.dir / "other.jsonl")
      << line("2025-01-02T11:00:01Z", R"({"type":"task_started"})");
  auto fresh = h.collector();
  EXPECT_EQ(h.collect(fresh, h.target())->transcriptPath, h.rollout);
}

}  // namespace
}  // namespace oskel::engine

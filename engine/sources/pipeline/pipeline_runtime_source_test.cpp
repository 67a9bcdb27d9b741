/*
 * Drives scan with made-up processes and real files in a scratch folder, moving time forward
 * through the context instead of waiting. Bindings and contract caches are reached through static
 * calls, so they outlive a single source object and the fixture resets them.
 */
#include "engine/sources/pipeline/pipeline_runtime_source.h"

#include <gtest/gtest.h>

#include "base/scratch_folder.h"
#include "engine/sources/pipeline/pipeline_test_support.h"

namespace oskel::engine {
namespace {

using namespace pipeline_testing;

class PipelineRuntimeSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PipelineAssociation::resetForTesting();
    EvalsRunContract::resetCachesForTesting();
  }
  // Clears the bindings again so that later tests in the same program do not find these runs.
  void TearDown() override { PipelineAssociation::resetForTesting(); }
  base::testing::ScratchFolder dir;
  PipelineRuntimeSource source;
};

TEST_F(PipelineRuntimeSourceTest, RunsAreWorkingUntilTheirReportEndsThem) {
  const base::Instant start = base::Instant::fromUnixSeconds(1'750'000'000);
  EXPECT_TRUE(source.scan(ScanContext(start, {}, dir.path())).observations.empty());

  writeRunner(dir.path());
  // The third process has a working folder without a runner script, so it fails verification
  // although its arguments have the same form as the others'.
  std::vector<ProcessRecord> ps{
      process(10, liveArgs("c.yaml", "a"), dir.path(), start),
      process(11, liveArgs("c.yaml", "b"), dir.path(), start),
      process(12, liveArgs("c.yaml", "c"), dir.path() + "/unverified", start)};
  SourceSnapshot s = source.scan(ScanContext(start + 10, ps, dir.path()));
  EXPECT_EQ(s.kind, AgentKind::pipeline);
  EXPECT_FALSE(s.unavailableReason);
  ASSERT_EQ(s.observations.size(), 2u);
  EXPECT_EQ(s.observations[0].id, "pipeline:evals-run:" + ps[0].identity().key());
  EXPECT_EQ(s.observations[0].title, "a");
  EXPECT_EQ(s.observations[0].projectPath, dir.path());
  EXPECT_EQ(s.observations[0].execution->state, AgentExecutionState::running);
  EXPECT_EQ(s.observations[1].title, "b");
  // A process that fails verification is skipped before registerBinding, so no binding exists
  // under its key.
  EXPECT_FALSE(PipelineAssociation::lookup(std::string(ps[2].key())));

  // The run's output argument is the relative path "a", which belongs under its working folder;
  // run "b" gets no report and stays running.
  writeReport(dir.path() + "/a", start + 1, start + 9);
  s = source.scan(ScanContext(start + 12, ps, dir.path()));
  EXPECT_EQ(s.observations[0].execution->state, AgentExecutionState::finished);
  EXPECT_EQ(s.observations[0].execution->endedAt, start + 9);
  // The second scan registers the binding anew without an end and then marks it, so this also
  // checks that order.
  EXPECT_EQ(PipelineAssociation::lookup(std::string(ps[0].key()))->endedAt, start + 9);
  EXPECT_EQ(s.observations[1].execution->state, AgentExecutionState::running);
}

}  // namespace
}  // namespace oskel::engine

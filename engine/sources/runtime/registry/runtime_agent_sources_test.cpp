/*
 * Checks the list's length and its order, by kind and at some places by class, with the cleanup
 * flag off and on. Further checks show that two calls share no source object and that a source
 * kept from a list still scans once the list is cleared.
 */
#include "engine/sources/runtime/registry/runtime_agent_sources.h"

#include <gtest/gtest.h>

#include "engine/sources/devin/devin_runtime_source.h"
#include "engine/sources/observed/observed_run_source.h"
#include "engine/sources/pipeline/pipeline_runtime_source.h"
#include "engine/sources/qoder/qoder_runtime_source.h"

namespace oskel::engine {
namespace {

TEST(RuntimeAgentSources, FifteenSourcesInTheirOrder) {
  using K = AgentKind;
  // Pipeline stands at 4 and 5 because the observed-run source reports that kind too; only the
  // class checks below tell the two apart.
  const std::vector<AgentKind> kinds{K::claude,   K::codex, K::devin,   K::opencode, K::pipeline,
                                     K::pipeline, K::kimi,  K::minimax, K::t3code,   K::vibe,
                                     K::deepseek, K::qwen,  K::qoder,   K::qwenwork, K::qoderwork};
  for (bool writable : {false, true}) {
    auto sources = RuntimeAgentSources::make(writable);
    // Stops the test on a wrong length, since the fixed indexes below would otherwise read past
    // the end.
    ASSERT_EQ(sources.size(), RuntimeAgentSources::kCount);
    std::vector<AgentKind> got;
    for (const auto& s : sources) got.push_back(s->kind());
    EXPECT_EQ(got, kinds) << writable;
    // The two pipeline kinds are two sources; the last three one class.
    EXPECT_NE(dynamic_cast<DevinRuntimeSource*>(sources[2].get()), nullptr);
    EXPECT_NE(dynamic_cast<PipelineRuntimeSource*>(sources[4].get()), nullptr);
    EXPECT_NE(dynamic_cast<ObservedRunSource*>(sources[5].get()), nullptr);
    for (std::size_t i = 12; i < 15; ++i)
      EXPECT_NE(dynamic_cast<QoderRuntimeSource*>(sources[i].get()), nullptr);
  }
}

TEST(RuntimeAgentSources, EachCallBuildsNewSources) {
  auto first = RuntimeAgentSources::make(false);
  auto second = RuntimeAgentSources::make(false);
  // Both lists are still alive, so equal addresses could only mean a shared object, not reused
  // memory.
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_NE(first[i].get(), second[i].get()) << i;
  // The observed-run source outlives the list that made it, with its store.
  std::shared_ptr<AgentSource> observed = first[5];
  first.clear();
  const auto snapshot = observed->scan(
      ScanContext(base::Instant::fromUnixSeconds(1'767'600'000), {}, "/nonexistent"));
  EXPECT_EQ(snapshot.kind, AgentKind::pipeline);
}

}  // namespace
}  // namespace oskel::engine

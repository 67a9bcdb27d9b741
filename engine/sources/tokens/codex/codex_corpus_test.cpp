// The seeded benchmark corpus at a small scale: reading every rollout with
// the rollout parser and folding the files with the session aggregation
// counts each request once, before and after an append.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "bench/tokens_codex_corpus.h"
#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/codex/codex_rollout_test_support.h"

namespace oskel::engine {
namespace {

using testing::RolloutFolderReader;

bench::CodexCorpusExpected countedBy(const RolloutFolderReader& reader) {
  bench::CodexCorpusExpected out;
  const auto figures = [](const TokenFieldTotals& t) {
    return bench::CodexCorpusFigures{t.input.value_or(0), t.cacheRead.value_or(0), t.output.value_or(0), t.eventCount};
  };
  for (const auto& [day, totals] : reader.aggregates.dayTotals()) {
    out.byDay[day] = figures(totals);
    out.total.input += totals.input.value_or(0);
    out.total.cached += totals.cacheRead.value_or(0);
    out.total.output += totals.output.value_or(0);
    out.total.requests += totals.eventCount;
  }
  for (const auto& [day, models] : reader.aggregates.dayModels()) {
    for (const auto& [model, totals] : models) {
      auto& f = out.byModel[model.modelID.value_or("")];
      f.input += totals.input.value_or(0);
      f.cached += totals.cacheRead.value_or(0);
      f.output += totals.output.value_or(0);
      f.requests += totals.eventCount;
    }
  }
  return out;
}

TEST(CodexCorpus, EachRequestCountsOnceBeforeAndAfterAnAppend) {
  base::testing::ScratchFolder home;
  bench::CodexCorpus corpus(home.path(), bench::CodexCorpusOptions{7, 40, 64, 3, 4});
  auto expected = corpus.write();
  const std::int64_t bytes = expected.bytes;
  RolloutFolderReader reader{home.path()};
  ASSERT_TRUE(reader.pass());
  auto counted = countedBy(reader);
  counted.bytes = bytes;
  EXPECT_EQ(counted.toJson().dump(), expected.toJson().dump());

  expected = corpus.append();
  ASSERT_TRUE(reader.pass());
  counted = countedBy(reader);
  EXPECT_EQ(counted.toJson().dump(), expected.toJson().dump());
  bench::CodexCorpus::writeExpected(home / "expected.json", expected, expected);
  EXPECT_TRUE(std::filesystem::exists(home / "expected.json"));
}

}  // namespace
}  // namespace oskel::engine

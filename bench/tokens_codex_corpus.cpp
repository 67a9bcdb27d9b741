// Reading the seeded Codex corpus (200 rollouts, about 200 MB, with forks,
// sub-agents, repeated counts and archived copies) with the rollout parser
// and folding every file into the session aggregates, from a cold start:
// the reading and counting a first scan does, without its cache. Throughput
// is per CPU second of the process; the counted totals are checked against
// the corpus's own.

#include <benchmark/benchmark.h>

#include "base/scratch_folder.h"
#include "bench/tokens_codex_corpus.h"
#include "engine/sources/tokens/codex/codex_rollout_test_support.h"

namespace {

using namespace oskel;

void ReadCorpusCold(benchmark::State& state) {
  base::testing::ScratchFolder home("oskel-bench-codex-");
  bench::CodexCorpus corpus(home.path(), bench::CodexCorpusOptions{});
  const bench::CodexCorpusExpected expected = corpus.write();
  std::int64_t counted = 0;
  for (auto _ : state) {
    engine::testing::RolloutFolderReader reader{home.path()};
    if (!reader.pass()) state.SkipWithError("a rollout could not be read");
    counted = 0;
    for (const auto& [day, totals] : reader.aggregates.dayTotals()) counted += totals.input.value_or(0);
  }
  state.SetBytesProcessed(state.iterations() * expected.bytes);
  state.counters["corpus_MB"] = static_cast<double>(expected.bytes) / 1e6;
  state.counters["input_tokens"] = static_cast<double>(counted);
  state.counters["totals_exact"] = counted == expected.total.input ? 1 : 0;
}
BENCHMARK(ReadCorpusCold)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);

}  // namespace

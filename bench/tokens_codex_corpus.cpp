// The seeded Codex corpus (200 rollouts, about 220 MB, with forks,
// sub-agents, repeated counts and archived copies), measured two ways:
//
// ReadCorpusCold: the rollout parser and the session aggregation alone, per
// CPU second of the process, the reading and counting a first scan does
// without its cache.
//
// CodexCorpusPhases: the Codex token source, each phase in a fresh process
// (OSKEL_BENCH_CORPUS_DIR keeps the corpus in that folder for profiling a
// phase alone with `--phase <name> <folder>`):
//   cold    a new source with no cache scans until settled, then flushes;
//   warm    a new source scans once, resuming from the cache file;
//   append  turns are appended to some rollouts; a new source scans until settled.
// Each phase reports CPU seconds of all its threads, MB per CPU second,
// peak resident memory, rollout bytes read and whether every total by day
// and model matches the corpus's expected.json. A wrong total fails the run.
//
// Never run in CI: it writes 220 MB.

#include "bench/tokens_codex_corpus.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "base/scratch_folder.h"
#include "bench/corpus_phases.h"
#include "engine/sources/tokens/codex/codex_rollout_test_support.h"
#include "engine/sources/tokens/codex/codex_token_record_source.h"

namespace {

using namespace oskel;

bool gFailed = false;

void ReadCorpusCold(benchmark::State& state) {
  base::testing::ScratchFolder home("oskel-bench-codex-");
  bench::CodexCorpus corpus(home.path(), bench::CodexCorpusOptions{});
  const bench::CodexCorpusExpected expected = corpus.write();
  std::int64_t counted = 0;
  for (auto _ : state) {
    engine::testing::RolloutFolderReader reader{home.path()};
    if (!reader.pass()) state.SkipWithError("a rollout could not be read");
    counted = 0;
    for (const auto& [day, totals] : reader.aggregates.dayTotals())
      counted += totals.input.value_or(0);
  }
  state.SetBytesProcessed(state.iterations() * expected.bytes);
  state.counters["corpus_MB"] = static_cast<double>(expected.bytes) / 1e6;
  state.counters["input_tokens"] = static_cast<double>(counted);
  state.counters["totals_exact"] = counted == expected.total.input ? 1 : 0;
}
BENCHMARK(ReadCorpusCold)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);

// One phase in this process; prints its figures as one JSON line.
int runPhase(const std::string& phase, const std::string& dir) {
  const double startCpu = bench::cpuSeconds();
  engine::CodexTokenRecordSource::Options options;
  options.cacheDirectory = dir + "/cache";
  options.environment["CODEX_HOME"] = dir + "/codex";
  engine::CodexTokenRecordSource source(std::move(options));
  const engine::Instant now = *engine::TokenCalendar::utc().instant(2026, 12, 20, 12);
  int scans = 0;
  do {
    source.scan(engine::TokenRecordScanContext{now + scans, dir, {}});
    ++scans;
  } while (phase != "warm" && !source.lastScanSettled() && scans < 1000);
  if (phase == "cold") source.flushTokenCache();
  const double cpu = bench::cpuSeconds() - startCpu;

  const auto expected = base::parseJson(bench::readAll(dir + "/expected.json"));
  const base::Json counted = bench::CodexCorpus::counted(source.aggregates).toJson();
  const bool exact = expected && counted == expected->at(phase == "append" ? "after" : "before");
  const base::Json out{{"cpu", cpu},
                       {"bytesRead", source.diagnosticBytesRead},
                       // Rollouts still waiting for a second reading of their clocks.
                       {"clockReplaysPending", source.clockBackfills.size()},
                       {"peakRssMiB", bench::peakRssMiB()},
                       {"scans", scans},
                       {"exact", exact},
                       {"totals", counted.at("total")}};
  std::cout << out.dump() << "\n";
  return exact ? 0 : 1;
}

void CodexCorpusPhases(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<base::testing::ScratchFolder> scratch;
    const std::string dir = bench::corpusFolder(scratch, "oskel-bench-codex-phases-");
    bench::CodexCorpus corpus(dir + "/codex", bench::CodexCorpusOptions{});
    const bench::CodexCorpusExpected before = corpus.write();
    const std::int64_t written = before.bytes;
    bench::CodexCorpus::writeExpected(dir + "/expected.json", before, before);

    const auto cold = bench::childPhase("cold", dir);
    const auto warm = bench::childPhase("warm", dir);
    const bench::CodexCorpusExpected after = corpus.append();
    bench::CodexCorpus::writeExpected(dir + "/expected.json", before, after);
    const auto append = bench::childPhase("append", dir);

    if (!bench::reportPhases(
            state, {cold, warm, append, static_cast<double>(written) / 1e6, after.bytes - written}))
      gFailed = true;
  }
}
BENCHMARK(CodexCorpusPhases)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return oskel::bench::phaseMain(argc, argv, runPhase, gFailed);
}

// Cold token accounting of Codex beside Claude Code on the same number of
// bytes: a seeded Codex corpus of about 200 MB of rollouts, as dense in
// requests as real ones, and Claude Code corpora of transcripts cut to the
// same size, each counted by a new source with no cache in a fresh process,
// until settled. The Claude corpora hold the same lines, with the same
// totals, in four shapes (`ClaudeLineShape`), each reported apart: as
// Claude Code writes them ("cwd" about 115 bytes from the end), "cwd"
// first, "cwd" before the content, a tool result after it, and a tool
// result's line with "cwd" between the message and the repeated output
// (more than 4 KiB from both ends of a long line). Each reports its CPU
// seconds (all threads of the process), MB per CPU second and whether every
// total matches the corpus's own. A wrong total fails the run. Run with
// `--benchmark_repetitions=N` for a median and spread.
//
// Each Claude corpus sits in its own folder, `claude-<shape>/projects`
// beside its `claude-expected.json`: with OSKEL_BENCH_CORPUS_DIR set, the
// corpora stay for a peer to read (CLAUDE_CONFIG_DIR at that folder) or for
// `--phase claude <folder>/claude-<shape>` alone.
//
// Never run in CI: it writes 1 GB.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "base/scratch_folder.h"
#include "bench/corpus_phases.h"
#include "bench/tokens_claude_corpus.h"
#include "bench/tokens_codex_corpus.h"
#include "engine/sources/tokens/codex/codex_token_record_source.h"

namespace {

using namespace oskel;

bool gFailed = false;

// One source over its corpus in this process; prints one JSON line.
int runPhase(const std::string& phase, const std::string& dir) {
  const double startCpu = bench::cpuSeconds();
  bool exact = false;
  std::int64_t bytesRead = 0;
  if (phase == "codex") {
    engine::CodexTokenRecordSource::Options options;
    options.environment["CODEX_HOME"] = dir + "/codex";
    engine::CodexTokenRecordSource source(std::move(options));
    const engine::Instant now = *engine::TokenCalendar::utc().instant(2026, 12, 20, 12);
    int scans = 0;
    do source.scan(engine::TokenRecordScanContext{now + scans++, dir, {}});
    while (!source.lastScanSettled() && scans < 1000);
    const auto expected = base::parseJson(bench::readAll(dir + "/codex-expected.json"));
    exact = expected && bench::CodexCorpus::counted(source.aggregates).toJson() == *expected;
    bytesRead = source.diagnosticBytesRead;
  } else {
    engine::ClaudeTokenRecordSource::Options options;
    options.projectsRoots = std::vector<std::string>{dir + "/projects"};
    engine::ClaudeTokenRecordSource source(std::move(options));
    const engine::Instant now = *engine::TokenCalendar::utc().instant(2024, 5, 3, 12);
    int scans = 0;
    do source.scan(engine::TokenRecordScanContext{now + scans++, dir, {}});
    while (!source.lastScanSettled() && scans < 1000);
    const auto expected = base::parseJson(bench::readAll(dir + "/claude-expected.json"));
    exact =
        expected && bench::ClaudeCorpus::toJson(bench::ClaudeCorpus::counted(source)) == *expected;
    bytesRead = source.diagnosticBytesRead;
  }
  const base::Json out{
      {"cpu", bench::cpuSeconds() - startCpu}, {"bytesRead", bytesRead}, {"exact", exact}};
  std::cout << out.dump() << "\n";
  return exact ? 0 : 1;
}

struct Corpora {
  std::optional<base::testing::ScratchFolder> scratch;
  std::string dir;
  std::int64_t codexBytes = 0;
  std::int64_t codexRequests = 0;
  std::int64_t claudeBytes = 0;  // each shape's

  Corpora() {
    dir = bench::corpusFolder(scratch, "oskel-bench-cold-");
    // At the density of real rollouts, about 110 requests a MB: turns of
    // about 9 KB, a few short response items each.
    bench::CodexCorpusOptions codexOptions;
    codexOptions.itemsPerTurn = 4;
    codexOptions.paddingBytes = 1200;
    codexOptions.turnsPerRollout = 110;
    bench::CodexCorpus codex(dir + "/codex", codexOptions);
    const bench::CodexCorpusExpected& written = codex.write();
    codexBytes = written.bytes;
    codexRequests = written.total.requests;
    std::ofstream(dir + "/codex-expected.json") << written.toJson().dump();
    // As many 1 MB transcripts as the rollouts have megabytes, in each shape.
    for (const auto& [name, shape] : kShapes) {
      bench::ClaudeCorpusOptions claudeOptions;
      claudeOptions.files = static_cast<int>(std::max<std::int64_t>(1, codexBytes / 1'000'000));
      claudeOptions.shape = shape;
      const std::string folder = dir + "/claude-" + name;
      bench::ClaudeCorpus claude(folder + "/projects", claudeOptions);
      claudeBytes = claude.generate();
      std::ofstream(folder + "/claude-expected.json")
          << bench::ClaudeCorpus::toJson(claude.expected()).dump();
    }
  }

  static constexpr std::pair<const char*, bench::ClaudeLineShape> kShapes[] = {
      {"claude-code", bench::ClaudeLineShape::kClaudeCode},
      {"cwd-first", bench::ClaudeLineShape::kCwdFirst},
      {"tool-result-after-cwd", bench::ClaudeLineShape::kToolResultAfterCwd},
      {"tool-result-after-session-facts", bench::ClaudeLineShape::kToolResultAfterSessionFacts}};
};

// Written once for every repetition, and removed when the benchmarks end.
std::unique_ptr<Corpora> gCorpora;

Corpora& corpora() {
  if (!gCorpora) gCorpora = std::make_unique<Corpora>();
  return *gCorpora;
}

// `corpus` is "codex" or a Claude shape's name.
void ColdThroughput(benchmark::State& state, const char* corpus) {
  Corpora& c = corpora();
  const bool codex = std::string(corpus) == "codex";
  const double mb = static_cast<double>(codex ? c.codexBytes : c.claudeBytes) / 1e6;
  for (auto _ : state) {
    const base::Json figures = codex ? bench::childPhase("codex", c.dir)
                                     : bench::childPhase("claude", c.dir + "/claude-" + corpus);
    const double cpu = figures.value("cpu", -1.0);
    state.SetIterationTime(cpu);
    state.counters["corpus_MB"] = mb;
    state.counters["cpu_s"] = cpu;
    state.counters["MB_per_cpu_s"] = mb / cpu;
    if (codex) state.counters["requests_per_MB"] = static_cast<double>(c.codexRequests) / mb;
    if (!figures.value("exact", false)) {
      gFailed = true;
      state.SkipWithError("a total was wrong");
    }
  }
}
BENCHMARK_CAPTURE(ColdThroughput, codex, "codex")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(ColdThroughput, claude, "claude-code")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(ColdThroughput, claude_cwd_first, "cwd-first")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(ColdThroughput, claude_tool_result_after_cwd, "tool-result-after-cwd")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(ColdThroughput, claude_tool_result_after_session_facts,
                  "tool-result-after-session-facts")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  const int status = oskel::bench::phaseMain(argc, argv, runPhase, gFailed);
  gCorpora.reset();
  return status;
}

// The Claude token source over a seeded corpus of about 400 transcripts
// (400 MB, with sub-agent transcripts and resumed sessions), each phase in a
// fresh process (OSKEL_BENCH_CORPUS_DIR keeps the corpus in that folder for
// profiling a phase alone with `--phase <name> <folder>`):
//   cold    a new source with no cache scans until nothing is pending, then flushes;
//   warm    a new source scans once, resuming from the cache file;
//   append  10 lines are appended to every transcript; a new source scans until settled.
// Each phase reports CPU seconds of all its threads, MB read per CPU second,
// peak resident memory, transcript bytes read and whether every total by
// field, day and model matches the corpus's expected.json. A wrong total
// fails the run. OSKEL_BENCH_CORPUS_FILES scales the corpus down.
//
// Never run in CI: it writes 400 MB.

#include "bench/tokens_claude_corpus.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "base/json.h"
#include "base/scratch_folder.h"
#include "bench/corpus_phases.h"

namespace {

using namespace oskel;
using bench::childPhase;
using bench::ClaudeCorpus;
using bench::cpuSeconds;
using bench::peakRssMiB;
using bench::readAll;

bool gFailed = false;

// One phase in this process; prints its figures as one JSON line.
int runPhase(const std::string& phase, const std::string& dir) {
  const double startCpu = cpuSeconds();
  engine::ClaudeTokenRecordSource::Options options;
  options.cacheDirectory = dir + "/cache";
  options.projectsRoots = std::vector<std::string>{dir + "/projects"};
  engine::ClaudeTokenRecordSource source(std::move(options));
  const engine::TokenRecordScanContext context{
      *engine::TokenCalendar::utc().instant(2024, 5, 3, 12), dir, {}};
  int scans = 0;
  do {
    source.scan(engine::TokenRecordScanContext{context.now + scans, dir, {}});
    ++scans;
  } while (phase != "warm" && !source.lastScanSettled() && scans < 1000);
  if (phase == "cold") source.flushTokenCache();
  const double cpu = cpuSeconds() - startCpu;

  const auto expected = base::parseJson(readAll(dir + "/expected.json"));
  const bool exact = expected && ClaudeCorpus::toJson(ClaudeCorpus::counted(source)) ==
                                     expected->at(phase == "append" ? "after" : "before");
  const engine::Json out{
      {"cpu", cpu},
      {"bytesRead", source.diagnosticBytesRead},
      {"peakRssMiB", peakRssMiB()},
      {"scans", scans},
      {"exact", exact},
      {"totals", ClaudeCorpus::toJson(ClaudeCorpus::counted(source)).at("fields")}};
  std::cout << out.dump() << "\n";
  return exact ? 0 : 1;
}

void ClaudeCorpusPhases(benchmark::State& state) {
  const char* scaled = std::getenv("OSKEL_BENCH_CORPUS_FILES");
  bench::ClaudeCorpusOptions corpusOptions;
  if (scaled) corpusOptions.files = std::max(1, std::atoi(scaled));
  for (auto _ : state) {
    std::optional<base::testing::ScratchFolder> scratch;
    const std::string dir = bench::corpusFolder(scratch, "oskel-bench-corpus-");
    const auto folder = [&](const std::string& name) { return dir + "/" + name; };
    ClaudeCorpus corpus(folder("projects"), corpusOptions);
    const std::int64_t written = corpus.generate();
    const auto before = ClaudeCorpus::toJson(corpus.expected());
    std::ofstream(folder("expected.json"))
        << engine::Json{{"before", before}, {"after", before}}.dump();

    const auto cold = childPhase("cold", dir);
    const auto warm = childPhase("warm", dir);
    const std::int64_t appended = corpus.append(10);
    std::ofstream(folder("expected.json"), std::ios::trunc) << engine::Json{
        {"before", before},
        {"after", ClaudeCorpus::toJson(corpus.expected())}}.dump();
    const auto append = childPhase("append", dir);

    if (!bench::reportPhases(state,
                             {cold, warm, append, static_cast<double>(written) / 1e6, appended}))
      gFailed = true;
  }
}
BENCHMARK(ClaudeCorpusPhases)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return oskel::bench::phaseMain(argc, argv, runPhase, gFailed);
}

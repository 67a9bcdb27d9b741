// Reading Claude Code transcripts for their token usage: the JSON-lines
// reader feeding every line to a transcript state, over a seeded synthetic
// transcript with real-shaped lines. Throughput is per CPU second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "base/scratch_folder.h"
#include "bench/claude_transcript_lines.h"
#include "engine/sources/tokens/claude/claude_transcript_file_state.h"

namespace {

using namespace oskel::engine;

void ReadTranscript(benchmark::State& state) {
  oskel::base::testing::ScratchFolder folder("oskel-bench-");
  const std::string bytes = oskel::bench::claudeTranscript(
      oskel::bench::kNoBound, static_cast<std::size_t>(state.range(0)), 7);
  const std::string path = folder.write("session.jsonl", bytes);
  const TokenCalendar calendar = TokenCalendar::utc();
  std::int64_t claims = 0;
  for (auto _ : state) {
    ClaudeTranscriptFileState file;
    TokenUsageJsonl::Options options;
    options.maxLineBytes = 4 << 20;
    options.prefixBytes = 4 << 20;
    auto progress =
        TokenUsageJsonl::scanBounded(path, options, [&](const TokenUsageJsonl::Line& line) {
          file.accept(line, calendar, "s-1", std::nullopt);
        });
    if (!progress) state.SkipWithError("read failed");
    claims = static_cast<std::int64_t>(file.keyedClaims.count());
    benchmark::DoNotOptimize(claims);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["claims"] = static_cast<double>(claims);
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(ReadTranscript)->Arg(20'000)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

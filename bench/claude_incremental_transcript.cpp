// Following a Claude Code transcript from its start with the incremental
// reader, as the daily total does for a transcript met today: 2 MiB per
// update until it is caught up, over a seeded 100 MB transcript with
// real-shaped lines. Bytes per second of wall time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "base/scratch_folder.h"
#include "bench/claude_transcript_lines.h"
#include "engine/sources/claude/incremental_transcript.h"

namespace {

using namespace oskel::engine;

void FollowTranscript(benchmark::State& state) {
  oskel::base::testing::ScratchFolder folder("oskel-bench-");
  const std::string bytes = oskel::bench::claudeTranscript(
      static_cast<std::size_t>(state.range(0)) << 20, oskel::bench::kNoBound, 7);
  const std::string path = folder.write("session.jsonl", bytes);
  std::int64_t tokens = 0;
  for (auto _ : state) {
    IncrementalTranscript reader;
    reader.calendar = TokenCalendar::utc();
    reader.coldReadCap = UINT64_MAX;
    const IncrementalTranscript::State* s = nullptr;
    do s = reader.update(path);
    while (s && !s->caughtUp);
    tokens = s ? s->totalOutputTokens : -1;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["outputTokens"] = static_cast<double>(tokens);
}
BENCHMARK(FollowTranscript)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Following a Claude Code transcript from its start with the incremental
// reader, as the daily total does for a transcript met today: 2 MiB per
// update until it is caught up, over a seeded 100 MB transcript with
// real-shaped lines (prompts, bulky tool results, assistant replies with
// usage and tool calls, streaming repeats). Bytes per second of wall time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "base/scratch_folder.h"
#include "engine/sources/claude/incremental_transcript.h"

namespace {

using namespace oskel::engine;

std::string transcript(std::size_t bytes, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    const std::string stamp = "2024-05-02T10:" + std::to_string(10 + i % 50) + ":00.000Z";
    const std::string common = R"("sessionId":"s-1","cwd":"/home/dev/project","timestamp":")" + stamp + R"(",)";
    switch (random() % 4) {
      case 0:
        out += R"({"type":"user",)" + common + R"("message":{"role":"user","content":"please look at the tests"}})";
        break;
      case 1:
        out += R"({"type":"user",)" + common +
               R"("message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_)" +
               std::to_string(i) + R"(","content":")" + std::string(4000 + random() % 8000, 'x') + R"("}]}})";
        break;
      default: {
        const std::string id = "msg_" + std::to_string(i / 2);  // streaming repeats share an id
        out += R"({"type":"assistant",)" + common + R"("requestId":"req_)" + std::to_string(i / 2) +
               R"(","message":{"id":")" + id + R"(","model":"claude-sonnet-4","content":[{"type":"text","text":")" +
               std::string(300, 'y') + R"("},{"type":"tool_use","id":"toolu_)" + std::to_string(i) +
               R"(","name":"Read","input":{"file_path":"/home/dev/project/src/main.cpp"}}],"usage":{"input_tokens":)" +
               std::to_string(random() % 5000) + R"(,"cache_read_input_tokens":)" + std::to_string(random() % 90000) +
               R"(,"output_tokens":)" + std::to_string(1 + random() % 2000) + "}}}";
      }
    }
    out.push_back('\n');
  }
  return out;
}

void FollowTranscript(benchmark::State& state) {
  oskel::base::testing::ScratchFolder folder("oskel-bench-");
  const std::string bytes = transcript(static_cast<std::size_t>(state.range(0)) << 20, 7);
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
  state.counters["outputTokens"] = static_cast<double>(tokens);
}
BENCHMARK(FollowTranscript)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

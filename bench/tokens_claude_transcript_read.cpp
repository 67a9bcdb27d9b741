// Reading Claude Code transcripts for their token usage: the JSON-lines
// reader feeding every line to a transcript state, over a seeded synthetic
// transcript with real-shaped lines (prompts, bulky tool results, assistant
// replies with usage, streaming repeats). Throughput is per CPU second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include "base/scratch_folder.h"
#include "engine/sources/tokens/claude/claude_transcript_file_state.h"

namespace {

using namespace oskel::engine;

std::string transcript(std::size_t lines, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string stamp = "2024-05-02T10:" + std::to_string(10 + i % 50) + ":00.000Z";
    const std::string common = R"("sessionId":"s-1","cwd":"/home/dev/project","timestamp":")" + stamp + R"(",)";
    switch (random() % 4) {
      case 0:
        out += R"({"type":"user",)" + common + R"("message":{"role":"user","content":"please look at the tests"}})";
        break;
      case 1:
        out += R"({"type":"user",)" + common + R"("message":{"role":"user","content":[{"type":"tool_result","content":")" +
               std::string(4000 + random() % 8000, 'x') + R"("}]}})";
        break;
      default: {
        const std::string id = "msg_" + std::to_string(i / 2);  // streaming repeats share an id
        out += R"({"type":"assistant",)" + common + R"("requestId":"req_)" + std::to_string(i / 2) +
               R"(","message":{"id":")" + id + R"(","model":"claude-sonnet-4","content":[{"type":"text","text":")" +
               std::string(300, 'y') + R"("}],"usage":{"input_tokens":)" + std::to_string(random() % 5000) +
               R"(,"cache_creation_input_tokens":100,"cache_read_input_tokens":)" + std::to_string(random() % 90000) +
               R"(,"cache_creation":{"ephemeral_5m_input_tokens":40,"ephemeral_1h_input_tokens":60},"output_tokens":)" +
               std::to_string(random() % 2000) + "}}}";
      }
    }
    out.push_back('\n');
  }
  return out;
}

void ReadTranscript(benchmark::State& state) {
  oskel::base::testing::ScratchFolder folder("oskel-bench-");
  const std::string bytes = transcript(static_cast<std::size_t>(state.range(0)), 7);
  const std::string path = folder.write("session.jsonl", bytes);
  const TokenCalendar calendar = TokenCalendar::utc();
  std::int64_t claims = 0;
  for (auto _ : state) {
    ClaudeTranscriptFileState file;
    TokenUsageJsonl::Options options;
    options.maxLineBytes = 4 << 20;
    options.prefixBytes = 4 << 20;
    auto progress = TokenUsageJsonl::scanBounded(path, options, [&](const TokenUsageJsonl::Line& line) {
      file.accept(line, calendar, "s-1", std::nullopt);
    });
    if (!progress) state.SkipWithError("read failed");
    claims = static_cast<std::int64_t>(file.keyedClaims.count());
    benchmark::DoNotOptimize(claims);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
  state.counters["claims"] = static_cast<double>(claims);
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(ReadTranscript)->Arg(20'000)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Reading JSON through base::parseJson: an ordinary transcript line, and
// one wide object (a hostile settings file's 10,000 placements).
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"

namespace {

using oskel::base::parseJson;

const std::string kLine =
    R"({"parentUuid":"6c1a2b3c-1111-2222-3333-444455556666","isSidechain":false,)"
    R"("userType":"external","cwd":"/home/u/proj","sessionId":"abc-def","version":"2.1.3",)"
    R"("gitBranch":"main","type":"assistant","message":{"id":"msg_01","type":"message",)"
    R"("role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"tool_use",)"
    R"("id":"toolu_01","name":"Bash","input":{"command":"ls -la","description":"List files"}}],)"
    R"("stop_reason":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":1234,)"
    R"("cache_read_input_tokens":45678,"output_tokens":56,"service_tier":"standard"}},)"
    R"("requestId":"req_01","uuid":"7d2","timestamp":"2026-12-27T20:00:00.000Z"})";

void BM_ParseTranscriptLine(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = parseJson(kLine);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseTranscriptLine);

void BM_ParseWideObject(benchmark::State& state) {
  std::string text = "{";
  for (int i = 0; i < state.range(0); ++i)
    text += "\"display-" + std::to_string(i) + "\": {\"edge\": \"top\", \"size\": 1.25},";
  text.back() = '}';
  for (auto _ : state) {
    auto parsed = parseJson(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseWideObject)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

// The field index of one long rollout line: a Codex tool output or a pasted
// file can put megabytes and many thousands of strings on one line, and the
// index skips every one of them before any field is read.
//
// FieldIndexManyStrings/<bytes>: a line of short plain strings (an array of
// file names, a word list); the index must cost in proportion to the line.
// FieldIndexEscapedText/<bytes>: one long string with an escape every few
// bytes and no escaped quotation mark (source code with "\n" and "\t").
// CodexLineParse/<bytes>: the whole Codex line parse (index and field reads)
// of a token-count line that carries such an array in its payload.
// Each reports bytes per CPU second of the thread.

#include <benchmark/benchmark.h>

#include <string>

#include "engine/core/tokens/codex_fast_line_parser.h"
#include "engine/core/tokens/token_usage_fast_json.h"

namespace {

using oskel::engine::CodexFastLineParser;
using Fast = oskel::engine::TokenUsageFastJSON;

std::string manyStrings(std::size_t bytes) {
  std::string line =
      R"({"type":"response_item","timestamp":"2026-03-01T10:00:00Z","payload":{"type":"x","items":[)";
  for (std::size_t i = 0; line.size() < bytes; ++i) {
    if (i) line += ',';
    line += "\"file" + std::to_string(i % 1000) + ".cpp\"";
  }
  line += "]}}";
  return line;
}

std::string escapedText(std::size_t bytes) {
  std::string line = R"({"type":"response_item","payload":{"type":"x","text":")";
  while (line.size() < bytes) line += R"(int a = 1;\n\tb = a;\n)";
  line += "\"}}";
  return line;
}

std::string tokenCountLine(std::size_t bytes) {
  std::string line =
      R"({"timestamp":"2026-03-01T10:00:00.000Z","type":"event_msg","payload":{"type":"token_count","info":{)"
      R"("total_token_usage":{"input_tokens":120,"cached_input_tokens":20,"output_tokens":30,)"
      R"("reasoning_output_tokens":5},"last_token_usage":{"input_tokens":12,"output_tokens":3}},"notes":[)";
  for (std::size_t i = 0; line.size() < bytes; ++i) {
    if (i) line += ',';
    line += "\"note " + std::to_string(i % 1000) + "\"";
  }
  line += "]}}";
  return line;
}

void indexLine(benchmark::State& state, const std::string& line) {
  std::size_t entries = 0;
  for (auto _ : state) {
    Fast::FieldIndex index(line);
    entries = index.entries().size();
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
  state.counters["entries"] = static_cast<double>(entries);
}

void FieldIndexManyStrings(benchmark::State& state) {
  indexLine(state, manyStrings(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(FieldIndexManyStrings)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

void FieldIndexEscapedText(benchmark::State& state) {
  indexLine(state, escapedText(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(FieldIndexEscapedText)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

void CodexLineParse(benchmark::State& state) {
  const std::string line = tokenCountLine(static_cast<std::size_t>(state.range(0)));
  bool parsed = false;
  for (auto _ : state) {
    const Fast::FieldIndex index(line);
    parsed = CodexFastLineParser::parse(line, index).has_value();
    benchmark::DoNotOptimize(parsed);
  }
  if (!parsed) state.SkipWithError("the token-count line did not parse");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(CodexLineParse)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

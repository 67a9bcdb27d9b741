// Cost of the island's side of the engine link: a frame line parsed and
// applied, a line of another type turned away, an unchanged frame applied,
// and the output line splitter's throughput.

#include <benchmark/benchmark.h>

#include <string>

#include "common/link/frame_parser.h"
#include "common/link/island_tracker.h"
#include "common/link/line_splitter.h"

namespace {

using namespace oskel::common;

// 50 teams of 4 working members, each with a title and a helper.
// `busy` changes one member's activity, as the next frame of a run would.
std::string fiftyTeamLine(const std::string& type = "frame", bool busy = false) {
  std::string line = R"({"v":1,"type":")" + type + R"(","seq":123456,"at":1765000000000,"teams":[)";
  for (int t = 0; t < 50; ++t) {
    if (t > 0) line += ',';
    std::string id = "/home/user/projects/project-" + std::to_string(t);
    line += R"({"id":")" + id + R"(","name":"project-)" + std::to_string(t) +
            R"(","alias":"Project )" + std::to_string(t) + R"(","ordinal":)" +
            std::to_string(t + 1) + R"(,"seed":)" + std::to_string(1234567890123ULL * (t + 1)) +
            R"(,"state":"working","agents":4,"arrivedAt":1764999000000,"members":[)";
    for (int m = 0; m < 4; ++m) {
      if (m > 0) line += ',';
      line +=
          R"({"id":"session-)" + std::to_string(t) + "-" + std::to_string(m) +
          R"(-0b5c","client":"claude","state":"working","since":1764999100000,"approximate":false,)"
          R"("title":"Tidy the tests of module )" +
          std::to_string(m) + R"(","activity":")" +
          (busy && t == 0 && m == 0 ? "command" : "editing") + R"(","helpers":[{"id":"helper-)" +
          std::to_string(m) + R"(","state":"working","since":1764999200000}]})";
    }
    line += "]}";
  }
  line += R"(],"counts":{"working":200,"teams":50,"finishedToday":7}})";
  return line;
}

void BM_ParseAndApplyFiftyTeams(benchmark::State& state) {
  // Two frames in turn, so that every frame changes the island.
  const std::string lines[] = {fiftyTeamLine(), fiftyTeamLine("frame", true)};
  IslandTracker tracker;
  std::size_t turn = 0;
  for (auto _ : state) {
    ParsedLine parsed = FrameParser::Parse(lines[++turn % 2]);
    auto update = tracker.Apply(*parsed.Frame, 1);
    benchmark::DoNotOptimize(update);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines[0].size()));
  state.counters["line_bytes"] = static_cast<double>(lines[0].size());
}
BENCHMARK(BM_ParseAndApplyFiftyTeams)->Unit(benchmark::kMicrosecond);

void BM_ParseAndApplyAcrossARestart(benchmark::State& state) {
  // Every frame from another run: the previous teams are kept and merged.
  const std::string line = fiftyTeamLine();
  IslandTracker tracker;
  std::int32_t run = 0;
  for (auto _ : state) {
    ParsedLine parsed = FrameParser::Parse(line);
    benchmark::DoNotOptimize(tracker.Apply(*parsed.Frame, ++run % 2));
  }
}
BENCHMARK(BM_ParseAndApplyAcrossARestart)->Unit(benchmark::kMicrosecond);

void BM_ParseFiftyTeams(benchmark::State& state) {
  const std::string line = fiftyTeamLine();
  for (auto _ : state) benchmark::DoNotOptimize(FrameParser::Parse(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseFiftyTeams)->Unit(benchmark::kMicrosecond);

void BM_RejectLineOfAnotherType(benchmark::State& state) {
  const std::string line = fiftyTeamLine("status");
  for (auto _ : state) benchmark::DoNotOptimize(FrameParser::Parse(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_RejectLineOfAnotherType)->Unit(benchmark::kMicrosecond);

void BM_ApplyUnchangedFrame(benchmark::State& state) {
  ParsedLine first = FrameParser::Parse(fiftyTeamLine());
  ParsedLine second = FrameParser::Parse(fiftyTeamLine());
  IslandTracker tracker;
  tracker.Apply(*first.Frame, 1);
  for (auto _ : state) benchmark::DoNotOptimize(tracker.Apply(*second.Frame, 1));
}
BENCHMARK(BM_ApplyUnchangedFrame)->Unit(benchmark::kMicrosecond);

// Feeds `stream` in 64 KiB reads, over and over.
void splitStream(benchmark::State& state, const std::string& stream, std::size_t maxLineBytes) {
  LineSplitter splitter(maxLineBytes);
  std::size_t lines = 0;
  const LineSplitter::LineHandler count = [&](std::string_view) { ++lines; };
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += 65536) {
      splitter.Feed(std::string_view(stream).substr(at, 65536), count);
    }
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_SplitLines(benchmark::State& state) {
  // Frame-sized lines, most spanning two reads.
  std::string stream;
  const std::string line = fiftyTeamLine();
  while (stream.size() < 8 * 1024 * 1024) stream += line + "\n";
  splitStream(state, stream, 1024 * 1024);
}
BENCHMARK(BM_SplitLines)->Unit(benchmark::kMillisecond);

void BM_SplitShortLines(benchmark::State& state) {
  // Short lines, as the engine's error stream writes them.
  std::string stream;
  while (stream.size() < 8 * 1024 * 1024)
    stream += "engine: scan took 12 ms, 3 agents, 2 projects\r\n";
  splitStream(state, stream, 16384);
}
BENCHMARK(BM_SplitShortLines)->Unit(benchmark::kMillisecond);

}  // namespace

// What following transcripts costs: 50 Claude Code sessions evaluated in
// steady state (nothing changed) and with every transcript growing by 10
// lines per scan, and the backward tail reader's throughput over a 100 MB
// transcript.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/claude/claude_transcript_execution.h"

namespace {

using namespace oskel::engine;

// Builds one whole assistant entry with its newline, so an append never leaves a partial line at
// the end. The session id is "s" plus the index, the same id that scan() passes for that
// transcript.
std::string line(int i) {
  return R"({"type":"assistant","sessionId":"s)" + std::to_string(i) +
         R"(","timestamp":"2025-01-02T03:04:05.000Z","message":{"role":"assistant","stop_reason":"tool_use","content":[{"type":"text","text":"working on it"},{"type":"tool_use","id":"t","name":"Bash","input":{"command":"make"}}]}})"
         "\n";
}

// Owns one folder tree under a fixed name: the constructor deletes what an earlier run left and
// the destructor deletes the rest. Two fleets must therefore not exist at once, as the second
// would remove the first one's transcripts.
struct Fleet {
  std::string root = (std::filesystem::temp_directory_path() / "oskel-bench-transcripts").string();
  // Indexed by session and empty until its first evaluation. Each scan passes the stored cursor in
  // and keeps the returned one for the next scan.
  std::vector<std::optional<ClaudeTranscriptExecution::Cursor>> cursors;

  std::string path(int i) const {
    // Must agree with the arguments in scan(): session 3 has the working folder "/work/p3" and the
    // id "s3", so its file is s3.jsonl in the folder named after the escaped path.
    return root + "/projects/" +
           ClaudePaths::escapedProjectDirectoryName("/work/p" + std::to_string(i)) + "/s" +
           std::to_string(i) + ".jsonl";
  }
  explicit Fleet(int sessions) : cursors(static_cast<std::size_t>(sessions)) {
    std::filesystem::remove_all(root);
    for (int i = 0; i < sessions; ++i) {
      std::filesystem::create_directories(std::filesystem::path(path(i)).parent_path());
      std::ofstream out(path(i), std::ios::binary);
      out << R"({"type":"user","sessionId":"s)" << i
          << R"(","timestamp":"2025-01-02T03:00:00Z","message":{"content":"build it"}})"
             "\n";
      // A line is about 250 bytes, so each transcript starts at about 500 KB and the 50 together
      // at about 25 MB.
      for (int k = 0; k < 2000; ++k) out << line(i);
    }
  }
  ~Fleet() { std::filesystem::remove_all(root); }

  void scan() {
    // One budget covers the whole pass over the sessions, and each pass starts with a new one.
    auto budget = ExecutionBudget::standardScan(oskel::base::now());
    for (std::size_t i = 0; i < cursors.size(); ++i) {
      const int n = static_cast<int>(i);
      auto e = ClaudeTranscriptExecution::evaluate(
          "s" + std::to_string(n), "/work/p" + std::to_string(n), root + "/projects", cursors[i],
          budget, FileSystemFacade::standard());
      cursors[i] = e.cursor;
      benchmark::DoNotOptimize(e.result);
    }
  }
};

void BM_ClaudeSteadyScan50(benchmark::State& state) {
  Fleet fleet(50);
  // These untimed passes give the sessions their cursors, so the timed loop doesn't include the
  // first reading of the transcripts.
  for (int warm = 0; warm < 10; ++warm) fleet.scan();
  for (auto _ : state) fleet.scan();
}
BENCHMARK(BM_ClaudeSteadyScan50)->Unit(benchmark::kMicrosecond);

void BM_ClaudeGrowingScan50(benchmark::State& state) {
  Fleet fleet(50);
  for (int warm = 0; warm < 10; ++warm) fleet.scan();
  for (auto _ : state) {
    // Only the scan is timed. Each stream closes at the end of its turn of the loop, which flushes
    // the ten lines before the scan looks for them. The files aren't reset, so they keep growing
    // with the iterations.
    state.PauseTiming();
    for (int i = 0; i < 50; ++i) {
      std::ofstream out(fleet.path(i), std::ios::binary | std::ios::app);
      for (int k = 0; k < 10; ++k) out << line(i);
    }
    state.ResumeTiming();
    fleet.scan();
  }
}
BENCHMARK(BM_ClaudeGrowingScan50)->Unit(benchmark::kMicrosecond);

void BM_TailBackwardRead100MB(benchmark::State& state) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "oskel-bench-tail.jsonl").string();
  {
    std::ofstream out(path, std::ios::binary);
    const std::string l = line(0);
    for (std::size_t written = 0; written < 100u * 1024 * 1024; written += l.size()) out << l;
  }
  // The size is taken after the block above has closed the stream; before that, buffered lines
  // could be missing from it. It is 100 MiB plus less than one line.
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) {
    auto budget = ExecutionBudget::standardScan(oskel::base::now());
    // Replaces the standard limits with a distant deadline and room for the whole file, because
    // the throughput below counts the full size for each iteration.
    budget.deadline = oskel::base::now() + 3600;
    budget.bytesLeft = size;
    auto window = LogTail::read(path, 256 * 1024, size, budget, nullptr);
    benchmark::DoNotOptimize(window);
  }
  state.SetBytesProcessed(state.iterations() * size);
  std::filesystem::remove(path);
}
BENCHMARK(BM_TailBackwardRead100MB)->Unit(benchmark::kMillisecond);

}  // namespace

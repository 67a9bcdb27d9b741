// What the Claude Code runtime source costs per scan: 50 live sessions
// (registrations, processes, transcripts) in steady state and with every
// transcript growing by 10 lines per scan; and the incremental transcript
// reader's throughput following a transcript that grows to 100 MB.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/claude/claude_runtime_source.h"
#include "engine/sources/claude/claude_transcript_execution.h"

namespace {

using namespace oskel::engine;
using oskel::base::Instant;

// One reply as a full JSONL record, newline included, so that appending it never leaves a partial
// line. It stops for a tool call that gets no result. `i` is the session number: line(3) carries
// session s3, which is also the name of its transcript file.
std::string line(int i) {
  return R"({"type":"assistant","sessionId":"s)" + std::to_string(i) +
         R"(","timestamp":"2026-01-02T03:04:05.000Z","message":{"role":"assistant","stop_reason":"tool_use","content":[{"type":"text","text":"working on it"},{"type":"tool_use","id":"t","name":"Bash","input":{"command":"make"}}]}})"
         "\n";
}

// The request that opens a transcript, stamped about four minutes before the replies of line() so
// that the records stay in time order.
std::string prompt(int i) {
  return R"({"type":"user","sessionId":"s)" + std::to_string(i) +
         R"(","timestamp":"2026-01-02T03:00:00Z","message":{"content":"build it"}})"
         "\n";
}

// When every fake process started. Registration times are this moment in milliseconds plus a
// little: 1767225601000 is 1 s later, 1767225610000 is 10 s later.
const Instant kStart = Instant::fromUnixSeconds(1'767'225'600);

struct Machine {
  std::string home =
      (std::filesystem::temp_directory_path() / "oskel-bench-claude-runtime").string();
  // Gives every process the same standard location. Must stay declared before `source`, which
  // takes its address: members are built in this order and destroyed in reverse.
  ClaudeConfigRoots roots{
      [](const ProcessIdentity&) { return std::optional(ClaudeConfigLocation::standard()); }};
  ClaudeRuntimeSource source{FileSystemFacade::standard(), ExecutionBudget::standardScan, {&roots}};
  std::vector<ProcessRecord> processes;

  // The folder name derives from the working directory, so the directory built here must match the
  // one in the process record and the registration.
  std::string transcript(int i) const {
    return home + "/.claude/projects/" +
           ClaudePaths::escapedProjectDirectoryName("/work/p" + std::to_string(i)) + "/s" +
           std::to_string(i) + ".jsonl";
  }
  // Session i goes by matching names throughout: for i = 3, pid 40003, registration 40003.json,
  // session s3, directory /work/p3. The home folder's name is fixed, so leftovers of an
  // interrupted run are removed first.
  explicit Machine(int sessions) {
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home + "/.claude/sessions");
    for (int i = 0; i < sessions; ++i) {
      const std::int32_t pid = 40000 + i;
      processes.emplace_back(ProcessIdentity{pid, kStart}, 1, "claude", "/usr/local/bin/claude",
                             std::vector<std::string>{"claude"}, "/work/p" + std::to_string(i), 0);
      std::ofstream(home + "/.claude/sessions/" + std::to_string(pid) + ".json")
          << R"({"pid":)" << pid << R"(,"sessionId":"s)" << i << R"(","cwd":"/work/p)" << i
          << R"(","startedAt":1767225601000,"status":"busy","statusUpdatedAt":1767225610000})";
      std::filesystem::create_directories(std::filesystem::path(transcript(i)).parent_path());
      std::ofstream out(transcript(i), std::ios::binary);
      out << prompt(i);
      for (int k = 0; k < 2000; ++k) out << line(i);
    }
  }
  ~Machine() { std::filesystem::remove_all(home); }

  // The scan time stays 60 s after the start, so only the files can differ between scans.
  void scan() {
    auto snapshot = source.scan(ScanContext(kStart + 60, processes, home));
    benchmark::DoNotOptimize(snapshot);
  }
};

void BM_ClaudeRuntimeSteadyScan50(benchmark::State& state) {
  Machine machine(50);
  for (int warm = 0; warm < 10; ++warm) machine.scan();
  for (auto _ : state) machine.scan();
}
BENCHMARK(BM_ClaudeRuntimeSteadyScan50)->Unit(benchmark::kMicrosecond);

void BM_ClaudeRuntimeGrowingScan50(benchmark::State& state) {
  Machine machine(50);
  for (int warm = 0; warm < 10; ++warm) machine.scan();
  for (auto _ : state) {
    state.PauseTiming();
    // Adds 500 lines in all, off the clock. Each stream closes at the end of its pass, so its
    // bytes are in the file before the timed scan.
    for (int i = 0; i < 50; ++i) {
      std::ofstream out(machine.transcript(i), std::ios::binary | std::ios::app);
      for (int k = 0; k < 10; ++k) out << line(i);
    }
    state.ResumeTiming();
    machine.scan();
  }
}
BENCHMARK(BM_ClaudeRuntimeGrowingScan50)->Unit(benchmark::kMicrosecond);

// A transcript written 1 MiB at a time up to 100 MiB, its cursor following
// every append: only the new bytes are read.
void BM_IncrementalTailFollow100MB(benchmark::State& state) {
  const std::string root =
      (std::filesystem::temp_directory_path() / "oskel-bench-incremental").string();
  const std::string cwd = "/work/big";
  const std::string path =
      root + "/projects/" + ClaudePaths::escapedProjectDirectoryName(cwd) + "/s0.jsonl";
  // Built of whole lines, so every append ends on a record boundary; it passes 1 MiB by less than
  // one line.
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += line(0);
  constexpr int kChunks = 100;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    { std::ofstream(path, std::ios::binary) << prompt(0); }
    std::optional<ClaudeTranscriptExecution::Cursor> cursor;
    state.ResumeTiming();
    for (int c = 0; c < kChunks; ++c) {
      state.PauseTiming();
      { std::ofstream(path, std::ios::binary | std::ios::app) << chunk; }
      state.ResumeTiming();
      auto budget = ExecutionBudget::standardScan(oskel::base::now());
      auto e = ClaudeTranscriptExecution::evaluate("s0", cwd, root + "/projects", cursor, budget,
                                                   FileSystemFacade::standard());
      // Carries the position into the next pass. It starts empty in each iteration because the
      // file is created anew.
      cursor = e.cursor;
      benchmark::DoNotOptimize(e.result);
    }
    bytes += static_cast<std::int64_t>(chunk.size()) * kChunks;
  }
  state.SetBytesProcessed(bytes);
  std::filesystem::remove_all(root);
}
// The count is fixed because each iteration writes 100 chunks: three append a little over 300 MiB.
BENCHMARK(BM_IncrementalTailFollow100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

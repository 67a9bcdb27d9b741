// What one scan of the Codex runtime source costs with 20 threads held by one
// engine in steady state: every lock answered from the holder cache, every
// rollout unchanged since its cursor, so a scan is folder tests, listings
// from memory and one stamp per thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/sources/codex/codex_runtime_source.h"
#include "engine/sources/codex/codex_source.h"

namespace {

using namespace oskel::engine;
namespace fs = std::filesystem;

// Pads the number to 12 digits, so 7 ends in 000000000007. The result is 36 characters, which fits
// the buffer with its terminator. The same id names a thread's lock file and its rollout.
std::string threadID(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-0000-0000-%012d", n);
  return buffer;
}

// `extra` is raw JSON members without a leading comma; the comma is added only when there are
// some. An empty `extra` closes the payload right after its type.
std::string event(const std::string& type, const std::string& extra = "") {
  return R"({"timestamp":"2025-01-02T03:04:05.000Z","type":"event_msg","payload":{"type":")" +
         type + "\"" + (extra.empty() ? "" : "," + extra) + "}}\n";
}

void BM_CodexSteadyScan20(benchmark::State& state) {
  const std::string home = (fs::temp_directory_path() / "oskel-bench-codex").string();
  fs::remove_all(home);
  const std::string root = home + "/.codex";
  const std::string sessions = CodexRolloutExecution::datedFolder(
      root + "/sessions", oskel::base::localDayOf(oskel::base::now()));
  fs::create_directories(root + "/thread-writer-locks");
  fs::create_directories(sessions);
  const ProcessRecord engine(
      ProcessIdentity{4242, oskel::base::Instant::fromUnixSeconds(1'735'787'000)}, 1, "codex",
      "/usr/bin/codex", {"codex"}, std::string("/work/p"), 0);
  // Each thread gets an empty lock file and a rollout of 501 lines: a turn that starts, then 500
  // reasoning events and no event that ends it.
  for (int i = 1; i <= 20; ++i) {
    std::ofstream(root + "/thread-writer-locks/" + threadID(i) + ".lock");
    std::ofstream out(sessions + "/rollout-2025-01-02T03-04-05-" + threadID(i) + ".jsonl",
                      std::ios::binary);
    out << event("task_started", R"("turn_id":"t1","started_at":1735787010)");
    for (int k = 0; k < 500; ++k)
      out << event("agent_reasoning", R"("text":"thinking about the build")");
  }
  // Names pid 4242 as the holder of every lock, the pid of the engine record above, without asking
  // the system. Declared before `source` because the seams pass on its address.
  CodexLockHolderCache holders(30, 60, 100, [](const std::string&) {
    return WindowsFileHolders::Answer::open({4242}, std::nullopt, std::nullopt);
  });
  CodexRuntimeSource::Seams seams;
  seams.lockHolders = &holders;
  seams.codexHomeProbe = [](const ProcessIdentity&) {
    return std::optional<std::optional<std::string>>();
  };
  seams.openFiles = [](std::int32_t) { return std::nullopt; };
  CodexRuntimeSource source(CodexSource::isCodexEngine, FileSystemFacade::standard(), true,
                            CodexRuntimeSource::standardBudget, seams);
  const ScanContext context(oskel::base::now(), {engine}, home);
  for (int warm = 0; warm < 5; ++warm) source.scan(context);
  for (auto _ : state) {
    auto snapshot = source.scan(context);
    benchmark::DoNotOptimize(snapshot);
    // A scan that lost threads would do less work and look faster, so any count but 20 marks the
    // run as failed.
    if (snapshot.observations.size() != 20) state.SkipWithError("threads missing");
  }
  fs::remove_all(home);
}
BENCHMARK(BM_CodexSteadyScan20)->Unit(benchmark::kMicrosecond);

}  // namespace

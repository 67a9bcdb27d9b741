// The observed-run store over a folder of 512 record files: a cold scan
// (every file read and decoded) and a scan of the same unchanged folder
// (every file served from the decode memo, none read). Items are files.
#include "engine/sources/observed/observed_run_store.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace oskel::engine;
namespace fs = std::filesystem;

const oskel::base::Instant kNow = oskel::base::Instant::fromUnixSeconds(1'750'000'000);

struct Folder {
  std::string path = (fs::temp_directory_path() / "oskel-bench-observed-runs").string();
  Folder() {
    fs::remove_all(path);
    fs::create_directories(path);
    for (int i = 0; i < 512; ++i) {
      std::ofstream(path + "/run-" + std::to_string(i) + ".json")
          << R"({"schemaVersion":1,"source":"opencode","sourceRoot":"/work/project","runID":"run-)"
          << i << R"(","sessionID":"ses_)" << i
          << R"(","producerInstanceID":"plugin-1","ownerPID":4242,"ownerStartedAt":"2025-06-15T14:00:00.000Z",)"
          << R"("sequence":7,"observedAt":"2025-06-15T15:06:00.000Z","phase":"running",)"
          << R"("startedAt":"2025-06-15T15:00:00.000Z","title":"Refactor the parser","projectPath":"/work/project",)"
          << R"("model":{"providerID":"anthropic","modelID":"claude-sonnet"},)"
          << R"("usage":{"input":1200,"output":340,"cacheRead":5000,"total":6540,"isComplete":true},)"
          << R"("activity":"editing","activityAt":"2025-06-15T15:05:59.000Z","lastEventAt":"2025-06-15T15:05:59.500Z"})";
    }
  }
  ~Folder() { fs::remove_all(path); }
};

void BM_ObservedRunStoreCold(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) {
    ObservedRunStore store;
    benchmark::DoNotOptimize(store.scan(folder.path, kNow, false));
  }
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_ObservedRunStoreCold)->Unit(benchmark::kMicrosecond);

void BM_ObservedRunStoreUnchanged(benchmark::State& state) {
  Folder folder;
  ObservedRunStore store;
  double t = 0;
  (void)store.scan(folder.path, kNow, false);
  const auto readsBefore = store.counters().filesRead;
  for (auto _ : state) {
    t += 0.001;  // a new instant each time, so the memo of the last result does not answer
    benchmark::DoNotOptimize(store.scan(folder.path, kNow + t, false));
  }
  state.SetItemsProcessed(state.iterations() * 512);
  state.counters["filesRead"] = static_cast<double>(store.counters().filesRead - readsBefore);
}
BENCHMARK(BM_ObservedRunStoreUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

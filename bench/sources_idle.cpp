// What each source of the Devin, OpenCode, T3Code, Qoder and Qwen family
// costs per scan when none of its agents runs: a process list of 300
// ordinary processes, a home folder without any agent's files.
#include <benchmark/benchmark.h>

#include "base/scratch_folder.h"
#include "bench/ordinary_processes.h"
#include "engine/sources/devin/devin_source.h"
#include "engine/sources/opencode/opencode_source.h"
#include "engine/sources/qoder/qoder_runtime_source.h"
#include "engine/sources/qwen/qwen_runtime_source.h"
#include "engine/sources/t3code/t3code_runtime_source.h"

namespace {

using namespace oskel::engine;

using oskel::bench::ordinaryProcesses;

template <class Source>
void idle(benchmark::State& state, Source& source) {
  oskel::base::testing::ScratchFolder home("oskel-bench-idle");
  const ScanContext context(oskel::base::now(), ordinaryProcesses(), home.path());
  for (auto _ : state) {
    auto snapshot = source.scan(context);
    benchmark::DoNotOptimize(snapshot);
  }
}

void BM_OpenCodeIdle(benchmark::State& state) {
  OpenCodeSource source;
  idle(state, source);
}
void BM_DevinIdle(benchmark::State& state) {
  DevinSource source;
  idle(state, source);
}
void BM_T3CodeIdle(benchmark::State& state) {
  T3CodeRuntimeSource source;
  idle(state, source);
}
void BM_QoderIdle(benchmark::State& state) {
  QoderRuntimeSource source(AgentKind::qoder);
  idle(state, source);
}
void BM_QwenIdle(benchmark::State& state) {
  QwenRuntimeSource source;
  idle(state, source);
}
BENCHMARK(BM_OpenCodeIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DevinIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_T3CodeIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QoderIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QwenIdle)->Unit(benchmark::kMicrosecond);

}  // namespace

// What each source of the Devin, OpenCode, T3Code, Qoder and Qwen family
// costs per scan when none of its agents runs: a process list of 300
// ordinary processes, a home folder without any agent's files.
#include <benchmark/benchmark.h>

#include "base/scratch_folder.h"
#include "engine/core/detection/agent_brand_detection.h"
#include "engine/core/detection/process_kind_detection.h"
#include "engine/sources/devin/devin_source.h"
#include "engine/sources/opencode/opencode_source.h"
#include "engine/sources/qoder/qoder_runtime_source.h"
#include "engine/sources/qwen/qwen_runtime_source.h"
#include "engine/sources/t3code/t3code_runtime_source.h"

namespace {

using namespace oskel::engine;

std::vector<ProcessRecord> ordinaryProcesses() {
  std::vector<ProcessRecord> processes;
  const char* programs[] = {"/usr/bin/bash", "/usr/bin/sleep", "/usr/sbin/sshd", "/usr/bin/python3", "/usr/bin/vim"};
  for (int i = 0; i < 300; ++i) {
    const std::string exe = programs[i % 5];
    processes.emplace_back(ProcessIdentity{1000 + i, oskel::base::Instant::fromUnixSeconds(1'767'000'000 + i)}, 1,
                           exe.substr(exe.rfind('/') + 1), exe, std::vector<std::string>{exe, "--x"},
                           std::string("/home/u"), 0.0);
  }
  // Classified once, as the process scanner leaves its records.
  for (auto& p : processes) {
    const auto kind = AgentDetection::kind(p);
    p.cachedClassification = ProcessRecord::Classification{kind, AgentBrandDetection::evaluate(p, kind), true};
  }
  return processes;
}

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

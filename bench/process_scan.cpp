// What one process scan costs: a full scan of this machine beside the raw
// cost of reading /proc/<pid>/stat and cmdline for every process, and
// steady-state scans (nothing changed) of this machine and of a fake table
// of 2,000 processes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/access/fake_process_table.h"
#include "engine/core/access/process_scanner.h"
#include "engine/core/detection/agent_detection_rules.h"

namespace {

using namespace oskel::engine;

// Agents are "claude" processes; "node" is a launcher whose arguments decide.
class BenchDetection : public ProcessDetectionRules {
 public:
  // A cached classification wins over the name, whatever kind it holds, so a record already judged
  // isn't judged again.
  std::optional<AgentKind> kind(const ProcessRecord& r) const override {
    if (r.cachedClassification) return r.cachedClassification->kind;
    if (r.name() == "claude") return AgentKind::claude;
    return std::nullopt;
  }
  // Wider than `kind`: a "node" process passes here as a candidate although `kind` gives no answer
  // for it.
  bool mightBeAgentProcess(const ProcessRecord& r) const override {
    return r.name() == "claude" || r.name() == "node";
  }
  bool argvCouldDecide(const ProcessRecord& r) const override { return r.name() == "node"; }
  std::optional<AgentBrandMatch> evaluateBrand(const ProcessRecord&,
                                               std::optional<AgentKind>) const override {
    return std::nullopt;
  }
};

// Counts the bytes and keeps none: each read overwrites the last. A file that can't be opened, as
// when its process has ended since the listing, counts as 0. `buf` must not be empty, or the loop
// would never see a short read and never end.
std::size_t readWhole(const std::string& path, std::vector<char>& buf) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::size_t total = 0;
  for (;;) {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    total += n;
    // A short read means the end or an error. A file of exactly the buffer's size takes one more
    // read, which returns 0.
    if (n < buf.size()) break;
  }
  std::fclose(f);
  return total;
}

void BM_RawProcStatAndCmdline(benchmark::State& state) {
  std::vector<char> buf(65536);
  std::size_t processes = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports one listing and not the sum of all iterations.
    processes = 0;
    std::size_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      // Entries such as "self" or "meminfo" are skipped; those that start with a digit are
      // processes.
      if (name.empty() || name[0] < '0' || name[0] > '9') continue;
      bytes += readWhole("/proc/" + name + "/stat", buf);
      bytes += readWhole("/proc/" + name + "/cmdline", buf);
      ++processes;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_RawProcStatAndCmdline)->Unit(benchmark::kMicrosecond);

void BM_FullScanLive(benchmark::State& state) {
  ProcessScanner scanner(std::make_shared<BenchDetection>());
  std::size_t processes = 0;
  for (auto _ : state) {
    auto records = scanner.scan();
    processes = records.size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_FullScanLive)->Unit(benchmark::kMicrosecond);

void BM_SteadyScanLive(benchmark::State& state) {
  ProcessScanner scanner(std::make_shared<AgentDetectionRules>());
  // This untimed scan meets every process for the first time, so the loop measures only repeated
  // scans.
  scanner.performScan(false);
  std::size_t processes = 0;
  for (auto _ : state) {
    auto records = scanner.performScan(false);
    processes = records.size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_SteadyScanLive)->Unit(benchmark::kMicrosecond);

void BM_SteadyScanFake2000(benchmark::State& state) {
  testing::FakeProcessTable fake;
  for (int i = 1; i <= 2000; ++i) {
    testing::FakeProcess p;
    p.pid = i;
    // The first ten are roots, which also keeps i = 1 from dividing by zero. From 11 on the
    // remainder is 7 (for i = 20, 140 % 19), so process 8 is the parent. A parent's pid is below
    // its child's, so there are no cycles.
    p.ppid = i <= 10 ? 0 : 1 + (i * 7) % (i - 1);
    p.createTime = testing::fileTimeAt(i);
    // The test for 100 must come first, as its multiples are multiples of 50 too. This gives 20
    // "claude", 20 "node" and 37 names shared by the rest.
    p.name = i % 100 == 0 ? "claude" : (i % 50 == 0 ? "node" : "proc" + std::to_string(i % 37));
    p.exe = "C:\\Program Files\\App\\" + p.name + ".exe";
    p.argv = {p.exe, "--flag", "C:\\work\\x.js"};
    p.cwd = "C:\\work";
    fake.processes.push_back(std::move(p));
  }
  ZadivoDuredovIzira table(fake.entries());
  auto access = ProcessScanAccess::over(table);
  oskel::base::Instant now{1000};
  // The clock stands still at 1000, so no scan sees time pass. The lambda holds `now` by
  // reference, so `now` must outlive the scanner.
  access.now = [&] { return now; };
  ProcessScanner scanner(std::make_shared<BenchDetection>(), access);
  scanner.performScan(false);
  for (auto _ : state) {
    auto records = scanner.performScan(false);
    benchmark::DoNotOptimize(records);
  }
  state.counters["processes"] = 2000;
  // Nothing resets the count after the first scan, so it covers that one and all the timed ones
  // together.
  state.counters["exeReads"] = fake.calls.exe;
}
BENCHMARK(BM_SteadyScanFake2000)->Unit(benchmark::kMicrosecond);

}  // namespace

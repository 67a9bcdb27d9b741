// The cost of one monitor pass in steady state: fake process tables of 500,
// 2,000 and 10,000 processes, 50 observations from one source, the shipped
// fallback on.

#include <benchmark/benchmark.h>

#include "engine/core/monitor/monitor_test_support.h"
#include "engine/sources/runtime/registry/product_task_rules.h"

namespace oskel::engine {
namespace {

using namespace testing;

// The monitor's inventory over a fixed table: one copy of the table per scan,
// as a scanner hands out fresh records, and the live identity of a pid from
// an index, as the system answers it without walking every process.
class TableInventory final : public MonitorInventory {
 public:
  explicit TableInventory(std::vector<ProcessRecord> table) : table_(std::move(table)) {
    for (const auto& r : table_) identities_.try_emplace(r.identity().pid, r.identity());
  }
  std::vector<ProcessRecord> performScan(bool) override { return table_; }
  std::optional<ProcessIdentity> identityForPID(std::int32_t pid) override {
    auto it = identities_.find(pid);
    if (it == identities_.end()) return std::nullopt;
    return it->second;
  }
  void setObservedIdentities(std::set<ProcessIdentity>) override {}
  bool emptyCandidateInventory() const override { return false; }

 private:
  std::vector<ProcessRecord> table_;
  std::unordered_map<std::int32_t, ProcessIdentity> identities_;
};

class FreshSource final : public AgentSource {
 public:
  explicit FreshSource(std::vector<AgentObservation> observations)
      : observations_(std::move(observations)) {}
  AgentKind kind() const override { return AgentKind::codex; }
  std::string_view typeName() const override { return "FreshSource"; }
  SourceSnapshot scan(const ScanContext& context) override {
    SourceSnapshot s;
    s.kind = AgentKind::codex;
    s.observations = observations_;
    for (auto& o : s.observations) o.execution->validatedAt = context.now;
    return s;
  }

 private:
  std::vector<AgentObservation> observations_;
};

void BM_MonitorSnapshot(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<ProcessRecord> table{proc(1, 0, "init")};
  // Shells in chains of ten, with an agent at the end of every tenth chain.
  std::vector<AgentObservation> observations;
  for (int pid = 2; static_cast<int>(table.size()) < count; ++pid) {
    const std::int32_t parent = (pid % 10 == 2) ? 1 : pid - 1;
    const bool agent = pid % 10 == 1 && static_cast<int>(observations.size()) < 50;
    if (agent) {
      table.push_back(proc(pid, parent, "codex", AgentKind::codex, pid, std::nullopt, {}, "/w/p"));
      observations.push_back(observation("codex:" + std::to_string(pid), AgentKind::codex,
                                         table.back(), AgentExecutionState::running, 0, 0.0,
                                         "t" + std::to_string(pid)));
    } else if (pid % 97 == 0) {
      table.push_back(
          brandProc(pid, parent, "gemini", AgentKind::gemini, AgentRunMode::interactive, pid));
    } else {
      table.push_back(proc(pid, parent, pid % 3 == 0 ? "node" : "bash", std::nullopt, pid));
    }
  }
  auto inventory = std::make_shared<TableInventory>(std::move(table));
  double now = 0;
  AgentMonitorOptions options;
  options.sources = {std::make_shared<FreshSource>(observations)};
  options.homeDirectory = "/home/u";
  options.inventory = inventory;
  options.clock = [&] { return Instant{kBase + now}; };
  options.ownProcessID = 0;
  options.taskRules = productTaskRules();
  AgentMonitor monitor(std::move(options));
  monitor.setApproximatesShippedKinds(true);
  for (int i = 0; i < 3; ++i) {
    now += 2;
    benchmark::DoNotOptimize(monitor.snapshot());
  }
  for (auto _ : state) {
    now += 2;
    auto snap = monitor.snapshot();
    benchmark::DoNotOptimize(snap);
  }
  state.counters["rows"] = static_cast<double>(monitor.snapshot().rows.size());
}
BENCHMARK(BM_MonitorSnapshot)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace oskel::engine

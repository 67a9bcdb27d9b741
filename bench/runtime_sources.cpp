// What the engine library's fifteen runtime sources cost per scan: with no
// agent running (a process list of 300 ordinary processes, a home folder
// without any agent's files); with one unchanged session of each agent,
// stand-in agent processes holding their files; and the Devin source alone
// with one unchanged session whose owner holds its lock and whose turn is
// in flight.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/scratch_folder.h"
#include "bench/ordinary_processes.h"
#include "engine/core/monitor/agent_monitor.h"
#include "engine/sources/codex/codex_daily_usage.h"
#include "engine/sources/devin/devin_runtime_source.h"
#include "engine/sources/runtime/registry/runtime_agent_sources.h"
#if defined(OSKEL_AGENT_STAND_IN) && defined(OSKEL_AGENT_DUMMY)
#include "engine/sources/runtime/registry/all_agents_test_support.h"
#endif

namespace {

using namespace oskel::engine;
namespace fs = std::filesystem;

using oskel::bench::ordinaryProcesses;

void BM_FifteenSourcesIdle(benchmark::State& state) {
  oskel::base::testing::ScratchFolder home("oskel-bench-registry");
  auto sources = RuntimeAgentSources::make(false);
  const ScanContext context(oskel::base::now(), ordinaryProcesses(), home.path());
  for (auto _ : state) {
    for (auto& source : sources) {
      auto snapshot = source->scan(context);
      benchmark::DoNotOptimize(snapshot);
    }
  }
}
BENCHMARK(BM_FifteenSourcesIdle)->Unit(benchmark::kMicrosecond);

// One unchanged session of each agent: the scan sees the stand-in agents
// (as the process scanner recorded them) among the 300 ordinary processes.
// The sources are first scanned until each shows its session's execution;
// the figure is then one scan of all fifteen, the process scan left out.
// The counters give each source's share in wall microseconds.
void BM_FifteenSourcesOneUnchangedSessionEach(benchmark::State& state) {
#if defined(OSKEL_AGENT_STAND_IN) && defined(OSKEL_AGENT_DUMMY)
  // The observed-runs folder follows the scan's home folder.
  ::unsetenv("XDG_CACHE_HOME");
  oskel::base::testing::ScratchFolder home("oskel-bench-all-agents-");
  oskel::engine::testing::AllAgentsHome agents(home.path());
  if (!agents.start()) {
    state.SkipWithError(agents.failure.c_str());
    return;
  }
  std::set<std::int32_t> pids;
  for (const auto& agent : agents.agents) pids.insert(agent->pid());
  auto inventory = ScannerInventory::system();
  auto processes = [&] {
    auto list = ordinaryProcesses();
    for (auto& p : inventory->performScan(false)) {
      if (pids.contains(p.identity().pid) || pids.contains(p.parentPID))
        list.push_back(std::move(p));
    }
    return list;
  };
  auto sources = RuntimeAgentSources::make(false);
  std::string waiting;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    waiting.clear();
    const ScanContext context(oskel::base::now(), processes(), home.path(),
                              ScanContext::Repeats::lastStands);
    for (auto& source : sources) {
      // Without node or a host name there is no DeepSeek or Qwen session.
      if ((source->kind() == AgentKind::deepseek && !agents.haveNode) ||
          (source->kind() == AgentKind::qwen && agents.host.empty()))
        continue;
      bool shown = false;
      for (const auto& o : source->scan(context).observations)
        shown = shown || o.execution.has_value();
      if (!shown) waiting += " " + std::string(toString(source->kind()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (!waiting.empty() && std::chrono::steady_clock::now() < until);
  if (!waiting.empty()) {
    state.SkipWithError(("no session shown by" + waiting).c_str());
    return;
  }
  const auto list = processes();
  std::int64_t executions = 0;
  // Each source's share of the scan, in wall microseconds per scan.
  std::vector<double> spent(sources.size());
  for (auto _ : state) {
    state.PauseTiming();
    const ScanContext context(oskel::base::now(), list, home.path(),
                              ScanContext::Repeats::lastStands);
    executions = 0;
    state.ResumeTiming();
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const auto begin = std::chrono::steady_clock::now();
      auto snapshot = sources[i]->scan(context);
      spent[i] +=
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
              .count();
      for (const auto& o : snapshot.observations) executions += o.execution ? 1 : 0;
      benchmark::DoNotOptimize(snapshot);
    }
  }
  state.counters["executions"] = static_cast<double>(executions);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    state.counters[std::to_string(i) + ":" + std::string(toString(sources[i]->kind()))] =
        benchmark::Counter(spent[i], benchmark::Counter::kAvgIterations);
  }
#else
  state.SkipWithError("built without the stand-in agents (configure with OSKEL_BUILD_TESTS=ON)");
#endif
}
BENCHMARK(BM_FifteenSourcesOneUnchangedSessionEach)->Unit(benchmark::kMicrosecond);
// The same with the CPU time of every thread: the passes some sources hand
// to threads of their own (T3Code's pass, Qoder's checks of open files).
BENCHMARK(BM_FifteenSourcesOneUnchangedSessionEach)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

void exec(sqlite3* db, const std::string& sql) {
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

void BM_DevinOneUnchangedSession(benchmark::State& state) {
  oskel::base::testing::ScratchFolder home("oskel-bench-devin");
  const fs::path root = fs::path(home.path()) / ".local/share/devin/cli";
  fs::create_directories(root / "session_locks");
  const double now = oskel::base::now().unixSeconds();
  // A pid no process has: the open-file answers say "cannot tell".
  const std::int32_t pid = 4'190'000;
  std::ofstream(root / "session_locks/s.lock") << pid << "\n";
  sqlite3* db = nullptr;
  sqlite3_open((root / "sessions.db").c_str(), &db);
  exec(db, "CREATE TABLE sessions (id TEXT, main_chain_id TEXT)");
  exec(db,
       "CREATE TABLE message_nodes (node_id TEXT, session_id TEXT, parent_id TEXT, chat_message "
       "TEXT, "
       "tool_call_state TEXT)");
  exec(db, "INSERT INTO sessions VALUES ('s', 'tip')");
  const std::string at = std::to_string(static_cast<long long>(now - 10));
  exec(
      db,
      R"(INSERT INTO message_nodes VALUES ('u', 's', '', '{"role":"user","metadata":{"created_at":")" +
          at + R"("}}', NULL))");
  exec(
      db,
      R"(INSERT INTO message_nodes VALUES ('tip', 's', 'u', '{"role":"assistant","metadata":{"created_at":")" +
          at + R"(","finish_reason":"tool_calls"}}', '{"status":"running"}'))");
  sqlite3_close(db);
  auto processes = ordinaryProcesses();
  processes.emplace_back(ProcessIdentity{pid, oskel::base::Instant::fromUnixSeconds(now - 60)}, 1,
                         "devin", "/usr/bin/devin", std::vector<std::string>{},
                         std::string(home.path()), 0.0);
  DevinRuntimeSource source;
  const ScanContext context(oskel::base::now(), processes, home.path());
  if (!source.scan(context).observations.at(0).execution) state.SkipWithError("no execution");
  for (auto _ : state) {
    auto snapshot = source.scan(context);
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_DevinOneUnchangedSession)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// One call over 64 MiB of new rollout lines, a token count every tenth line:
// within its 0.2 s the call must reach the end (a total, not "indexing").
void BM_CodexDailyUsage64MiB(benchmark::State& state) {
  oskel::base::testing::ScratchFolder dir("oskel-bench-codex-daily");
  const std::string path = dir / "rollout.jsonl";
  {
    const std::string count =
        R"({"timestamp":"2026-01-01T10:00:00.000Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"total_tokens":12}}}})"
        "\n";
    const std::string other =
        R"({"timestamp":"2026-01-01T10:00:00.000Z","type":"response_item","payload":{"type":"message","content":"some words of output, as a model writes them"}})"
        "\n";
    std::ofstream out(path, std::ios::binary);
    std::int64_t written = 0;
    for (int i = 0; written + static_cast<std::int64_t>(count.size()) <= 64 * 1024 * 1024; ++i) {
      const std::string& line = i % 10 == 0 ? count : other;
      out << line;
      written += static_cast<std::int64_t>(line.size());
    }
  }
  const auto day = oskel::base::Instant::fromUnixSeconds(1'767'225'600);
  std::int64_t incomplete = 0;
  for (auto _ : state) {
    CodexDailyUsage usage;
    auto outcome = usage.todayTotal({path}, day, true, oskel::base::now());
    if (outcome.kind != CodexDailyUsage::Outcome::Kind::total) ++incomplete;
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["incomplete"] = static_cast<double>(incomplete);
  state.SetBytesProcessed(state.iterations() * 64 * 1024 * 1024);
}
BENCHMARK(BM_CodexDailyUsage64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same read without the time allowance: what the whole 64 MiB costs.
void BM_CodexDailyUsage64MiBUncapped(benchmark::State& state) {
  oskel::base::testing::ScratchFolder dir("oskel-bench-codex-daily");
  const std::string path = dir / "rollout.jsonl";
  {
    std::ofstream out(path, std::ios::binary);
    const std::string count =
        R"({"timestamp":"2026-01-01T10:00:00.000Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"total_tokens":12}}}})"
        "\n";
    for (std::int64_t written = 0; written < 64 * 1024 * 1024;
         written += static_cast<std::int64_t>(count.size()))
      out << count;
  }
  for (auto _ : state) {
    CodexDailyUsage usage;
    usage.maxScanInterval = 60;
    auto outcome = usage.todayTotal({path}, oskel::base::Instant::fromUnixSeconds(1'767'225'600),
                                    true, oskel::base::now());
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(state.iterations() * 64 * 1024 * 1024);
}
BENCHMARK(BM_CodexDailyUsage64MiBUncapped)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

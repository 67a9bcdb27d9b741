// What the engine library's fifteen runtime sources cost per scan: with no
// agent running (a process list of 300 ordinary processes, a home folder
// without any agent's files), and the Devin source with one unchanged
// session whose owner holds its lock and whose turn is in flight.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "engine/core/detection/agent_brand_detection.h"
#include "engine/core/detection/process_kind_detection.h"
#include "engine/sources/codex/codex_daily_usage.h"
#include "engine/sources/devin/devin_runtime_source.h"
#include "engine/sources/runtime/registry/runtime_agent_sources.h"

namespace {

using namespace oskel::engine;
namespace fs = std::filesystem;

std::vector<ProcessRecord> ordinaryProcesses() {
  std::vector<ProcessRecord> processes;
  const char* programs[] = {"/usr/bin/bash", "/usr/bin/sleep", "/usr/sbin/sshd", "/usr/bin/python3",
                            "/usr/bin/vim"};
  for (int i = 0; i < 300; ++i) {
    const std::string exe = programs[i % 5];
    processes.emplace_back(
        ProcessIdentity{1000 + i, oskel::base::Instant::fromUnixSeconds(1'767'000'000 + i)}, 1,
        exe.substr(exe.rfind('/') + 1), exe, std::vector<std::string>{exe, "--x"},
        std::string("/home/u"), 0.0);
  }
  for (auto& p : processes) {
    const auto kind = AgentDetection::kind(p);
    p.cachedClassification =
        ProcessRecord::Classification{kind, AgentBrandDetection::evaluate(p, kind), true};
  }
  return processes;
}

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

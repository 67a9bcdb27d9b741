// What one steady --frames scan of this machine costs: the engine program's
// own watch (process scan, the Claude Code and Codex sources, the monitor)
// over the live process table, with one Codex engine at work on a thread
// (a stand-in process holding the thread's lock and rollout open) and one
// Claude Code session, so that the scan asks about open files and links a
// registration as it would for real agents.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/scratch_folder.h"
#include "engine/main/machine_watch.h"
#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/codex/codex_rollout_execution.h"
#include "engine/sources/codex/codex_rollout_test_lines.h"

namespace {

using namespace oskel::engine;
namespace fs = std::filesystem;

// A stand-in started through the shell, killed when the object goes.
class Child {
 public:
  Child(const fs::path& dir, const std::string& env, const std::string& script) {
    const fs::path pidFile = dir / ("child-" + std::to_string(++count_) + ".pid");
    std::system(("cd '" + dir.string() + "' && " + env + "sh -c '" + script +
                 "' >/dev/null 2>&1 & echo $! > '" + pidFile.string() + "'")
                    .c_str());
    for (int i = 0; i < 400 && pid_ <= 0; ++i) {
      std::ifstream(pidFile) >> pid_;
      if (pid_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Child() {
    if (pid_ > 0) std::system(("kill -9 " + std::to_string(pid_)).c_str());
  }
  int pid() const { return pid_; }

 private:
  static inline int count_ = 0;
  int pid_ = 0;
};

std::string nowMillis() {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

void BM_FramesSteadyScan(benchmark::State& state) {
  oskel::base::testing::ScratchFolder scratch("oskel-bench-frames");
  const fs::path home = fs::canonical(scratch.path());
  fs::create_directories(home / "bin");
  fs::create_directories(home / "project");
  fs::copy_file("/bin/sh", home / "bin" / "codex");
  fs::copy_file("/bin/sh", home / "bin" / "claude");

  // Codex: a thread's lock and a running rollout, both held open.
  const std::string tid = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  const fs::path lock = home / ".codex" / "thread-writer-locks" / (tid + ".lock");
  fs::create_directories(lock.parent_path());
  std::ofstream(lock).close();
  const fs::path rollout =
      fs::path(CodexRolloutExecution::datedFolder((home / ".codex" / "sessions").string(),
                                                  oskel::base::localDayOf(oskel::base::now()))) /
      ("rollout-2026-01-01T00-00-00-" + tid + ".jsonl");
  fs::create_directories(rollout.parent_path());
  std::ofstream(rollout) << testing::codexStarted(
                                "t1", std::chrono::duration<double>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count())
                         << testing::codexEvent("exec_command_begin");
  Child codex(home / "project", "",
              "exec ../bin/codex -c \"exec 3<" + lock.string() + " 4<" + rollout.string() +
                  "; while :; do sleep 1 3<&- 4<&-; done\"");

  // Claude Code: a session registration and a transcript.
  const fs::path config = home / ".claude";
  Child claude(home / "project", "", "exec ../bin/claude -c \"while :; do sleep 1; done\"");
  fs::create_directories(config / "sessions");
  const fs::path transcript =
      config / "projects" / ClaudePaths::escapedProjectDirectoryName((home / "project").string()) /
      "s1.jsonl";
  fs::create_directories(transcript.parent_path());
  std::ofstream(transcript)
      << R"({"type":"user","sessionId":"s1","timestamp":"2026-01-01T00:00:00Z","message":{"role":"user","content":"hi"}})"
         "\n";
  std::ofstream(config / "sessions" / (std::to_string(claude.pid()) + ".json"))
      << R"({"pid":)" << claude.pid() << R"(,"sessionId":"s1","cwd":")"
      << (home / "project").string() << R"(","startedAt":)" << nowMillis()
      << R"(,"status":"busy"})";

  CodexLockHolderCache lockHolders;
  auto watch = MachineWatch::forFrames(home.string(), lockHolders);
  for (int warm = 0; warm < 5; ++warm) benchmark::DoNotOptimize(watch->snapshot());
  for (auto _ : state) benchmark::DoNotOptimize(watch->snapshot());
  // What the scan saw: the rows that carry an execution (the Codex thread
  // and the Claude Code session, when both are followed).
  const PanelSnapshot last = watch->snapshot();
  state.counters["rows"] = static_cast<double>(last.rows.size());
  for (AgentKind kind : {AgentKind::claude, AgentKind::codex}) {
    state.counters[std::string(toString(kind)) + "_followed"] = static_cast<double>(std::count_if(
        last.rows.begin(), last.rows.end(),
        [&](const AgentRow& r) { return r.kind == kind && r.execution.has_value(); }));
  }
}
BENCHMARK(BM_FramesSteadyScan)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace

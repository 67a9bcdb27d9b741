// What one engine pass costs in processor time beside a thousand real
// processes: the --frames pass as the program runs it (the watch's snapshot
// with every agent source over the live process table, the task details
// merged into it, the display frame built and coded, the detail refresh
// started) over 1,000 agent processes working in 200 folders (bare, and each with its
// session registration and a short transcript, as live Claude Code sessions
// leave them), and over 1,000 idle
// processes that are no agent, and over 300 idle processes beside what the
// machine runs, and on a machine of about 300 processes in all, about what a
// developer's desktop runs. The bench starts the processes itself, as
// children of its own, and ends each one by its pid when it is done.
//
// A pass is timed as the engine makes them, one every 2 s: each iteration is
// the processor time of every thread of the bench from the start of a pass
// to the start of the next, so that work a pass leaves to other threads (the
// task details' lanes, which start at most every 4 s, so every other pass,
// and prepare in between) and the reads a process's refresh time brings are
// counted too; what other threads spent is also given apart ("others"). Each
// benchmark therefore takes about a minute and a half.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "bench/process_usage_linux.h"
#include "engine/main/frame_loop.h"
#include "engine/main/frames_pass.h"
#include "engine/sources/claude/claude_paths.h"

namespace {

using namespace oskel;
namespace fs = std::filesystem;

constexpr int kProcesses = 1000;
constexpr int kFolders = 200;
constexpr auto kPassInterval = std::chrono::seconds(2);
// A process is read on every pass in its first seconds (a new process often
// runs another program at once): the tree is left to settle this long.
constexpr auto kSettle = std::chrono::seconds(6);

// Milliseconds since 1970, as Claude Code writes its registration's start.
long long unixMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A small program that waits until it is ended: the system's sleep.
std::string sleepProgram() {
  for (const char* path : {"/usr/bin/sleep", "/bin/sleep"})
    if (fs::exists(path)) return path;
  return "sleep";
}

struct ProcessTree {
  base::testing::ScratchFolder folder;
  std::vector<std::unique_ptr<base::testing::ChildProcess>> children;

  // `name` is the program's file name: "claude" makes each an agent.
  ProcessTree(const std::string& name, int processes) {
    const fs::path bin = folder / "bin";
    fs::create_directories(bin);
    const fs::path program = bin / name;
    fs::copy_file(sleepProgram(), program);
    for (int i = 0; i < processes; ++i) {
      const fs::path work = folder / ("work/project-" + std::to_string(i % kFolders));
      fs::create_directories(work);
      base::testing::ChildProcess::Options options;
      options.program = program.string();
      options.arguments = {"100000"};
      options.workingFolder = work.string();
      children.push_back(std::make_unique<base::testing::ChildProcess>(options));
    }
  }
  // Each process registered in `home`'s ".claude" as a live session, with a
  // transcript of a prompt and a tool call.
  void registerSessions(const fs::path& home) const {
    fs::create_directories(home / ".claude/sessions");
    const long long startedAt = unixMilliseconds();
    for (std::size_t i = 0; i < children.size(); ++i) {
      const std::int32_t pid = children[i]->pid();
      const std::string session = "session-" + std::to_string(i);
      const std::string work = folder / ("work/project-" + std::to_string(i % kFolders));
      std::ofstream(home / ".claude/sessions" / (std::to_string(pid) + ".json"))
          << R"({"pid":)" << pid << R"(,"sessionId":")" << session << R"(","cwd":")" << work
          << R"(","startedAt":)" << startedAt << R"(,"status":"busy"})";
      const fs::path projects =
          home / ".claude/projects" / engine::ClaudePaths::escapedProjectDirectoryName(work);
      fs::create_directories(projects);
      std::ofstream(projects / (session + ".jsonl"))
          << R"({"type":"user","sessionId":")" << session
          << R"(","timestamp":"2026-01-02T03:00:00Z","message":{"content":"build it"}})"
          << "\n"
          << R"({"type":"assistant","sessionId":")" << session
          << R"(","timestamp":"2026-01-02T03:04:05.000Z","message":{"role":"assistant",)"
          << R"("stop_reason":"tool_use","content":[{"type":"tool_use","id":"t","name":"Bash",)"
          << R"("input":{"command":"make"}}]}})"
          << "\n";
    }
  }
  // Each child is ended by its own pid (and waited for) as its owner goes.
  ~ProcessTree() {
    for (auto& child : children) child->kill();
  }
};

// The processes the machine runs now: each numeric entry of /proc.
int processesListed() {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    n += !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
  }
  return n;
}

// The median and the largest of `passes`, in milliseconds, as counters
// named after `what`.
void countPasses(benchmark::State& state, const std::string& what, std::vector<double> passes) {
  if (passes.empty()) return;
  std::sort(passes.begin(), passes.end());
  state.counters[what + "median_ms"] = passes[passes.size() / 2] * 1e3;
  state.counters[what + "max_ms"] = passes.back() * 1e3;
  if (what.empty()) state.counters["min_ms"] = passes.front() * 1e3;
}

// The lines a pass writes, kept from the optimiser and dropped.
class DroppedLines final : public engine::LineOutput {
 public:
  bool emit(std::string_view line) override {
    benchmark::DoNotOptimize(line.data());
    return true;
  }
};

// One pass as the frame loop runs it; answers the rows.
std::size_t runPass(const engine::FrameLoopParts& parts) {
  const engine::PanelSnapshot snapshot = parts.snapshot();
  DroppedLines lines;
  engine::runFramePass(parts, snapshot, lines);
  return snapshot.rows.size();
}

void passOver(benchmark::State& state, const std::string& name, int processes = kProcesses,
              bool registered = false) {
  ProcessTree tree(name, processes);
  base::testing::ScratchFolder home;
  base::testing::ScratchFolder stateRoot;
  if (registered) tree.registerSessions(home.path());
  engine::FramesPass pass(home.path(), stateRoot / "project-registry-v1.json");
  const engine::FrameLoopParts parts = pass.parts();
  // The first passes read every new process; the steady state is what repeats.
  std::this_thread::sleep_for(kSettle);
  std::size_t rows = 0;
  for (int i = 0; i < 3; ++i) {
    rows = runPass(parts);
    std::this_thread::sleep_for(kPassInterval);
  }
  std::vector<double> passes;
  // What of each pass other threads spent (the lanes, the folder watch): the
  // pass's own thread varies with the machine, this part with the work the
  // pass leaves behind.
  std::vector<double> others;
  std::vector<double> owns;
  for (auto _ : state) {
    const double start = bench::cpuSeconds();
    const double ownStart = bench::threadCpuSeconds();
    runPass(parts);
    const double own = bench::threadCpuSeconds() - ownStart;
    std::this_thread::sleep_for(kPassInterval);
    passes.push_back(bench::cpuSeconds() - start);
    owns.push_back(own);
    others.push_back(std::max(0.0, passes.back() - own));
    state.SetIterationTime(passes.back());
  }
  // The mean hides passes of two weights (a pass that starts the task
  // details' lanes, and one that does not): the passes of odd and of even
  // number are shown apart.
  std::vector<double> odd, even, oddOwn, evenOwn, oddOthers, evenOthers;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    (i % 2 ? odd : even).push_back(passes[i]);
    (i % 2 ? oddOwn : evenOwn).push_back(owns[i]);
    (i % 2 ? oddOthers : evenOthers).push_back(others[i]);
  }
  countPasses(state, "", passes);
  countPasses(state, "even_", even);
  countPasses(state, "odd_", odd);
  countPasses(state, "even_own_", evenOwn);
  countPasses(state, "odd_own_", oddOwn);
  countPasses(state, "even_others_", evenOthers);
  countPasses(state, "odd_others_", oddOthers);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["processes"] = processes;
  state.counters["listed"] = processesListed();
}

void BM_PassOverAgentProcesses(benchmark::State& state) {
  passOver(state, "claude");
}
BENCHMARK(BM_PassOverAgentProcesses)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

void BM_PassOverRegisteredAgents(benchmark::State& state) {
  passOver(state, "claude", kProcesses, true);
}
BENCHMARK(BM_PassOverRegisteredAgents)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

void BM_PassOverIdleProcesses(benchmark::State& state) {
  passOver(state, "idler");
}
BENCHMARK(BM_PassOverIdleProcesses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_PassOverFewIdleProcesses(benchmark::State& state) {
  passOver(state, "idler", 300);
}
BENCHMARK(BM_PassOverFewIdleProcesses)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// A desktop of about 300 processes in all: the bench adds idle ones to what
// the machine already runs (none when it runs 300 or more; "listed" says how
// many there were).
void BM_PassOnADesktopOf300Processes(benchmark::State& state) {
  passOver(state, "idler", std::max(0, 300 - processesListed()));
}
BENCHMARK(BM_PassOnADesktopOf300Processes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

}  // namespace

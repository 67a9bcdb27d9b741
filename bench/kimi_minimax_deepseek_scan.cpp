// One scan of the Kimi, MiniMax and DeepSeek sources over a synthetic home of
// 100 live sessions each: with nothing changed since the last scan, and
// after every session's log grew by 10 lines. Reported per session, with
// the log bytes the scan read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/scratch_folder.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"
#include "engine/sources/deepseek/deepseek_runtime_source.h"
#include "engine/sources/kimi/kimi_runtime_source.h"
#include "engine/sources/kimi/kimi_shared.h"
#include "engine/sources/minimax/minimax_runtime_source.h"
#include "engine/sources/minimax/minimax_test_support.h"

namespace {

using namespace oskel::engine;
namespace base = oskel::base;
namespace testing = oskel::engine::testing;
namespace fs = std::filesystem;

// Three fixtures each write a synthetic home into a scratch folder and offer the same shape: a
// member named home, a list of processes and grow(). The template run() needs only that shape, so
// one loop measures all three sources. It builds a single ScanContext, scans a few times untimed,
// then times scan() while grow(), if asked for, runs with the timer paused. Files, process records
// and probes have to agree on process ids and on kStart, so a change to one of these values has to
// be made in each place that repeats it.
constexpr int kSessions = 100;
constexpr double kStart = 1700000000.0;
constexpr double kNow = 1700000600.0;

// Append mode lets one helper both create a file and extend a log. The stream is a temporary, so
// it is closed, and its bytes handed to the system, before the next statement runs.
void append(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Each record starts at kStart, the same instant that the MiniMax start token spells out and the
// DeepSeek identity probe returns.
ProcessRecord process(std::int32_t pid, std::string executable,
                      std::vector<std::string> arguments) {
  return ProcessRecord(ProcessIdentity{pid, base::Instant::fromUnixSeconds(kStart)}, 1, "agent",
                       std::move(executable), std::move(arguments), std::nullopt, 0);
}

// ---- Kimi Code ----

struct KimiHome {
  base::testing::ScratchFolder home;
  std::vector<ProcessRecord> processes;
  std::vector<fs::path> journals;
  KimiHome() {
    // The benchmark passes localHostName() to the source as well, so the host in the lock files
    // equals the one the source is given.
    const std::string host = localHostName();
    for (int i = 0; i < kSessions; ++i) {
      const std::int32_t pid = 20000 + i;
      const std::string id = "k" + std::to_string(i);
      processes.push_back(process(pid, "/usr/local/bin/kimi", {"kimi"}));
      // The start time is in milliseconds, 10 ms after kStart: 1700000000010. The cast to an
      // integer keeps std::to_string from printing a decimal fraction into the JSON.
      append(fs::path(home.path()) / ".kimi-code/locks/sessions" / (id + ".lock"),
             R"({"version":1,"pid":)" + std::to_string(pid) + R"(,"hostname":")" + host +
                 R"(","startedAt":)" + std::to_string(static_cast<long long>(kStart * 1000 + 10)) +
                 "}");
      const fs::path journal =
          fs::path(home.path()) / ".kimi-code/sessions/b" / id / "agents/main/wire.jsonl";
      append(journal, R"({"type":"metadata","protocol_version":"1.5"})"
                      "\n"
                      R"({"type":"turn.prompt","turnId":1,"time":1700000001000})"
                      "\n");
      // Three steps up from agents/main/wire.jsonl lead to the session's own folder, so state.json
      // lies beside agents.
      append(journal.parent_path().parent_path().parent_path() / "state.json",
             R"({"cwd":"/work/p"})");
      journals.push_back(journal);
    }
  }
  // The journals are not cut back between calls, so each call leaves every file ten records longer
  // than before.
  void grow() {
    for (const auto& j : journals) {
      for (int k = 0; k < 10; ++k) {
        append(
            j,
            R"({"type":"usage.record","model":"kimi-k2","usageScope":"turn","usage":{"inputOther":10,"inputCacheRead":0,"inputCacheCreation":0,"output":5}})"
            "\n");
      }
    }
  }
};

// ---- MiniMax ----

struct MiniMaxHome {
  base::testing::ScratchFolder home;
  // One process stands behind all the sessions here, whereas the other two homes have one process
  // per session.
  std::vector<ProcessRecord> processes{
      process(30000, "/usr/local/bin/mcode", {"mcode", "app-server"})};
  // This initializer reads home.path(), so home must stay declared above it: members are
  // initialized in declaration order.
  std::string store = (fs::path(home.path()) / ".minimax/v2/sqlite/runtime-state.sqlite").string();
  MiniMaxHome() {
    // The owner file repeats pid 30000 and kStart in seconds, and its name, inst-1, returns in the
    // turn leases below as "turn-lease:30000:inst-1.1". These must change together.
    append(fs::path(home.path()) / ".minimax/v2/runtime-owner-leases/inst-1.owner",
           "30000\n"
           R"({"schemaVersion":1,"pid":30000,"startToken":"darwin:1700000000"})");
    testing::makeRuntimeDatabase(store);
    for (int i = 0; i < kSessions; ++i) {
      // The two times lie 100 s and 9,999 s after kStart, so kNow, at 600 s, falls between them.
      testing::holdTurn(store, "m" + std::to_string(i), "t" + std::to_string(i),
                        "turn-lease:30000:inst-1.1", 1700000100000, 1700009999000);
    }
  }
  // All 1,000 rows go into one transaction, so SQLite commits once instead of once per row.
  void grow() {
    std::string sql = "BEGIN;";
    for (int i = 0; i < kSessions; ++i) {
      for (int k = 0; k < 10; ++k) {
        sql += "INSERT INTO local_runtime_token_usage VALUES(" + std::to_string(i * 1000 + k) +
               ",'m" + std::to_string(i) + "','t" + std::to_string(i) + "','MiniMax-M2',1,10,5);";
      }
    }
    testing::sqlExec(store, sql + "COMMIT;");
  }
};

// ---- DeepSeek ----

struct DeepSeekHome {
  base::testing::ScratchFolder home;
  std::vector<ProcessRecord> processes;
  std::vector<fs::path> logs;
  std::map<std::int32_t, OpenFileInventory::FDSnapshot> snapshots;
  std::map<std::string, OpenFileInventory::VnodeIdentity> vnodes;
  // The constructor writes seq 0 into each log, so growth starts at 1. The counter lives across
  // calls: the first grow() writes 1 to 10, the second 11 to 20.
  std::int64_t seq = 1;
  DeepSeekHome() {
    const fs::path package = fs::path(home.path()) / "npm/@deepseek-ai/dsh";
    append(package / "package.json", R"({"name":"@deepseek-ai/dsh","version":"0.2.1"})");
    append(package / "lib/bin.js", "//");
    for (int i = 0; i < kSessions; ++i) {
      const std::int32_t pid = 40000 + i;
      processes.push_back(
          process(pid, "/usr/bin/node", {"node", (package / "lib/bin.js").string()}));
      const fs::path session = fs::path(home.path()) / "sessions" / ("d" + std::to_string(i));
      append(session / "session.lock", "");
      const fs::path log = session / "session.v4.jsonl";
      append(log, R"({"type":"session","version":4,"id":"d)" + std::to_string(i) +
                      R"(","cwd":"/work/p"})"
                      "\n"
                      R"({"type":"turn/start","seq":0,"time":1700000700000,"data":{"turn":1}})"
                      "\n");
      logs.push_back(log);
      // The lock file's real device and inode are read once and stored in both maps, so the
      // descriptor snapshot for a pid and the lock state for its path name the same vnode. Both
      // hold the same narrowed device number, so the cast cannot make them differ.
      WinStat st;
      WinPosix::stat((session / "session.lock").string(), true, st);
      const OpenFileInventory::VnodeIdentity v{static_cast<std::uint32_t>(st.st_dev), st.st_ino};
      snapshots[pid] =
          OpenFileInventory::FDSnapshot{{(session / "session.lock").string()}, {v}, true};
      vnodes[(session / "session.lock").string()] = v;
    }
  }
  // Answers come from the maps filled by the constructor, not from the live system, where these
  // pids need not exist. Three of the lambdas capture this, so the home must neither move nor die
  // while a source uses them. The at() calls throw for a pid or path that the constructor did not
  // register.
  DeepSeekRuntimeSource::Probes probes() {
    return DeepSeekRuntimeSource::Probes{
        [this] {
          return ScanFDTable(
              [this](std::int32_t pid) -> std::optional<OpenFileInventory::FDSnapshot> {
                return snapshots.at(pid);
              });
        },
        [this](const std::string& path) {
          return DeepSeekSessionBinding::LockState{true, vnodes.at(path)};
        },
        [this](std::int32_t pid) { return std::optional(snapshots.at(pid)); },
        [](std::int32_t pid) {
          return std::optional(ProcessIdentity{pid, base::Instant::fromUnixSeconds(kStart)});
        }};
  }
  void grow() {
    // The sequence number advances once per round over the logs, not once per file, so every
    // session receives the same unbroken numbering.
    for (int k = 0; k < 10; ++k, ++seq) {
      const std::string line = R"({"type":"tool/call","seq":)" + std::to_string(seq) +
                               R"(,"time":1700000700000,"data":{"name":"read_file"}})"
                               "\n";
      for (const auto& log : logs) append(log, line);
    }
  }
};

template <class Home, class Source>
void run(benchmark::State& state, Home& home, Source& source, bool grow) {
  // The context is built once with a fixed time, so between timed scans nothing but the files on
  // disk can change.
  const ScanContext context(base::Instant::fromUnixSeconds(kNow), home.processes, home.home.path());
  for (int i = 0; i < 3; ++i) (void)source.scan(context);  // bound and caught up
  std::int64_t logBytes = 0;
  std::int64_t scans = 0;
  for (auto _ : state) {
    if (grow) {
      state.PauseTiming();
      home.grow();
      state.ResumeTiming();
    }
    // The capture returns the scan's result together with the work counted while it ran, so bytes
    // read by the untimed scans above stay out of the sum.
    const auto [snapshot, work] = ScanWork::capture([&] { return source.scan(context); });
    benchmark::DoNotOptimize(snapshot.observations.data());
    logBytes += work.logBytesRead;
    ++scans;
  }
  state.counters["sessions"] = kSessions;
  // The rate flag divides by elapsed time and the invert flag turns the result over, giving
  // seconds per session. With 1,000 iterations in 2 s, 100,000 sessions make 50,000 per second,
  // which inverts to 0.00002 s, or 20 µs.
  state.counters["us_per_session"] =
      benchmark::Counter(static_cast<double>(kSessions) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // A mean over the timed scans; the test avoids dividing by zero when the loop body never ran.
  state.counters["log_bytes_per_scan"] =
      scans == 0 ? 0.0 : static_cast<double>(logBytes) / static_cast<double>(scans);
}

void kimi(benchmark::State& state) {
  KimiHome home;
  TurnFacts facts;
  KimiRuntimeSource source(facts, localHostName(), KimiRuntimeSource::kBudgetBytes,
                           KimiCodeWireReader(), KimiDiscoveryLimits{});
  run(state, home, source, state.range(0) == 1);
}

void minimax(benchmark::State& state) {
  MiniMaxHome home;
  TurnFacts facts;
  MiniMaxRuntimeSource source(facts, MiniMaxDesktopHost(), MiniMaxScanLimits{});
  run(state, home, source, state.range(0) == 1);
}

void deepseek(benchmark::State& state) {
  // The probes point into home, so it is declared before the source and is therefore destroyed
  // after it.
  DeepSeekHome home;
  TurnFacts facts;
  DeepSeekRuntimeSource source(facts, DeepSeekInstall(), DeepSeekSessionLogReader(), 8388608,
                               33554432, home.probes());
  run(state, home, source, state.range(0) == 1);
}

}  // namespace

// Argument 0: unchanged since the last scan; 1: every session grew 10 lines.
BENCHMARK(kimi)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(minimax)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(deepseek)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

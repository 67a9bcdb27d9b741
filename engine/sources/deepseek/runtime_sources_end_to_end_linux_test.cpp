// Kimi Code, MiniMax and DeepSeek sessions followed end to end through the
// engine library: the agent monitor with these three sources and the real
// process scanner, dummy agent processes shaped as detection knows them, and
// the agents' files in a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/test_child.h"
#include "engine/core/monitor/agent_monitor.h"
#include "engine/core/monitor/lifecycle_diagnostics.h"
#include "engine/sources/deepseek/deepseek_runtime_source.h"
#include "engine/sources/deepseek/deepseek_test_support.h"
#include "engine/sources/kimi/kimi_runtime_source.h"
#include "engine/sources/kimi/kimi_shared.h"
#include "engine/sources/minimax/minimax_runtime_source.h"
#include "engine/sources/minimax/minimax_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void write(const fs::path& path, const std::string& bytes, bool append = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
}

// The scanner sees every process on the machine, so another run of this test
// may show its own agents: only rows of projects in this run's home count.
std::string thisRunsHome;

const AgentRow* rowOf(const PanelSnapshot& snapshot, AgentKind kind) {
  for (const auto& row : snapshot.rows) {
    if (row.kind == kind && row.projectPath && row.projectPath->starts_with(thisRunsHome))
      return &row;
  }
  return nullptr;
}

TEST(RuntimeSourcesEndToEnd, KimiMiniMaxAndDeepSeekSessionsBecomeWorkingMembers) {
  if (fs::exists("/usr/bin/node") == false) GTEST_SKIP() << "no node to stand in for dsh";
  base::testing::ScratchFolder scratch;
  const fs::path home = scratch.path();
  thisRunsHome = home.string() + "/";
  // Session ids name rows: another run's agents, which the scanner sees too,
  // must not share them.
  const std::string tag = home.filename().string();
  const std::string kimiSession = "k-" + tag, minimaxSession = "m-" + tag, dshSession = "d-" + tag;
  const fs::path bin = home / "bin";
  fs::create_directories(bin);
  fs::copy_file("/bin/sh", bin / "kimi");
  fs::copy_file("/bin/sh", bin / "mcode");
  const fs::path kimiProject = home / "kimi-project";
  const fs::path minimaxProject = home / "minimax-project";
  const fs::path dshProject = home / "dsh-project";
  for (const auto& p : {kimiProject, minimaxProject, dshProject}) fs::create_directories(p);

  // The DeepSeek harness: node running the package's entry script, holding
  // its session lock open and locked.
  const fs::path package = home / "npm/lib/node_modules/@deepseek-ai/dsh";
  write(package / "package.json", R"({"name":"@deepseek-ai/dsh","version":"0.2.1"})");
  write(package / "lib/bin.js", "setInterval(() => {}, 1000);\n");
  const fs::path dshFolder = home / ".dsh/sessions/s-1";
  write(dshFolder / "session.lock", "");

  testing::TestChild kimi(kimiProject, "", "exec ../bin/kimi -c \"sleep 600\"");
  testing::TestChild mcode(minimaxProject, "", "exec ../bin/mcode -c \"sleep 600\"");
  testing::TestChild dsh(
      dshFolder, "",
      "exec 9<session.lock; flock 9; exec node " + (package / "lib/bin.js").string());
  ASSERT_GT(kimi.pid(), 0);
  ASSERT_GT(mcode.pid(), 0);
  ASSERT_GT(dsh.pid(), 0);
  auto identity = [](std::int32_t pid) { return WindowsProcessProbe::identity(pid); };
  ASSERT_TRUE(testing::waitFor(
      [&] { return identity(kimi.pid()) && identity(mcode.pid()) && identity(dsh.pid()); }));

  // Kimi Code: a session lock and a wire journal with an open turn.
  const long long start = nowMs();
  const std::string host = localHostName();
  write(home / (".kimi-code/locks/sessions/" + kimiSession + ".lock"),
        R"({"version":1,"pid":)" + std::to_string(kimi.pid()) + R"(,"hostname":")" + host +
            R"(","startedAt":)" + std::to_string(start) + "}");
  const fs::path wire =
      home / ".kimi-code/sessions/bucket" / kimiSession / "agents/main/wire.jsonl";
  write(wire, R"({"type":"metadata","protocol_version":"1.5"})"
              "\n"
              R"({"type":"turn.prompt","turnId":1,"time":)" +
                  std::to_string(start + 10) + "}\n");
  write(home / ".kimi-code/sessions/bucket" / kimiSession / "state.json",
        R"({"cwd":")" + kimiProject.string() + "\"}");

  // MiniMax: an owner lease and a runtime store holding a turn.
  const auto mcodeStart =
      static_cast<long long>(std::floor(identity(mcode.pid())->startTime.unixSeconds()));
  write(home / ".minimax/v2/runtime-owner-leases/inst-1.owner",
        std::to_string(mcode.pid()) + "\n" + R"({"schemaVersion":1,"pid":)" +
            std::to_string(mcode.pid()) + R"(,"startToken":"darwin:)" + std::to_string(mcodeStart) +
            "\"}");
  const std::string store = (home / ".minimax/v2/sqlite/runtime-state.sqlite").string();
  ASSERT_TRUE(testing::makeRuntimeDatabase(store));
  ASSERT_TRUE(testing::holdTurn(store, minimaxSession, "turn-1",
                                "turn-lease:" + std::to_string(mcode.pid()) + ":inst-1.1", start,
                                start + 3600 * 1000, minimaxProject.string()));

  // DeepSeek: a compressed session log with an open turn.
  const fs::path log = dshFolder / "session.v4.jsonl.zstd";
  write(log,
        testing::zstdFrame(testing::dshHeader(dshSession, dshProject.string()) +
                           R"({"type":"turn/start","seq":0,"time":)" + std::to_string(nowMs() + 5) +
                           R"(,"data":{"turn":1}})"
                           "\n"));
  ASSERT_TRUE(testing::waitFor([&] {
    const auto state = DeepSeekSessionBinding::probeLockFile((dshFolder / "session.lock").string());
    return state && state->held;
  }));

  // MiniMax's scan with an hour of wall time (its work allowances the
  // standard ones): a busy machine's slow reads must not run out a clock
  // that this check of what is found does not test.
  std::vector<std::shared_ptr<AgentSource>> sources{
      std::make_shared<KimiRuntimeSource>(),
      std::make_shared<MiniMaxRuntimeSource>(MiniMaxTurnFacts::shared(), MiniMaxDesktopHost(),
                                             MiniMaxScanLimits{.deadline = 3600}),
      std::make_shared<DeepSeekRuntimeSource>()};
  AgentMonitor monitor(sources, home.string(), 600, std::nullopt, true,
                       std::make_shared<LifecycleDiagnostics>(std::nullopt, 100), TaskRuleBook{});

  PanelSnapshot snapshot;
  const auto allWorking = [&] {
    snapshot = monitor.snapshot();
    for (auto kind : {AgentKind::kimi, AgentKind::minimax, AgentKind::deepseek}) {
      const AgentRow* row = rowOf(snapshot, kind);
      if (row == nullptr || !row->execution || row->approximate.value_or(false)) return false;
    }
    return true;
  };
  ASSERT_TRUE(testing::waitFor(allWorking, 60)) << [&] {
    std::string rows;
    for (const auto& r : snapshot.rows) rows += r.id + " " + std::string(toString(r.kind)) + "; ";
    for (const auto& d : snapshot.degradation) rows += "[" + d + "] ";
    return rows;
  }();
  const struct {
    AgentKind kind;
    fs::path project;
  } expected[] = {{AgentKind::kimi, kimiProject},
                  {AgentKind::minimax, minimaxProject},
                  {AgentKind::deepseek, dshProject}};
  for (const auto& e : expected) {
    const AgentRow* row = rowOf(snapshot, e.kind);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->projectPath, e.project.string()) << toString(e.kind);
    EXPECT_EQ(row->execution->state, AgentExecutionState::running) << toString(e.kind);
    EXPECT_EQ(row->state, AgentState::running) << toString(e.kind);
  }

  // Each turn ends.
  write(wire,
        R"({"type":"turn.ended","turnId":1,"time":)" + std::to_string(nowMs()) +
            R"(,"reason":"completed"})"
            "\n",
        true);
  ASSERT_TRUE(testing::sqlExec(
      store,
      "DELETE FROM local_runtime_session_locks; UPDATE local_runtime_turn_ingress SET "
      "status='completed', completed_at_ms=" +
          std::to_string(nowMs()) + ";"));
  write(log,
        testing::zstdFrame(R"({"type":"turn/end","seq":1,"time":)" + std::to_string(nowMs()) +
                           R"(,"data":{"turn":1,"reason":{"kind":"completed"}}})"
                           "\n"),
        true);
  // The finished turns leave the working rows for the day's finished tasks.
  const auto finished = [&](AgentKind kind) {
    if (!snapshot.finishedToday) return false;
    for (const auto& task : *snapshot.finishedToday) {
      if (task.row.kind == kind && task.endReason == RunEndReason::finished) return true;
    }
    return false;
  };
  EXPECT_TRUE(testing::waitFor(
      [&] {
        snapshot = monitor.snapshot();
        return finished(AgentKind::kimi) && finished(AgentKind::minimax) &&
               finished(AgentKind::deepseek);
      },
      60));
  // The agents' processes live on, and one that a busy machine keeps busy
  // may show as a row of its own process's activity: only the sessions'
  // rows must have left or finished.
  for (auto kind : {AgentKind::kimi, AgentKind::minimax, AgentKind::deepseek}) {
    EXPECT_TRUE(finished(kind)) << toString(kind);
    for (const auto& row : snapshot.rows) {
      if (row.kind != kind || !row.projectPath || !row.projectPath->starts_with(thisRunsHome) ||
          row.id.find(":activity:") != std::string::npos)
        continue;
      EXPECT_TRUE(row.execution && row.execution->state == AgentExecutionState::finished) << row.id;
    }
  }
}

}  // namespace
}  // namespace oskel::engine

// The engine library's full list of runtime sources end to end: one
// temporary home with each agent's files, stand-in agent processes shaped as
// detection knows them, the agent monitor over the real process scanner, and
// the frame builder turning its snapshot into frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/json.h"
#include "base/scratch_folder.h"
#include "engine/core/access/access_test_support.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/test_child.h"
#include "engine/core/frames/display_frame_builder.h"
#include "engine/core/monitor/agent_monitor.h"
#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/codex/codex_rollout_execution.h"
#include "engine/sources/codex/codex_rollout_test_lines.h"
#include "engine/sources/deepseek/deepseek_session_binding.h"
#include "engine/sources/deepseek/deepseek_test_support.h"
#include "engine/sources/kimi/kimi_shared.h"
#include "engine/sources/minimax/minimax_test_support.h"
#include "engine/sources/observed/observed_run_record.h"
#include "engine/sources/observed/observed_test_support.h"
#include "engine/sources/pipeline/evals_run_contract.h"
#include "engine/sources/pipeline/pipeline_association.h"
#include "engine/sources/pipeline/pipeline_runtime_source.h"
#include "engine/sources/pipeline/pipeline_test_support.h"
#include "engine/sources/qwen/qwen_runtime_source.h"
#include "engine/sources/runtime/registry/runtime_agent_sources.h"
#include "engine/sources/t3code/t3code_test_support.h"
#include "engine/sources/vibe/vibe_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::TestChild;
using testing::waitFor;

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void write(const fs::path& path, const std::string& bytes, bool append = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
}

std::string iso(base::Instant t) {
  return base::formatInternetDateTime(t);
}

class AllRuntimeSources : public ::testing::Test {
 protected:
  void SetUp() override {
    // The observed-runs folder follows the home folder given to the scan.
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) savedCache_ = cache;
    ::unsetenv("XDG_CACHE_HOME");
    PipelineAssociation::resetForTesting();
    EvalsRunContract::resetCachesForTesting();
    fs::create_directories(home_ / "bin");
  }
  void TearDown() override {
    if (savedCache_) ::setenv("XDG_CACHE_HOME", savedCache_->c_str(), 1);
    PipelineAssociation::resetForTesting();
  }
  fs::path program(const std::string& name, const fs::path& from = testing::agentStandIn()) {
    const fs::path target = home_ / "bin" / name;
    fs::copy_file(from, target, fs::copy_options::overwrite_existing);
    return target;
  }
  std::unique_ptr<TestChild> start(const fs::path& folder, const std::string& env,
                                   const std::string& script) {
    fs::create_directories(folder);
    auto child = std::make_unique<TestChild>(folder, env, script);
    EXPECT_GT(child->pid(), 0) << script;
    return child;
  }
  ProcessIdentity identity(const TestChild& child) {
    std::optional<ProcessIdentity> id;
    EXPECT_TRUE(
        waitFor([&] { return (id = WindowsProcessProbe::identity(child.pid())).has_value(); }));
    return id.value_or(ProcessIdentity{});
  }

  base::testing::ScratchFolder scratch_{"oskel-all-sources-"};
  fs::path home_ = scratch_.path();
  std::optional<std::string> savedCache_;
};

TEST_F(AllRuntimeSources, EveryAgentIsAnExactMemberAndOneEndedTurnFinishesOnlyItsOwn) {
  std::vector<std::unique_ptr<TestChild>> agents;
  // What each source must show: a row of its kind for this process (or this
  // row id), with a current execution and not resting on process evidence.
  struct Expected {
    std::string source;
    AgentKind kind;
    std::int32_t pid = 0;
    std::string rowID;
  };
  std::vector<Expected> expected;
  const base::Instant started = base::now();

  // Claude Code: a registration naming the process, and a transcript whose
  // turn runs a command.
  {
    const fs::path config = home_ / "claude-config";
    const fs::path project = home_ / "claude-project";
    fs::create_directories(config / "sessions");
    program("claude");
    agents.push_back(start(project,
                           "CLAUDE_CONFIG_DIR='" + config.string() + "' OSKEL_DUMMY_WORK=busy ",
                           "exec ../bin/claude"));
    const std::string sid = "c1a0de-e2e";
    const std::string stamp = iso(started);
    write(
        config / "projects" / ClaudePaths::escapedProjectDirectoryName(project.string()) /
            (sid + ".jsonl"),
        R"({"type":"user","sessionId":")" + sid + R"(","timestamp":")" + stamp +
            R"(","message":{"role":"user","content":"run the tests"}})"
            "\n"
            R"({"type":"assistant","sessionId":")" +
            sid + R"(","timestamp":")" + stamp +
            R"(","message":{"role":"assistant","stop_reason":"tool_use","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"make test"}}]}})"
            "\n");
    write(config / "sessions" / (std::to_string(agents.back()->pid()) + ".json"),
          R"({"pid":)" + std::to_string(agents.back()->pid()) + R"(,"sessionId":")" + sid +
              R"(","cwd":")" + project.string() + R"(","startedAt":)" + std::to_string(nowMs()) +
              R"(,"status":"busy","statusUpdatedAt":)" + std::to_string(nowMs()) +
              R"(,"name":"Run the tests"})");
    expected.push_back({"claude", AgentKind::claude, agents.back()->pid(), {}});
  }

  // Devin: a session lock held by its process and a request in flight in
  // sessions.db.
  const fs::path devinRoot = home_ / ".local/share/devin/cli";
  const std::string devinDB = (devinRoot / "sessions.db").string();
  {
    const fs::path lock = devinRoot / "session_locks/dv-1.lock";
    write(lock, "");
    program("devin");
    agents.push_back(start(home_ / "devin-project", "OSKEL_DUMMY_HOLD='" + lock.string() + "' ",
                           "exec ../bin/devin"));
    identity(*agents.back());
    std::ofstream(lock) << agents.back()->pid() << "\n";
    testing::Writer w(devinDB);
    w.exec("CREATE TABLE sessions (id TEXT, main_chain_id TEXT)");
    w.exec(
        "CREATE TABLE message_nodes (node_id TEXT, session_id TEXT, parent_id TEXT, chat_message "
        "TEXT, "
        "tool_call_state TEXT)");
    w.exec("INSERT INTO sessions VALUES ('dv-1', 'tip')");
    const std::string at = std::to_string(static_cast<long long>(base::now().unixSeconds()));
    w.exec(
        R"(INSERT INTO message_nodes VALUES ('u', 'dv-1', '', '{"role":"user","metadata":{"created_at":")" +
        at + R"("}}', NULL))");
    w.exec(
        R"(INSERT INTO message_nodes VALUES ('tip', 'dv-1', 'u', '{"role":"assistant","metadata":{"created_at":")" +
        at + R"(","finish_reason":"tool_calls"}}', '{"status":"running"}'))");
    expected.push_back({"devin", AgentKind::devin, agents.back()->pid(), {}});
  }

  // OpenCode: a one-shot run.
  program("opencode");
  agents.push_back(
      start(home_ / "opencode-project", "", "exec ../bin/opencode run \"fix the tests\""));
  expected.push_back({"opencode", AgentKind::opencode, agents.back()->pid(), {}});

  // An evaluation pipeline.
  {
    const fs::path project = home_ / "pipeline-project";
    pipeline_testing::writeRunner(project.string());
    fs::copy_file(testing::agentStandIn(), project / "python3");
    agents.push_back(
        start(project, "", "exec ./python3 -m evals.run --mode live --config c.yaml --output out"));
    expected.push_back({"pipeline",
                        AgentKind::pipeline,
                        {},
                        PipelineRuntimeSource::rowID(identity(*agents.back()))});
  }

  // An observed run recorded by the OpenCode plugin for an interactive
  // OpenCode process.
  {
    agents.push_back(start(home_ / "observed-project", "", "exec ../bin/opencode"));
    const ProcessIdentity owner = identity(*agents.back());
    base::Json record =
        observed_testing::record("opencode", "run-1", 1, base::now(), agents.back()->pid());
    record["ownerStartedAt"] = observed_testing::rfc3339(owner.startTime);
    record["title"] = "Refactor the parser";
    record["projectPath"] = (home_ / "observed-project").string();
    write(home_ / ".cache/oskel/observed-runs/v1/run-1.json", record.dump());
    expected.push_back({"observed",
                        AgentKind::opencode,
                        {},
                        ObservedRunKey::rowID(AgentKind::opencode, "abc", "run-1")});
  }

  // Kimi Code: a session lock and a wire journal with an open turn.
  const fs::path kimiWire = home_ / ".kimi-code/sessions/bucket/k-1/agents/main/wire.jsonl";
  const std::string host = localHostName();
  {
    fs::copy_file("/bin/sh", home_ / "bin/kimi");
    agents.push_back(start(home_ / "kimi-project", "", "exec ../bin/kimi -c \"sleep 600\""));
    identity(*agents.back());
    const long long at = nowMs();
    write(home_ / ".kimi-code/locks/sessions/k-1.lock",
          R"({"version":1,"pid":)" + std::to_string(agents.back()->pid()) + R"(,"hostname":")" +
              host + R"(","startedAt":)" + std::to_string(at) + "}");
    write(kimiWire, R"({"type":"metadata","protocol_version":"1.5"})"
                    "\n"
                    R"({"type":"turn.prompt","turnId":1,"time":)" +
                        std::to_string(at + 10) + "}\n");
    write(home_ / ".kimi-code/sessions/bucket/k-1/state.json",
          R"({"cwd":")" + (home_ / "kimi-project").string() + "\"}");
    expected.push_back({"kimi", AgentKind::kimi, agents.back()->pid(), {}});
  }

  // MiniMax: an owner lease and a runtime store holding a turn.
  {
    fs::copy_file("/bin/sh", home_ / "bin/mcode");
    agents.push_back(start(home_ / "minimax-project", "", "exec ../bin/mcode -c \"sleep 600\""));
    const auto pid = agents.back()->pid();
    const auto mcodeStart =
        static_cast<long long>(std::floor(identity(*agents.back()).startTime.unixSeconds()));
    write(home_ / ".minimax/v2/runtime-owner-leases/inst-1.owner",
          std::to_string(pid) + "\n" + R"({"schemaVersion":1,"pid":)" + std::to_string(pid) +
              R"(,"startToken":"darwin:)" + std::to_string(mcodeStart) + "\"}");
    const std::string store = (home_ / ".minimax/v2/sqlite/runtime-state.sqlite").string();
    ASSERT_TRUE(testing::makeRuntimeDatabase(store));
    ASSERT_TRUE(testing::holdTurn(store, "m-1", "turn-1",
                                  "turn-lease:" + std::to_string(pid) + ":inst-1.1", nowMs(),
                                  nowMs() + 3600 * 1000, (home_ / "minimax-project").string()));
    expected.push_back({"minimax", AgentKind::minimax, pid, {}});
  }

  // DeepSeek: node running the harness, holding its session lock locked,
  // and a compressed session log with an open turn.
  const bool haveNode = fs::exists("/usr/bin/node");
  if (haveNode) {
    const fs::path package = home_ / "npm/lib/node_modules/@deepseek-ai/dsh";
    write(package / "package.json", R"({"name":"@deepseek-ai/dsh","version":"0.2.1"})");
    write(package / "lib/bin.js", "setInterval(() => {}, 1000);\n");
    const fs::path session = home_ / ".dsh/sessions/s-1";
    write(session / "session.lock", "");
    fs::create_directories(home_ / "dsh-project");
    agents.push_back(
        start(session, "",
              "exec 9<session.lock; flock 9; exec node " + (package / "lib/bin.js").string()));
    identity(*agents.back());
    write(
        session / "session.v4.jsonl.zstd",
        testing::zstdFrame(testing::dshHeader("d-1", (home_ / "dsh-project").string()) +
                           R"({"type":"turn/start","seq":0,"time":)" + std::to_string(nowMs() + 5) +
                           R"(,"data":{"turn":1}})"
                           "\n"));
    ASSERT_TRUE(waitFor([&] {
      const auto state = DeepSeekSessionBinding::probeLockFile((session / "session.lock").string());
      return state && state->held;
    }));
    expected.push_back({"deepseek", AgentKind::deepseek, agents.back()->pid(), {}});
  }

  // Vibe: a session held by its agent, its journal with a running turn.
  {
    using namespace vibe_testing;
    const std::string root = (home_ / ".vibe/logs/session").string();
    SessionFiles files{root, "s1"};
    files.write(envelope("idle", "", "", 0, 0, 0));
    const std::string lockFile = root + "/active/s1.lock";
    fs::create_directories(root + "/active");
    program("vibe-rs", OSKEL_AGENT_DUMMY);
    agents.push_back(start(home_ / "vibe-project", "OSKEL_DUMMY_LOCK='" + lockFile + "' ",
                           "exec ../bin/vibe-rs"));
    const ProcessIdentity id = identity(*agents.back());
    ASSERT_TRUE(waitFor([&] { return fs::exists(lockFile); }));
    const std::int64_t startMs = id.startTime.unixMillis() + 1;
    SessionFiles::put(root + "/active/s1.lock.json",
                      lease("s1", agents.back()->pid(),
                            observed_testing::rfc3339(base::Instant::fromUnixMillis(startMs))));
    SessionFiles::add(
        files.journal(),
        projectionDelta(envelope("running", "T", "in_progress", 10, 1, 11, startMs + 1), 5) + "\n");
    expected.push_back({"vibe", AgentKind::vibe, {}, "vibe:s1"});
  }

  // Qwen: an ACP server with a lease and a transcript.
  if (!host.empty()) {
    fs::create_directories(home_ / ".qwen/tmp/session-writer-locks");
    program("qwen");
    agents.push_back(start(home_ / "project", "", "exec ../bin/qwen --acp"));
    const ProcessIdentity id = identity(*agents.back());
    const base::Instant acquired = std::max(base::now(), id.startTime) + 1;
    write(
        home_ / ".qwen/tmp/session-writer-locks/ses-e2e.lock",
        R"({"schema_version":2,"state":"active","process_kind":"acp","qwen_version":"0.27.1","session_id":"ses-e2e",)"
        R"("owner_id":"o1","pid":)" +
            std::to_string(agents.back()->pid()) + R"(,"hostname":")" + host +
            R"(","process_start_identity":")" + QwenRuntimeSource::startIdentity(id.startTime) +
            R"(","acquired_at":")" + iso(acquired) + "\"}");
    write(home_ / ".qwen/projects/project/chats/ses-e2e.jsonl",
          R"({"version":"0.27.1","sessionId":"ses-e2e","type":"user","timestamp":")" +
              iso(acquired + 1) +
              R"(","daemonPromptId":"p1","promptId":"h1","uuid":"u1"})"
              "\n");
    expected.push_back({"qwen", AgentKind::qwen, {}, "qwen:acp:" + id.key() + ":session:ses-e2e"});
  }

  // Codex: an engine holding its thread's writer lock and the rollout of a
  // running turn.
  {
    const std::string thread = "00000000-0000-0000-0000-00000000c0de";
    const fs::path lock = home_ / ".codex/thread-writer-locks" / (thread + ".lock");
    const fs::path rollout =
        fs::path(CodexRolloutExecution::datedFolder((home_ / ".codex/sessions").string(),
                                                    base::localDayOf(base::now()))) /
        ("rollout-2025-01-02T03-04-05-" + thread + ".jsonl");
    write(lock, "");
    write(rollout, testing::codexStarted("t1", base::now().unixSeconds()) +
                       testing::codexEvent("agent_reasoning"));
    program("codex");
    agents.push_back(start(home_ / "codex-project",
                           "OSKEL_DUMMY_HOLD='" + testing::heldFiles({lock, rollout}) + "' ",
                           "exec ../bin/codex"));
    expected.push_back({"codex", AgentKind::codex, agents.back()->pid(), {}});
  }

  // T3 Code: a server holding its owner lock and its state database, its
  // runtime record, and a running run in the state database.
  {
    const fs::path state = home_ / ".t3/userdata";
    fs::create_directories(state);
    testing::makeT3CodeDatabase((state / "statev2.sqlite").string());
    testing::addT3CodeRun((state / "statev2.sqlite").string(), "r1", "t1", "running",
                          iso(base::now()), "cursor", (home_ / "t3-project").string());
    program("t3", OSKEL_AGENT_DUMMY);
    agents.push_back(start(state,
                           "OSKEL_DUMMY_LOCK='" + (state / "server-owner.sqlite").string() + "' ",
                           "exec 8<statev2.sqlite; exec " + (home_ / "bin/t3").string()));
    const ProcessIdentity id = identity(*agents.back());
    write(state / "server-runtime.json",
          R"({"version":1,"pid":)" + std::to_string(agents.back()->pid()) + R"(,"startedAt":")" +
              iso(std::max(base::now(), id.startTime + 0.01)) + "\"}");
    // The run's row is of the provider that drives it.
    expected.push_back({"t3code", AgentKind::cursor, {}, "t3code:thread:t1"});
  }

  // Qoder, on its own and inside the QwenWork and QoderWork applications:
  // each agent process holds its run's session log under its data root, the
  // run's manifest names that process, and the log holds an open turn. The
  // hosted agents run from their application bundle, whose Info.plist names
  // the application.
  {
    struct Qoder {
      const char* source;
      AgentKind kind;
      std::string bundle;      // empty: the command-line agent
      std::string executable;  // inside the bundle
      std::string identifier;
      std::string root;
    };
    const std::vector<Qoder> qoders{
        {"qoder", AgentKind::qoder, "", "qodercli", "", ".qoder"},
        {"qwenwork", AgentKind::qwenwork, "QwenWorkCN.app", "qoderclicn", "cn.qwenwork.desktop.vuz",
         ".qwenwork"},
        {"qoderwork", AgentKind::qoderwork, "QoderWork.app", "qodercli", "com.qoder.work",
         ".qoderwork"},
    };
    for (const auto& q : qoders) {
      fs::path exe = home_ / "bin" / q.executable;
      if (!q.bundle.empty()) {
        const fs::path contents = home_ / "Applications" / q.bundle / "Contents";
        write(contents / "Info.plist",
              R"(<?xml version="1.0" encoding="UTF-8"?>)"
              "\n"
              R"(<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)" +
                  q.identifier + "</string></dict></plist>\n");
        exe = contents / "Resources/bin" / q.executable;
        fs::create_directories(exe.parent_path());
      }
      fs::copy_file(testing::agentStandIn(), exe, fs::copy_options::overwrite_existing);
      const fs::path root = home_ / q.root;
      const fs::path segment = root / "logs/sessions/p1/s1/segments/r1.jsonl";
      const fs::path project = home_ / (std::string(q.source) + "-project");
      write(segment, "");
      agents.push_back(start(project, "OSKEL_DUMMY_HOLD='" + segment.string() + "' ",
                             "exec '" + exe.string() + "'"));
      const ProcessIdentity id = identity(*agents.back());
      write(root / "logs/runs/r1/manifest.json",
            R"({"run_id":"r1","started_at":")" + iso(id.startTime + 1) + R"(","pid":)" +
                std::to_string(agents.back()->pid()) +
                R"(,"ppid":1,"process_role":"agent","cli_version":"1.1.55","cwd":")" +
                project.string() +
                R"(","project_id":"p1","log_files":{"process":"qodercli.log"}})");
      // The turn starts after the process did (a turn from before the
      // process belongs to an earlier run and is not shown).
      write(
          segment,
          R"({"ts":")" + iso(std::max(base::now(), id.startTime) + 0.5) +
              R"(","seq":1,"level":"info","type":"turn.started","turn_id":"t1","data":{"is_subagent":false}})"
              "\n");
      expected.push_back({q.source, q.kind, agents.back()->pid(), {}});
    }
  }

  AgentMonitor monitor(RuntimeAgentSources::make(false), home_.string(), 600, std::nullopt, true,
                       nullptr);
  ProjectIdentityEnvironment environment{home_.string(), {}, {}};
  auto registry = std::make_shared<ProjectRegistry>(std::nullopt, environment, nullptr,
                                                    ProjectAliasCatalogue::shipped());
  DisplayFrameBuilder builder(registry, environment);

  auto rowFor = [](const PanelSnapshot& s, const Expected& e) -> const AgentRow* {
    for (const auto& r : s.rows) {
      if (r.kind != e.kind) continue;
      if (e.rowID.empty() ? r.process.pid == e.pid : r.id == e.rowID) return &r;
    }
    return nullptr;
  };
  auto exact = [](const AgentRow* r) {
    return r != nullptr && r->execution && r->approximate != true;
  };
  PanelSnapshot snapshot;
  std::optional<DisplayFrame> frame;
  const bool all = waitFor(
      [&] {
        snapshot = monitor.snapshot();
        if (auto f = builder.next(snapshot)) frame = f;
        for (const auto& e : expected) {
          if (!exact(rowFor(snapshot, e))) return false;
        }
        return true;
      },
      90);
  std::string missing;
  for (const auto& e : expected) {
    if (!exact(rowFor(snapshot, e))) missing += e.source + " ";
  }
  ASSERT_TRUE(all) << "no exact member from: " << missing << [&] {
    std::string rows;
    for (const auto& r : snapshot.rows) rows += "\n  " + r.id + " " + std::string(toString(r.kind));
    for (const auto& d : snapshot.degradation) rows += "\n  [" + d + "]";
    return rows;
  }();

  // Once the teams are admitted, the frame carries an exact member per agent.
  std::map<std::string, int> members;
  ASSERT_TRUE(waitFor(
      [&] {
        if (auto f = builder.next(monitor.snapshot())) frame = f;
        members.clear();
        if (frame) {
          for (const auto& team : frame->teams) {
            for (const auto& m : team.members) {
              if (m.approximate != true) ++members[m.client];
            }
          }
        }
        std::map<std::string, int> needed;
        for (const auto& e : expected) ++needed[std::string(toString(e.kind))];
        for (const auto& [client, n] : needed) {
          if (members[client] < n) return false;
        }
        return true;
      },
      60))
      << [&] {
           std::string shown;
           for (const auto& [client, n] : members) shown += client + "=" + std::to_string(n) + " ";
           return "exact members per client: " + shown;
         }();

  // Kimi's turn ends: its member finishes, the others keep working.
  write(kimiWire,
        R"({"type":"turn.ended","turnId":1,"time":)" + std::to_string(nowMs()) +
            R"(,"reason":"completed"})"
            "\n",
        true);
  const auto finishedKimi = [&](const PanelSnapshot& s) {
    for (const auto& task : s.finishedToday.value_or(std::vector<CompletedAgentTask>{})) {
      if (task.row.kind == AgentKind::kimi) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor([&] { return finishedKimi(snapshot = monitor.snapshot()); }, 60));
  for (const auto& e : expected) {
    if (e.kind == AgentKind::kimi) continue;
    const AgentRow* r = rowFor(snapshot, e);
    ASSERT_TRUE(exact(r)) << e.source;
    EXPECT_NE(r->execution->state, AgentExecutionState::finished) << e.source;
  }
  std::string unproven;
  if (!haveNode) unproven += " DeepSeek (no node to stand in for its harness)";
  if (host.empty()) unproven += " Qwen (no host name for its lease to name)";
  if (!unproven.empty()) GTEST_SKIP() << "not proven on this machine:" << unproven;
}

}  // namespace
}  // namespace oskel::engine

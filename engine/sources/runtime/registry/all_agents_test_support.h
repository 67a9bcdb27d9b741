#pragma once
// One temporary home holding a session of every agent the engine library's
// runtime sources follow: each agent's files, and a stand-in process per
// agent shaped as detection knows it (its program name or application
// bundle, the files it holds open or locked). Linux only: the stand-ins
// are started through the shell and hold files through its redirections.
// Needs the access layer's stand-in (OSKEL_AGENT_STAND_IN) and the Vibe
// folder's (OSKEL_AGENT_DUMMY).

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/internet_date_time.h"
#include "base/json.h"
#include "engine/core/access/access_test_support.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/test_child.h"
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
#include "engine/sources/t3code/t3code_test_support.h"
#include "engine/sources/vibe/vibe_test_support.h"

namespace oskel::engine::testing {

class AllAgentsHome {
 public:
  // What a source must show for its agent: a row of its kind for this
  // process (or with this row id).
  struct Expected {
    std::string source;
    AgentKind kind;
    std::int32_t pid = 0;
    std::string rowID;
  };

  explicit AllAgentsHome(std::filesystem::path home) : home_(std::move(home)) {
    std::filesystem::create_directories(home_ / "bin");
  }

  // Writes every agent's files and starts its stand-in. False when a
  // fixture could not be made; `failure` says which. DeepSeek needs node,
  // Qwen a host name: without them they are left out (`haveNode`, `host`).
  bool start() {
    haveNode = std::filesystem::exists("/usr/bin/node");
    host = localHostName();
    return claude() && devin() && opencode() && pipeline() && observed() && kimi() && minimax() &&
           (!haveNode || deepseek()) && vibe() && (host.empty() || qwen()) && codex() && t3code() &&
           qoder();
  }

  // Ends Kimi's open turn.
  void endKimiTurn() {
    write(kimiWire_,
          R"({"type":"turn.ended","turnId":1,"time":)" + std::to_string(nowMs()) +
              R"(,"reason":"completed"})"
              "\n",
          true);
  }

  static void write(const std::filesystem::path& path, const std::string& bytes,
                    bool append = false) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
  }

  std::vector<std::unique_ptr<TestChild>> agents;
  std::vector<Expected> expected;
  std::string failure;
  bool haveNode = false;
  std::string host;

 private:
  static long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  static std::string iso(base::Instant t) { return base::formatInternetDateTime(t); }

  bool fail(const std::string& what) {
    failure = what;
    return false;
  }
  std::filesystem::path program(const std::string& name,
                                const std::filesystem::path& from = agentStandIn()) {
    const std::filesystem::path target = home_ / "bin" / name;
    std::filesystem::copy_file(from, target, std::filesystem::copy_options::overwrite_existing);
    return target;
  }
  // The started agent, or null with `failure` set.
  TestChild* run(const std::filesystem::path& folder, const std::string& env,
                 const std::string& script) {
    std::filesystem::create_directories(folder);
    agents.push_back(std::make_unique<TestChild>(folder, env, script));
    if (agents.back()->pid() <= 0) {
      fail("could not start: " + script);
      return nullptr;
    }
    return agents.back().get();
  }
  std::optional<ProcessIdentity> identity(const TestChild& child) {
    std::optional<ProcessIdentity> id;
    if (!waitFor([&] { return (id = WindowsProcessProbe::identity(child.pid())).has_value(); }))
      fail("no identity for pid " + std::to_string(child.pid()));
    return id;
  }

  // Claude Code: a registration naming the process, and a transcript whose
  // turn runs a command.
  bool claude() {
    const std::filesystem::path config = home_ / "claude-config";
    const std::filesystem::path project = home_ / "claude-project";
    std::filesystem::create_directories(config / "sessions");
    program("claude");
    auto* agent = run(project, "CLAUDE_CONFIG_DIR='" + config.string() + "' OSKEL_DUMMY_WORK=busy ",
                      "exec ../bin/claude");
    if (agent == nullptr) return false;
    const std::string sid = "c1a0de-" + tag_;
    const std::string stamp = iso(base::now());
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
    write(config / "sessions" / (std::to_string(agent->pid()) + ".json"),
          R"({"pid":)" + std::to_string(agent->pid()) + R"(,"sessionId":")" + sid + R"(","cwd":")" +
              project.string() + R"(","startedAt":)" + std::to_string(nowMs()) +
              R"(,"status":"busy","statusUpdatedAt":)" + std::to_string(nowMs()) +
              R"(,"name":"Run the tests"})");
    expected.push_back({"claude", AgentKind::claude, agent->pid(), {}});
    return true;
  }

  // Devin: a session lock held by its process and a request in flight in
  // sessions.db.
  bool devin() {
    const std::filesystem::path devinRoot = home_ / ".local/share/devin/cli";
    const std::filesystem::path lock = devinRoot / "session_locks" / ("dv-" + tag_ + ".lock");
    write(lock, "");
    program("devin");
    auto* agent = run(home_ / "devin-project", "OSKEL_DUMMY_HOLD='" + lock.string() + "' ",
                      "exec ../bin/devin");
    if (agent == nullptr || !identity(*agent)) return false;
    std::ofstream(lock) << agent->pid() << "\n";
    Writer w((devinRoot / "sessions.db").string());
    w.exec("CREATE TABLE sessions (id TEXT, main_chain_id TEXT)");
    w.exec(
        "CREATE TABLE message_nodes (node_id TEXT, session_id TEXT, parent_id TEXT, chat_message "
        "TEXT, "
        "tool_call_state TEXT)");
    w.exec("INSERT INTO sessions VALUES ('dv-" + tag_ + "', 'tip')");
    const std::string at = std::to_string(static_cast<long long>(base::now().unixSeconds()));
    w.exec(R"(INSERT INTO message_nodes VALUES ('u', 'dv-)" + tag_ +
           R"(', '', '{"role":"user","metadata":{"created_at":")" + at + R"("}}', NULL))");
    w.exec(R"(INSERT INTO message_nodes VALUES ('tip', 'dv-)" + tag_ +
           R"(', 'u', '{"role":"assistant","metadata":{"created_at":")" + at +
           R"(","finish_reason":"tool_calls"}}', '{"status":"running"}'))");
    expected.push_back({"devin", AgentKind::devin, agent->pid(), {}});
    return true;
  }

  // OpenCode: a one-shot run.
  bool opencode() {
    program("opencode");
    auto* agent = run(home_ / "opencode-project", "", "exec ../bin/opencode run \"fix the tests\"");
    if (agent == nullptr) return false;
    expected.push_back({"opencode", AgentKind::opencode, agent->pid(), {}});
    return true;
  }

  // An evaluation pipeline.
  bool pipeline() {
    const std::filesystem::path project = home_ / "pipeline-project";
    pipeline_testing::writeRunner(project.string());
    std::filesystem::copy_file(agentStandIn(), project / "python3");
    auto* agent =
        run(project, "", "exec ./python3 -m evals.run --mode live --config c.yaml --output out");
    if (agent == nullptr) return false;
    const auto id = identity(*agent);
    if (!id) return false;
    expected.push_back({"pipeline", AgentKind::pipeline, {}, PipelineRuntimeSource::rowID(*id)});
    return true;
  }

  // An observed run recorded by the OpenCode plugin for an interactive
  // OpenCode process.
  bool observed() {
    auto* agent = run(home_ / "observed-project", "", "exec ../bin/opencode");
    if (agent == nullptr) return false;
    const auto owner = identity(*agent);
    if (!owner) return false;
    base::Json record =
        observed_testing::record("opencode", "run-" + tag_, 1, base::now(), agent->pid());
    record["ownerStartedAt"] = observed_testing::rfc3339(owner->startTime);
    record["title"] = "Refactor the parser";
    record["projectPath"] = (home_ / "observed-project").string();
    write(home_ / ".cache/oskel/observed-runs/v1" / ("run-" + tag_ + ".json"), record.dump());
    expected.push_back({"observed",
                        AgentKind::opencode,
                        {},
                        ObservedRunKey::rowID(AgentKind::opencode, "abc", "run-" + tag_)});
    return true;
  }

  // Kimi Code: a session lock and a wire journal with an open turn.
  bool kimi() {
    std::filesystem::copy_file("/bin/sh", home_ / "bin/kimi");
    auto* agent = run(home_ / "kimi-project", "", "exec ../bin/kimi -c \"sleep 600\"");
    if (agent == nullptr || !identity(*agent)) return false;
    const long long at = nowMs();
    write(home_ / ".kimi-code/locks/sessions" / ("k-" + tag_ + ".lock"),
          R"({"version":1,"pid":)" + std::to_string(agent->pid()) + R"(,"hostname":")" +
              localHostName() + R"(","startedAt":)" + std::to_string(at) + "}");
    write(kimiWire_, R"({"type":"metadata","protocol_version":"1.5"})"
                     "\n"
                     R"({"type":"turn.prompt","turnId":1,"time":)" +
                         std::to_string(at + 10) + "}\n");
    write(home_ / ".kimi-code/sessions/bucket" / ("k-" + tag_) / "state.json",
          R"({"cwd":")" + (home_ / "kimi-project").string() + "\"}");
    expected.push_back({"kimi", AgentKind::kimi, agent->pid(), {}});
    return true;
  }

  // MiniMax: an owner lease and a runtime store holding a turn.
  bool minimax() {
    std::filesystem::copy_file("/bin/sh", home_ / "bin/mcode");
    auto* agent = run(home_ / "minimax-project", "", "exec ../bin/mcode -c \"sleep 600\"");
    if (agent == nullptr) return false;
    const auto id = identity(*agent);
    if (!id) return false;
    const auto pid = agent->pid();
    const auto mcodeStart = static_cast<long long>(std::floor(id->startTime.unixSeconds()));
    write(home_ / ".minimax/v2/runtime-owner-leases/inst-1.owner",
          std::to_string(pid) + "\n" + R"({"schemaVersion":1,"pid":)" + std::to_string(pid) +
              R"(,"startToken":"darwin:)" + std::to_string(mcodeStart) + "\"}");
    const std::string store = (home_ / ".minimax/v2/sqlite/runtime-state.sqlite").string();
    if (!makeRuntimeDatabase(store) ||
        !holdTurn(store, "m-" + tag_, "turn-1", "turn-lease:" + std::to_string(pid) + ":inst-1.1",
                  nowMs(), nowMs() + 3600 * 1000, (home_ / "minimax-project").string()))
      return fail("MiniMax runtime store");
    expected.push_back({"minimax", AgentKind::minimax, pid, {}});
    return true;
  }

  // DeepSeek: node running the harness, holding its session lock locked,
  // and a compressed session log with an open turn.
  bool deepseek() {
    const std::filesystem::path package = home_ / "npm/lib/node_modules/@deepseek-ai/dsh";
    write(package / "package.json", R"({"name":"@deepseek-ai/dsh","version":"0.2.1"})");
    write(package / "lib/bin.js", "setInterval(() => {}, 1000);\n");
    const std::filesystem::path session = home_ / ".dsh/sessions/s-1";
    write(session / "session.lock", "");
    std::filesystem::create_directories(home_ / "dsh-project");
    auto* agent =
        run(session, "",
            "exec 9<session.lock; flock 9; exec node " + (package / "lib/bin.js").string());
    if (agent == nullptr || !identity(*agent)) return false;
    write(session / "session.v4.jsonl.zstd",
          zstdFrame(dshHeader("d-" + tag_, (home_ / "dsh-project").string()) +
                    R"({"type":"turn/start","seq":0,"time":)" + std::to_string(nowMs() + 5) +
                    R"(,"data":{"turn":1}})"
                    "\n"));
    if (!waitFor([&] {
          const auto state =
              DeepSeekSessionBinding::probeLockFile((session / "session.lock").string());
          return state && state->held;
        }))
      return fail("DeepSeek's session lock was never taken");
    expected.push_back({"deepseek", AgentKind::deepseek, agent->pid(), {}});
    return true;
  }

  // Vibe: a session held by its agent, its journal with a running turn.
  bool vibe() {
    using namespace vibe_testing;
    const std::string root = (home_ / ".vibe/logs/session").string();
    SessionFiles files{root, "s-" + tag_};
    files.write(envelope("idle", "", "", 0, 0, 0));
    const std::string lockFile = root + "/active/s-" + tag_ + ".lock";
    std::filesystem::create_directories(root + "/active");
    program("vibe-rs", OSKEL_AGENT_DUMMY);
    auto* agent =
        run(home_ / "vibe-project", "OSKEL_DUMMY_LOCK='" + lockFile + "' ", "exec ../bin/vibe-rs");
    if (agent == nullptr) return false;
    const auto id = identity(*agent);
    if (!id) return false;
    if (!waitFor([&] { return std::filesystem::exists(lockFile); }))
      return fail("Vibe's lock was never taken");
    const std::int64_t startMs = id->startTime.unixMillis() + 1;
    SessionFiles::put(lockFile + ".json",
                      lease("s-" + tag_, agent->pid(),
                            observed_testing::rfc3339(base::Instant::fromUnixMillis(startMs))));
    SessionFiles::add(
        files.journal(),
        projectionDelta(envelope("running", "T", "in_progress", 10, 1, 11, startMs + 1), 5) + "\n");
    expected.push_back({"vibe", AgentKind::vibe, {}, "vibe:s-" + tag_});
    return true;
  }

  // Qwen: an ACP server with a lease and a transcript.
  bool qwen() {
    std::filesystem::create_directories(home_ / ".qwen/tmp/session-writer-locks");
    program("qwen");
    auto* agent = run(home_ / "project", "", "exec ../bin/qwen --acp");
    if (agent == nullptr) return false;
    const auto id = identity(*agent);
    if (!id) return false;
    const base::Instant acquired = std::max(base::now(), id->startTime) + 1;
    write(
        home_ / ".qwen/tmp/session-writer-locks/ses-e2e.lock",
        R"({"schema_version":2,"state":"active","process_kind":"acp","qwen_version":"0.27.1","session_id":"ses-e2e",)"
        R"("owner_id":"o1","pid":)" +
            std::to_string(agent->pid()) + R"(,"hostname":")" + host +
            R"(","process_start_identity":")" + QwenRuntimeSource::startIdentity(id->startTime) +
            R"(","acquired_at":")" + iso(acquired) + "\"}");
    write(home_ / ".qwen/projects/project/chats/ses-e2e.jsonl",
          R"({"version":"0.27.1","sessionId":"ses-e2e","type":"user","timestamp":")" +
              iso(acquired + 1) +
              R"(","daemonPromptId":"p1","promptId":"h1","uuid":"u1"})"
              "\n");
    expected.push_back({"qwen", AgentKind::qwen, {}, "qwen:acp:" + id->key() + ":session:ses-e2e"});
    return true;
  }

  // Codex: an engine holding its thread's writer lock and the rollout of a
  // running turn.
  bool codex() {
    const std::string thread = "00000000-0000-0000-0000-00000000c0de";
    const std::filesystem::path lock = home_ / ".codex/thread-writer-locks" / (thread + ".lock");
    const std::filesystem::path rollout =
        std::filesystem::path(CodexRolloutExecution::datedFolder(
            (home_ / ".codex/sessions").string(), base::localDayOf(base::now()))) /
        ("rollout-2025-01-02T03-04-05-" + thread + ".jsonl");
    write(lock, "");
    write(rollout, codexStarted("t1", base::now().unixSeconds()) + codexEvent("agent_reasoning"));
    program("codex");
    auto* agent =
        run(home_ / "codex-project", "OSKEL_DUMMY_HOLD='" + heldFiles({lock, rollout}) + "' ",
            "exec ../bin/codex");
    if (agent == nullptr) return false;
    expected.push_back({"codex", AgentKind::codex, agent->pid(), {}});
    return true;
  }

  // T3 Code: a server holding its owner lock and its state database, its
  // runtime record, and a running run in the state database.
  bool t3code() {
    const std::filesystem::path state = home_ / ".t3/userdata";
    std::filesystem::create_directories(state);
    makeT3CodeDatabase((state / "statev2.sqlite").string());
    addT3CodeRun((state / "statev2.sqlite").string(), "r1", "t-" + tag_, "running",
                 iso(base::now()), "cursor", (home_ / "t3-project").string());
    program("t3", OSKEL_AGENT_DUMMY);
    auto* agent = run(state, "OSKEL_DUMMY_LOCK='" + (state / "server-owner.sqlite").string() + "' ",
                      "exec 8<statev2.sqlite; exec " + (home_ / "bin/t3").string());
    if (agent == nullptr) return false;
    const auto id = identity(*agent);
    if (!id) return false;
    write(state / "server-runtime.json",
          R"({"version":1,"pid":)" + std::to_string(agent->pid()) + R"(,"startedAt":")" +
              iso(std::max(base::now(), id->startTime + 0.01)) + "\"}");
    // The run's row is of the provider that drives it.
    expected.push_back({"t3code", AgentKind::cursor, {}, "t3code:thread:t-" + tag_});
    return true;
  }

  // Qoder, on its own and inside the QwenWork and QoderWork applications:
  // each agent process holds its run's session log under its data root, the
  // run's manifest names that process, and the log holds an open turn. The
  // hosted agents run from their application bundle, whose Info.plist names
  // the application.
  bool qoder() {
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
      std::filesystem::path exe = home_ / "bin" / q.executable;
      if (!q.bundle.empty()) {
        const std::filesystem::path contents = home_ / "Applications" / q.bundle / "Contents";
        write(contents / "Info.plist",
              R"(<?xml version="1.0" encoding="UTF-8"?>)"
              "\n"
              R"(<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)" +
                  q.identifier + "</string></dict></plist>\n");
        exe = contents / "Resources/bin" / q.executable;
        std::filesystem::create_directories(exe.parent_path());
      }
      std::filesystem::copy_file(agentStandIn(), exe,
                                 std::filesystem::copy_options::overwrite_existing);
      const std::filesystem::path root = home_ / q.root;
      const std::filesystem::path segment = root / "logs/sessions/p1/s1/segments/r1.jsonl";
      const std::filesystem::path project = home_ / (std::string(q.source) + "-project");
      write(segment, "");
      auto* agent = run(project, "OSKEL_DUMMY_HOLD='" + segment.string() + "' ",
                        "exec '" + exe.string() + "'");
      if (agent == nullptr) return false;
      const auto id = identity(*agent);
      if (!id) return false;
      write(root / "logs/runs/r1/manifest.json",
            R"({"run_id":"r1","started_at":")" + iso(id->startTime + 1) + R"(","pid":)" +
                std::to_string(agent->pid()) +
                R"(,"ppid":1,"process_role":"agent","cli_version":"1.1.55","cwd":")" +
                project.string() +
                R"(","project_id":"p1","log_files":{"process":"qodercli.log"}})");
      // The turn starts after the process did (a turn from before the
      // process belongs to an earlier run and is not shown).
      write(
          segment,
          R"({"ts":")" + iso(std::max(base::now(), id->startTime) + 0.5) +
              R"(","seq":1,"level":"info","type":"turn.started","turn_id":"t1","data":{"is_subagent":false}})"
              "\n");
      expected.push_back({q.source, q.kind, agent->pid(), {}});
    }
    return true;
  }

  std::filesystem::path home_;
  // Session ids name rows: another run's agents, which the process scanner
  // sees too, must not share them.
  std::string tag_ = home_.filename().string();
  std::filesystem::path kimiWire_ =
      home_ / ".kimi-code/sessions/bucket" / ("k-" + tag_) / "agents/main/wire.jsonl";
};

}  // namespace oskel::engine::testing

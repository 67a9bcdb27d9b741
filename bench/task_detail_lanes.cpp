// What one refresh of the engine library's twelve task-detail lanes costs
// with one target each and nothing changed since the last refresh: Devin,
// Codex, Claude Code, OpenCode and pipeline targets over real files and
// databases, the turn-fact lanes over turns their sources recorded. The
// lanes run one after another here, so the figure is their sum; it should
// stay within 10 ms. The CPU column is the figure.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/internet_date_time.h"
#include "engine/sources/claude/claude_config_roots.h"
#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/kimi/turn_facts.h"
#include "engine/sources/runtime/turn_facts.h"
#include "engine/sources/taskdetail/claude_task_detail_collector.h"
#include "engine/sources/taskdetail/codex_task_detail_collector.h"
#include "engine/sources/taskdetail/devin_task_detail_collector.h"
#include "engine/sources/taskdetail/opencode_task_detail_collector.h"
#include "engine/sources/taskdetail/pipeline_task_detail_collector.h"

namespace {

using namespace oskel::engine;
using oskel::base::Instant;
namespace fs = std::filesystem;

// The result code is dropped, so a failed statement goes unnoticed here and can show only as a low
// results counter.
void exec(sqlite3* db, const std::string& sql) {
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// The first value is a point in time, 0.4 s from the call, not a duration. A budget therefore has
// to be made right before the collect call that spends it.
ExecutionBudget collectionBudget() {
  return ExecutionBudget{oskel::base::now() + 0.4, 16'777'216, 96, 20'000, 24'000};
}

std::string seconds(Instant t) {
  return std::to_string(t.unixSeconds());
}

// Files, databases, collectors and targets of all twelve lanes in one scratch home. Some
// collectors hold functions that captured this, so an instance must stay where it was built and
// outlive its collectors' last call.
struct Lanes {
  // The path is fixed, so the constructor can clear what an interrupted run left behind; two runs
  // at the same time would share the folder.
  std::string home = (fs::temp_directory_path() / "oskel-bench-task-detail-lanes").string();
  Instant now = oskel::base::now();
  // Declared after now because members are initialised in order. The turns begin 15 minutes back,
  // which leaves room for the older timestamps written below.
  Instant start = now - 900;
  // Every process resolves to the standard location, whatever its identity, so no real process has
  // to exist.
  ClaudeConfigRoots roots{
      [](const ProcessIdentity&) { return std::optional(ClaudeConfigLocation::standard()); }};
  std::vector<std::shared_ptr<TaskDetailCollecting>> collectors;
  std::vector<TaskDetailTarget> targets;
  TaskDetailContext context;
  PipelineAssociation::Binding pipelineRun;

  // The folder is emptied before anything is written. The order of the four set-up calls is free,
  // since refresh pairs collectors and targets by kind and not by position.
  Lanes() {
    fs::remove_all(home);
    devin();
    claudeAndCodex();
    opencode();
    pipeline();
    // This array, turnFactKinds and facts are read with one index and must stay in step. Index 3,
    // for example, is row qwen:acp:s1, kind qwen, the Qwen facts and pid 7003.
    const char* turnFactRows[] = {"kimi:code:s1",      "minimax:s1",     "deepseek:dsh:s1",
                                  "qwen:acp:s1",       "qoder:qoder:s1", "qwenwork:qoder:s1",
                                  "qoderwork:qoder:s1"};
    const AgentKind turnFactKinds[] = {AgentKind::kimi,     AgentKind::minimax, AgentKind::deepseek,
                                       AgentKind::qwen,     AgentKind::qoder,   AgentKind::qwenwork,
                                       AgentKind::qoderwork};
    collectors.push_back(std::make_shared<KimiTaskDetailCollector>());
    collectors.push_back(std::make_shared<MiniMaxTaskDetailCollector>());
    collectors.push_back(std::make_shared<DeepSeekTaskDetailCollector>());
    collectors.push_back(std::make_shared<QwenTaskDetailCollector>(QwenTurnFacts::shared()));
    // Three collectors of different kinds read one shared store; their rows are told apart by the
    // prefix of the row id.
    for (AgentKind k : {AgentKind::qoder, AgentKind::qwenwork, AgentKind::qoderwork})
      collectors.push_back(std::make_shared<QoderTaskDetailCollector>(k, QoderTurnFacts::shared()));
    // The Qoder store stands here three times, once for each of the last three rows.
    TurnFacts* facts[] = {&KimiTurnFacts::shared(),     &MiniMaxTurnFacts::shared(),
                          &DeepSeekTurnFacts::shared(), &QwenTurnFacts::shared(),
                          &QoderTurnFacts::shared(),    &QoderTurnFacts::shared(),
                          &QoderTurnFacts::shared()};
    for (int i = 0; i < 7; ++i) {
      // The row id and the turn "t" must equal those passed to record below, as they are what
      // links the target to the recorded turn.
      targets.push_back(
          {AgentTaskBinding(turnFactRows[i], ProcessIdentity{7000 + i, start}, "t", start),
           turnFactKinds[i], false});
      // The turn as its source recorded it, so that each lane has a detail to give.
      facts[i]->record(turnFactRows[i], "t", "s1", "model-x");
    }
    // The time is fixed once, so each refresh sees the same ages, while the budgets' deadlines
    // follow the real clock.
    context.now = now;
    context.homeDirectory = home;
    // This copies the list, so it comes after the last target was added; a later one would be
    // missing from the context.
    context.targets = targets;
    context.tokenSnapshotFreshness = 15;
  }
  ~Lanes() { fs::remove_all(home); }

  // The lock file abc.lock names pid 4242, and that pid, the session id abc and the start time
  // return in the process record and the target. If one of them differs, the session no longer
  // belongs to the process.
  void devin() {
    const std::string cli = home + "/.local/share/devin/cli";
    fs::create_directories(cli + "/session_locks");
    fs::create_directories(cli + "/logs");
    // The temporary stream closes at the end of the statement, so the pid is on disk before any
    // collector looks.
    std::ofstream(cli + "/session_locks/abc.lock") << 4242;
    sqlite3* db = nullptr;
    sqlite3_open((cli + "/sessions.db").c_str(), &db);
    exec(
        db,
        "CREATE TABLE sessions(id TEXT, title TEXT, last_activity_at REAL, main_chain_id INTEGER)");
    exec(db,
         "CREATE TABLE message_nodes(row_id INTEGER PRIMARY KEY, session_id TEXT, created_at REAL, "
         "chat_message TEXT, metadata TEXT, node_id INTEGER)");
    exec(db,
         "CREATE TABLE tool_call_state(session_id TEXT, tool_call_id TEXT, tool_call_json TEXT, "
         "tool_call_update_json TEXT)");
    exec(db, "INSERT INTO sessions VALUES('abc','Port the parser'," + seconds(now - 5) + ",1)");
    // One transaction for the 800 inserts below, instead of a commit for each.
    exec(db, "BEGIN");
    // The messages are one second apart, from 800 s to 401 s before now, so all of them fall
    // inside the turn that began 900 s before now. Message i calls the tool read_i, whose
    // completed state is the second insert.
    for (int i = 0; i < 400; ++i) {
      const std::string id = "read_" + std::to_string(i);
      exec(db, "INSERT INTO message_nodes VALUES(" + std::to_string(i + 1) + ",'abc'," +
                   seconds(now - 800 + i) + R"(,'{"role":"assistant","tool_calls":[{"id":")" + id +
                   R"(","name":"read"}]}','{"generation_model":"swe-1","num_tokens_preceding":)" +
                   std::to_string(1000 + i) + "}'," + std::to_string(i + 1) + ")");
      exec(db, "INSERT INTO tool_call_state VALUES('abc','" + id +
                   R"(','{"kind":"read","title":"Read a file"}','{"status":"completed"}'))");
    }
    exec(db, "COMMIT");
    sqlite3_close(db);
    const ProcessRecord owner(ProcessIdentity{4242, start}, 1, "devin", "/usr/bin/devin", {"devin"},
                              std::nullopt, 0);
    // The functions in these options replace the look at the live system. The process list
    // captures owner by value because the collector outlives this method.
    collectors.push_back(
        std::make_shared<DevinTaskDetailCollector>(DevinTaskDetailCollector::Options{
            .processes = [owner] { return std::vector<ProcessRecord>{owner}; },
            .isDevinProcess = [](const ProcessRecord& p) { return p.name() == "devin"; },
            .openFiles =
                [] {
                  // The lookup has no snapshot for any pid, so the table never reports a
                  // descriptor of a real process.
                  return std::make_unique<ScanFDTable>(
                      [](std::int32_t) { return std::optional<OpenFileInventory::FDSnapshot>(); });
                }}));
    targets.push_back(
        {AgentTaskBinding("devin:session:abc", ProcessIdentity{4242, start}, "abc", start),
         AgentKind::devin, false});
  }

  // The Claude session is found in steps: the registration gives session s0 and its working folder
  // /work/p0, and the escaped folder name plus the session id give the transcript's path. The
  // three must agree.
  void claudeAndCodex() {
    fs::create_directories(home + "/.claude/sessions");
    fs::create_directories(home + "/.codex/sessions/2026/01/01");
    const std::string registration = home + "/.claude/sessions/5000.json";
    // startedAt is in milliseconds; the cast to an integer keeps the number free of a fraction or
    // an exponent.
    std::ofstream(registration) << R"({"pid":5000,"sessionId":"s0","cwd":"/work/p0","startedAt":)"
                                << static_cast<long long>(start.unixSeconds() * 1000)
                                << R"(,"status":"busy"})";
    // Set back a minute so that the file does not count as freshly written, which would have it
    // read again at every refresh. This has to follow the write, which sets the time anew.
    fs::last_write_time(registration, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    const std::string transcript = home + "/.claude/projects/" +
                                   ClaudePaths::escapedProjectDirectoryName("/work/p0") +
                                   "/s0.jsonl";
    fs::create_directories(fs::path(transcript).parent_path());
    {
      // The braces around this stream close it, so the 2,000 lines are flushed before anything
      // reads the file.
      std::ofstream out(transcript, std::ios::binary);
      const std::string ts = oskel::base::formatInternetDateTime(now - 60);
      for (int k = 0; k < 2000; ++k)
        out << R"({"type":"assistant","sessionId":"s0","timestamp":")" << ts
            << R"(","message":{"model":"claude-bench","usage":{"input_tokens":100},"content":[{"type":"tool_use","id":"t)"
            << k
            << R"(","name":"Edit","input":{"file_path":"/work/p/main.cpp"}}]}})"
               "\n";
    }
    collectors.push_back(std::make_shared<CodexTaskDetailCollector>(
        nullptr, nullptr, nullptr, FileSystemFacade::standard(), false));
    collectors.push_back(std::make_shared<ClaudeTaskDetailCollector>(
        nullptr, roots, FileSystemFacade::standard(), false));

    // The same path goes into the threads row and names the file written below; the row is what
    // leads from thread tid0 to its rollout.
    const std::string rollout =
        home + "/.codex/sessions/2026/01/01/rollout-2026-01-01T00-00-00-tid0.jsonl";
    sqlite3* db = nullptr;
    sqlite3_open((home + "/.codex/state_5.sqlite").c_str(), &db);
    exec(db,
         "CREATE TABLE threads(id TEXT PRIMARY KEY, title TEXT, name TEXT, model TEXT, "
         "rollout_path TEXT, cwd TEXT)");
    exec(db,
         "INSERT INTO threads VALUES('tid0','title','name','gpt','" + rollout + "','/work/c0')");
    sqlite3_close(db);
    {
      std::ofstream out(rollout, std::ios::binary);
      const std::string ts = oskel::base::formatInternetDateTime(now - 60);
      // The turn id "turn" is the one the target's binding carries. The 1,000 calls that follow
      // are lines of that turn, each with its own call id, c0 to c999.
      out << R"({"timestamp":")" << ts
          << R"(","type":"event_msg","payload":{"type":"task_started","turn_id":"turn"}})"
             "\n";
      for (int k = 0; k < 1000; ++k)
        out << R"({"timestamp":")" << ts
            << R"(","type":"response_item","payload":{"type":"function_call","call_id":"c)" << k
            << R"(","name":"shell","arguments":"{}"}})"
               "\n";
    }
    AgentTaskBinding codex("codex:tid0", ProcessIdentity{6000, start}, "turn", start);
    // Points the binding at the scratch home instead of the user's own Codex folder, and is set
    // before the binding goes into the target.
    codex.codexRoot = home + "/.codex";
    targets.push_back({codex, AgentKind::codex, false});
    targets.push_back(
        {AgentTaskBinding("claude:sess:s0", ProcessIdentity{5000, start}, "s0", start),
         AgentKind::claude, false});
  }

  void opencode() {
    const std::string data = home + "/.local/share/opencode";
    fs::create_directories(data);
    fs::create_directories(home + "/runs");
    sqlite3* db = nullptr;
    sqlite3_open((data + "/opencode.db").c_str(), &db);
    exec(db,
         "CREATE TABLE session(id TEXT, time_created INTEGER, time_updated INTEGER, title TEXT, "
         "tokens_input INTEGER, "
         "tokens_output INTEGER, tokens_cache_read INTEGER, tokens_cache_write INTEGER)");
    exec(db, "INSERT INTO session VALUES('ses_a'," +
                 std::to_string(static_cast<long long>(start.unixSeconds())) +
                 ",NULL,'Fix the build',10,20,30,40)");
    exec(db, "CREATE TABLE message(id TEXT, session_id TEXT, data TEXT)");
    exec(db, "BEGIN");
    // All 400 messages belong to ses_a and name the same model, so the table has some length but a
    // single answer.
    for (int i = 0; i < 400; ++i)
      exec(db, "INSERT INTO message VALUES('m" + std::to_string(i) +
                   R"(','ses_a','{"model":{"providerID":"anthropic","id":"claude-x"}}'))");
    exec(db, "COMMIT");
    sqlite3_close(db);
    // The command line is the same for any pid, so pid 8000 need not exist; its -s argument names
    // the session that the target is bound to. data is a local and is captured by copy, while home
    // is reached through this.
    collectors.push_back(
        std::make_shared<OpenCodeTaskDetailCollector>(OpenCodeTaskDetailCollector::Options{
            .argumentsOf =
                [](std::int32_t) {
                  return std::vector<std::string>{"opencode", "-s", "ses_a"};
                },
            .configuredDirectories =
                [data](const std::string&) { return std::vector<std::string>{data}; },
            .observedRunsDirectory = [this](const std::string&) { return home + "/runs"; },
            .collectHelpers = false}));
    targets.push_back({AgentTaskBinding("opencode:1", ProcessIdentity{8000, start}, "ses_a", start),
                       AgentKind::opencode, false});
  }

  void pipeline() {
    const std::string out = home + "/evals-out";
    fs::create_directories(out + "/runs/r1");
    std::ofstream(home + "/routing.json")
        << R"({"provider":"openai","model":"gpt-r","name":"Nightly"})";
    // Set back an hour, after the write, so that the routing file is clearly older than the
    // refreshes.
    fs::last_write_time(home + "/routing.json",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The attempts start 10, 11 and 12 s after start. Each reports 100 input tokens, 20 output
    // tokens and one request, so the run holds 300, 60 and 3 in total.
    for (int i = 0; i < 3; ++i)
      std::ofstream(out + "/runs/r1/attempt-" + std::to_string(i) + ".json")
          << R"({"started_at":")" << oskel::base::formatInternetDateTime(start + 10 + i)
          << R"(","result":{"provider":"openai","model":"gpt-a","run_id":"run)" << i
          << R"(","usage":{"input_tokens":100,"output_tokens":20,"requests":1}}})";
    // The process began two hours before start, and the binding below repeats that time and ends
    // with now, so the three attempts lie well inside the span.
    const ProcessIdentity process{9000, start - 7200};
    pipelineRun = PipelineAssociation::Binding{
        process.key(), home + "/routing.json", "c", out,         "label",
        "a",           start - 7200,           now, std::nullopt};
    // The functions take the place of a live association: the first finds the binding by key, the
    // second lists it for any argument. Both read the member at call time, so pipelineRun must
    // live as long as the collector.
    collectors.push_back(std::make_shared<PipelineTaskDetailCollector>(
        [this](const std::string& key) {
          // A key other than this process's gets no binding.
          return key == pipelineRun.key ? std::optional(pipelineRun) : std::nullopt;
        },
        [this](const std::string&) {
          return std::vector<PipelineAssociation::Binding>{pipelineRun};
        },
        [](const std::string&) { return false; }));
    // A pipeline target has no session and no turn start, so both are left empty.
    targets.push_back({AgentTaskBinding("pipeline:1", process, std::nullopt, std::nullopt),
                       AgentKind::pipeline, false});
  }

  // Each lane collects its one target, as the service's lanes do.
  std::size_t refresh() {
    std::size_t results = 0;
    for (const auto& collector : collectors) {
      std::vector<TaskDetailTarget> mine;
      for (const auto& t : targets)
        if (t.kind == collector->kind()) mine.push_back(t);
      // Each lane gets a fresh budget; with a shared one, an early lane could use up the files or
      // the time of a later one.
      auto budget = collectionBudget();
      results += collector->collect(mine, context, budget).size();
    }
    // The sum is 12 when every lane answers for its one target, so a smaller figure shows that a
    // lane did no real work.
    return results;
  }
};

void BM_TwelveLanesSteadyRefreshOneTargetEach(benchmark::State& state) {
  Lanes lanes;
  std::size_t results = 0;
  // The untimed rounds read the files and fill the caches. There are several because a lane that
  // runs out of budget may leave reading for the next round. The counter below shows the last of
  // these, not a timed refresh.
  for (int i = 0; i < 4; ++i) results = lanes.refresh();
  for (auto _ : state) benchmark::DoNotOptimize(lanes.refresh());
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_TwelveLanesSteadyRefreshOneTargetEach)->Unit(benchmark::kMillisecond);

}  // namespace

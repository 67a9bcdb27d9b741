// What task detail collection costs the engine. Its budget is 1 % of one
// core, 40 ms per 4 s refresh, of which scans, monitor and frames take about
// 24 ms: one refresh of 50 Claude Code and 20 Codex targets (both collectors'
// `collect` calls) should stay within 10 ms when nothing changed, and is
// quoted with every file growing by 10 lines; `enrich` of 70 rows against
// 256 cached entries should stay within 0.1 ms. The CPU column is the figure.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/sources/claude/claude_config_roots.h"
#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/runtime/runtime_session_database_cache.h"
#include "engine/sources/taskdetail/claude_task_detail_collector.h"
#include "engine/sources/taskdetail/codex_task_detail_collector.h"
#include "engine/sources/taskdetail/task_detail_service.h"

namespace {

using namespace oskel::engine;
using oskel::base::Instant;

const Instant kStart = Instant::fromUnixSeconds(1'767'225'600);  // 2026-01-01T00:00:00Z
// One minute after the start, so the transcript lines stamped 00:00:30 are half a minute old.
const Instant kNow = kStart + 60;

// One assistant record that ends in a newline, so lines can be appended as they are. i picks the
// session and k the tool call id; a repeated k within a session would look like the same call.
std::string claudeLine(int i, int k) {
  return R"({"type":"assistant","sessionId":"s)" + std::to_string(i) +
         R"(","timestamp":"2026-01-01T00:00:30.000Z","message":{"model":"claude-bench","usage":{"input_tokens":100,"cache_read_input_tokens":5000},"content":[{"type":"text","text":"working on it"},{"type":"tool_use","id":"t)" +
         std::to_string(k) +
         R"(","name":"Edit","input":{"file_path":"/work/p/main.cpp"}}]}})"
         "\n";
}

// Each k gives two records, a function call and a token count, so 1,000 calls of this function
// write 2,000 lines.
std::string codexLine(int k) {
  return R"({"timestamp":"2026-01-01T00:00:30.000Z","type":"response_item","payload":{"type":"function_call","call_id":"c)" +
         std::to_string(k) +
         R"(","name":"shell","arguments":"{}"}})"
         "\n" +
         R"({"timestamp":"2026-01-01T00:00:31.000Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"total_tokens":12000},"model_context_window":272000}}})"
         "\n";
}

// The service's allowance per collection; `seconds` of wall time.
ExecutionBudget collectionBudget(double seconds = 0.4) {
  ExecutionBudget b;
  // An absolute time, so the budget starts to run out as soon as it is made and cannot be kept for
  // a later refresh.
  b.deadline = oskel::base::now() + seconds;
  b.bytesLeft = 16'777'216;
  b.filesLeft = 96;
  b.entriesLeft = 20'000;
  b.parsesLeft = 24'000;
  return b;
}

// A scratch home with 50 Claude Code sessions and 20 Codex threads, and the two collectors that
// read it. The Codex collector's function captured this, so an instance must not be copied or
// moved.
struct Machine {
  std::string home = (std::filesystem::temp_directory_path() / "oskel-bench-task-details").string();
  ClaudeConfigRoots roots{
      [](const ProcessIdentity&) { return std::optional(ClaudeConfigLocation::standard()); }};
  ClaudeTaskDetailCollector claude{nullptr, roots, FileSystemFacade::standard(), true};
  // Declared before codex, whose function uses it: members are destroyed in reverse order, so the
  // cache outlives the collector.
  std::shared_ptr<RuntimeSessionDatabaseCache> databases =
      std::make_shared<RuntimeSessionDatabaseCache>(false);
  CodexTaskDetailCollector codex{[this](const std::string& p) { return databases->store(p); },
                                 nullptr, nullptr, FileSystemFacade::standard(), true};
  std::vector<TaskDetailTarget> claudeTargets;
  std::vector<TaskDetailTarget> codexTargets;
  TaskDetailContext context;

  // Must agree with the registration written in the constructor: session 3 has the id s3 and the
  // folder /work/p3, so its transcript is s3.jsonl in the project folder named after the escaped
  // /work/p3.
  std::string transcript(int i) const {
    return home + "/.claude/projects/" +
           ClaudePaths::escapedProjectDirectoryName("/work/p" + std::to_string(i)) + "/s" +
           std::to_string(i) + ".jsonl";
  }
  // The constructor stores this path in the thread's database row and writes the file there, so
  // both have to come from this one method.
  std::string rollout(int i) const {
    return home + "/.codex/sessions/2026/01/01/rollout-2026-01-01T00-00-00-tid" +
           std::to_string(i) + ".jsonl";
  }

  // The collectors already exist when this body runs, but they read nothing before the first
  // refresh, so the files can be written now.
  Machine() {
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home + "/.claude/sessions");
    std::filesystem::create_directories(home + "/.codex/sessions/2026/01/01");
    for (int i = 0; i < 50; ++i) {
      const std::int32_t pid = 50000 + i;
      std::ofstream(home + "/.claude/sessions/" + std::to_string(pid) + ".json")
          << R"({"pid":)" << pid << R"(,"sessionId":"s)" << i << R"(","cwd":"/work/p)" << i
          << R"(","startedAt":1767225601000,"status":"busy"})";
      // A running session's registration changed a while ago; one written
      // within the last two seconds is read again every refresh.
      std::filesystem::last_write_time(
          home + "/.claude/sessions/" + std::to_string(pid) + ".json",
          std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
      std::filesystem::create_directories(std::filesystem::path(transcript(i)).parent_path());
      // The stream closes at the end of each round of the loop, with 2,001 lines in the file: the
      // user's message and 2,000 assistant records.
      std::ofstream out(transcript(i), std::ios::binary);
      out << R"({"type":"user","sessionId":"s)" << i
          << R"(","timestamp":"2026-01-01T00:00:10Z","message":{"content":"build the thing"}})"
             "\n";
      for (int k = 0; k < 2000; ++k) out << claudeLine(i, k);
      // The turn starts at kStart + 10, the time of the user's message at 00:00:10, so all the
      // assistant records at 00:00:30 belong to it.
      claudeTargets.push_back(
          {AgentTaskBinding("claude:sess:s" + std::to_string(i), ProcessIdentity{pid, kStart},
                            "s" + std::to_string(i), kStart + 10),
           AgentKind::claude, false});
    }
    sqlite3* db = nullptr;
    sqlite3_open((home + "/.codex/state_5.sqlite").c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE threads(id TEXT PRIMARY KEY, title TEXT, name TEXT, model TEXT, "
                 "rollout_path TEXT, cwd TEXT);",
                 nullptr, nullptr, nullptr);
    for (int i = 0; i < 20; ++i) {
      const std::string tid = "tid" + std::to_string(i);
      // The values are joined into the SQL as they are, which works while neither the ids nor the
      // scratch path contain a single quote.
      const std::string sql = "INSERT INTO threads VALUES('" + tid + "','title','name " + tid +
                              "','gpt','" + rollout(i) + "','/work/c" + std::to_string(i) + "');";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      std::ofstream out(rollout(i), std::ios::binary);
      // Opens the turn named "turn" at 00:00:05; the binding below has the same turn id and the
      // start kStart + 5. The pids from 60000 up keep clear of the Claude ones.
      out << R"({"timestamp":"2026-01-01T00:00:05.000Z","type":"event_msg","payload":{"type":"task_started","turn_id":"turn"}})"
             "\n";
      for (int k = 0; k < 1000; ++k) out << codexLine(k);
      AgentTaskBinding b("codex:" + tid, ProcessIdentity{60000 + i, kStart}, "turn", kStart + 5);
      b.codexRoot = home + "/.codex";
      codexTargets.push_back({b, AgentKind::codex, false});
    }
    sqlite3_close(db);
    context.now = kNow;
    context.homeDirectory = home;
    context.targets = claudeTargets;
    // The context lists all 70 targets, although each collector is handed only those of its own
    // kind.
    context.targets.insert(context.targets.end(), codexTargets.begin(), codexTargets.end());
    context.tokenSnapshotFreshness = 15;
  }
  ~Machine() { std::filesystem::remove_all(home); }

  void refresh(double seconds = 0.4) {
    auto claudeBudget = collectionBudget(seconds);
    benchmark::DoNotOptimize(claude.collect(claudeTargets, context, claudeBudget));
    // Made after the Claude collector has finished, so the time that one took does not shorten the
    // Codex collector's deadline.
    auto codexBudget = collectionBudget(seconds);
    benchmark::DoNotOptimize(codex.collect(codexTargets, context, codexBudget));
  }
  // Reads everything there is to read, with time to spare on a busy
  // machine, so that the measured refreshes find nothing left over.
  void warm() {
    // The longer deadline lifts only the time limit; bytes and files stay capped in each round.
    // The 50 transcripts hold about 30 MB (100,000 lines of some 300 bytes) against 16 MiB a
    // round, so one round cannot read them all.
    for (int i = 0; i < 8; ++i) refresh(60);
  }
  // Adds 10 lines to each of the 70 files: 500 Claude lines and 200 Codex lines.
  void grow() {
    // Static, so the ids go on rising over all calls and all machines. They start far above the 0
    // to 1,999 of the constructor, so an appended tool call is never a duplicate of an earlier
    // one.
    static int k = 100000;
    for (int i = 0; i < 50; ++i) {
      // Append mode leaves the existing bytes alone, so a reader can go on from where it stopped.
      // The stream closes before the next file, so the refresh finds whole lines.
      std::ofstream out(transcript(i), std::ios::binary | std::ios::app);
      for (int n = 0; n < 10; ++n) out << claudeLine(i, ++k);
    }
    for (int i = 0; i < 20; ++i) {
      std::ofstream out(rollout(i), std::ios::binary | std::ios::app);
      for (int n = 0; n < 5; ++n) out << codexLine(++k);  // 10 lines
    }
  }
};

void BM_TaskDetailsSteadyRefresh50Claude20Codex(benchmark::State& state) {
  // The benchmark library may call this function several times with rising iteration counts. Each
  // call builds and warms its own machine, outside the timed loop.
  Machine machine;
  machine.warm();
  for (auto _ : state) machine.refresh();
}
BENCHMARK(BM_TaskDetailsSteadyRefresh50Claude20Codex)->Unit(benchmark::kMillisecond);

// The two collectors' shares of a steady refresh.
void BM_ClaudeCollectorSteady50(benchmark::State& state) {
  Machine machine;
  // Warms both collectors although only one is measured, so the state is the same as in the
  // combined benchmark.
  machine.warm();
  for (auto _ : state) {
    auto budget = collectionBudget();
    benchmark::DoNotOptimize(
        machine.claude.collect(machine.claudeTargets, machine.context, budget));
  }
}
BENCHMARK(BM_ClaudeCollectorSteady50)->Unit(benchmark::kMillisecond);

void BM_CodexCollectorSteady20(benchmark::State& state) {
  Machine machine;
  machine.warm();
  for (auto _ : state) {
    // A new budget for each iteration; one kept over the loop would pass its deadline after 0.4 s
    // and the later rounds would measure refused work.
    auto budget = collectionBudget();
    benchmark::DoNotOptimize(machine.codex.collect(machine.codexTargets, machine.context, budget));
  }
}
BENCHMARK(BM_CodexCollectorSteady20)->Unit(benchmark::kMillisecond);

void BM_TaskDetailsGrowingRefresh50Claude20Codex(benchmark::State& state) {
  Machine machine;
  machine.warm();
  for (auto _ : state) {
    // The clock stands still while the files are written, so the figure covers reading and parsing
    // the new lines only. The files keep growing from one iteration to the next.
    state.PauseTiming();
    machine.grow();
    state.ResumeTiming();
    machine.refresh();
  }
}
BENCHMARK(BM_TaskDetailsGrowingRefresh50Claude20Codex)->Unit(benchmark::kMillisecond);

// One steady collection of 256 targets (the rows the Claude source lists at
// most) among 1,000 registered Claude Code sessions with a short transcript
// each, nothing changed since the last: the budget's 96 files let it visit
// 96 of them. Argument 1 takes the stamps through the folder watch, 0 stats
// every registration and transcript at every refresh.
void BM_ClaudeCollectorSteady256Of1000(benchmark::State& state) {
  // A folder of its own, apart from the one Machine clears and removes.
  const std::string home =
      (std::filesystem::temp_directory_path() / "oskel-bench-task-details-1000").string();
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home + "/.claude/sessions");
  ClaudeConfigRoots roots{
      [](const ProcessIdentity&) { return std::optional(ClaudeConfigLocation::standard()); }};
  // The last argument decides where file stamps come from: with argument 0 the status object gets
  // no port and has no folder watch to rely on.
  ClaudeTaskDetailCollector claude{
      nullptr, roots, FileSystemFacade::standard(), true,
      std::make_unique<WatchedFileStatus>(state.range(0) ? WatchedFileStatus::platformPort()
                                                         : nullptr)};
  TaskDetailContext context;
  context.now = kNow;
  context.homeDirectory = home;
  context.tokenSnapshotFreshness = 15;
  for (int i = 0; i < 1000; ++i) {
    const std::int32_t pid = 50000 + i;
    const std::string registration = home + "/.claude/sessions/" + std::to_string(pid) + ".json";
    // The 1,000 sessions share 200 project folders, five to each: sessions 7, 207, 407, 607 and
    // 807 all work in /work/project-7.
    const std::string work = "/work/project-" + std::to_string(i % 200);
    std::ofstream(registration) << R"({"pid":)" << pid << R"(,"sessionId":"s)" << i
                                << R"(","cwd":")" << work
                                << R"(","startedAt":1767225601000,"status":"busy"})";
    // Set back a minute for the same reason as in Machine: a fresh registration would be read
    // again at every refresh.
    std::filesystem::last_write_time(
        registration, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    const std::string folder =
        home + "/.claude/projects/" + ClaudePaths::escapedProjectDirectoryName(work);
    // Succeeds without effect when the folder exists, as it does from session 200 on.
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/s" + std::to_string(i) + ".jsonl", std::ios::binary)
        << R"({"type":"user","sessionId":"s)" << i
        << R"(","timestamp":"2026-01-01T00:00:10Z","message":{"content":"build it"}})"
           "\n"
        << claudeLine(i, 1);
    // Sessions 0 to 255 become targets. The other 744 are only registered, so the collector has to
    // find its targets among sessions nobody asked about.
    if (i < 256)
      context.targets.push_back(
          {AgentTaskBinding("claude:sess:s" + std::to_string(i), ProcessIdentity{pid, kStart},
                            "s" + std::to_string(i), kStart + 10),
           AgentKind::claude, false});
  }
  // Every target read once, then the steady refreshes.
  for (int i = 0; i < 4; ++i) {
    auto budget = collectionBudget(60);
    benchmark::DoNotOptimize(claude.collect(context.targets, context, budget));
  }
  for (auto _ : state) {
    auto budget = collectionBudget();
    auto out = claude.collect(context.targets, context, budget);
    // Overwritten at every iteration, so the report shows how many targets the last refresh had
    // details for.
    state.counters["served"] = static_cast<double>(out.size());
    benchmark::DoNotOptimize(out);
  }
  // No destructor cleans up here, so the folder is removed by hand once the loop is done.
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ClaudeCollectorSteady256Of1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 256 installed entries, a snapshot of 70 rows of which every one has details.
class Answering : public TaskDetailCollecting {
 public:
  // Must match the kind of the rows built below, or no target would be meant for this collector.
  AgentKind kind() const override { return AgentKind::claude; }
  // Gives details for every target without reading a file or touching the budget, so the cache can
  // be filled in full and what it holds is known.
  Results collect(const std::vector<TaskDetailTarget>& targets, const TaskDetailContext&,
                  ExecutionBudget&) override {
    Results out;
    for (const auto& t : targets) {
      AgentTaskDetails d;
      d.title = "a task title";
      d.workingPath = "/work/" + t.binding.rowID;
      d.activityMinutes = std::vector<AgentActivityMinute>(30);
      out.emplace(t.binding, d);
    }
    return out;
  }
};

void BM_EnrichSeventyRowsWith256Cached(benchmark::State& state) {
  TaskDetailService::Options options;
  // Gives each pid the same start time as the rows below, so that row 5, with pid 70005, gets
  // exactly the identity it carries. No real process is asked.
  options.identityForPID = [](std::int32_t pid) {
    return std::optional(ProcessIdentity{pid, kStart});
  };
  auto service = TaskDetailService::create({std::make_shared<Answering>()}, options);
  PanelSnapshot all;
  for (int i = 0; i < 256; ++i) {
    AgentRow row;
    // The ids and pids differ for each row, so the 256 rows make 256 separate entries and none
    // replaces another.
    row.id = "claude:sess:r" + std::to_string(i);
    row.kind = AgentKind::claude;
    row.process = ProcessIdentity{70000 + i, kStart};
    row.projectPath = "/work/p";
    all.rows.push_back(row);
  }
  service->refresh(TaskDetailContext::fromSnapshot(oskel::base::now(), "/home", all, {}, 15));
  // The collection can still be running when refresh returns. Without this wait the loop could
  // measure enrich against an empty or half-filled cache.
  service->waitUntilIdle();
  PanelSnapshot shown;
  // The shown rows are the first 70 of those collected, so each one finds its entry, and the other
  // 186 entries just make the cache larger.
  shown.rows.assign(all.rows.begin(), all.rows.begin() + 70);
  for (auto _ : state) benchmark::DoNotOptimize(service->enrich(shown));
  // Checked after the loop: with fewer than 256 entries the timing would be for a smaller cache,
  // so the run is reported as an error instead of a figure.
  if (service->latestDetails().size() != 256) state.SkipWithError("the cache was not filled");
}
BENCHMARK(BM_EnrichSeventyRowsWith256Cached)->Unit(benchmark::kMicrosecond);

}  // namespace

// The library's task details end to end: a stand-in Devin process holding
// its session lock over a session database with a tool call running, and a
// stand-in OpenCode process whose observed run names a session in its data
// folder's database; the agent monitor over the real process scanner with
// the library's full list of runtime sources gives their rows, and the
// default task detail service enriches them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/internet_date_time.h"
#include "base/json.h"
#include "base/scratch_folder.h"
#include "engine/core/access/access_test_support.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/test_child.h"
#include "engine/core/monitor/agent_monitor.h"
#include "engine/sources/observed/observed_run_record.h"
#include "engine/sources/runtime/registry/product_task_rules.h"
#include "engine/sources/runtime/registry/runtime_agent_sources.h"
#include "engine/sources/taskdetail/task_detail_service.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::TestChild;
using testing::waitFor;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Other tests' stand-ins run beside these: ids unique to this run.
std::string unique(const std::string& prefix) {
  std::random_device rd;
  return prefix + std::to_string(rd()) + std::to_string(rd());
}

class TaskDetailsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) savedCache_ = cache;
    ::unsetenv("XDG_CACHE_HOME");
    fs::create_directories(home_ / "bin");
  }
  void TearDown() override {
    if (savedCache_) ::setenv("XDG_CACHE_HOME", savedCache_->c_str(), 1);
  }
  std::unique_ptr<TestChild> start(const std::string& name, const std::string& env,
                                   const std::string& args) {
    fs::copy_file(testing::agentStandIn(), home_ / "bin" / name,
                  fs::copy_options::overwrite_existing);
    const fs::path folder = home_ / (name + "-project");
    fs::create_directories(folder);
    auto child = std::make_unique<TestChild>(folder, env, "exec ../bin/" + name + args);
    EXPECT_GT(child->pid(), 0);
    return child;
  }
  ProcessIdentity identity(const TestChild& child) {
    std::optional<ProcessIdentity> id;
    EXPECT_TRUE(
        waitFor([&] { return (id = WindowsProcessProbe::identity(child.pid())).has_value(); }));
    return id.value_or(ProcessIdentity{});
  }

  base::testing::ScratchFolder scratch_{"oskel-task-details-e2e-"};
  fs::path home_ = scratch_.path();
  std::optional<std::string> savedCache_;
};

TEST_F(TaskDetailsEndToEnd, DevinAndOpenCodeRowsCarryTheirSessionsDetails) {
  // Devin: the lock held by its process, a turn whose tool call runs.
  const std::string slug = unique("dv-");
  const fs::path cli = home_ / ".local/share/devin/cli";
  const fs::path lock = cli / "session_locks" / (slug + ".lock");
  write(lock, "");
  auto devin = start("devin", "OSKEL_DUMMY_HOLD='" + lock.string() + "' ", "");
  identity(*devin);
  std::ofstream(lock) << devin->pid() << "\n";
  {
    testing::Writer w((cli / "sessions.db").string());
    w.exec("CREATE TABLE sessions (id TEXT, main_chain_id TEXT, title TEXT)");
    w.exec(
        "CREATE TABLE message_nodes (row_id INTEGER PRIMARY KEY, node_id TEXT, session_id TEXT, "
        "parent_id TEXT, "
        "created_at REAL, chat_message TEXT, metadata TEXT, tool_call_state TEXT)");
    w.exec(
        "CREATE TABLE tool_call_state (session_id TEXT, tool_call_id TEXT, tool_call_json TEXT, "
        "tool_call_update_json TEXT)");
    w.exec("INSERT INTO sessions VALUES ('" + slug + "', 'tip', 'Port the parser')");
    const std::string at = std::to_string(static_cast<long long>(base::now().unixSeconds()));
    w.exec("INSERT INTO message_nodes VALUES (1, 'u', '" + slug + "', '', " + at +
           R"(, '{"role":"user","metadata":{"created_at":")" + at + R"("}}', '{}', NULL))");
    w.exec(
        "INSERT INTO message_nodes VALUES (2, 'tip', '" + slug + "', 'u', " + at +
        R"(, '{"role":"assistant","metadata":{"created_at":")" + at +
        R"(","finish_reason":"tool_calls","generation_model":"swe-e2e"},"tool_calls":[{"id":"exec_1","name":"exec","kind":"execute"}]}', '{"generation_model":"swe-e2e"}', '{"status":"running"}'))");
    w.exec("INSERT INTO tool_call_state VALUES ('" + slug +
           R"(', 'exec_1', '{"kind":"execute","title":"make test"}', '{"status":"in_progress"}'))");
  }

  // OpenCode: an interactive process, its observed run naming a session of
  // its data folder's database.
  const std::string session = unique("ses_");
  const fs::path data = home_ / ".local/share/opencode";
  fs::create_directories(data);
  {
    testing::Writer w((data / "opencode.db").string());
    w.exec(
        "CREATE TABLE session (id TEXT, time_created INTEGER, time_updated INTEGER, title TEXT, "
        "tokens_input INTEGER, tokens_output INTEGER, tokens_cache_read INTEGER, "
        "tokens_cache_write INTEGER)");
    const std::string ms = std::to_string(static_cast<long long>(base::now().unixSeconds() * 1000));
    w.exec("INSERT INTO session VALUES ('" + session + "', " + ms + ", " + ms +
           ", 'Refactor the parser', 1200, 300, "
           "50, 7)");
  }
  auto opencode = start("opencode", "", "");
  const ProcessIdentity owner = identity(*opencode);
  const std::string runID = unique("run-");
  base::Json record{{"schemaVersion", 1},
                    {"source", "opencode"},
                    {"sourceRoot", data.string()},
                    {"runID", runID},
                    {"producerInstanceID", "producer-1"},
                    {"ownerPID", opencode->pid()},
                    {"ownerStartedAt", base::formatInternetDateTime(owner.startTime)},
                    {"sequence", 1},
                    {"observedAt", base::formatInternetDateTime(base::now())},
                    {"phase", "running"},
                    {"sessionID", session},
                    {"projectPath", (home_ / "opencode-project").string()}};
  write(home_ / ".cache/oskel/observed-runs/v1" / (runID + ".json"), record.dump());

  AgentMonitor monitor(RuntimeAgentSources::make(false), home_.string(), 600, std::nullopt, true,
                       nullptr, productTaskRules());
  const auto service = TaskDetailService::create();
  const std::string devinRow = "devin:session:" + slug;
  const std::string opencodeRow = ObservedRunKey::rowID(AgentKind::opencode, data.string(), runID);
  const auto find = [](const PanelSnapshot& s, const std::string& id) -> const AgentRow* {
    for (const auto& r : s.rows)
      if (r.id == id || r.id.starts_with(id + "@")) return &r;
    return nullptr;
  };
  PanelSnapshot enriched;
  const bool both = waitFor(
      [&] {
        const PanelSnapshot snapshot = monitor.snapshot();
        service->refresh(
            TaskDetailContext::fromSnapshot(snapshot.capturedAt, home_.string(), snapshot, {}, 15));
        service->waitUntilIdle();
        enriched = service->enrich(snapshot);
        const AgentRow* d = find(enriched, devinRow);
        const AgentRow* o = find(enriched, opencodeRow);
        return d && d->details && d->details->modelID && d->details->operation && o && o->details &&
               o->details->tokens;
      },
      60);
  ASSERT_TRUE(both) << [&] {
    std::string rows;
    for (const auto& r : enriched.rows) rows += "\n  " + r.id + (r.details ? " (details)" : "");
    return rows;
  }();
  const AgentTaskDetails& d = *find(enriched, devinRow)->details;
  EXPECT_EQ(d.sessionID, slug);
  EXPECT_EQ(d.title, "Port the parser");
  EXPECT_EQ(d.modelID, "swe-e2e");
  EXPECT_EQ(d.operation, AgentOperationKind::command);
  EXPECT_EQ(d.activityDetail, "make test");

  const AgentTaskDetails& o = *find(enriched, opencodeRow)->details;
  EXPECT_EQ(o.sessionID, session);
  EXPECT_EQ(o.title, "Refactor the parser");
  ASSERT_TRUE(o.tokens);
  EXPECT_EQ(o.tokens->input, 1200);
  EXPECT_EQ(o.tokens->total, 1557);
}

}  // namespace
}  // namespace oskel::engine

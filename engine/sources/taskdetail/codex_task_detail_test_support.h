/*
 * Builds on disk what a Codex collector reads and runs the collector over it. A test makes a
 * CodexHome, fills it with database and write, then passes a collector and a target to collect.
 * The fixed times fit together: the run starts at 11:00, the rollout lines follow within two
 * minutes, and kNow is 12:00.
 */
#pragma once
// A Codex home for the task detail tests: the state database with one
// thread row and the thread's rollout in its dated folder.

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/access/access_test_support.h"
#include "engine/sources/taskdetail/codex_task_detail_collector.h"
#include "engine/sources/taskdetail/task_detail_test_support.h"

namespace oskel::engine::testing {

namespace fs = std::filesystem;
using base::Instant;

inline const Instant kNow = at("2025-01-02T12:00:00Z");
inline const std::string kTid = "0199aaaa-bbbb-cccc-dddd-eeeeffff0001";

// The payload goes in unescaped, so it must already be valid JSON; the closing newline makes each
// result one whole JSONL record.
inline std::string line(const char* ts, const std::string& payload) {
  return std::string(R"({"timestamp":")") + ts + R"(","type":"event_msg","payload":)" + payload +
         "}\n";
}

// The path members build on one another from dir downwards, so their declaration order is also
// their required initialisation order.
struct CodexHome {
  testing::ScratchFolder dir{"oskel-td-codex-"};
  std::string home = dir.path();
  std::string codex = home + "/.codex";
  std::string rollout =
      codex + "/sessions/2025/01/02/rollout-2025-01-02T11-00-00-" + kTid + ".jsonl";

  // Only the folders are made here; a test that calls neither database nor write has no state file
  // and no rollout.
  CodexHome() { fs::create_directories(fs::path(rollout).parent_path()); }
  void database(const std::string& rolloutPath, const std::string& cwd = "/work/codex-app") {
    testing::Writer w(codex + "/state_5.sqlite");
    w.exec(
        "CREATE TABLE threads(id TEXT PRIMARY KEY, title TEXT, name TEXT, model TEXT, rollout_path "
        "TEXT, "
        "updated_at INTEGER, updated_at_ms TEXT, cwd TEXT);");
    // Both update times lie just after the run's start: 1735815600 is 11:00:00Z in seconds, and
    // 1735815601500 is 1.5 seconds later in milliseconds, held as text.
    w.exec("INSERT INTO threads VALUES('" + kTid + "','Title column','Thread name','gpt-test','" +
           rolloutPath + "',1735815600,'1735815601500','" + cwd + "');");
  }
  // Replaces the rollout unless append is set; the temporary stream closes before the method
  // returns, so a collect that follows sees the full text.
  void write(const std::string& text, bool append = false) const {
    std::ofstream(rollout,
                  append ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary)
        << text;
  }
  TaskDetailTarget target(bool completed = false,
                          const std::string& rowID = "codex:" + kTid) const {
    return TaskDetailTarget{
        AgentTaskBinding(rowID, ProcessIdentity{321, at("2025-01-02T10:00:00Z")}, "turn-1",
                         at("2025-01-02T11:00:00Z")),
        AgentKind::codex, completed};
  }
  CodexTaskDetailCollector collector(const CodexLockHolderCache* locks = nullptr) const {
    return CodexTaskDetailCollector(nullptr, nullptr, nullptr, FileSystemFacade::standard(), false,
                                    locks);
  }
  // The caller owns the collector, so repeated calls can test what it remembers, while the budget
  // is new each time.
  std::optional<AgentTaskDetails> collect(CodexTaskDetailCollector& c,
                                          const TaskDetailTarget& t) const {
    auto b = roomyBudget();
    auto out = c.collect({t}, TaskDetailContext{kNow, home, {t}, {}, 15}, b);
    auto it = out.find(t.binding);
    if (it == out.end()) return std::nullopt;
    return it->second;
  }
};

// The function call c1 has no result line, so the turn ends with that call still open.
inline const std::string kTurn =
    line("2025-01-02T11:00:01Z", R"({"type":"task_started","turn_id":"turn-1"})") +
    line(
        "2025-01-02T11:01:00Z",
        R"({"type":"token_count","info":{"last_token_usage":{"total_tokens":9000},"model_context_window":200000}})") +
    line("2025-01-02T11:02:00Z", R"({"type":"function_call","call_id":"c1","name":"shell"})");

}  // namespace oskel::engine::testing

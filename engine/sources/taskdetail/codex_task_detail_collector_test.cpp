#include "engine/sources/taskdetail/codex_task_detail_collector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/sources/codex/codex_rollout_test_lines.h"
#include "engine/sources/taskdetail/codex_task_detail_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using base::Instant;
using namespace testing;

TEST(CodexTaskDetailCollector, ThreadRowAndRollout) {
  CodexHome h;
  h.database(h.rollout, "\\\\?\\C:\\work\\app");
  h.write(kTurn);
  auto c = h.collector();
  auto d = h.collect(c, h.target());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sessionID, kTid);
  EXPECT_EQ(d->title, "Thread name");  // the name wins over the title column
  EXPECT_EQ(d->modelID, "gpt-test");
  EXPECT_EQ(d->workingPath, "C:\\work\\app");
  EXPECT_EQ(d->transcriptPath, h.rollout);
  EXPECT_EQ(d->contextTokens, 9000);
  EXPECT_EQ(d->contextCapacity, 200000);
  EXPECT_EQ(d->operation, AgentOperationKind::command);
  // updated_at_ms (as milliseconds) wins; the newer rollout event wins over both.
  EXPECT_EQ(d->sourceUpdatedAt, at("2025-01-02T11:02:00Z"));
  ASSERT_TRUE(d->activityMinutes);

  // The call ends and the turn goes on: thinking. The turn ends: no operation.
  h.write(line("2025-01-02T11:03:00Z", R"({"type":"function_call_output","call_id":"c1"})"), true);
  EXPECT_EQ(h.collect(c, h.target())->operation, AgentOperationKind::thinking);
  h.write(line("2025-01-02T11:04:00Z", R"({"type":"task_complete"})"), true);
  EXPECT_FALSE(h.collect(c, h.target())->operation);
}

TEST(CodexTaskDetailCollector, ThreadStatementSelectsWhatTheTableHas) {
  EXPECT_EQ(
      CodexTaskDetailCollector::ThreadsTable::threadStatement(
          {"id", "title", "name", "rollout_path", "updated_at", "updated_at_ms", "extra"}),
      "SELECT id, title, name, rollout_path, updated_at, updated_at_ms FROM threads WHERE id = ?");
}

TEST(CodexTaskDetailCollector, RowIdsAndLockOwnership) {
  CodexHome h;
  h.write(kTurn);
  auto c = h.collector();
  EXPECT_FALSE(h.collect(c, h.target(false, "codex:")));
  EXPECT_FALSE(h.collect(c, h.target(false, "claude:" + kTid)));
  EXPECT_FALSE(h.collect(c, h.target(false, "codex:../../etc")));

  CodexLockHolderCache locks(30, 60, 4, [](const std::string&) {
    return CodexLockHolderCache::Answer::open({999}, std::nullopt, std::nullopt);
  });
  auto owned = h.collector(&locks);
  EXPECT_TRUE(h.collect(owned, h.target()));  // nothing remembered yet: collected
  const std::string lock = h.codex + "/thread-writer-locks/" + kTid + ".lock";
  (void)locks.answers({lock}, h.codex + "/thread-writer-locks", kNow, true);
  EXPECT_FALSE(h.collect(owned, h.target()));     // held by another process only
  EXPECT_TRUE(h.collect(owned, h.target(true)));  // a finished task is not checked
}

TEST(CodexTaskDetailCollector, CursorFollowsTheSameFileAndRereadsAReplacedOne) {
  CodexHome h;
  h.write(kTurn);
  auto c = h.collector();
  ASSERT_TRUE(h.collect(c, h.target()));
  const auto processed = c.cursors().begin()->second.processedTo;
  // A partial line waits for its newline.
  const std::string next =
      line("2025-01-02T11:05:00Z", R"({"type":"function_call","call_id":"c2","name":"read"})");
  h.write(next.substr(0, 30), true);
  EXPECT_EQ(h.collect(c, h.target())->operation, AgentOperationKind::command);
  EXPECT_EQ(c.cursors().begin()->second.processedTo, processed);
  h.write(next.substr(30), true);
  EXPECT_EQ(h.collect(c, h.target())->operation, AgentOperationKind::reading);

  // Rewritten with another first byte: read cold (the old calls are gone).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  h.write(" " + line("2025-01-02T11:06:00Z", R"({"type":"task_started","turn_id":"turn-1"})") +
          std::string(600, ' ') + "\n");
  EXPECT_EQ(h.collect(c, h.target())->operation, AgentOperationKind::thinking);

  // A collect without the task drops its cursor.
  auto b = roomyBudget();
  (void)c.collect({}, TaskDetailContext{kNow, h.home, {}, {}, 15}, b);
  auto other = h.target(false, "codex:another-thread");
  b = roomyBudget();
  (void)c.collect({other}, TaskDetailContext{kNow, h.home, {other}, {}, 15}, b);
  EXPECT_TRUE(c.cursors().empty());
}

TEST(CodexTaskDetailCollector, CompletedTaskKeepsItsRollout) {
  CodexHome h;
  h.write(kTurn);
  auto c = h.collector();
  ASSERT_TRUE(h.collect(c, h.target(true)));
  // Months later the dated folders searched no longer hold the day; the
  // finished task is still read from the rollout remembered for it.
  const Instant later = at("2025-06-01T12:00:00Z");
  auto t = h.target(true);
  auto b = roomyBudget();
  auto out = c.collect({t}, TaskDetailContext{later, h.home, {t}, {}, 15}, b);
  ASSERT_TRUE(out.count(t.binding));
  EXPECT_EQ(out.at(t.binding).transcriptPath, h.rollout);
  // A live task gets no such help.
  auto live = h.target(false);
  auto fresh = h.collector();
  b = roomyBudget();
  EXPECT_FALSE(fresh.collect({live}, TaskDetailContext{later, h.home, {live}, {}, 15}, b)
                   .count(live.binding));
}

TEST(CodexTaskDetailCollector, AShellCommandIsACommandUntilItsOutput) {
  // The lines Codex leaves newest while `sleep 30` runs: the call, written
  // "completed" as the model's response item, then the usage record of the
  // response, a line with no payload type.
  const std::string running = codexExecCall("turn-1", "2025-01-02T11:02:00.000Z");
  const std::string call = running.substr(0, running.find('\n') + 1);
  const std::string usage = running.substr(call.size());
  const std::string start = line(
      "2025-01-02T11:00:00Z",
      R"({"type":"task_started","turn_attribution":{"turn_id":"turn-1"},"model_context_window":272000})");
  for (bool appended : {false, true}) {
    CodexHome h;
    auto c = h.collector();
    if (appended) {
      h.write(start);
      EXPECT_EQ(h.collect(c, h.target())->operation, AgentOperationKind::thinking);
      h.write(call, true);
      EXPECT_EQ(h.collect(c, h.target())->operation, AgentOperationKind::command);
      h.write(usage, true);
    } else {
      h.write(start + running);
    }
    EXPECT_EQ(h.collect(c, h.target())->operation, AgentOperationKind::command) << appended;
    EXPECT_EQ(h.collect(c, h.target())->operation, AgentOperationKind::command) << appended;
    // Its output ends it; the turn goes on.
    h.write(
        R"({"timestamp":"2025-01-02T11:02:30.000Z","ordinal":9,"type":"response_item","payload":{"type":"function_call_output","call_id":"call_7","output":"done\n"}})"
        "\n",
        true);
    EXPECT_EQ(h.collect(c, h.target())->operation, AgentOperationKind::thinking) << appended;
  }
}

}  // namespace
}  // namespace oskel::engine

#include <gtest/gtest.h>

#include "engine/sources/codex/codex_rollout_execution.h"
#include "engine/sources/codex/codex_rollout_test_lines.h"
#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

using CRE = CodexRolloutExecution;
using State = AgentExecutionState;
using namespace testing;

const base::Instant kSliceOwnerStart = base::Instant::fromUnixSeconds(1'735'787'000);

CRE::SliceScan scan(const std::string& bytes, bool reachedStart = false,
                    const std::optional<CRE::Result>& seed = std::nullopt,
                    ExecutionBudget* budget = nullptr) {
  auto b = roomyBudget();
  auto lines = LogTail::splitLines(bytes, true);
  return CRE::interpret(bytes, lines, reachedStart, seed, false, kSliceOwnerStart,
                        budget ? *budget : b);
}

TEST(CodexInterpretationTest, EndsGiveIdleWithTheirToken) {
  auto done = scan(codexStarted("t1", 1'735'787'010) +
                   codexEvent("task_complete", R"("turn_id":"t1","completed_at":1735787100.5)"));
  ASSERT_TRUE(done.res);
  EXPECT_EQ(done.res->state, State::idle);
  EXPECT_EQ(done.res->taskID, "t1");
  EXPECT_EQ(done.res->endedAt, base::Instant::fromUnixSeconds(1'735'787'100.5));
  EXPECT_EQ(done.res->waitingReason, "finished");
  EXPECT_TRUE(done.boundary);
  EXPECT_EQ(scan(codexEvent("turn_aborted", R"("turn_id":"t1")")).res->waitingReason, "cancelled");
  EXPECT_EQ(scan(codexEvent("turn_failed")).res->waitingReason, "failed");
  EXPECT_EQ(CRE::terminalToken("task_failed"), "failed");
}

TEST(CodexInterpretationTest, TaskStartAgainstTheOwnerStart) {
  auto running = scan(codexStarted("t1", 1'735'786'999) + codexCall("apply_patch"));
  ASSERT_TRUE(running.res);
  EXPECT_EQ(running.res->state,
            State::running);  // exactly one second before the owner: still this process
  EXPECT_EQ(running.res->activity, AgentActivityKind::editing);
  EXPECT_EQ(running.res->startedAt, base::Instant::fromUnixSeconds(1'735'786'999));
  auto old = scan(codexStarted("t0", 1'735'786'998.5));
  EXPECT_EQ(old.res->state, State::idle);
  EXPECT_EQ(old.res->taskID, "t0");
  EXPECT_EQ(scan(codexStarted("t1", 1'735'787'010)).res->activity, AgentActivityKind::thinking);
  EXPECT_EQ(scan(codexStarted("t1", 1'735'787'010) + codexEvent("function_call")).res->activity,
            AgentActivityKind::thinking);
}

TEST(CodexInterpretationTest, BlocksAndResumes) {
  const std::string start = codexStarted("t1", 1'735'787'010);
  auto approval = scan(start + codexEvent("exec_approval_request", R"("turn_id":"t1")"));
  ASSERT_TRUE(approval.res);
  EXPECT_EQ(approval.res->state, State::waiting);
  EXPECT_EQ(approval.res->waitingReason, "approval");
  EXPECT_EQ(approval.res->startedAt, base::Instant::fromUnixSeconds(1'735'787'010));
  EXPECT_EQ(scan(start + codexEvent("request_user_input", R"("turn_id":"t1")")).res->waitingReason,
            "input");
  auto resumed = scan(start + codexEvent("exec_approval_request", R"("turn_id":"t1")") +
                      codexEvent("exec_command_begin"));
  EXPECT_EQ(resumed.res->state, State::running);
  EXPECT_EQ(resumed.res->activity, AgentActivityKind::command);
}

TEST(CodexInterpretationTest, WithoutADecisiveLine) {
  EXPECT_EQ(scan(codexTokenCount(), true).res, CRE::Result{});
  EXPECT_FALSE(scan(codexTokenCount(), false).res);
  CRE::Result waiting{State::waiting, "t1", std::nullopt, std::nullopt, std::nullopt, "approval"};
  auto resumed = scan(codexEvent("exec_command_end"), false, waiting);
  EXPECT_EQ(resumed.res->state, State::running);
  EXPECT_EQ(resumed.res->activity, AgentActivityKind::thinking);
  EXPECT_FALSE(resumed.res->waitingReason);
  EXPECT_TRUE(resumed.sawWork);

  // The gate: token counts are never decoded, but each costs one parse.
  auto budget = roomyBudget();
  budget.parsesLeft = 3;
  auto cut = scan(codexTokenCount() + codexTokenCount() + codexTokenCount() + codexTokenCount(),
                  false, std::nullopt, &budget);
  EXPECT_EQ(budget.refusedCount, 1);
  EXPECT_EQ(cut.unevaluatedEnd, static_cast<std::int64_t>(codexTokenCount().size()));
  // A marker inside a quoted output is decoded but does not decide.
  const std::string quoted =
      R"({"type":"event_msg","payload":{"type":"exec_command_output","text":"\"task_started\""}})"
      "\n";
  auto notStart = scan(quoted);
  EXPECT_FALSE(notStart.boundary);
  EXPECT_TRUE(notStart.sawWork);
}

TEST(CodexInterpretationTest, ToolNamesToActivities) {
  struct Case {
    const char* type;
    const char* tool;
    std::optional<AgentActivityKind> kind;
  } cases[] = {
      {"function_call", "read_file", AgentActivityKind::reading},
      {"function_call", "apply_patch", AgentActivityKind::editing},
      {"custom_tool_call", "exec_command", AgentActivityKind::command},
      {"function_call", "edit_then_read", AgentActivityKind::editing},
      {"function_call", "Shell", AgentActivityKind::command},
      {"function_call", "ponder", std::nullopt},
      {"exec_command_begin", nullptr, AgentActivityKind::command},
      {"agent_message", nullptr, AgentActivityKind::thinking},
      {"token_count", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CRE::activityKind(std::string(c.type),
                                c.tool ? std::optional<std::string>(c.tool) : std::nullopt),
              c.kind)
        << c.type;
  }
}

TEST(CodexInterpretationTest, HostileLines) {
  std::string nested = std::string(50'000, '[') + "\"task_complete\"\n";
  std::string enormous =
      R"({"payload":{"type":"task_complete","x":")" + std::string(5 * 1024 * 1024, 'x') + "\"}}\n";
  std::string bad = R"({"payload":{"type":"exec_command_begin","cmd":")"
                    "\xff\xfe"
                    R"("}})"
                    "\n";
  auto s = scan(codexStarted("t1", 1'735'787'010) + bad + nested + enormous +
                "{\"payload\":{\"type\":\"task_comp");
  ASSERT_TRUE(s.res);
  EXPECT_EQ(s.res->state, State::running);
  EXPECT_EQ(s.res->activity, AgentActivityKind::command);
}

}  // namespace
}  // namespace oskel::engine

/*
 * Runs the rollout evaluation against real files in a scratch folder, handing the cursor of one
 * scan to the next as a caller would. The tests write or append lines, evaluate, and check both
 * the answer and the cursor's offsets. Refused budgets, distant starts and oversized lines leave a
 * cursor unresolved; those tests repeat the evaluation until it settles, with a limit on the scans
 * so that a stuck cursor fails instead of looping.
 */
#include <gtest/gtest.h>

#include "engine/core/access/scan_work.h"
#include "engine/sources/codex/codex_rollout_execution.h"
#include "engine/sources/codex/codex_rollout_test_lines.h"
#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

using CRE = CodexRolloutExecution;
using State = AgentExecutionState;
using namespace testing;

// Ten seconds before the start time that most tests give their turn, so that turn falls within the
// owner's lifetime.
const base::Instant kLocatedOwnerStart = base::Instant::fromUnixSeconds(1'735'787'000);

class CodexEvaluationTest : public ::testing::Test {
 protected:
  // Takes a new stamp on each call, so whatever a test has just written counts as seen by this
  // scan.
  CRE::Evaluation evaluate(const std::optional<CRE::Cursor>& cached, ExecutionBudget& budget,
                           const std::string& owner = "owner-1") {
    auto stamp = LogTail::stamp(path);
    EXPECT_TRUE(stamp);
    return CRE::evaluateLocated(cached, path, *stamp, owner, kLocatedOwnerStart, budget);
  }
  // Each call gets a budget of its own, so a refusal in one scan cannot spill into the next.
  CRE::Evaluation evaluate(const std::optional<CRE::Cursor>& cached,
                           const std::string& owner = "owner-1") {
    auto budget = roomyBudget();
    return evaluate(cached, budget, owner);
  }

  TailScratch dir;
  std::string path = dir / "rollout-2025-01-02T03-04-05-t.jsonl";
};

// Takes one thread through its life: started, unchanged, grown, a line half written, and finished.
// The cursor from each scan feeds the next, so the steps depend on their order.
TEST_F(CodexEvaluationTest, FollowsAThreadAcrossScans) {
  writeFile(path,
            codexTokenCount() + codexStarted("t1", 1'735'787'010) + codexEvent("agent_reasoning"));
  auto first = evaluate(std::nullopt);
  ASSERT_TRUE(first.result);
  EXPECT_EQ(first.result->state, State::running);
  EXPECT_EQ(first.result->activity, AgentActivityKind::thinking);

  // Unchanged and settled: no read at all.
  auto [same, work] = ScanWork::capture([&] { return evaluate(first.cursor); });
  EXPECT_EQ(same.result, first.result);
  EXPECT_EQ(work.bytesRead, 0);

  appendFile(path, codexEvent("exec_command_begin"));
  auto grown = evaluate(first.cursor);
  ASSERT_TRUE(grown.result);
  EXPECT_EQ(grown.result->activity, AgentActivityKind::command);
  EXPECT_TRUE(grown.cursor->rangeEmpty());

  const std::string end =
      codexEvent("task_complete", R"("turn_id":"t1","completed_at":1735787100)");
  appendFile(path, end.substr(0, 20));
  // Twenty bytes without a newline are no line yet. The answer and processedTo stay while the
  // stamp moves on, and the scan after the second append reads the line whole.
  auto partial = evaluate(grown.cursor);
  EXPECT_EQ(partial.result, grown.result);
  EXPECT_EQ(partial.cursor->processedTo, grown.cursor->processedTo);
  EXPECT_EQ(partial.cursor->stamp, *LogTail::stamp(path));
  appendFile(path, end.substr(20));
  auto done = evaluate(partial.cursor);
  ASSERT_TRUE(done.result);
  EXPECT_EQ(done.result->state, State::idle);
  EXPECT_EQ(done.result->waitingReason, "finished");
}

TEST_F(CodexEvaluationTest, FreshEvaluations) {
  writeFile(path, codexTokenCount() + codexTokenCount());
  auto idle = evaluate(std::nullopt);
  EXPECT_EQ(idle.result, CRE::Result{});  // the whole file, nothing decisive

  writeFile(path, codexStarted("t1", 1'735'787'010));
  auto first = evaluate(std::nullopt);
  auto cursor = *first.cursor;
  // A phase that a fresh evaluation would not give. It comes back as 0 below, which shows that the
  // cursor of another owner was not carried on.
  cursor.phase = 9;
  auto otherOwner = evaluate(cursor, "owner-2");
  EXPECT_EQ(otherOwner.cursor->ownerKey, "owner-2");
  EXPECT_EQ(otherOwner.cursor->phase, 0);
}

// The phase shows which way was taken: appendPath keeps the 5 of a settled cursor, while a full
// read starts again at 0. Growth of exactly maxAppendBytes is still an append, and one byte more
// is not.
TEST_F(CodexEvaluationTest, AppendLimit) {
  writeFile(path, codexStarted("t1", 1'735'787'010));
  for (std::uint64_t extra : {CRE::maxAppendBytes, CRE::maxAppendBytes + 1}) {
    auto first = evaluate(std::nullopt);
    auto cursor = *first.cursor;
    cursor.phase = 5;
    const std::string line = codexTokenCount();
    // Padding and line together make exactly `extra` bytes. The newline at the padding's end keeps
    // the token line separate.
    std::string growth(extra - line.size(), ' ');
    growth.back() = '\n';
    appendFile(path, growth + line);
    auto next = evaluate(cursor);
    ASSERT_TRUE(next.cursor);
    EXPECT_EQ(next.cursor->phase, extra == CRE::maxAppendBytes ? 5 : 0) << extra;
    writeFile(path, codexStarted("t1", 1'735'787'010));
  }
}

TEST_F(CodexEvaluationTest, RefusedAppendIsOwed) {
  writeFile(path, codexStarted("t1", 1'735'787'010));
  auto first = evaluate(std::nullopt);
  ASSERT_TRUE(first.result);
  std::string growth;
  for (int i = 0; i < 10; ++i) growth += codexEvent("agent_reasoning");
  appendFile(path, growth);
  auto budget = roomyBudget();
  // Ten lines are appended and three can be parsed. Lines are taken newest first, so the seven
  // oldest stay owed, from the old processedTo on.
  budget.parsesLeft = 3;
  auto cut = evaluate(first.cursor, budget);
  EXPECT_FALSE(cut.result);
  EXPECT_EQ(cut.cursor->result, first.result);
  EXPECT_EQ(cut.cursor->pendingFrom, first.cursor->processedTo);
  EXPECT_EQ(cut.cursor->pendingTo,
            first.cursor->processedTo + 7 * codexEvent("agent_reasoning").size());
  // processedTo covers the whole append all the same; the owed range alone remembers what was not
  // examined.
  EXPECT_EQ(cut.cursor->processedTo, LogTail::stamp(path)->size);

  // Catch-up steps drain the owed range; top and bottom take turns.
  auto cursor = *cut.cursor;
  std::vector<std::uint8_t> phases;
  std::optional<CRE::Result> result;
  // The held result leaves two kinds of step, top and bottom. The cursor starts at phase 0, so the
  // first scan moves it to 1 and takes the bottom step.
  for (int scan = 0; scan < 10 && cursor.unresolved(); ++scan) {
    auto e = evaluate(cursor);
    cursor = *e.cursor;
    phases.push_back(cursor.phase);
    result = e.result;
  }
  EXPECT_FALSE(cursor.unresolved());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, State::running);
  EXPECT_EQ(result->taskID, "t1");
  EXPECT_FALSE(phases.empty());
}

// The 600 token lines are passed without decoding and the start line stops the run, so the offset
// is 1000 plus the length of that line. Charges fall due after 256 and 512 lines, which makes two.
TEST_F(CodexEvaluationTest, InertStretchesAreSkippedCheaply) {
  std::string body = codexStarted("t1", 1'735'787'010);
  for (int i = 0; i < 600; ++i) body += codexTokenCount();
  writeFile(path, body);
  auto budget = roomyBudget();
  const auto before = budget.parsesLeft;
  auto base = CRE::inertSuffixStart(body, 1000, budget);
  ASSERT_TRUE(base);
  EXPECT_EQ(*base, 1000 + codexStarted("t1", 1'735'787'010).size());
  EXPECT_EQ(before - budget.parsesLeft, 2);  // one parse per 256 lines passed
  auto prefix = CRE::inertPrefixEnd(codexTokenCount() + codexStarted("t1", 1), 0, budget);
  EXPECT_EQ(prefix, codexTokenCount().size());
  EXPECT_FALSE(CRE::inertPrefixEnd(codexStarted("t1", 1), 0, budget));
}

// Puts the only decisive lines before 6 MiB of inert ones, so the first scan cannot answer and
// deepStep has to walk back to the file's start.
TEST_F(CodexEvaluationTest, AStartFarBackIsFoundByLaterScans) {
  std::string body = codexStarted("t1", 1'735'787'010) + codexCall("read_file");
  const std::string filler = codexTokenCount();
  while (body.size() < 6 * 1024 * 1024) body += filler;
  writeFile(path, body);
  auto first = evaluate(std::nullopt);
  ASSERT_TRUE(first.cursor);
  EXPECT_FALSE(first.result);  // nothing decisive in the newest 4 MiB
  EXPECT_TRUE(first.cursor->unresolved());

  auto cursor = *first.cursor;
  std::optional<CRE::Result> result;
  int scans = 0;
  for (; scans < 30 && cursor.unresolved(); ++scans) {
    auto e = evaluate(cursor);
    cursor = *e.cursor;
    result = e.result;
  }
  EXPECT_FALSE(cursor.unresolved()) << scans;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, State::running);
  EXPECT_EQ(result->taskID, "t1");
  // The activity comes from the call right after the start line, so the walk must keep what it
  // learns there along with the state.
  EXPECT_EQ(result->activity, AgentActivityKind::reading);
}

TEST_F(CodexEvaluationTest, HostileRollouts) {
  const std::string fixture = std::string(OSKEL_TESTDATA_DIR) + "/testdata/codex_hostile.jsonl";
  std::ifstream in(fixture, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  // An end line of more than 5 MiB, larger than the 4 MiB that a fresh read takes in.
  const std::string huge = R"({"payload":{"type":"task_complete","out":")" +
                           std::string(5 * 1024 * 1024, 'z') + "\"}}\n";
  writeFile(path, bytes + huge + codexEvent("exec_command_output_delta"));
  auto e = evaluate(std::nullopt);
  ASSERT_TRUE(e.cursor);
  // The enormous end line never fits a window; the search walks below it.
  auto cursor = *e.cursor;
  std::optional<CRE::Result> result = e.result;
  for (int scan = 0; scan < 10 && cursor.unresolved(); ++scan) {
    auto next = evaluate(cursor);
    cursor = *next.cursor;
    result = next.result;
  }
  ASSERT_TRUE(result);
  // Still running: the oversized end line was passed over, and the answer comes from the lines
  // before it.
  EXPECT_EQ(result->state, State::running);
  EXPECT_EQ(result->taskID, "t9");

  // A file replaced between two scans is read afresh.
  const std::string other = dir / "other";
  writeFile(other, codexEvent("turn_aborted", R"("turn_id":"t10")"));
  // The path now leads to another file with another ino, so the old cursor must not be used
  // although path and owner are the same.
  std::filesystem::rename(other, path);
  auto replaced = evaluate(cursor);
  ASSERT_TRUE(replaced.result);
  EXPECT_EQ(replaced.result->waitingReason, "cancelled");
}

// A command must show as the activity however its lines arrive. A fresh read sees them with the
// turn's start, while an append sees them against a held result that says thinking.
TEST_F(CodexEvaluationTest, ARunningShellCommandStaysACommand) {
  const std::string start = codexStarted("t1", 1'735'787'010) + codexEvent("agent_reasoning");
  // Read afresh, and appended to a thinking turn in one piece or line by line.
  writeFile(path, start + codexExecCall("t1"));
  auto fresh = evaluate(std::nullopt);
  ASSERT_TRUE(fresh.result);
  EXPECT_EQ(fresh.result->activity, AgentActivityKind::command);

  const std::string call = codexExecCall("t1");
  // Splits after the first newline, so both pieces hold whole lines and the second is judged with
  // the first already processed.
  const std::size_t split = call.find('\n') + 1;
  for (bool lineByLine : {false, true}) {
    writeFile(path, start);
    auto cursor = evaluate(std::nullopt).cursor;
    ASSERT_EQ(cursor->result->activity, AgentActivityKind::thinking);
    std::optional<CRE::Result> result;
    for (const std::string& piece :
         lineByLine ? std::vector<std::string>{call.substr(0, split), call.substr(split)}
                    : std::vector<std::string>{call}) {
      appendFile(path, piece);
      auto e = evaluate(cursor);
      cursor = e.cursor;
      result = e.result;
    }
    ASSERT_TRUE(result) << lineByLine;
    EXPECT_EQ(result->state, State::running) << lineByLine;
    EXPECT_EQ(result->activity, AgentActivityKind::command) << lineByLine;
    // Later scans of the unchanged file keep it.
    EXPECT_EQ(evaluate(cursor).result, result) << lineByLine;
  }
}

}  // namespace
}  // namespace oskel::engine

/*
 * Feeds small transcripts, built as strings, straight into the interpretation and checks turn
 * start, activity and reported offsets without touching a file. The helper run splits the text
 * into lines and interprets them with an optional seed and base. Records are concatenated oldest
 * first, while the interpretation walks from the end, so the order of the pieces in an expression
 * decides which record wins. Expected positions are computed from the lengths of those pieces.
 */
#include <gtest/gtest.h>

#include "base/internet_date_time.h"
#include "engine/sources/claude/claude_transcript_execution.h"
#include "engine/sources/claude/claude_transcript_test_lines.h"
#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

using CTE = ClaudeTranscriptExecution;
using namespace testing;

base::Instant instantOf(const std::string& ts) {
  return *base::parseInternetDateTimeEither(ts);
}

// Keeps the text next to the outcome, because the offsets in the outcome refer to it.
struct Interpreted {
  std::string bytes;
  CTE::Interpretation out;
};

Interpreted run(const std::string& bytes, ExecutionBudget& budget,
                const std::optional<std::string>& session = "s1",
                const std::optional<CTE::Result>& seed = std::nullopt, std::uint64_t base = 0) {
  Interpreted r{bytes, {}};
  // Splits the stored copy and not the argument: interpret measures each line's offset against the
  // bytes it is given, so both must be the same buffer.
  auto lines = LogTail::splitLines(r.bytes, true);
  r.out = CTE::interpret(r.bytes, lines, seed, session, base, budget);
  return r;
}

// Covers each way to a verdict: string content, even empty, is a prompt; an array needs an element
// other than a tool result, and one without a type qualifies; an empty array, a non-object
// element, a notification, a message that is not an object and an assistant record are refused.
TEST(ClaudeInterpretationTest, UserBoundaryShapes) {
  struct Case {
    const char* json;
    bool boundary;
  } cases[] = {
      {R"({"type":"user","message":{"content":"hi"}})", true},
      {R"({"type":"user","message":{"content":""}})", true},
      {R"({"type":"user","message":{"content":[{"type":"tool_result"}]}})", false},
      {R"({"type":"user","message":{"content":[{"type":"tool_result"},{"type":"text","text":"x"}]}})",
       true},
      {R"({"type":"user","message":{"content":[{"type":"tool_result"},{"text":"x"}]}})", true},
      {R"({"type":"user","message":{"content":[]}})", false},
      {R"({"type":"user","message":{"content":[1]}})", false},
      {R"({"type":"user","origin":{"kind":"task-notification"},"message":{"content":"x"}})", false},
      {R"({"type":"user","message":"text"})", false},
      {R"({"type":"assistant","message":{"content":"x"}})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CTE::isUserBoundary(Json::parse(c.json)), c.boundary) << c.json;
  }
}

TEST(ClaudeInterpretationTest, ActivityOfTheCurrentTurn) {
  auto budget = roomyBudget();
  const std::string prompt = claudeUser("2025-01-02T03:04:05.000Z", "go");
  const std::string readTool = claudeAssistant("2025-01-02T03:04:06.000Z", "Read");
  const std::string textOnly = claudeAssistant("2025-01-02T03:04:07.500Z", "", "end_turn");

  auto r = run(prompt + readTool + textOnly, budget);
  EXPECT_TRUE(r.out.foundBoundary);
  // Each built line ends with a newline, which the boundary's end leaves out.
  EXPECT_EQ(r.out.boundaryEnd, static_cast<std::int64_t>(prompt.size() - 1));
  EXPECT_EQ(r.out.result.turnStart, instantOf("2025-01-02T03:04:05.000Z"));
  // The newest assistant record has text only, so the activity comes from the older Read, while
  // stop reason, position and time below come from the newest one.
  EXPECT_EQ(r.out.result.activity, AgentActivityKind::reading);
  EXPECT_EQ(r.out.result.assistantStopReason, "end_turn");
  // Positions mark where a record starts, here right after the two lines before it.
  EXPECT_EQ(r.out.result.assistantPosition, prompt.size() + readTool.size());
  EXPECT_EQ(r.out.result.assistantAt, instantOf("2025-01-02T03:04:07.500Z"));

  // Text without a tool means thinking, whereas a lone prompt has no activity at all.
  EXPECT_EQ(run(prompt + textOnly, budget).out.result.activity, AgentActivityKind::thinking);
  EXPECT_EQ(run(prompt, budget).out.result.activity, std::nullopt);
  // An unknown tool leaves the activity to older records.
  const std::string other = claudeAssistant("2025-01-02T03:04:06.000Z", "Task");
  const std::string bash = claudeAssistant("2025-01-02T03:04:06.000Z", "Bash");
  // Tried in both orders, so the unknown tool neither hides an older Bash nor gets in the way of a
  // newer one.
  EXPECT_EQ(run(prompt + other + bash, budget).out.result.activity, AgentActivityKind::command);
  EXPECT_EQ(run(prompt + bash + other, budget).out.result.activity, AgentActivityKind::command);
  // A tool result is not a prompt: the turn goes on.
  auto cont = run(prompt + bash + claudeToolResult("2025-01-02T03:04:08Z") + textOnly, budget);
  EXPECT_EQ(cont.out.result.turnStart, instantOf("2025-01-02T03:04:05.000Z"));
  EXPECT_EQ(cont.out.result.activity, AgentActivityKind::command);
}

TEST(ClaudeInterpretationTest, NotificationsSidechainsAndOtherSessions) {
  auto budget = roomyBudget();
  const std::string prompt = claudeUser("2025-01-02T03:00:00Z", "go");
  const std::string older = claudeNotification("2025-01-02T03:01:00Z");
  const std::string newer = claudeNotification("2025-01-02T03:02:00Z");
  auto r = run(prompt + older + newer, budget);
  EXPECT_TRUE(r.out.foundBoundary);
  EXPECT_EQ(r.out.result.turnStart, instantOf("2025-01-02T03:00:00Z"));
  // The newer notification starts after the prompt and the older notification. Neither of them
  // ends the walk, so the turn start is still the prompt's.
  EXPECT_EQ(r.out.result.notificationPosition, prompt.size() + older.size());
  EXPECT_EQ(r.out.result.notificationStart, instantOf("2025-01-02T03:02:00Z"));

  // This prompt and the sidechain one are both newer than the real prompt, so failing to skip
  // either would change the turn start.
  const std::string otherSession = claudeUser("2025-01-02T04:00:00Z", "elsewhere", "s2");
  const std::string sidechain =
      R"({"type":"user","isSidechain":true,"message":{"content":"helper"}})"
      "\n";
  auto skipped = run(prompt + otherSession + sidechain, budget);
  EXPECT_EQ(skipped.out.result.turnStart, instantOf("2025-01-02T03:00:00Z"));
  // Has no sessionId and is therefore not filtered out; as the newest prompt it sets the turn
  // start.
  const std::string noSession =
      R"({"type":"user","timestamp":"2025-01-02T05:00:00Z","message":{"content":"x"}})"
      "\n";
  EXPECT_EQ(run(prompt + noSession, budget).out.result.turnStart,
            instantOf("2025-01-02T05:00:00Z"));
}

TEST(ClaudeInterpretationTest, EarlyStopsReportWhatWasNotLookedAt) {
  std::string bytes;
  // Builds more lines than the cap of 8192, with no prompt among them, so the walk has to stop
  // early.
  for (int i = 0; i < 9000; ++i) bytes += claudeAssistant("2025-01-02T03:00:00Z", "Read");
  auto budget = roomyBudget();
  auto r = run(bytes, budget);
  EXPECT_FALSE(r.out.foundBoundary);
  // All lines are identical, so the division is exact.
  const std::size_t lineLength = bytes.size() / 9000;
  // 9000 minus 8192 leaves the 808 oldest lines, and the owed part ends where the oldest visited
  // line begins.
  EXPECT_EQ(r.out.unevaluatedEnd, static_cast<std::int64_t>((9000 - 8192) * lineLength));

  CTE::Result seed;
  seed.turnStart = instantOf("2025-01-01T00:00:00Z");
  seed.activity = AgentActivityKind::editing;
  auto empty = roomyBudget();
  // With no parse left, the very first line is refused.
  empty.parsesLeft = 0;
  const std::string two =
      claudeAssistant("2025-01-02T03:00:00Z", "Read") + claudeAssistant("2025-01-02T03:00:00Z");
  auto none = run(two, empty, "s1", seed);
  // One refusal ends the walk; the second line is not charged for.
  EXPECT_EQ(empty.refusedCount, 1);
  EXPECT_EQ(none.out.result.turnStart, seed.turnStart);
  // The Read in the text was never decoded, so the seed's activity stands.
  EXPECT_EQ(none.out.result.activity, AgentActivityKind::editing);
  // No line was visited, so the owed part reaches to the end of the text, final newline included.
  EXPECT_EQ(none.out.unevaluatedEnd, static_cast<std::int64_t>(two.size()));
}

TEST(ClaudeInterpretationTest, MergingKeepsTheNewestRecords) {
  CTE::Result a;
  a.turnStart = instantOf("2025-01-02T03:00:00Z");
  a.assistantPosition = 500;
  a.assistantStopReason = "end_turn";
  CTE::Result b;
  b.turnStart = instantOf("2025-01-01T00:00:00Z");
  b.assistantPosition = 100;
  b.assistantStopReason = "tool_use";
  b.notificationPosition = 50;
  auto m = a.mergingNotification(b);
  // The turn start is never taken from the argument, whatever its positions are.
  EXPECT_EQ(m.turnStart, a.turnStart);
  // Position 500 is later than 100, so the stop reason held by a stays.
  EXPECT_EQ(m.assistantStopReason, "end_turn");
  // The left side has no notification, so even an early position on the other side is taken over.
  EXPECT_EQ(m.notificationPosition, 50u);
  EXPECT_EQ(a.mergingNotification(std::nullopt), a);
}

TEST(ClaudeInterpretationTest, HostileLinesAreSkipped) {
  auto budget = roomyBudget();
  const std::string prompt = claudeUser("2025-01-02T03:00:00Z", "go");
  // An array nested 100,000 deep and never closed; it has to be skipped without ending the walk or
  // exhausting the stack.
  std::string nested(100'000, '[');
  nested += "\n";
  // Were this 5 MiB prompt accepted, it would end the walk with no turn start, since it has no
  // timestamp. It has no sessionId either, so the session filter is not what excludes it.
  std::string enormous =
      R"({"type":"user","message":{"content":")" + std::string(5 * 1024 * 1024, 'x') + "\"}}\n";
  // The byte C3 must be followed by a continuation byte, which 28 is not, and FF never occurs in
  // UTF-8. The damage sits in a text element, and the tool after it must still be found.
  const std::string badUtf8 =
      R"({"type":"assistant","sessionId":"s1","message":{"content":[{"type":"text","text":"caf)"
      "\xC3\x28\xFF"
      R"("},{"type":"tool_use","name":"Edit"}]}})"
      "\n";
  // The text ends in a cut-off record with neither closing brace nor newline, as happens while a
  // line is still being written.
  auto r = run(prompt + nested + enormous + badUtf8 + "{\"type\":\"assistant\"", budget);
  EXPECT_TRUE(r.out.foundBoundary);
  EXPECT_EQ(r.out.result.turnStart, instantOf("2025-01-02T03:00:00Z"));
  EXPECT_EQ(r.out.result.activity,
            AgentActivityKind::editing);  // the ill-formed UTF-8 record still counts
}

}  // namespace
}  // namespace oskel::engine

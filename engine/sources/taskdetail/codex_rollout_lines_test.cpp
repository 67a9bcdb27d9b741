/*
 * Feeds hand-written rollout lines, one at a time, through CodexRolloutLines::handleLine into a
 * single cursor and checks the state left after each step. The order of the reads matters, because
 * every line builds on the cursor left by the ones before it. Forward reads may change the turn
 * state; reads with updates off stand for older history. The MCP naming rules are checked both
 * directly and through a tool call line.
 */
#include "engine/sources/taskdetail/codex_rollout_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "base/internet_date_time.h"
#include "engine/sources/taskdetail/task_detail_operation_map.h"

namespace oskel::engine {
namespace {

using base::Instant;

Instant rolloutTime(const char* t) {
  return *base::parseInternetDateTimeEither(t);
}
// Noon is later than every timestamp in these tests, so no line lies in the future.
const Instant kRolloutNow = rolloutTime("2025-01-02T12:00:00Z");

// The payload is pasted in as raw JSON, so it must be a complete object. The outer type stays
// "event_msg" even for calls, which leaves the payload's own type to tell the lines apart.
std::string rolloutLine(const char* ts, const std::string& payload) {
  return std::string(R"({"timestamp":")") + ts + R"(","type":"event_msg","payload":)" + payload +
         "}";
}

// With floor and turn left unset the reader stands for a task with no known start and no turn id;
// tests set them before the first read to bind it.
struct RolloutReader {
  CodexTaskDetailCursor c;
  std::optional<Instant> floor;
  std::optional<std::string> turn;
  void read(const std::string& text, bool updates = true) {
    CodexRolloutLines::handleLine(text, c, floor, turn, updates, kRolloutNow);
  }
};

TEST(CodexRolloutLines, TokenCountsKeepTheNewest) {
  RolloutReader r;
  r.read(rolloutLine(
      "2025-01-02T11:00:00Z",
      R"({"type":"token_count","info":{"last_token_usage":{"total_tokens":5000},"model_context_window":272000}})"));
  EXPECT_EQ(r.c.contextTokens, 5000);
  EXPECT_EQ(r.c.contextCapacity, 272000);
  // This count is an hour older than the one held and is read with updates off, as when history is
  // filled in backwards.
  r.read(rolloutLine("2025-01-02T10:00:00Z",
                     R"({"type":"token_count","info":{"last_token_usage":{"total_tokens":1}}})"),
         false);
  EXPECT_EQ(r.c.contextTokens, 5000);  // an older count changes nothing
  r.read(
      rolloutLine("2025-01-02T11:30:00Z",
                  R"({"type":"token_count","info":{"last_token_usage":{"total_tokens":7000}}})"));
  EXPECT_EQ(r.c.contextTokens, 7000);  // without a window size: still the tokens and the time
  EXPECT_EQ(r.c.contextCapacity, 272000);
  EXPECT_EQ(r.c.contextAt, rolloutTime("2025-01-02T11:30:00Z"));
  EXPECT_EQ(r.c.lastEventAt, rolloutTime("2025-01-02T11:30:00Z"));
}

TEST(CodexRolloutLines, TurnsCallsAndApprovals) {
  RolloutReader r;
  r.floor = rolloutTime("2025-01-02T11:00:00Z");
  r.turn = "turn-2";
  // The line is one second after the floor, so its time would fit; the differing turn id alone
  // rules it out.
  r.read(rolloutLine("2025-01-02T11:00:01Z", R"({"type":"task_started","turn_id":"turn-1"})"));
  EXPECT_FALSE(r.c.turnActive);  // another turn
  EXPECT_FALSE(r.c.boundTaskStart);
  r.read(rolloutLine("2025-01-02T11:00:02Z", R"({"type":"task_started","turn_id":"turn-2"})"));
  EXPECT_TRUE(r.c.turnActive);
  EXPECT_EQ(r.c.boundTaskStart, rolloutTime("2025-01-02T11:00:02Z"));

  // Both calls carry the same time and "b" is read before "a", so the tie below can't be settled
  // by reading order.
  r.read(rolloutLine("2025-01-02T11:01:00Z",
                     R"({"type":"function_call","call_id":"b","name":"shell"})"));
  r.read(rolloutLine("2025-01-02T11:01:00Z",
                     R"({"type":"function_call","call_id":"a","name":"apply_patch"})"));
  // A call whose status is already "Failed" counts as a start but is not left open.
  r.read(
      rolloutLine("2025-01-02T11:01:30Z",
                  R"({"type":"function_call","call_id":"done","name":"shell","status":"Failed"})"));
  // One minute before the floor: the call belongs to earlier work, so it reaches the strip but not
  // the open calls. That makes four starts (b, a, done, early) and two open calls (b, a).
  r.read(rolloutLine("2025-01-02T10:59:00Z",
                     R"({"type":"function_call","call_id":"early","name":"shell"})"));
  EXPECT_EQ(r.c.openCalls.size(), 2u);
  EXPECT_EQ(r.c.strip.starts().size(), 4u);           // every start is in the strip
  EXPECT_EQ(newestOpenCall(r.c.openCalls)->id, "a");  // equal times: the smaller id

  r.read(rolloutLine("2025-01-02T11:02:00Z", R"({"type":"exec_approval_request","call_id":"a"})"));
  EXPECT_TRUE(r.c.pendingApproval);
  // The start of the command shows that the approval was answered, so the wait ends while call "a"
  // stays open.
  r.read(rolloutLine("2025-01-02T11:02:10Z", R"({"type":"exec_command_begin","call_id":"a"})"));
  EXPECT_FALSE(r.c.pendingApproval);
  // A call can end in two ways: "a" by an output with its id at the top level, "b" by a completed
  // item with the id nested inside.
  r.read(rolloutLine("2025-01-02T11:03:00Z", R"({"type":"function_call_output","call_id":"a"})"));
  r.read(
      rolloutLine("2025-01-02T11:03:00Z", R"({"type":"item_completed","item":{"call_id":"b"}})"));
  EXPECT_TRUE(r.c.openCalls.empty());
  EXPECT_TRUE(r.c.turnActive);
  // The end of the turn names no turn id and still ends the bound turn.
  r.read(rolloutLine("2025-01-02T11:04:00Z", R"({"type":"task_complete"})"));
  EXPECT_FALSE(r.c.turnActive);

  // A backward read adds history but leaves the turn alone.
  r.read(rolloutLine("2025-01-02T11:00:30Z",
                     R"({"type":"function_call","call_id":"old","name":"shell"})"),
         false);
  r.read(rolloutLine("2025-01-02T11:00:31Z", R"({"type":"exec_approval_request"})"), false);
  EXPECT_TRUE(r.c.openCalls.empty());
  EXPECT_FALSE(r.c.pendingApproval);
  EXPECT_EQ(r.c.strip.starts().count("old"), 1u);
}

TEST(CodexRolloutLines, TaskStartWithoutTurnIdMatchesByTime) {
  RolloutReader r;
  r.floor = rolloutTime("2025-01-02T11:00:00Z");
  r.read(rolloutLine("2025-01-02T10:59:54Z", R"({"type":"task_started"})"));
  EXPECT_FALSE(r.c.turnActive);  // more than 5 s before the floor
  // Four seconds before the floor is within the 5 s allowance; the line above, at six seconds, was
  // not.
  r.read(rolloutLine("2025-01-02T10:59:56Z", R"({"type":"task_started"})"));
  EXPECT_TRUE(r.c.turnActive);
  // "started_at" (seconds since 1970) stands for the line's time.
  r.read(rolloutLine("2025-01-02T10:00:00Z",
                     R"({"type":"task_started","started_at":)" +
                         std::to_string(rolloutTime("2025-01-02T11:10:00Z").unixSeconds()) + "}"));
  // The line's own 10:00 is an hour before the floor, so this start can match only through
  // "started_at".
  EXPECT_EQ(r.c.boundTaskStart, rolloutTime("2025-01-02T11:10:00Z"));
}

TEST(CodexRolloutLines, McpDetails) {
  // The leading "mcp__" is dropped, the next "__" becomes a separator, and the tool name goes
  // last.
  EXPECT_EQ(CodexRolloutLines::mcpDetail(std::string("query"), std::string("mcp__github__issues")),
            "github \u00b7 issues \u00b7 query");
  EXPECT_EQ(CodexRolloutLines::mcpDetail(std::string("query"), std::nullopt), "query");
  EXPECT_EQ(CodexRolloutLines::mcpDetail(std::nullopt, std::string("")), std::nullopt);
  // A namespace of half a megabyte of underscores, from a hostile line, is
  // rewritten in one pass and then cut to a detail's length.
  std::string joined;
  // The 1 << 19 underscores form 1 << 18 pairs, and each pair turns into one separator.
  for (int i = 0; i < (1 << 18); ++i) joined += " \u00b7 ";
  EXPECT_EQ(CodexRolloutLines::mcpDetail(std::string("q"), "mcp__" + std::string(1 << 19, '_')),
            TaskDetailOperationMap::boundedDetail(joined + " \u00b7 q"));
  // The server comes from the invocation when there is no namespace.
  RolloutReader r;
  r.read(rolloutLine(
      "2025-01-02T11:00:00Z",
      R"({"type":"mcp_tool_call_begin","call_id":"m","name":"search_docs","invocation":{"server":"mcp__docs"}})"));
  EXPECT_EQ(r.c.openCalls.at("m").detail, "docs \u00b7 search_docs");
  EXPECT_EQ(r.c.openCalls.at("m").operation, AgentOperationKind::search);
}

}  // namespace
}  // namespace oskel::engine

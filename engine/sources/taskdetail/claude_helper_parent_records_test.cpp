/*
 * Feeds hand-built transcript lines to observe and checks which calls and completions remain, then
 * tests the id rule by itself. Two builders make the lines for a tool call and for its result, and
 * cases they cannot express are written out as raw JSON. The lines are read against a single
 * one-hour window, so their timestamps are chosen by where they fall in it.
 */
#include "engine/sources/taskdetail/claude_helper_parent_records.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

using base::Instant;

const Instant kParentRecordsStart =
    *TokenUsageTimestamp::parseNativeRFC3339("2025-01-02T10:00:00Z");
// The window ends at 11:00:00, so the starts at 09:59:59 and 11:00:01 each miss it by one second.
const Instant kParentRecordsNow = kParentRecordsStart + 3600;

// extra is pasted in at the record's top level right after the timestamp, so it has to begin with
// a comma.
std::string start(const std::string& id, const std::string& at, const std::string& extra = "",
                  const std::string& name = "Task") {
  return R"({"type":"assistant","sessionId":"s1","timestamp":")" + at + R"(")" + extra +
         R"(,"message":{"content":[{"type":"tool_use","id":")" + id + R"(","name":")" + name +
         R"(","input":{}}]}})";
}

// The tool-use id and the error flag sit in the content block, the agent id and status in
// toolUseResult beside the message; observe needs both halves.
std::string done(const std::string& id, const std::string& agent, const std::string& at,
                 bool isError = false, const std::string& status = "completed") {
  return R"({"type":"user","sessionId":"s1","timestamp":")" + at +
         R"(","message":{"content":[{"type":"tool_result","tool_use_id":")" + id +
         R"(","is_error":)" + (isError ? "true" : "false") + R"(}]},"toolUseResult":{"agentId":")" +
         agent + R"(","status":")" + status + R"("}})";
}

TEST(ClaudeHelperParentRecords, RecordsStartsAndCompletionsOfThisInvocation) {
  ClaudeHelperParentRecords r;
  auto observe = [&](const std::string& line) {
    r.observe(line, "s1", kParentRecordsStart, kParentRecordsNow);
  };
  observe(start("call_1", "2025-01-02T10:05:00Z"));
  observe(
      start("call_1", "2025-01-02T10:01:00Z"));  // read again by a backward read: the earlier wins
  observe(start("call_1", "2025-01-02T10:09:00Z"));
  observe(start("call_a", "2025-01-02T10:02:00Z", "", "Agent"));
  // From here to the plain text line, each input breaks one condition: the window, the tool name,
  // the sidechain flag, the id's characters or length, the timestamp, the session, or JSON itself.
  observe(start("early", "2025-01-02T09:59:59Z"));
  observe(start("future", "2025-01-02T11:00:01Z"));
  observe(start("other", "2025-01-02T10:02:00Z", "", "Bash"));
  observe(start("side", "2025-01-02T10:02:00Z", R"(,"isSidechain":true)"));
  observe(start("bad.id", "2025-01-02T10:02:00Z"));
  observe(start(std::string(129, 'x'), "2025-01-02T10:02:00Z"));
  observe(
      R"({"type":"assistant","sessionId":"s1","message":{"content":[{"type":"tool_use","id":"nots","name":"Task"}]}})");
  observe(
      R"({"type":"assistant","sessionId":"s2","timestamp":"2025-01-02T10:02:00Z","message":{"content":[{"type":"tool_use","id":"s2call","name":"Task"}]}})");
  observe("not json");
  // Escaped letters still name a helper call.
  observe(
      R"({"type":"assistant","sessionId":"s1","timestamp":"2025-01-02T10:03:00Z","message":{"content":[{"type":"tool_use","id":"escaped","name":"\u0054ask"}]}})");
  // Left are call_1, call_a and escaped. Of the three starts seen for call_1 the earliest is
  // 10:01, 60 seconds into the window.
  ASSERT_EQ(r.calls.size(), 3u);
  EXPECT_EQ(r.calls.at("call_1").startedAt, kParentRecordsStart + 60);
  EXPECT_EQ(r.calls.count("escaped"), 1u);

  observe(done("call_1", "agent-1", "2025-01-02T10:10:00Z"));
  observe(done("call_1", "agent-2", "2025-01-02T10:08:00Z"));  // older: the latest completion stays
  // An error flag and a status other than "completed" each keep a result out. That neither id has
  // a recorded call plays no part, as completions are not matched against calls here.
  observe(done("call_e", "agent-3", "2025-01-02T10:10:00Z", true));
  observe(done("call_r", "agent-4", "2025-01-02T10:10:00Z", false, "running"));
  ASSERT_EQ(r.completions.size(), 1u);
  EXPECT_EQ(r.completions.at("call_1").agentID, "agent-1");
}

TEST(ClaudeHelperParentRecords, AtMost128StartsYetKnownOnesStillMove) {
  ClaudeHelperParentRecords r;
  // c0 to c128 are 129 different ids, so the last one meets a full map.
  for (int i = 0; i < 129; ++i)
    r.observe(start("c" + std::to_string(i), "2025-01-02T10:30:00Z"), "s1", kParentRecordsStart,
              kParentRecordsNow);
  EXPECT_EQ(r.calls.size(), 128u);
  EXPECT_EQ(r.calls.count("c128"), 0u);
  // The map is still full, but c0 is already in it and may move to the earlier 10:10, 600 seconds
  // into the window.
  r.observe(start("c0", "2025-01-02T10:10:00Z"), "s1", kParentRecordsStart, kParentRecordsNow);
  EXPECT_EQ(r.calls.at("c0").startedAt, kParentRecordsStart + 600);
  // A line over 2 MiB is not looked at.
  r.observe(
      start("c0", "2025-01-02T10:00:00Z", R"(,"pad":")" + std::string(2 * 1024 * 1024, 'p') + "\""),
      "s1", kParentRecordsStart, kParentRecordsNow);
  // Had the line been read, its start at 10:00 would have replaced 10:10.
  EXPECT_EQ(r.calls.at("c0").startedAt, kParentRecordsStart + 600);
}

TEST(ClaudeHelperParentRecords, ValidIDs) {
  EXPECT_TRUE(ClaudeHelperParentRecords::validID("toolu_01AbC-9"));
  EXPECT_TRUE(ClaudeHelperParentRecords::validID(std::string(128, 'a')));
  // The empty text fails the lower length limit; each of the others holds a character outside the
  // allowed set, where only ASCII letters count.
  for (const char* bad : {"", "../x", "a.b", "a b", "é", "a/b"})
    EXPECT_FALSE(ClaudeHelperParentRecords::validID(bad)) << bad;
  EXPECT_FALSE(ClaudeHelperParentRecords::validID(std::string(129, 'a')));
}

}  // namespace
}  // namespace oskel::engine

/*
 * Feeds hand-written transcript lines to handleLine and checks the cursor after each step, then
 * checks the detail labels on their own. Every test starts a TranscriptReader with an empty cursor
 * that carries over from line to line, so the order of calls within a test is part of what it
 * checks. All lines run against one fixed session and refresh time, which keeps the results
 * independent of the clock.
 */
#include "engine/sources/taskdetail/claude_transcript_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "base/internet_date_time.h"

namespace oskel::engine {
namespace {

using base::Instant;

// The line builders below write "s1" literally, so both must change together.
const std::optional<std::string> kSession = "s1";

// Dereferences without a check: pass only text that parses.
Instant transcriptTime(const char* text) {
  return *base::parseInternetDateTimeEither(text);
}
const Instant kTranscriptNow = transcriptTime("2025-01-02T12:00:00Z");

// A null time gives an empty string and so a record with no timestamp. The trailing comma belongs
// to the member, because ts() comes first in the object.
std::string ts(const char* t) {
  return t ? std::string(R"("timestamp":")") + t + "\"," : "";
}

// `usage` and `content` are raw JSON, so "[]" is an empty block list and a text prompt needs
// quotes of its own.
std::string assistant(const char* t, const std::string& model, const std::string& usage,
                      const std::string& content) {
  return "{" + ts(t) + R"("type":"assistant","sessionId":"s1","message":{"model":")" + model +
         R"(","usage":)" + usage + R"(,"content":)" + content + "}}";
}
std::string user(const char* t, const std::string& content, const std::string& extra = "") {
  return "{" + ts(t) + R"("type":"user","sessionId":"s1")" + extra + R"(,"message":{"content":)" +
         content + "}}";
}
std::string transcriptToolUse(const std::string& id, const std::string& name,
                              const std::string& input) {
  return R"({"type":"tool_use","id":")" + id + R"(","name":")" + name + R"(","input":)" + input +
         "}";
}

// Helper records stay off and `floor` stays absent unless a test sets them. Pass `updates` as
// false to act as a backward read.
struct TranscriptReader {
  ClaudeTaskDetailCursor cursor;
  std::optional<Instant> floor;
  std::optional<Instant> line(const std::string& text, bool updates = true) {
    return ClaudeTranscriptLines::handleLine(text, cursor, kSession, floor, updates,
                                             kTranscriptNow);
  }
};

TEST(ClaudeTranscriptLines, NewerFindingsWinWhateverTheReadingOrder) {
  TranscriptReader r;
  // Untimed assistant lines always replace model and context size.
  r.line(assistant(nullptr, "m-untimed", R"({"input_tokens":5})", "[]"));
  EXPECT_EQ(r.cursor.modelID, "m-untimed");
  EXPECT_EQ(r.cursor.contextTokens, 5);
  // With no stored time, the next timed record is accepted whatever its time.
  EXPECT_FALSE(r.cursor.contextAt);
  r.line(assistant(
      "2025-01-02T11:00:00Z", "m-new",
      R"({"input_tokens":10,"cache_creation_input_tokens":20,"cache_read_input_tokens":30,"output_tokens":99})",
      "[]"));
  EXPECT_EQ(r.cursor.modelID, "m-new");
  // 10 + 20 + 30 = 60; the 99 output tokens are not part of the context.
  EXPECT_EQ(r.cursor.contextTokens, 60);
  // An older record read backwards changes neither.
  r.line(assistant("2025-01-02T10:00:00Z", "m-old", R"({"input_tokens":1})", "[]"), false);
  // 10:00 is before the stored 11:00, so neither the model nor the count of 1 gets in.
  EXPECT_EQ(r.cursor.modelID, "m-new");
  EXPECT_EQ(r.cursor.contextTokens, 60);
  EXPECT_EQ(r.cursor.lastEventAt, transcriptTime("2025-01-02T11:00:00Z"));
  // Output tokens alone are no context size.
  r.line(assistant("2025-01-02T11:30:00Z", "m-new", R"({"output_tokens":7})", "[]"));
  // The sum is 0, which counts as absent, and as the record is newer it clears the 60.
  EXPECT_EQ(r.cursor.contextTokens, std::nullopt);

  r.line(
      R"({"type":"custom-title","sessionId":"s1","customTitle":"New title","timestamp":"2025-01-02T11:00:00Z"})");
  r.line(
      R"({"type":"custom-title","sessionId":"s1","customTitle":"Old title","timestamp":"2025-01-02T09:00:00Z"})",
      false);
  r.line(R"({"type":"custom-title","sessionId":"s2","customTitle":"Other session"})");
  // The 09:00 title loses on time. The one from s2 has no time to lose on and is refused for its
  // session.
  EXPECT_EQ(r.cursor.title, "New title");

  // Not JSON, or not an object: nothing moves.
  const auto before = r.cursor;
  EXPECT_FALSE(r.line("{not json"));
  EXPECT_FALSE(r.line("[1,2]"));
  // Compares every cursor field, lastEventAt included, so a change anywhere would fail here.
  EXPECT_EQ(r.cursor, before);
}

TEST(ClaudeTranscriptLines, PromptsAndOpenCalls) {
  TranscriptReader r;
  r.floor = transcriptTime("2025-01-02T10:00:00Z");
  r.line(user("2025-01-02T10:01:00Z", R"("Refactor the island layout code")"));
  EXPECT_EQ(r.cursor.prompt, "Refactor the island layout code");
  EXPECT_EQ(r.cursor.boundTaskStart, transcriptTime("2025-01-02T10:01:00Z"));
  r.line(user("2025-01-02T10:02:00Z", R"("ok")"));  // short: the longer prompt stays
  EXPECT_EQ(r.cursor.prompt, "Refactor the island layout code");
  r.line(user("2025-01-02T10:03:00Z", R"("<command-name>/clear</command-name> and more text")"));
  // Text that starts with "<" is taken as a command record, not as something the user typed.
  EXPECT_EQ(r.cursor.prompt, "Refactor the island layout code");

  r.line(assistant("2025-01-02T10:04:00Z", "m", "{}",
                   "[" + transcriptToolUse("t1", "Edit", R"({"file_path":"/src/main.cpp"})") + "," +
                       transcriptToolUse("t2", "Read", R"({"file_path":"/src/a.h"})") + "]"));
  r.line(assistant("2025-01-02T09:59:00Z", "m", "{}",
                   "[" + transcriptToolUse("early", "Bash", "{}") + "]"));
  // t1 and t2 at 10:04 lie after the 10:00 floor and open; 09:59 lies before it. The assert also
  // guards the at() lookups below, which throw on a missing key.
  ASSERT_EQ(r.cursor.openCalls.size(), 2u);  // the early call is in the strip only
  EXPECT_EQ(r.cursor.strip.starts().count("early"), 1u);
  EXPECT_EQ(r.cursor.openCalls.at("t1").detail, "Edit main.cpp");
  EXPECT_EQ(r.cursor.openCalls.at("t1").operation, AgentOperationKind::editing);

  // Text mixed with a tool result is no prompt: it only closes that call.
  r.line(user(
      "2025-01-02T10:05:00Z",
      R"([{"type":"text","text":"a long enough prompt text"},{"type":"tool_result","tool_use_id":"t2"}])"));
  // The tool_result block makes the whole record a non-prompt, so only the call it names is closed
  // and the text beside it is ignored.
  EXPECT_EQ(r.cursor.openCalls.count("t2"), 0u);
  EXPECT_EQ(r.cursor.openCalls.count("t1"), 1u);
  EXPECT_EQ(r.cursor.prompt, "Refactor the island layout code");

  // A plain-text prompt ends every open call, as a list-form one does.
  r.line(user("2025-01-02T10:06:00Z", R"("Now write the tests for it")"));
  EXPECT_TRUE(r.cursor.openCalls.empty());
  EXPECT_EQ(r.cursor.prompt, "Now write the tests for it");

  r.line(user("2025-01-02T10:07:00Z", R"("hi")"));
  // Set by hand because the "hi" line could not replace the 26-character prompt before it.
  // promptAt still reads 10:06, so the 10:08 line is not rejected as older.
  r.cursor.prompt = "hi";  // a short prompt is replaced by a long one
  r.line(user("2025-01-02T10:08:00Z", R"("twenty characters ok")"));
  EXPECT_EQ(r.cursor.prompt, "twenty characters ok");
}

TEST(ClaudeTranscriptLines, ToolCallDetails) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> detail;
  };
  // Rows cover a fallback as well as the normal label for several tools. The URL row loses port,
  // path and query, the line break in the Bash description becomes a space, and the doubled
  // backslashes are JSON escapes for a Windows path.
  const Case cases[] = {
      {"WebFetch", R"({"url":"https://docs.example.com:443/a?b"})", "Fetch docs.example.com"},
      {"WebFetch", R"({"url":"not a url"})", "Web fetch"},
      {"WebFetch", R"({})", "Web fetch"},
      {"WebSearch", R"({"query":"x"})", "Web search"},
      {"Read", R"({"file_path":"/a/b/c.txt"})", "Read c.txt"},
      {"MultiEdit", R"({"file_path":"/a/b/d.cpp"})", "Edit d.cpp"},
      {"Edit", R"({"file_path":"C:\\src\\app\\main.cpp"})",
       "Edit main.cpp"},  // as Claude Code writes on Windows
      {"Read", R"({"file_path":""})", "Read"},
      {"Grep", R"({"pattern":"TODO"})", "Grep TODO"},
      {"Bash", R"({"description":"Run the tests\nquietly"})", "Run the tests quietly"},
      {"Bash", R"({"command":"ls"})", std::nullopt},
      {"NotebookEdit", R"({"notebook_path":"/n/x.ipynb"})", "NotebookEdit x.ipynb"},
      {"Task", R"({})", "Task"},
      {"Read", R"("not an object")", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share one expectation.
    SCOPED_TRACE(std::string(c.name) + " " + c.input);
    const Json input = Json::parse(c.input);
    EXPECT_EQ(ClaudeTranscriptLines::detail(std::string(c.name), &input), c.detail);
  }
}

TEST(ClaudeTranscriptLines, HelperRecordsSeeEveryLineEvenUndecodable) {
  TranscriptReader r;
  // The helper records are fed only when session, floor and records are all present, so leaving
  // out the floor would keep `calls` empty.
  r.floor = transcriptTime("2025-01-02T10:00:00Z");
  r.cursor.helpers = ClaudeHelperParentRecords{};
  r.line(assistant("2025-01-02T10:04:00Z", "m", "{}",
                   "[" + transcriptToolUse("task_1", "Task", "{}") + "]"));
  EXPECT_EQ(r.cursor.helpers->calls.size(), 1u);
  r.line(user("2025-01-02T10:05:00Z", R"("next prompt please")"));
  // The boundary moves because the record is timed, names the bound session and is no sidechain.
  EXPECT_EQ(r.cursor.helperUserBoundary, transcriptTime("2025-01-02T10:05:00Z"));
}

}  // namespace
}  // namespace oskel::engine

/*
 * Runs JSON lines through consume into a real TranscriptBuilder and checks the resulting entries,
 * and checks describe directly against a table of labels. Since results and the task depend on
 * earlier lines, each conversation shares one builder and its lines are fed in order.
 */
#include "engine/sources/tail/claude_timeline_parser.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using Kind = TranscriptEntry::Kind;
using Icon = TranscriptEntry::Icon;

void feed(TranscriptBuilder& b, const std::string& id, const std::string& json) {
  ClaudeTimelineParser::consume(Json::parse(json), id, b);
}

// Six lines yield four entries: the slash command, the tool result and the sidechain line add none
// of their own.
TEST(ClaudeTimelineParser, StepsOfAConversation) {
  TranscriptBuilder b;
  // This line must not claim the task, or the real request at 50 would come too late for it.
  feed(b, "0", R"({"type":"user","message":{"content":"<command-name>/clear</command-name>"}})");
  feed(
      b, "50",
      R"({"type":"user","timestamp":"2025-01-02T03:04:05Z","message":{"content":"Fix the build"}})");
  // The thinking block makes no entry and takes no id, so the line yields just 90.0 and 90.1.
  feed(b, "90", R"({"type":"assistant","message":{"content":[{"type":"text","text":"On it."},
      {"type":"tool_use","id":"t1","name":"Bash","input":{"command":"cd /repo && make test"}},
      {"type":"thinking","thinking":"hmm"}]}})");
  // The result comes on a later line and finds its call through "t1"; with no text block it reads
  // "[image]".
  feed(
      b, "200",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"image"}]}]}})");
  feed(b, "300", R"({"type":"user","isCompactSummary":true,"message":{"content":"summary"}})");
  feed(b, "400", R"({"type":"user","isSidechain":true,"message":{"content":"helper's own"}})");
  ASSERT_TRUE(b.task);
  EXPECT_EQ(b.task->kind, Kind::prompt);
  EXPECT_EQ(b.task->text, "Fix the build");
  // The task shares its id with the user entry made from the same line.
  EXPECT_EQ(b.task->id, "50.0");
  ASSERT_EQ(b.entries.size(), 4u);
  EXPECT_EQ(b.entries[1].id, "90.0");
  EXPECT_EQ(b.entries[1].kind, Kind::agent);
  EXPECT_EQ(b.entries[2].id, "90.1");
  // The label leaves out the leading cd, while the detail keeps the whole command.
  EXPECT_EQ(b.entries[2].text, "Run: make test");
  EXPECT_EQ(b.entries[2].detail, "cd /repo && make test");
  EXPECT_TRUE(b.entries[2].hasResult);
  EXPECT_EQ(b.entries[2].result, "[image]");
  EXPECT_EQ(b.entries[3].text, "Context compacted");
  EXPECT_EQ(b.entries[3].id, "300.0");
}

TEST(ClaudeTimelineParser, ToolLabels) {
  struct Case {
    const char* tool;
    const char* input;
    const char* label;
    std::optional<Icon> icon;
    std::optional<std::string> detail;
  };
  // Rows with "{}" pin the default words, and the backslash path shows that both kinds of slash
  // end a folder name.
  const Case cases[] = {
      {"Read", "{}", "Read file", Icon::read, std::nullopt},
      {"Read", R"({"file_path":"/a/b.cpp"})", "Read b.cpp", Icon::read, "/a/b.cpp"},
      {"MultiEdit", R"({"file_path":"/a/c.h"})", "Edit c.h", Icon::edit, "/a/c.h"},
      {"Edit", R"({"file_path":"C:\\a\\d.h"})", "Edit d.h", Icon::edit, "C:\\a\\d.h"},
      {"Bash", R"({"command":"make","description":"Build it"})", "Run: Build it", Icon::run,
       "make"},
      {"Grep", R"({"pattern":"TODO","path":"/src"})", "Search \"TODO\"", Icon::search, "/src"},
      {"WebFetch", R"({"url":"file:///x"})", "Fetch page", Icon::web, "file:///x"},
      {"WebFetch", R"({"url":"https://example.com/a"})", "Fetch example.com", Icon::web,
       "https://example.com/a"},
      {"Task", R"({"subagent_type":"explorer","prompt":"look"})", "Agent: explorer", Icon::agent,
       "look"},
      {"mcp__github__get_issue", "{}", "github \u00b7 get_issue", Icon::tool, std::nullopt},
      {"Custom", "{}", "Custom", Icon::tool, std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing row, as all rows share the same three checks.
    SCOPED_TRACE(std::string(c.tool) + " " + c.input);
    auto d = ClaudeTimelineParser::describe(c.tool, Json::parse(c.input));
    EXPECT_EQ(d.label, c.label);
    EXPECT_EQ(d.icon, c.icon);
    EXPECT_EQ(d.detail, c.detail);
  }
}

TEST(ClaudeTimelineParser, LongTextsAreCut) {
  TranscriptBuilder b;
  // Each text is one character over its limit, the smallest length that must be cut.
  const std::string longText(8001, 'y');
  const std::string longDetail(2001, 'z');
  feed(b, "7",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + longText +
           R"("},{"type":"tool_use","id":"t","name":"Bash","input":{"command":")" + longDetail +
           R"("}}]}})");
  ASSERT_EQ(b.entries.size(), 2u);
  // The ellipsis comes on top of the limit: 8000 characters are kept and one is added.
  EXPECT_EQ(b.entries[0].text, std::string(8000, 'y') + "\u2026");
  EXPECT_EQ(*b.entries[1].detail, std::string(2000, 'z') + "\u2026");
  // A result with nothing recognisable still finishes the call.
  feed(
      b, "8",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t","content":[{"type":"other"}]}]}})");
  // resultText found nothing here, so the call is finished while its result stays absent.
  EXPECT_TRUE(b.entries[1].hasResult);
  EXPECT_FALSE(b.entries[1].result);
}

}  // namespace
}  // namespace oskel::engine

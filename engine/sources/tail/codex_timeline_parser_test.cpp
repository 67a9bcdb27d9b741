/*
 * Feeds handwritten transcript lines to CodexTimelineParser::consume and checks the entries it
 * leaves in a TranscriptBuilder. The helpers wrap a bare payload as an event, a raw response item
 * or a completed item. What a line does depends on the lines before it, because the builder and
 * the sawItems flag carry over, so a test that needs a clean start makes a new Feeder. Entry ids
 * show which path made an entry: chat: for message events, raw: or rawdup: for raw calls, and no
 * prefix for completed items and the abort notice.
 */
#include "engine/sources/tail/codex_timeline_parser.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using Kind = TranscriptEntry::Kind;
using Icon = TranscriptEntry::Icon;

// Holds the state that consume changes from one line to the next, so one Feeder stands for one
// transcript and the order of its calls matters. Nothing here sets sawItems back to false.
struct Feeder {
  TranscriptBuilder builder;
  bool sawItems = false;
  void operator()(const std::string& id, const std::string& json) {
    CodexTimelineParser::consume(Json::parse(json), id, builder, sawItems);
  }
  // Ids come in entry order, so one comparison checks which entries exist, how they are ordered
  // and which path made them.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& e : builder.entries) out.push_back(e.id);
    return out;
  }
};

// The payload is spliced in as text and must be valid JSON by itself. The fixed timestamp lets the
// first test check an entry's time; item() below writes none.
std::string event(const std::string& payload) {
  return R"({"timestamp":"2025-03-04T05:06:07.5Z","type":"event_msg","payload":)" + payload + "}";
}
std::string item(const std::string& payload) {
  return R"({"type":"response_item","payload":)" + payload + "}";
}
// A completed item travels inside the same event_msg wrapper as a message and differs from it in
// the payload's type.
std::string completed(const std::string& it) {
  return event(R"({"type":"item_completed","item":)" + it + "}");
}

// Follows one transcript across the switch from raw lines to completed items. Before id 110,
// message events and raw calls build the timeline; the completed item at 110 takes over, and the
// later steps check what the older kinds of line may still do.
TEST(CodexTimelineParser, RawItemsAndMessagesUntilTheFirstCompletedItem) {
  Feeder feed;
  // The environment block arrives as a user message but must leave no entry and must not become
  // the task, which goes to the message at 10.
  feed(
      "0",
      event(R"({"type":"user_message","message":"<environment_context>x</environment_context>"})"));
  feed("10", event(R"({"type":"user_message","message":"Fix the build"})"));
  // The message is nothing but white space, so no chat:20.0 may appear among the ids.
  feed("20", event(R"({"type":"agent_message","message":"  \n"})"));
  feed("30", event(R"({"type":"agent_message","message":"On it."})"));
  // The arguments are JSON held in a string, so they are parsed a second time; the parts of the
  // command list are then joined with spaces for the label.
  feed(
      "40",
      item(
          R"({"type":"function_call","name":"shell","call_id":"c1","arguments":"{\"command\":[\"bash\",\"-lc\",\"make test\"]}"})"));
  // These arguments do not parse as JSON, yet the call must still get an entry and, through c2,
  // its result.
  feed(
      "50",
      item(
          R"({"type":"function_call","name":"exec","call_id":"c2","arguments":"not json","input":"print 1"})"));
  feed(
      "60",
      item(
          R"({"type":"custom_tool_call","name":"apply_patch","call_id":"c3","input":"*** Begin Patch"})"));
  // Outputs make no entry of their own. The call id c1 leads back to the call, so the text lands
  // in the entry made at 40; the output at 80 reaches the entry of 50 the same way, from a list of
  // text parts instead of an object.
  feed("70",
       item(R"({"type":"function_call_output","call_id":"c1","output":{"output":"ok\nfine"}})"));
  feed(
      "80",
      item(
          R"({"type":"function_call_output","call_id":"c2","output":[{"type":"input_text","text":"1"}]})"));
  feed("90", event(R"({"type":"turn_aborted"})"));

  ASSERT_TRUE(feed.builder.task);
  EXPECT_EQ(feed.builder.task->id, "chat:10.0");
  EXPECT_EQ(feed.builder.task->kind, Kind::prompt);
  EXPECT_EQ(feed.ids(), (std::vector<std::string>{"chat:10.0", "chat:30.0", "raw:40.0",
                                                  "rawdup:50.0", "raw:60.0", "90.0"}));
  const auto& e = feed.builder.entries;
  const Json stamp = "2025-03-04T05:06:07.5Z";
  EXPECT_EQ(e[0].at, TranscriptTime::parse(&stamp));
  // The equality above would also hold if both times were absent, so the time must be shown to
  // exist.
  EXPECT_TRUE(e[0].at);
  EXPECT_EQ(e[2].text, "Run: bash -lc make test");
  EXPECT_EQ(e[2].icon, Icon::run);
  EXPECT_EQ(e[2].result, "ok\nfine");
  EXPECT_EQ(e[2].resultLines, 2);
  EXPECT_EQ(e[3].text, "Run code");
  EXPECT_EQ(e[3].result, "1");
  EXPECT_EQ(e[4].text, "Apply patch");
  EXPECT_EQ(e[4].icon, Icon::edit);
  EXPECT_EQ(e[4].detail, "*** Begin Patch");
  // No output for c3 was fed, so this call is still without a result.
  EXPECT_FALSE(e[4].hasResult);
  EXPECT_EQ(e[5].kind, Kind::notice);
  EXPECT_EQ(e[5].text, "Turn interrupted");

  // The first completed item: chat entries and finished duplicates go, the
  // task stays.
  feed("100", item(R"({"type":"function_call","name":"wait","call_id":"c4","arguments":"{}"})"));
  // rawdup:50.0 has its result and leaves, while rawdup:100.0 still waits for one and stays. This
  // message repeats the task's text and gets no entry, unlike the new text at 150.
  feed("110",
       completed(R"({"type":"UserMessage","content":[{"type":"text","text":"Fix the build"}]})"));
  EXPECT_TRUE(feed.sawItems);
  EXPECT_EQ(feed.ids(), (std::vector<std::string>{"raw:40.0", "raw:60.0", "90.0", "rawdup:100.0"}));
  // The task keeps the id of a chat entry that is no longer in the list, so it cannot be looked up
  // there by id.
  EXPECT_EQ(feed.builder.task->id, "chat:10.0");

  // From now on message events add nothing, and a duplicate call leaves as
  // soon as its result arrives.
  feed("120", event(R"({"type":"user_message","message":"more"})"));
  feed("130", event(R"({"type":"agent_message","message":"more"})"));
  feed("140", item(R"({"type":"function_call_output","call_id":"c4","output":"done"})"));
  EXPECT_EQ(feed.ids(), (std::vector<std::string>{"raw:40.0", "raw:60.0", "90.0"}));

  feed("150",
       completed(R"({"type":"UserMessage","content":[{"type":"text","text":"Now the docs"}]})"));
  feed("160",
       completed(R"({"type":"AgentMessage","content":[{"type":"output_text","text":"Done."}]})"));
  // Three entries were left, so the two completed messages stand at index 3 and 4. This must be an
  // assertion that ends the test, as the next lines index into the list.
  ASSERT_EQ(feed.builder.entries.size(), 5u);
  EXPECT_EQ(feed.builder.entries[3].id, "150.0");
  EXPECT_EQ(feed.builder.entries[3].kind, Kind::user);
  EXPECT_EQ(feed.builder.entries[4].text, "Done.");
}

TEST(CodexTimelineParser, RawToolLabels) {
  struct Case {
    const char* payload;
    const char* label;
    Icon icon;
    std::optional<std::string> detail;
    const char* idPrefix;
  };
  // A string command loses its leading cd in the label but stays whole in the detail. The number 7
  // is no usable command, so the tool's name becomes the label. An object of arguments becomes the
  // detail; for the list [1] the input is taken instead, and with no input there is no detail.
  const Case cases[] = {
      {R"({"type":"function_call","name":"shell","arguments":"{\"command\":\"cd /r && ls\"}"})",
       "Run: ls", Icon::run, "cd /r && ls", "raw:"},
      {R"({"type":"function_call","name":"shell","arguments":"{\"command\":7}"})", "shell",
       Icon::tool, std::nullopt, "raw:"},
      {R"({"type":"function_call","name":"view","arguments":"{\"path\":\"/a\"}"})", "view",
       Icon::tool, R"({"path":"/a"})", "raw:"},
      {R"({"type":"function_call","name":"wait_agent","arguments":"[1]","input":"x"})",
       "wait_agent", Icon::tool, "x", "rawdup:"},
      {R"({"type":"function_call","arguments":"[1]"})", "tool", Icon::tool, std::nullopt, "raw:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Feeder feed;
    feed("5", item(c.payload));
    ASSERT_EQ(feed.builder.entries.size(), 1u);
    const auto& e = feed.builder.entries[0];
    EXPECT_EQ(e.text, c.label);
    EXPECT_EQ(e.icon, c.icon);
    EXPECT_EQ(e.detail, c.detail);
    // Of the names tried here only wait_agent gives rawdup:, the prefix whose finished entries the
    // first test sees dropped.
    EXPECT_EQ(e.id, std::string(c.idPrefix) + "5.0");
    EXPECT_TRUE(feed.builder.callIndex.empty());  // no call id given
  }
}

TEST(CodexTimelineParser, CompletedItems) {
  struct Case {
    const char* item;
    const char* label;
    std::optional<Icon> icon;
    std::optional<std::string> detail;
    std::optional<std::string> result;
    bool isError;
    std::optional<double> duration;
  };
  // Durations come as a plain number in thousandths, 1500 giving 1.5, or as an object, 2 secs and
  // 500000000 nanos giving 2.5. The stdout text serves as result when there is no
  // aggregated_output. Changed files are sorted by whole path, and after two names the label
  // counts the rest, as in +1. An exit code of 2, a failed status or isError marks an error.
  const Case cases[] = {
      {R"({"type":"CommandExecution","command":["make","test"],"exit_code":0,"aggregated_output":"ok","duration":1500})",
       "Run: make test", Icon::run, "make test", "ok", false, 1.5},
      {R"({"type":"CommandExecution","command":"false","exit_code":2,"stdout":"x"})", "Run: false",
       Icon::run, "false", "x", true, std::nullopt},
      {R"({"type":"CommandExecution","command":"cat /a/b.txt","parsed_cmd":[{"type":"read","path":"/a/b.txt"}]})",
       "Read b.txt", Icon::read, "cat /a/b.txt", std::nullopt, false, std::nullopt},
      // Codex on Windows writes its paths with backslashes.
      {R"({"type":"CommandExecution","command":"type C:\\src\\main.rs","parsed_cmd":[{"type":"read","path":"C:\\src\\main.rs"}]})",
       "Read main.rs", Icon::read, "type C:\\src\\main.rs", std::nullopt, false, std::nullopt},
      {R"({"type":"CommandExecution","parsed_cmd":[{"type":"read","name":"N"}],"duration":{"secs":2,"nanos":500000000}})",
       "Read N", Icon::read, "command", std::nullopt, false, 2.5},
      {R"({"type":"FileChange","changes":{"/z/c.h":{},"/a/b.cpp":{},"/m/a.txt":{}},"status":"failed","stderr":"no"})",
       "Edit b.cpp, a.txt +1", Icon::edit, "/a/b.cpp\n/m/a.txt\n/z/c.h", "no", true, std::nullopt},
      {R"({"type":"FileChange","changes":{"C:\\app\\src\\lib.rs":{},"C:/app/Cargo.toml":{}}})",
       "Edit Cargo.toml, lib.rs", Icon::edit, "C:/app/Cargo.toml\nC:\\app\\src\\lib.rs",
       std::nullopt, false, std::nullopt},
      {R"({"type":"FileChange","stderr":""})", "Edit files", Icon::edit, "", std::nullopt, false,
       std::nullopt},
      {R"({"type":"McpToolCall","server":"gh","tool":"get","arguments":{"z":1,"title":"Issue 5"},"result":{"content":[{"text":"body"}],"isError":true}})",
       "gh \u00b7 Issue 5", Icon::tool, R"({"title":"Issue 5","z":1})", "body", true, std::nullopt},
      {R"({"type":"McpToolCall","arguments":"x"})", "mcp \u00b7 tool", Icon::tool, std::nullopt,
       std::nullopt, false, std::nullopt},
      {R"({"type":"FunctionCallOutput","name":"lookup","output":"a\nb\n"})", "lookup", Icon::tool,
       std::nullopt, "a\nb\n", false, std::nullopt},
      {R"({"type":"ImageView","path":"/img/p.png"})", "View p.png", Icon::image, "/img/p.png",
       std::nullopt, false, std::nullopt},
      {R"({"type":"ImageView","path":"C:\\Users\\x\\shot.png"})", "View shot.png", Icon::image,
       "C:\\Users\\x\\shot.png", std::nullopt, false, std::nullopt},
      {R"({"type":"Extension","query":"zig","results":[]})", "Web search \"zig\"", Icon::web,
       std::nullopt, "0 results", false, std::nullopt},
      {R"({"type":"CollabAgentToolCall","duration":250})", "Agent: call", Icon::agent, std::nullopt,
       std::nullopt, false, 0.25},
      {R"({"type":"SubAgentActivity","kind":"spawn"})", "Sub-agent spawn", Icon::agent,
       std::nullopt, std::nullopt, false, std::nullopt},
      {R"({"type":"ContextCompaction"})", "Context compacted", std::nullopt, std::nullopt,
       std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    Feeder feed;
    feed("9", completed(c.item));
    ASSERT_EQ(feed.builder.entries.size(), 1u);
    const auto& e = feed.builder.entries[0];
    EXPECT_EQ(e.id, "9.0");
    EXPECT_EQ(e.text, c.label);
    EXPECT_EQ(e.icon, c.icon);
    EXPECT_EQ(e.detail, c.detail);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.isError, c.isError);
    EXPECT_EQ(e.duration, c.duration);
    // Completed calls count as having a result even when no text came with them, as for ImageView.
    // ContextCompaction, the one case without an icon, does not.
    EXPECT_EQ(e.hasResult, c.icon.has_value());
  }
  // One Feeder takes all three lines, so an entry made by any of them would show in the check
  // below.
  Feeder none;
  none("1", completed(R"({"type":"Reasoning"})"));
  none("2", completed(R"({"text":"no type"})"));
  none("3", event(R"({"type":"item_completed","item":[1]})"));
  EXPECT_TRUE(none.builder.entries.empty());
  EXPECT_TRUE(none.sawItems);  // the first two were completed items
}

TEST(CodexTimelineParser, ValueReaders) {
  EXPECT_EQ(CodexTimelineParser::seconds(nullptr), std::nullopt);
  // The secs field is enough by itself, but nanos without secs gives no duration rather than a
  // tiny one.
  const Json secsOnly = Json::parse(R"({"secs":3})");
  EXPECT_EQ(CodexTimelineParser::seconds(&secsOnly), 3.0);
  const Json noSecs = Json::parse(R"({"nanos":5})");
  EXPECT_EQ(CodexTimelineParser::seconds(&noSecs), std::nullopt);
  // An object without text is passed over, but an element that is no object, like "b" below,
  // spoils the whole list: even the readable "a" is not returned.
  const Json mixed = Json::parse(R"([{"text":"a"},{"x":1},{"text":"b"}])");
  EXPECT_EQ(CodexTimelineParser::texts(&mixed), "a\nb");
  const Json notObjects = Json::parse(R"([{"text":"a"},"b"])");
  EXPECT_EQ(CodexTimelineParser::texts(&notObjects), "");
  EXPECT_EQ(CodexTimelineParser::outputText(&notObjects), std::nullopt);
  const Json empty = Json::parse(R"([])");
  EXPECT_EQ(CodexTimelineParser::outputText(&empty), std::nullopt);
  // The number under output cannot serve as text, so content is tried next.
  const Json content = Json::parse(R"({"output":1,"content":"c"})");
  EXPECT_EQ(CodexTimelineParser::outputText(&content), "c");
  const Json text = Json::parse(R"("")");
  EXPECT_EQ(CodexTimelineParser::outputText(&text), "");
}

// Each line lacks one thing the parser needs: a payload object, a payload type, a line type, a
// line type it handles, a call id, or a call id seen before. The user messages at 3 and 4 must not
// set the task either.
TEST(CodexTimelineParser, IncompleteLinesAreSkipped) {
  Feeder feed;
  feed("1", R"({"type":"event_msg","payload":"x"})");
  feed("2", R"({"type":"event_msg","payload":{"message":"no type"}})");
  feed("3", R"({"payload":{"type":"user_message","message":"no line type"}})");
  feed("4", R"({"type":"turn_context","payload":{"type":"user_message","message":"other line"}})");
  feed("5", item(R"({"type":"function_call_output","output":"no call id"})"));
  feed("6", item(R"({"type":"function_call_output","call_id":"unknown","output":"x"})"));
  EXPECT_TRUE(feed.builder.entries.empty());
  EXPECT_FALSE(feed.builder.task);
}

}  // namespace
}  // namespace oskel::engine

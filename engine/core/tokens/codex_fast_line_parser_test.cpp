/*
 * Feeds short JSON lines to `CodexFastLineParser` and compares the records it returns. The
 * byte-level tests go through the local `parse`, which builds the field index, and `tokenCount`
 * adds an event line around a bare "info" value. Decoded lines go straight to `sessionMetadata`
 * and `bareUsage`, whose rules differ in places from those of the byte path, so similar inputs
 * have different expected results in the two groups. One loop runs the same lines through both
 * paths and asks only that they agree.
 */
#include "engine/core/tokens/codex_fast_line_parser.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

// The index is built over the very string that is then parsed, because the two calls must see the
// same bytes.
std::optional<CodexFastLine> parse(const std::string& line) {
  TokenUsageFastJSON::FieldIndex index(line);
  return CodexFastLineParser::parse(line, index);
}

// `extra` lands at the top level of the line, before "payload", so a non-empty one has to end in a
// comma. A refused line gives nullopt; a line recognised as another kind would make `std::get`
// throw and so fail the test.
std::optional<CodexTokenCountRecord> tokenCount(const std::string& info,
                                                const std::string& extra = "") {
  auto line = parse(R"({"timestamp":"2024-05-02T10:00:00Z","type":"event_msg",)" + extra +
                    R"("payload":{"type":"token_count","turn_id":"t1","info":)" + info + "}}");
  if (!line) return std::nullopt;
  return std::get<CodexTokenCountRecord>(line->value);
}

TEST(CodexFastLineParser, TokenCounts) {
  // A null "info" refuses the record, while an empty object gives one without totals.
  EXPECT_FALSE(tokenCount("null"));
  auto empty = tokenCount("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->total);
  EXPECT_EQ(empty->turnID, "t1");

  // An empty usage object still counts as usage: three zeros, with reasoning absent rather than 0.
  auto zeros = tokenCount(R"({"total_token_usage":{}})");
  EXPECT_EQ(zeros->total, (CodexTokenTotals{0, 0, 0, std::nullopt}));

  // Expected values are in the order input, cached, output, reasoning. Reasoning of 900 is cut to
  // the output of 500. The two cached names with 10 and 40 give 40, not their sum of 50. An
  // overflowing or quoted "input_tokens" is passed over when a later member of that name holds a
  // count, here 7. A count nested one object deeper is not found, so it reads as 0.
  struct Case {
    const char* usage;
    CodexTokenTotals expected;
  } cases[] = {
      {R"({"output_tokens":500,"reasoning_output_tokens":900})", {0, 0, 500, 500}},
      {R"({"input_tokens":-0})", {0, 0, 0, std::nullopt}},
      {R"({"cached_input_tokens":10,"cache_read_input_tokens":40})", {0, 40, 0, std::nullopt}},
      {R"({"input_tokens":99999999999999999999,"input_tokens":7})", {7, 0, 0, std::nullopt}},
      {R"({"input_tokens":"12","input_tokens":7})", {7, 0, 0, std::nullopt}},
      {R"({"inner":{"input_tokens":5}})", {0, 0, 0, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto record = tokenCount(std::string(R"({"last_token_usage":)") + c.usage + "}");
    ASSERT_TRUE(record) << c.usage;
    EXPECT_EQ(record->last, c.expected) << c.usage;
  }

  // A count that only overflows, is written with a fraction or an
  // exponent, is below zero or is no number is no request's: the whole
  // record is refused, in the totals or the last usage, and so is a bare
  // usage holding a number of the first two kinds.
  for (const char* info :
       {R"({"last_token_usage":{"input_tokens":-5}})",
        R"({"total_token_usage":{"input_tokens":"12"}})",
        R"({"last_token_usage":{"cache_read_input_tokens":null}})",
        R"({"total_token_usage":{"reasoning_output_tokens":false}})",
        R"({"last_token_usage":{"output_tokens":[1]}})",
        R"({"last_token_usage":{"input_tokens":18446744073709551616}})",
        R"({"total_token_usage":{"output_tokens":-99999999999999999999},"last_token_usage":{}})",
        R"({"total_token_usage":{"cached_input_tokens":9223372036854775808}})",
        R"({"last_token_usage":{"input_tokens":12.7}})",
        R"({"total_token_usage":{"reasoning_output_tokens":1.5}})",
        R"({"total_token_usage":{"input_tokens":1000.0}})",
        R"({"last_token_usage":{"output_tokens":2e19}})",
        R"({"last_token_usage":{"output_tokens":-0.5E+1}})"})
    EXPECT_FALSE(tokenCount(info)) << info;
  EXPECT_FALSE(CodexFastLineParser::bareUsage(
      base::Json::parse(R"({"usage":{"input_tokens":18446744073709551616,"output_tokens":5}})")));
  // 9223372036854775807 is 2^63 - 1, the largest signed 64-bit value, so the upper bound itself is
  // still a count.
  EXPECT_TRUE(CodexFastLineParser::bareUsage(
      base::Json::parse(R"({"usage":{"input_tokens":9223372036854775807,"output_tokens":5}})")));
  EXPECT_FALSE(CodexFastLineParser::bareUsage(
      base::Json::parse(R"({"usage":{"input_tokens":10,"output_tokens":5.0}})")));

  // The blank model inside "info" is passed over, and the one at the top level of the line is
  // used.
  auto model = tokenCount(R"({"model":"  ","total_token_usage":{}})", R"("model":"gpt-5",)");
  EXPECT_EQ(model->model, "gpt-5");
  EXPECT_FALSE(
      parse(R"({"type":"event_msg","payload":{"type":"token_count","info":{}}})"));  // no timestamp
}

TEST(CodexFastLineParser, SessionsTurnsAndMessages) {
  // The folder is trimmed, ".." removes "app", and the trailing slash goes, which leaves
  // "/work/lib". The source matches despite its capitals and outer spaces. The ordinal keeps its
  // sign: -3 is accepted here, unlike a negative token count.
  auto meta = parse(
      R"({"type":"session_meta","sessionId":"top","payload":{"id":"","cwd":" /work/app/../lib/ ",)"
      R"("source":" SubAgent ","forked_from_id":"  parent ","subagent_history_start_ordinal":-3}})");
  ASSERT_TRUE(meta);
  const auto& m = std::get<CodexSessionMetadata>(meta->value);
  EXPECT_EQ(m.sessionId, "top");  // an empty payload id is passed over
  EXPECT_EQ(m.projectPath, "/work/lib");
  EXPECT_TRUE(m.isSubagentThread);
  EXPECT_EQ(m.forkedFromId, "parent");
  EXPECT_EQ(m.subagentHistoryStartOrdinal, -3);
  // Inside the raw string the two backslashes are a JSON escape for one, so the folder read is
  // C:\work.
  auto windows = parse(R"({"type":"session_meta","payload":{"cwd":"C:\\work"}})");
  EXPECT_FALSE(std::get<CodexSessionMetadata>(windows->value).isSubagentThread);
  EXPECT_EQ(std::get<CodexSessionMetadata>(windows->value).projectPath,
            "C:/work");  // a Windows folder, in "/" form
  // The bytes and the decoded line agree on what a source names.
  for (const char* source :
       {R"({"subagent":""})", R"({"subagent":"review"})", R"({"subagent":{"thread_spawn":{}}})",
        R"({"subagent":1})", R"({"other":"x"})", R"(" subagent")", R"("cli")", R"("")"}) {
    // `source` is inserted as raw JSON, so the list can mix objects and strings, including the
    // empty string.
    const std::string line =
        std::string(R"({"type":"session_meta","payload":{"source":)") + source + "}}";
    auto fast = parse(line);
    auto full = CodexFastLineParser::sessionMetadata(base::Json::parse(line));
    ASSERT_TRUE(fast && full) << source;
    // Only agreement between the two paths is checked, not which answer is right for each source.
    EXPECT_EQ(std::get<CodexSessionMetadata>(fast->value).isSubagentThread, full->isSubagentThread)
        << source;
  }
  // A relative folder costs the record its project path, but the line is still recognised as
  // session metadata.
  auto relative = parse(R"({"type":"session_meta","payload":{"cwd":"work\\lib"}})");
  ASSERT_TRUE(relative);
  EXPECT_FALSE(std::get<CodexSessionMetadata>(relative->value).projectPath);

  // The blank payload model gives way to the one in "info", and "current_working_directory" is
  // accepted as the folder.
  auto turn = parse(
      R"({"type":"turn_context","payload":{"model":"  ","info":{"model":"gpt"},"current_working_directory":"/w"}})");
  ASSERT_TRUE(turn);
  EXPECT_EQ(std::get<CodexTurnContextMetadata>(turn->value).model, "gpt");
  EXPECT_EQ(std::get<CodexTurnContextMetadata>(turn->value).cwd, "/w");

  auto message =
      parse(R"({"type":"inter_agent_communication_metadata","payload":{"trigger_turn":true}})");
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::get<CodexFastLine::InterAgentCommunication>(message->value).triggerTurn);
  // The trigger must be a JSON Boolean; the string "yes" refuses the whole line instead of reading
  // as false.
  EXPECT_FALSE(
      parse(R"({"type":"inter_agent_communication_metadata","payload":{"trigger_turn":"yes"}})"));

  auto started =
      parse(R"({"type":"event_msg","payload":{"type":"task_started","info":{"turnId":"t9"}}})");
  EXPECT_EQ(std::get<CodexFastLine::TaskStarted>(started->value).turnID, "t9");
  // The third line spells "type" with an escape. Keys are matched by their bytes, so it is not
  // recognised here, although a JSON decoder would see the same key.
  for (const char* other : {"", R"({"type":"response_item"})", R"({"typ\u0065":"session_meta"})",
                            R"({"type":"event_msg","payload":{"type":"agent_message"}})"}) {
    EXPECT_FALSE(parse(other)) << other;
  }
}

TEST(CodexFastLineParser, TimestampValidity) {
  const auto check = [](const std::string& line) {
    TokenUsageFastJSON::FieldIndex index(line);
    return CodexFastLineParser::timestampValidity(line, index, TokenCalendar::utc());
  };
  // On an optional Boolean this checks for absence, not for a false value. The next check
  // therefore compares with `false` explicitly.
  EXPECT_FALSE(check(R"({"type":"x"})"));
  EXPECT_EQ(check(R"({"timestamp":"yesterday"})"), false);
  EXPECT_EQ(check(R"({"timestamp":"2024-05-02T10:00:00.123Z"})"), true);
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

TEST(CodexFastLineParser, DecodedSessionMetadata) {
  const auto meta = CodexFastLineParser::sessionMetadata(base::Json::parse(
      R"({"type":"session_meta","timestamp":"T","sessionId":"top","payload":{"id":"","forkedFromId":" p ",)"
      R"("source":{"subagent":""},"subagent_history_start_ordinal":7.9}})"));
  ASSERT_TRUE(meta);
  // The byte path skips an empty payload id and would answer "top" here.
  EXPECT_EQ(meta->sessionId, "");  // the first string wins, even an empty one
  EXPECT_EQ(meta->forkedFromId, "p");
  EXPECT_EQ(meta->forkTimestamp, "T");
  EXPECT_TRUE(meta->isSubagentThread);
  // The fraction is cut, not rounded, so 7.9 gives 7.
  EXPECT_EQ(meta->subagentHistoryStartOrdinal, 7);
  EXPECT_FALSE(
      CodexFastLineParser::sessionMetadata(base::Json::parse(R"({"type":"turn_context"})")));
}

TEST(CodexFastLineParser, BareUsage) {
  using Usage = CodexFastLineParser::BareUsage;
  // Cached tokens are taken out of the input: 100 with 40 cached gives 60 and 40. With 5 of 5
  // cached the input falls to 0, yet the usage stays because the cached part is not zero; a usage
  // with nothing but zeros is dropped. A count of -4 reads as 0, while a fraction or a string in a
  // count drops the usage.
  const struct {
    const char* line;
    std::optional<Usage> expected;
  } cases[] = {
      {R"({"usage":{"input_tokens":100,"output_tokens":5,"cached_tokens":40},"model":" m "})",
       Usage{{60, 40, 5, std::nullopt}, "m"}},
      {R"({"data":{"usage":{"prompt_tokens":10,"completion_tokens":2},"model_name":"d"}})",
       Usage{{10, 0, 2, std::nullopt}, "d"}},
      {R"({"usage":{"input":3,"output":-4}})", Usage{{3, 0, 0, std::nullopt}, std::nullopt}},
      {R"({"usage":{"input":3.7,"output":4}})", std::nullopt},
      {R"({"usage":{"input_tokens":5,"output_tokens":0,"cached_input_tokens":5}})",
       Usage{{0, 5, 0, std::nullopt}, std::nullopt}},
      {R"({"usage":{"input_tokens":0,"output_tokens":0}})", std::nullopt},
      {R"({"usage":{"input_tokens":"1","output_tokens":1}})", std::nullopt},
      {R"({"usage":"none"})", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CodexFastLineParser::bareUsage(base::Json::parse(c.line)), c.expected) << c.line;
}

}  // namespace
}  // namespace oskel::engine

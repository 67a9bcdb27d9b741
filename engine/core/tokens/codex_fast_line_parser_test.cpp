#include "engine/core/tokens/codex_fast_line_parser.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

std::optional<CodexFastLine> parse(const std::string& line) {
  TokenUsageFastJSON::FieldIndex index(line);
  return CodexFastLineParser::parse(line, index);
}

std::optional<CodexTokenCountRecord> tokenCount(const std::string& info, const std::string& extra = "") {
  auto line = parse(R"({"timestamp":"2024-05-02T10:00:00Z","type":"event_msg",)" + extra +
                    R"("payload":{"type":"token_count","turn_id":"t1","info":)" + info + "}}");
  if (!line) return std::nullopt;
  return std::get<CodexTokenCountRecord>(line->value);
}

TEST(CodexFastLineParser, TokenCounts) {
  EXPECT_FALSE(tokenCount("null"));
  auto empty = tokenCount("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->total);
  EXPECT_EQ(empty->turnID, "t1");

  auto zeros = tokenCount(R"({"total_token_usage":{}})");
  EXPECT_EQ(zeros->total, (CodexTokenTotals{0, 0, 0, std::nullopt}));

  struct Case {
    const char* usage;
    CodexTokenTotals expected;
  } cases[] = {
      {R"({"output_tokens":500,"reasoning_output_tokens":900})", {0, 0, 500, 500}},
      {R"({"input_tokens":-5})", {0, 0, 0, std::nullopt}},
      {R"({"cached_input_tokens":10,"cache_read_input_tokens":40})", {0, 40, 0, std::nullopt}},
      {R"({"input_tokens":12.7})", {12, 0, 0, std::nullopt}},
      {R"({"input_tokens":"12"})", {0, 0, 0, std::nullopt}},
      {R"({"input_tokens":99999999999999999999,"input_tokens":7})", {7, 0, 0, std::nullopt}},
      {R"({"inner":{"input_tokens":5}})", {0, 0, 0, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto record = tokenCount(std::string(R"({"last_token_usage":)") + c.usage + "}");
    ASSERT_TRUE(record) << c.usage;
    EXPECT_EQ(record->last, c.expected) << c.usage;
  }

  auto model = tokenCount(R"({"model":"  ","total_token_usage":{}})", R"("model":"gpt-5",)");
  EXPECT_EQ(model->model, "gpt-5");
  EXPECT_FALSE(parse(R"({"type":"event_msg","payload":{"type":"token_count","info":{}}})"));  // no timestamp
}

TEST(CodexFastLineParser, SessionsTurnsAndMessages) {
  auto meta = parse(R"({"type":"session_meta","sessionId":"top","payload":{"id":"","cwd":" /work/app/../lib/ ",)"
                    R"("source":" SubAgent ","forked_from_id":"  parent ","subagent_history_start_ordinal":-3}})");
  ASSERT_TRUE(meta);
  const auto& m = std::get<CodexSessionMetadata>(meta->value);
  EXPECT_EQ(m.sessionId, "top");  // an empty payload id is passed over
  EXPECT_EQ(m.projectPath, "/work/lib");
  EXPECT_TRUE(m.isSubagentThread);
  EXPECT_EQ(m.forkedFromId, "parent");
  EXPECT_EQ(m.subagentHistoryStartOrdinal, -3);
  auto notSub = parse(R"({"type":"session_meta","payload":{"source":{"subagent":""},"cwd":"C:\\work"}})");
  EXPECT_FALSE(std::get<CodexSessionMetadata>(notSub->value).isSubagentThread);
  EXPECT_FALSE(std::get<CodexSessionMetadata>(notSub->value).projectPath);

  auto turn = parse(R"({"type":"turn_context","payload":{"model":"  ","info":{"model":"gpt"},"current_working_directory":"/w"}})");
  ASSERT_TRUE(turn);
  EXPECT_EQ(std::get<CodexTurnContextMetadata>(turn->value).model, "gpt");
  EXPECT_EQ(std::get<CodexTurnContextMetadata>(turn->value).cwd, "/w");

  auto message = parse(R"({"type":"inter_agent_communication_metadata","payload":{"trigger_turn":true}})");
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::get<CodexFastLine::InterAgentCommunication>(message->value).triggerTurn);
  EXPECT_FALSE(parse(R"({"type":"inter_agent_communication_metadata","payload":{"trigger_turn":"yes"}})"));

  auto started = parse(R"({"type":"event_msg","payload":{"type":"task_started","info":{"turnId":"t9"}}})");
  EXPECT_EQ(std::get<CodexFastLine::TaskStarted>(started->value).turnID, "t9");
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
  EXPECT_FALSE(check(R"({"type":"x"})"));
  EXPECT_EQ(check(R"({"timestamp":"yesterday"})"), false);
  EXPECT_EQ(check(R"({"timestamp":"2024-05-02T10:00:00.123Z"})"), true);
}

}  // namespace
}  // namespace oskel::engine

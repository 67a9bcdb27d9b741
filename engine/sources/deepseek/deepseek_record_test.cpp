/*
 * Checks how a log line becomes a typed record and how records fold into turn state. The parser
 * tests build JSON text with one helper, parse the whole string with another, and compare the
 * fields or the absence of a result. The folding test skips JSON: it hands ready-made records to a
 * single DeepSeekTurnState, so each step there rests on what the earlier steps left behind.
 */
#include "engine/sources/deepseek/deepseek_record.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using Kind = DeepSeekRecord::Kind;

std::optional<DeepSeekRecord> parse(std::string_view line) {
  return DeepSeekRecord::parse(line, KimiJSONScan::Range{0, line.size()});
}

// `seq` is pasted in as raw text, so that a case can try 1.5 or 9e15. `extra` lands right after
// the data and must bring its own leading comma.
std::string line(const std::string& type, const std::string& data = "{}",
                 const std::string& extra = "", const std::string& seq = "1") {
  return R"({"type":")" + type + R"(","seq":)" + seq + R"(,"time":1000,"data":)" + data + extra +
         "}";
}

TEST(DeepSeekRecordTest, Headers) {
  const auto h = parse(R"({"type":"session","version":1,"id":"abc"})");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, Kind::header);
  EXPECT_EQ(h->sessionID, "abc");
  EXPECT_FALSE(h->subagent);
  // The version must be present and a JSON number, whereas a missing id still gives a header, with
  // no sessionID.
  EXPECT_FALSE(parse(R"({"type":"session","id":"abc"})"));
  EXPECT_FALSE(parse(R"({"type":"session","version":"1","id":"abc"})"));
  EXPECT_EQ(parse(R"({"type":"session","version":1})")->sessionID, std::nullopt);
  // Either mark makes a subagent: a delegation depth above zero, even with origin cli, or the
  // origin subagent without a depth.
  EXPECT_TRUE(
      parse(R"({"type":"session","version":1,"origin":"cli","delegationDepth":2})")->subagent);
  EXPECT_FALSE(
      parse(R"({"type":"session","version":1,"origin":"cli","delegationDepth":0})")->subagent);
  EXPECT_TRUE(parse(R"({"type":"session","version":1,"origin":"subagent"})")->subagent);
}

TEST(DeepSeekRecordTest, KindsAndRequiredFields) {
  struct Case {
    std::string text;
    std::optional<Kind> kind;
  };
  // A sequence number must be whole and not negative, and 9e15 is already too large while
  // 8999999999999998 passes. Array data fails a turn/start, which needs its turn number, but not a
  // tool/call, from which no field is taken.
  const Case cases[] = {
      {line("turn/start", R"({"turn":3})"), Kind::turnStart},
      {line("turn/start", R"({"turn":3})", "", "1.5"), std::nullopt},
      {line("turn/start", R"({"turn":3})", "", "-1"), std::nullopt},
      {line("turn/start", R"({"turn":3})", "", "9e15"), std::nullopt},
      {line("turn/start", R"({"turn":3})", "", "8999999999999998"), Kind::turnStart},
      {line("turn/start", "[]"), std::nullopt},
      {line("turn/end", R"({"turn":3,"reason":{"kind":"completed"}})"), Kind::turnEnd},
      {line("turn/end", R"({"turn":3,"reason":{}})"), std::nullopt},
      {line("approval/asked", R"({"id":"a1"})"), Kind::approvalAsked},
      {line("approval/decided", R"({"id":7})"), std::nullopt},
      {line("tool/call", "[1,2]"), Kind::other},
      {line("plugin:thing"), Kind::other},
      {line("new/kind", "{}", R"(,"ignorable":false)"), Kind::other},
      {line("new/kind", "{}", R"(,"ignorable":null)"), Kind::other},
      {line("new/kind"), Kind::unknownRequired},
      {line("new/kind", "{}", R"(,"ignorable":"yes")"), Kind::unknownRequired},
      {line("new/kind", "{}", R"(,"ignorable":1)"), Kind::unknownRequired},
      {R"({"seq":1,"time":1})", std::nullopt},
      {R"({"type":"turn/start","seq":1,"time":1,"data":{"turn":3})", std::nullopt},  // cut short
  };
  for (const auto& c : cases) {
    const auto r = parse(c.text);
    EXPECT_EQ(r ? std::optional<Kind>(r->kind) : std::nullopt, c.kind) << c.text;
  }
}

TEST(DeepSeekRecordTest, AssistantMessages) {
  auto r = parse(
      line("assistant/message",
           R"({"turn":5,"message":{"text":"long","source":{"kind":"model","model":"deepseek-v4"}},)"
           R"("usage":{"inputTokens":10,"outputTokens":1e15,"totalTokens":-1}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->model, "deepseek-v4");
  // Each count is judged alone: 10 is kept, 1e15 is too large and -1 is negative, so two are
  // dropped and the record survives.
  EXPECT_EQ(r->usage, (DeepSeekRecord::Usage{10, std::nullopt, std::nullopt}));
  r = parse(
      line("assistant/message", R"({"turn":5,"message":{"source":{"kind":"user","model":"x"}}})"));
  EXPECT_EQ(r->model, std::nullopt);
  EXPECT_EQ(r->usage, std::nullopt);
  r = parse(line("assistant/message",
                 R"({"turn":5,"message":{"source":{"kind":"model","model":""}},"usage":3})"));
  EXPECT_EQ(r->model, std::nullopt);
  EXPECT_EQ(r->usage, std::nullopt);
}

// The time follows from the turn number, so a record of turn 6 carries 600 ms.
DeepSeekRecord rec(Kind kind, std::int64_t turn = 0, std::string id = {}) {
  DeepSeekRecord r;
  r.kind = kind;
  r.turn = turn;
  r.id = std::move(id);
  r.timeMs = 100.0 * static_cast<double>(turn);
  r.reason = "completed";
  return r;
}

TEST(DeepSeekTurnStateTest, Folding) {
  DeepSeekTurnState s;
  s.apply(rec(Kind::turnStart, 6));
  for (int i = 0; i < 64; ++i) s.apply(rec(Kind::approvalAsked, 6, "a" + std::to_string(i)));
  EXPECT_EQ(s.open->pending.size(), 64u);
  EXPECT_FALSE(s.open->pendingOverflow);
  // The set is full at 64, so the 65th id is not stored and just raises the flag. Deciding a0 then
  // leaves 63, but the flag stays up because the lost id can no longer be accounted for.
  s.apply(rec(Kind::approvalAsked, 6, "extra"));
  EXPECT_TRUE(s.open->pendingOverflow);
  s.apply(rec(Kind::approvalDecided, 6, "a0"));
  EXPECT_EQ(s.open->pending.size(), 63u);
  EXPECT_TRUE(s.open->pendingOverflow);

  auto message = rec(Kind::assistantMessage, 5);
  message.model = "m";
  s.apply(message);  // another turn: nothing
  EXPECT_EQ(s.open->model, std::nullopt);
  message.turn = 6;
  // No total is given, so input plus output takes its place: INT64_MAX + 1 is INT64_MIN, and one
  // more gives INT64_MIN + 1.
  message.usage = DeepSeekRecord::Usage{INT64_MAX, 2, std::nullopt};
  s.apply(message);
  EXPECT_EQ(s.open->total, INT64_MIN + 1);  // wraps, never traps
  EXPECT_EQ(s.open->output, 2);
  EXPECT_EQ(s.open->model, "m");

  s.apply(rec(Kind::turnEnd, 6));
  ASSERT_TRUE(s.lastEnded);
  EXPECT_EQ(s.lastEnded->startMs, 600.0);
  EXPECT_EQ(s.lastEnded->model, "m");
  s.apply(rec(Kind::turnStart, 6));
  EXPECT_TRUE(s.lastEnded);  // a new start keeps the last end
  // This end does not match the open turn 6, so the open turn is dropped and the earlier end is
  // forgotten with it.
  s.apply(rec(Kind::turnEnd, 7));
  EXPECT_FALSE(s.open);
  EXPECT_FALSE(s.lastEnded);
}

}  // namespace
}  // namespace oskel::engine

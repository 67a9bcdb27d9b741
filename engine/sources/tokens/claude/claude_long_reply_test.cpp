/*
 * Cuts long assistant lines into a prefix and a tail of at most 4,096 bytes and checks what
 * ClaudeLongReply::rebuild makes of the two. Each case says whether a rebuilt line is expected.
 * Where one is, it must parse as JSON and keep the ids, model, time and usage, but not the
 * content.
 */
#include "engine/sources/tokens/claude/claude_long_reply.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace oskel::engine {
namespace {

// A reply as Claude Code writes it: the usage and the line's last keys stand
// after the content.
std::string reply(const std::string& content, const std::string& afterUsage = "") {
  return R"({"parentUuid":"p","isSidechain":false,"cwd":"/work","sessionId":"s1",)"
         R"("message":{"id":"msg_1","type":"message","role":"assistant","model":"opus",)"
         R"("content":)" +
         content +
         R"(,"stop_reason":"tool_use","usage":{"input_tokens":3,"cache_creation":{"ephemeral_1h_input_tokens":0},"output_tokens":9})" +
         afterUsage +
         R"(},"requestId":"req_1","type":"assistant","uuid":"u","timestamp":"2024-05-02T10:00:00Z"})";
}

TEST(ClaudeLongReply, KeepsWhatCountsOfACutLine) {
  // A Write of a file that itself holds usage-like JSON, escaped and not.
  const std::string content =
      R"([{"type":"tool_use","id":"t","name":"Write","input":{"content":")" +
      std::string(300'000, 'x') +
      R"(\"usage\":{\"output_tokens\":77}\\","usage":{"output_tokens":1000}}}])";
  // The decoys 77 and 1000 lie in the tail before the real usage, and the second case nests a 5
  // after it, so taking the first or the last match there would not give 9. A prefix of 120 bytes
  // stops inside the role value, before the model is reached.
  struct Case {
    const char* name;
    std::string line;
    std::size_t prefix;
    bool rebuilt;
  } cases[] = {
      {"usage beyond the prefix", reply(content), 2'000, true},
      {"keys after the usage",
       reply(content, R"(,"context_management":{"usage":{"output_tokens":5}})"), 2'000, true},
      {"prefix ends inside the message head", reply(content), 120, false},
      {"no usage",
       R"({"type":"assistant","message":{"id":"m","content":")" + std::string(10'000, 'x') + "\"}}",
       100, false},
      {"not closed", reply(content).substr(0, reply(content).size() - 1), 2'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view line = c.line;
    // The min keeps the start from wrapping below zero for a line shorter than 4,096 bytes.
    const auto tail = line.substr(line.size() - std::min<std::size_t>(line.size(), 4'096));
    const auto out = ClaudeLongReply::rebuild(line.substr(0, c.prefix), tail);
    ASSERT_EQ(out.has_value(), c.rebuilt);
    if (!out) continue;
    const auto j = base::parseJson(*out, base::JsonLimits{1 << 20, 64});
    ASSERT_TRUE(j) << *out;
    EXPECT_EQ((*j)["type"], "assistant");
    EXPECT_EQ((*j)["requestId"], "req_1");
    EXPECT_EQ((*j)["sessionId"], "s1");
    EXPECT_EQ((*j)["cwd"], "/work");
    EXPECT_EQ((*j)["timestamp"], "2024-05-02T10:00:00Z");
    EXPECT_EQ((*j)["message"]["id"], "msg_1");
    EXPECT_EQ((*j)["message"]["model"], "opus");
    EXPECT_EQ((*j)["message"]["usage"]["output_tokens"], 9);
    EXPECT_FALSE((*j)["message"].contains("content"));
    // Over 300,000 bytes went in, so this bound fails if any large part of the content survives.
    EXPECT_LT(out->size(), 1'000u);
  }
}

}  // namespace
}  // namespace oskel::engine

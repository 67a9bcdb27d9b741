/*
 * Checks the JSON form of `CodexFastLine` by round trips through `toJson` and the decoder, and by
 * input that has to be refused.
 */
#include "engine/core/tokens/codex_rollout_lines.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

TEST(CodexFastLine, JsonCases) {
  const CodexFastLine started{CodexFastLine::TaskStarted{}};
  EXPECT_EQ(toJson(started).dump(), R"({"taskStarted":{}})");
  EXPECT_EQ(*base::decodeJsonValue<CodexFastLine>(toJson(started)), started);

  CodexTokenCountRecord count{"2024-05-02T10:00:00Z", "gpt-5", "t1", CodexTokenTotals{1, 2, 3, 0},
                              std::nullopt};
  const CodexFastLine line{count};
  EXPECT_EQ(*base::decodeJsonValue<CodexFastLine>(toJson(line)), line);
  auto noReasoning = count;
  // A reasoning count of 0 and an absent one are different values, so the JSON form has to keep
  // them apart.
  noReasoning.last->reasoning.reset();
  EXPECT_NE(CodexFastLine{noReasoning}, line);

  // Refused because the token count has no timestamp.
  EXPECT_FALSE(base::decodeJson<CodexFastLine>(R"({"tokenCount":{"_0":{"model":"x"}}})"));
  auto meta =
      base::decodeJson<CodexFastLine>(R"({"sessionMeta":{"_0":{"isSubagentThread":false}}})");
  ASSERT_TRUE(meta);
  EXPECT_EQ(std::get<CodexSessionMetadata>(meta->value), CodexSessionMetadata{});
  // Two case names and none at all fail with the same message.
  for (const char* bad :
       {R"({"sessionMeta":{"_0":{"isSubagentThread":false}},"turnContext":{"_0":{}}})", "{}"}) {
    auto refused = base::decodeJson<CodexFastLine>(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_NE(refused.error().message.find("Invalid number of keys found, expected one."),
              std::string::npos);
  }
}

}  // namespace
}  // namespace oskel::engine

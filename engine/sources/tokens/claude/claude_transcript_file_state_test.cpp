#include "engine/sources/tokens/claude/claude_transcript_file_state.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

const TokenCalendar kUtc = TokenCalendar::utc();

std::string reply(const std::string& id, int output, const std::string& extra = "",
                  const std::string& stamp = "2024-05-02T10:00:00Z") {
  std::string idPart = id.empty() ? "" : R"("id":")" + id + R"(",)";
  return R"({"type":"assistant","timestamp":")" + stamp + R"(","sessionId":"s",)" + extra +
         (id.empty() ? "" : R"("requestId":"r-)" + id + R"(",)") + R"("message":{)" + idPart +
         R"("model":"opus","usage":{"input_tokens":1,"output_tokens":)" + std::to_string(output) + "}}}";
}

void feed(ClaudeTranscriptFileState& state, const std::string& bytes, bool truncated = false,
          std::optional<std::set<std::string>> hourlyDays = std::nullopt) {
  state.accept(TokenUsageJsonl::Line{bytes, truncated, 0, static_cast<std::int64_t>(bytes.size())}, kUtc, "fallback",
               hourlyDays);
}

TEST(ClaudeTranscriptFileState, LastLineOfAReplyWins) {
  ClaudeTranscriptFileState state;
  state.contribLog.emplace();
  for (int output : {10, 20, 30}) feed(state, reply("m1", output));
  ASSERT_EQ(state.keyedClaims.count(), 1u);
  state.keyedClaims.forEach([](const TokenClaimHash&, const ClaudeCompactEvent& e) { EXPECT_EQ(e.outputValue, 30); });
  EXPECT_EQ(state.contribLog->size(), 3u);
}

TEST(ClaudeTranscriptFileState, UnkeyedLinesAddUp) {
  ClaudeTranscriptFileState state;
  state.hourlyEnabled = true;
  feed(state, reply("", 5));
  feed(state, reply("", 7));
  feed(state, reply("", 9, "", "not a time"));
  ASSERT_EQ(state.unkeyedBuckets.size(), 2u);
  const ClaudeUnkeyedBucketKey key{"s", "2024-05-02", "opus"};
  EXPECT_EQ(state.unkeyedBuckets.at(key).totals.output, 12);
  EXPECT_EQ(state.unkeyedBuckets.at(key).totals.eventCount, 2);
  EXPECT_EQ(state.droppedUsageLines, 1);  // the line without a usable time still counts
  EXPECT_EQ(state.unkeyedBuckets.at(ClaudeUnkeyedBucketKey{"s", "", "opus"}).totals.output, 9);
  ASSERT_EQ(state.unkeyedHours.size(), 1u);
  EXPECT_EQ(state.unkeyedHours.at(key).begin()->second, 12);

  feed(state, reply("", 3), true);  // cut short by the reader
  feed(state, R"({"type":"user","message":"long"})", true);
  EXPECT_EQ(state.droppedUsageLines, 2);
}

TEST(ClaudeTranscriptFileState, FullTablesRefuseOnlyNewKeys) {
  ClaudeTranscriptFileState state;
  feed(state, reply("kept", 1));
  for (std::size_t i = 1; i < ClaudeTranscriptFileState::kMaxKeyedClaims; ++i)
    state.keyedClaims[TokenClaimHash{i, 0}] = ClaudeCompactEvent{};
  feed(state, reply("new", 1));
  EXPECT_TRUE(state.permanentlyIncomplete);
  EXPECT_EQ(state.keyedClaims.count(), ClaudeTranscriptFileState::kMaxKeyedClaims);
  feed(state, reply("kept", 99));
  const auto hash = ClaudeRowKey{ClaudeRowKey::Request{"kept", "r-kept"}}.claimHash();
  EXPECT_EQ(state.keyedClaims.find(hash)->outputValue, 99);
}

TEST(ClaudeTranscriptFileState, Workspaces) {
  ClaudeTranscriptFileState state;
  struct Case {
    std::string line;
    std::uint16_t tag;
  } cases[] = {
      {R"({"cwd":"/work/a","type":"user"})", 1},
      {R"({"cwd":"C:\\work","type":"user"})", 0},
      {R"({"cwd":"relative/path"})", 0},
      {R"({"cwd":"/work/b"})", 2},
      {R"({"cwd":"/work/a"})", 1},
      {R"({"cwd":null})", 0},
      {R"({"nested":{"cwd":"/x"}})", 0},  // not top level: left alone
      {R"({"cwd":"/broken)", 0},
  };
  for (const auto& c : cases) {
    feed(state, c.line);
    EXPECT_EQ(state.currentWorkspaceTag.value_or(0), c.tag) << c.line;
  }
  feed(state, reply("m", 1, R"("cwd":"/work/b",)"));
  state.keyedClaims.forEach([](const TokenClaimHash&, const ClaudeCompactEvent& e) { EXPECT_EQ(e.workspaceTag, 2); });
}

TEST(ClaudeTranscriptFileState, StoredFormAndValidation) {
  ClaudeTranscriptFileState state;
  feed(state, R"({"cwd":"/w"})");
  feed(state, reply("m1", 4));
  feed(state, reply("", 6));
  state.signature = TokenLogFileSignature{1, 2, 500, 3, 4};
  state.committedOffset = 400;
  state.timeZoneIdentifier = "UTC";
  const Json j = toJson(state);
  auto back = base::decodeJsonValue<ClaudeTranscriptFileState>(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->keyedClaims, state.keyedClaims);
  EXPECT_EQ(back->unkeyedBuckets, state.unkeyedBuckets);
  EXPECT_EQ(back->workspaceTable, state.workspaceTable);
  EXPECT_TRUE(back->consistentWith(*state.signature));

  struct Bad {
    const char* name;
    std::function<void(Json&)> change;
  } bads[] = {
      {"offset past the file", [](Json& s) { s["committedOffset"] = 501; }},
      {"negative drops", [](Json& s) { s["droppedUsageLines"] = -1; }},
      {"tag outside the table", [](Json& s) { s["currentWorkspaceTag"] = 5; }},
      {"event tag outside the table", [](Json& s) { s["keyedClaims"][1]["workspaceTag"] = 9; }},
      {"negative count", [](Json& s) { s["keyedClaims"][1]["output"] = -4; }},
  };
  for (const auto& bad : bads) {
    Json changed = j;
    bad.change(changed);
    auto decoded = base::decodeJsonValue<ClaudeTranscriptFileState>(changed);
    EXPECT_TRUE(!decoded || !decoded->consistentWith(*state.signature)) << bad.name;
  }
  Json missing = j;
  missing.erase("keyedClaims");
  EXPECT_FALSE(base::decodeJsonValue<ClaudeTranscriptFileState>(missing));
}

}  // namespace
}  // namespace oskel::engine

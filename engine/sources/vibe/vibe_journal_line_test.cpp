/*
 * Checks which journal lines VibeJournalLine::parse accepts and which Kind it gives them. The
 * lines are built as strings by helpers such as projectionDelta and journalLine, and parseWhole
 * cuts them into the head, tail and whole arguments. An absent result means the line is not
 * understood at all, while the Unreadable kinds mean the record type was recognised but its
 * payload was not.
 */
#include "engine/sources/vibe/vibe_journal_line.h"

#include <gtest/gtest.h>

#include "engine/sources/vibe/vibe_test_support.h"

namespace oskel::engine {
namespace {

using namespace vibe_testing;
using Line = VibeJournalLine;

// Above 1 MiB the tail is cut to the last 1 MiB and whole is false; a line of exactly 1 MiB still
// goes in complete.
std::optional<Line> parseWhole(const std::string& line) {
  if (line.size() > Line::kTailBytes) {
    return Line::parse(std::string_view(line).substr(0, Line::kHeadBytes),
                       std::string_view(line).substr(line.size() - Line::kTailBytes), false);
  }
  return Line::parse(std::string_view(line).substr(0, std::min(line.size(), Line::kHeadBytes)),
                     line, true);
}

const std::string kEnv = envelope("running", "T", "in_progress", 1, 2, 3);
// Built from kEnv, so it must stay below it: globals of one source file are initialised in order
// of definition.
const VibeEnvelope kParsedEnv = *VibeEnvelope::parse(kEnv, ByteRange{0, kEnv.size()});

TEST(VibeJournalLine, Trailer) {
  const std::string good = projectionDelta(kEnv, 5);
  ASSERT_TRUE(parseWhole(good));
  EXPECT_EQ(parseWhole(good)->sequence, 5);
  EXPECT_EQ(parseWhole(good)->kind, Line::Kind(Line::Projection{kParsedEnv}));

  // The line must end exactly where the record ends, so a carriage return left before the line
  // feed makes it unknown.
  EXPECT_FALSE(parseWhole(good + "\r"));
  std::string v2 = good;
  v2.replace(v2.find("version\":1"), 10, "version\":2");
  EXPECT_FALSE(parseWhole(v2));
  const std::string payload = deltaPayload("");
  EXPECT_TRUE(parseWhole(journalLine(payload, 12345678901234567LL, "projection_delta")));
  std::string eighteen = journalLine(payload, 12345678901234567LL, "projection_delta");
  // The sequence may have 17 digits but not 18. The longer number would still fit in 64 bits, so
  // the limit is on digits, not on overflow.
  eighteen.insert(eighteen.find("12345678901234567"), "1");
  EXPECT_FALSE(parseWhole(eighteen));
  // The last name is well formed yet still refused: an unlisted type gives no line at all, not
  // Other.
  for (const char* type : {"projection-delta", "receipt2", "Receipt_failed", "brand_new_type"}) {
    EXPECT_FALSE(parseWhole(journalLine(payload, 1, type))) << type;
  }
  EXPECT_EQ(parseWhole(journalLine("{}", 1, "receipt_failed"))->kind, Line::Kind(Line::Other{}));
}

TEST(VibeJournalLine, DeltaTakesOnlyTheLastOp) {
  // The bracket inside the string must not be taken for the end of an array when the delta is
  // searched from its end.
  const std::string append = R"({"entry":{"x":"]"},"op":"append_entry"})";
  // An envelope counts when its operation comes last. Followed by an append, it yields a
  // Projection without an envelope, which is a readable result and differs from
  // ProjectionUnreadable.
  const std::pair<std::string, Line::Kind> cases[] = {
      {projectionDelta(kEnv, 1), Line::Projection{kParsedEnv}},
      {journalLine(deltaPayload(""), 1, "projection_delta"), Line::Projection{}},
      {journalLine(R"({"delta":[]})", 1, "session_relocated"), Line::ProjectionUnreadable{}},
      {journalLine(R"({"delta":[],"other":1})", 1, "projection_delta"),
       Line::ProjectionUnreadable{}},
      {journalLine(R"({"delta":[]})", 1, "projection_delta"), Line::ProjectionUnreadable{}},
      {journalLine(R"({"delta":[],"watermark":-1})", 1, "projection_delta"),
       Line::ProjectionUnreadable{}},
      {journalLine(deltaPayload(setEnvelope(kEnv) + "," + append), 1, "projection_delta"),
       Line::Projection{}},
      {journalLine(deltaPayload(append + "," + setEnvelope(kEnv)), 1, "projection_delta"),
       Line::Projection{kParsedEnv}},
      {journalLine(R"({"snapshot":)" + kEnv + "}", 1, "projection_advanced"),
       Line::Projection{kParsedEnv}},
      {journalLine(R"({"x":1,"snapshot":)" + kEnv + "}", 1, "projection_advanced"),
       Line::ProjectionUnreadable{}},
  };
  for (const auto& [line, kind] : cases) {
    ASSERT_TRUE(parseWhole(line)) << line;
    EXPECT_EQ(parseWhole(line)->kind, kind) << line;
  }
}

TEST(VibeJournalLine, LongDeltaIsReadFromItsTail) {
  // With 2 MiB of filler the tail begins inside the filler string, so the envelope must be found
  // from the end, past the session_api member and its nested array.
  const std::string filler =
      R"({"entry":")" + std::string(2 * 1024 * 1024, 'h') + R"(","op":"append_entry"})";
  const std::string line = journalLine(R"({"delta":[)" + filler + "," + setEnvelope(kEnv) +
                                           R"(],"session_api":{"a":[1]},"watermark":9})",
                                       7, "projection_delta");
  const std::optional<Line> parsed = parseWhole(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, Line::Kind(Line::Projection{kParsedEnv}));
}

TEST(VibeJournalLine, Callbacks) {
  auto registered = [](const std::string& id, const std::string& kind,
                       const std::string& rest = "") {
    return journalLine(R"({"callback_id":")" + id + R"(","kind":")" + kind + "\"" + rest + "}", 3,
                       "callback_registered");
  };
  EXPECT_EQ(parseWhole(registered("c1", "approval", R"(,"routing":{"turnId":"T"})"))->kind,
            Line::Kind(Line::CallbackRegistered{"c1", "approval", "T"}));
  EXPECT_EQ(parseWhole(registered("c1", std::string(64, 'k')))->kind,
            Line::Kind(Line::CallbackRegistered{"c1", std::string(64, 'k'), std::nullopt}));
  // A kind of 64 bytes is kept and one of 65 makes the callback unreadable. For ids the limit is
  // 256 bytes, and a resolved callback beyond it becomes Other.
  EXPECT_EQ(parseWhole(registered("c1", std::string(65, 'k')))->kind,
            Line::Kind(Line::CallbackUnreadable{}));
  EXPECT_EQ(parseWhole(registered(std::string(256, 'i'), "approval"))->kind,
            Line::Kind(Line::CallbackRegistered{std::string(256, 'i'), "approval", std::nullopt}));
  EXPECT_EQ(parseWhole(journalLine(R"({"callback_id":")" + std::string(257, 'i') + R"("})", 3,
                                   "callback_resolved"))
                ->kind,
            Line::Kind(Line::Other{}));
  // The blob alone is 1,126,400 bytes, more than the 1,048,576 of the tail. The id and kind
  // therefore come from the head, and the turn id is left absent although the line has one.
  const std::string big =
      registered("c2", "user_input",
                 R"(,"routing":{"turnId":"T"},"blob":")" + std::string(1100 * 1024, 'b') + "\"");
  EXPECT_EQ(parseWhole(big)->kind,
            Line::Kind(Line::CallbackRegistered{"c2", "user_input", std::nullopt}));
}

}  // namespace
}  // namespace oskel::engine

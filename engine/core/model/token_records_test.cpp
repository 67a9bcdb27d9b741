/*
 * Checks the JSON form of scan results: the exact text, what is left out of it, and which
 * malformed inputs are refused. Most tests build a record, send it through text and back, and
 * compare either the text or the record. Two members take part in equality but not in the text,
 * and they are tested by comparing records that differ only there.
 */
#include "engine/core/model/token_records.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using testing::roundTrip;

// 7.25 has an exact binary form, so the expected text can spell it out without rounding.
SessionTokenRecord session() {
  return SessionTokenRecord({AgentKind::claude, "/home/u/.claude/projects", "0b7c"},
                            RecordedTokens(10, 20, 300, 40), Instant{7.25}, true);
}

// Sorted keys and compact output make the texts comparable as strings. A failed encoding returns
// its message in angle brackets, so the comparison that used it shows the reason.
std::string encoded(const auto& value) {
  auto text = base::encodeJson(value, base::JsonWriteOptions::compactSorted());
  return text.ok() ? *text : "<" + text.error().message + ">";
}

TEST(SessionTokenRecord, OutputActivityIsNotCoded) {
  auto plain = session();
  // The record's absent optionals leave no key behind, not even a null.
  EXPECT_EQ(
      roundTrip(plain),
      R"({"isComplete":true,"key":{"kind":"claude","sessionID":"0b7c","storageRoot":"/home/u/.claude/projects"},)"
      R"("lastEventAt":7.25,"tokens":{"cacheRead":300,"cacheWrite":40,"input":10,"output":20}})");

  auto withActivity = plain;
  withActivity.outputActivity = RecordedOutputActivity{Instant{5}, MeasureQuality::lowerBound,
                                                       OutputTimestampBasis::assistantMessage};
  // The pair must differ as records before equal texts can prove that the activity was left out.
  EXPECT_NE(withActivity, plain);
  EXPECT_EQ(encoded(withActivity), encoded(plain));
  auto back = base::decodeJson<SessionTokenRecord>(encoded(withActivity));
  ASSERT_TRUE(back.ok());
  EXPECT_NE(*back, withActivity);
  // The record read back equals the one that never had an activity, so nothing else was lost.
  EXPECT_EQ(*back, plain);
}

TEST(SessionTokenRecord, OptionalFields) {
  auto full = SessionTokenRecord(
      {AgentKind::codex, "/c", "s"}, RecordedTokens{}, std::nullopt, false, "row-1",
      ProcessIdentity{4242, Instant::fromUnixSeconds(1704067200)},
      std::vector<ModelTokenRecord>{{{"openai", "gpt-5"}, RecordedTokens(1, 2, 3, 4), false}},
      TokenModelKey{"openai", "gpt-5"});
  auto text = roundTrip(full);
  EXPECT_NE(text.find("\"liveRowID\":\"row-1\""), std::string::npos);
  EXPECT_NE(text.find("\"process\""), std::string::npos);

  auto bare =
      SessionTokenRecord({AgentKind::codex, "/c", "s"}, RecordedTokens{}, std::nullopt, false);
  // Tokens are required, so they appear as an empty object even when no count is known; the last
  // event, being optional, disappears.
  EXPECT_EQ(
      roundTrip(bare),
      R"({"isComplete":false,"key":{"kind":"codex","sessionID":"s","storageRoot":"/c"},"tokens":{}})");
  // An empty breakdown is a value of its own and must reach the text as an empty list.
  bare.modelBreakdown = std::vector<ModelTokenRecord>{};
  EXPECT_NE(roundTrip(bare).find("\"modelBreakdown\":[]"), std::string::npos);
}

TEST(DailyTokenRecord, AbsentBreakdownDiffersFromEmpty) {
  auto read = base::decodeJson<DailyTokenRecord>(R"({"dayStart":0,"tokens":{},"isComplete":true})");
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->modelBreakdown.has_value());
  DailyTokenRecord empty = *read;
  // Absent and empty must also differ in equality, not only in the text.
  empty.modelBreakdown = std::vector<ModelTokenRecord>{};
  EXPECT_NE(*read, empty);
  roundTrip(empty);
}

TEST(TokenRecordSnapshot, HourlyOutputIsNotCoded) {
  TokenRecordSnapshot s(AgentKind::claude, {}, std::nullopt, Instant{100});
  EXPECT_EQ(roundTrip(s), R"({"capturedAt":100,"kind":"claude","sessions":[]})");
  auto withHourly = s;
  // Even a default hourly output makes the snapshots unequal, since a present optional differs
  // from an absent one.
  withHourly.hourlyOutput = TokenHourlyOutput{};
  withHourly.hourlyOutput->checkpoint = "offset 42";
  EXPECT_NE(withHourly, s);
  EXPECT_EQ(encoded(withHourly), encoded(s));

  TokenRecordSnapshot full(
      AgentKind::codex, {session()},
      DailyTokenRecord{Instant{86400}, RecordedTokens(1, 1, 1, 1), true, std::nullopt}, Instant{5},
      "the scan has not run yet");
  roundTrip(full);
  // An unfamiliar kind given as text does not spoil the snapshot; the numeric kind further down is
  // refused.
  auto unknownKind =
      base::decodeJson<TokenRecordSnapshot>(R"({"kind":"zed","sessions":[],"capturedAt":1})");
  ASSERT_TRUE(unknownKind.ok());
  EXPECT_EQ(unknownKind->kind, AgentKind::unknown);
}

TEST(TokenRecords, HostileInputFailsCleanly) {
  // Each text departs from a readable one in a single respect. The first lacks the sessions, the
  // next has an object in place of the list, and the third holds a session without its required
  // keys.
  testing::expectReadError<TokenRecordSnapshot>(R"({"kind":"codex","capturedAt":1})");
  testing::expectReadError<TokenRecordSnapshot>(R"({"kind":"codex","sessions":{},"capturedAt":1})");
  testing::expectReadError<TokenRecordSnapshot>(
      R"({"kind":"codex","sessions":[{}],"capturedAt":1})");
  testing::expectReadError<TokenRecordSnapshot>(R"({"kind":7,"sessions":[],"capturedAt":1})");
  // The nested day lacks `isComplete`, which fails the whole snapshot although `today` itself is
  // optional.
  testing::expectReadError<TokenRecordSnapshot>(
      R"({"kind":"codex","sessions":[],"capturedAt":1,"today":{"dayStart":0,"tokens":{}}})");
  // Unlike the agent kind, an unfamiliar quality or basis has no fallback value and is an error.
  testing::expectReadError<RecordedOutputActivity>(R"({"at":1,"quality":"complete"})");
  testing::expectReadError<RecordedOutputActivity>(
      R"({"at":1,"quality":"estimate","basis":"guess"})");
  testing::expectReadError<RecordedOutputActivity>(R"({"quality":"estimate"})");
  // The output count is 2^63, one more than a signed 64-bit integer holds.
  testing::expectReadError<ModelTokenRecord>(
      R"({"model":{},"tokens":{"output":9223372036854775808},"isComplete":true})");
  testing::expectReadError<SessionTokenRecord>(
      R"({"key":{"kind":"codex","storageRoot":"/","sessionID":"s"},"tokens":{},"isComplete":true,"process":"4242"})");
  testing::expectReadError<SessionTokenRecord>(
      R"({"key":{"kind":"codex","storageRoot":"/","sessionID":"s"},"tokens":{},"isComplete":true,"lastEventAt":"x"})");

  // Null stands for an absent basis, whereas the unknown word above is refused.
  auto activity =
      base::decodeJson<RecordedOutputActivity>(R"({"at":1,"quality":"estimate","basis":null})");
  ASSERT_TRUE(activity.ok());
  EXPECT_FALSE(activity->basis.has_value());
  roundTrip(RecordedOutputActivity{Instant{3}, MeasureQuality::estimate,
                                   OutputTimestampBasis::responseMetrics});

  auto bad = session();
  // JSON has no way to write infinity. One such time inside one session must make the encoding of
  // the whole snapshot fail.
  bad.lastEventAt = Instant{INFINITY};
  EXPECT_FALSE(
      base::encodeJson(TokenRecordSnapshot(AgentKind::claude, {bad}, std::nullopt, Instant{1}))
          .ok());
}

}  // namespace
}  // namespace oskel::engine

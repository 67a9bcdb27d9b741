#include "engine/core/model/token_records.h"

#include <gtest/gtest.h>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

TEST(TokenRecords, UncodedFieldsAreLeftOutAndOptionalsStayApart) {
  SessionTokenRecord s;
  s.key = TokenSessionKey{AgentKind::codex, "/root", "s1"};
  s.isComplete = true;
  s.outputActivity = RecordedOutputActivity{Instant{5}, MeasureQuality::completeRecorded, std::nullopt};
  auto text = base::encodeJson(s, base::JsonWriteOptions::compactSorted());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("liveRowID"), std::string::npos);
  EXPECT_EQ(text->find("process"), std::string::npos);
  auto back = base::decodeJson<SessionTokenRecord>(*text);
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->outputActivity);
  EXPECT_NE(*back, s);
  s.outputActivity.reset();
  EXPECT_EQ(*back, s);

  TokenRecordSnapshot snapshot;
  snapshot.kind = AgentKind::claude;
  snapshot.capturedAt = Instant{10};
  std::string plain = testing::roundTrip(snapshot);
  EXPECT_NE(plain.find(R"("sessions":[])"), std::string::npos);
  snapshot.hourlyOutput = TokenHourlyOutput{};
  EXPECT_EQ(testing::compact(toJson(snapshot)), plain);
  testing::expectReadError<TokenRecordSnapshot>(R"({"kind":"claude","capturedAt":1})");
  EXPECT_EQ(base::decodeJson<TokenRecordSnapshot>(R"({"kind":"nope","sessions":[],"capturedAt":1})")->kind,
            AgentKind::unknown);

  DailyTokenRecord day;
  day.modelBreakdown = std::vector<ModelTokenRecord>{};
  testing::roundTrip(day);
  EXPECT_FALSE(base::decodeJson<DailyTokenRecord>(R"({"dayStart":0,"tokens":{},"isComplete":true})")->modelBreakdown);
  testing::expectReadError<RecordedOutputActivity>(R"({"at":1,"quality":"exact"})");
}

}  // namespace
}  // namespace oskel::engine

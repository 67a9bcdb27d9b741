/*
 * Round-trips a helper record and a summary, and checks which keys may be missing and that an
 * unlisted state is refused.
 */
#include "engine/core/model/helper_records.h"

#include <gtest/gtest.h>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

TEST(HelperRecords, JsonForms) {
  HelperRecord r{HelperID("h"),
                 RunID("r"),
                 std::nullopt,
                 std::nullopt,
                 ClientKind::claude,
                 HelperState::running,
                 std::nullopt,
                 std::nullopt,
                 Evidence{EvidenceKind::executionLog, "claude", std::nullopt, Instant{5}}};
  auto text = testing::roundTrip(r);
  EXPECT_EQ(text.find("startedAt"), std::string::npos);
  EXPECT_EQ(text.find("endedAt"), std::string::npos);
  // One record with a count of 3: the two need not agree.
  HelperSummary s{{r}, 3, std::nullopt, true};
  testing::roundTrip(s);

  auto minimal = base::decodeJson<HelperSummary>(R"({"records":[],"discoveryComplete":false})");
  ASSERT_TRUE(minimal.ok());
  // Required keys alone must give the default summary.
  EXPECT_EQ(*minimal, HelperSummary{});

  // Starts from a valid record and changes one field, so only the state can cause the failure.
  auto done = base::Json::parse(testing::compact(toJson(r)));
  done["state"] = "done";
  EXPECT_FALSE(base::decodeJsonValue<HelperRecord>(done).ok());
}

}  // namespace
}  // namespace oskel::engine

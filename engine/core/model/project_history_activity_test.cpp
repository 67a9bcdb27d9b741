/*
 * Checks the JSON form of a project's history activity: the exact text with the optional fields
 * absent, a round trip with all of them set, and the inputs that must be accepted or refused.
 */
#include "engine/core/model/project_history_activity.h"

#include <gtest/gtest.h>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using testing::expectReadError;
using testing::roundTrip;

TEST(ProjectHistoryActivity, JsonForms) {
  EXPECT_EQ(roundTrip(ProjectHistoryActivity{Instant{100.5}, std::nullopt, std::nullopt,
                                             std::nullopt, false}),
            R"({"before":100.5,"persisted":false})");
  roundTrip(ProjectHistoryActivity{Instant{100}, Instant{90},
                                   ProjectActivityBasis::observedTerminal, Instant{10}, true});
  // Null means the same as a missing field, and an unknown key such as "extra" is ignored.
  auto nulls = base::decodeJson<ProjectHistoryActivity>(
      R"({"before":1,"persisted":true,"lastActiveAt":null,"basis":null,"extra":[1]})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(*nulls,
            (ProjectHistoryActivity{Instant{1}, std::nullopt, std::nullopt, std::nullopt, true}));

  // The first two each lack one required field. The third shows that basis names match by case,
  // the last that text is not taken as a boolean.
  expectReadError<ProjectHistoryActivity>(R"({"persisted":true})");
  expectReadError<ProjectHistoryActivity>(R"({"before":1})");
  expectReadError<ProjectHistoryActivity>(R"({"before":1,"persisted":true,"basis":"RecordedEnd"})");
  expectReadError<ProjectHistoryActivity>(R"({"before":1,"persisted":"yes"})");
}

}  // namespace
}  // namespace oskel::engine

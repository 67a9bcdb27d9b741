/*
 * Steps a roll through chosen times and compares the shown keys, their order and the next wake
 * time. Each test keeps one roll across its steps, since what a step shows depends on the steps
 * before it.
 */
#include "motion/cast/cast_roll.h"

#include <gtest/gtest.h>

namespace oskel::motion {
namespace {

using RollKeys = std::set<std::string, common::OrdinalLess>;

AgentPresent member(const char* key, std::optional<double> first = std::nullopt,
                    std::uint64_t ordinal = 1) {
  return {key, "T", ordinal, std::nullopt, first};
}

// A "~" after the key marks a leaving agent, so one comparison covers order and state together.
std::vector<std::string> shown(const CastRoll& roll) {
  std::vector<std::string> keys;
  for (const AgentMember& m : roll.OnStage()) keys.push_back(m.Key + (m.Leaving() ? "~" : ""));
  return keys;
}

TEST(CastRoll, ArrivalsWaitThreeSeconds) {
  CastRoll roll;
  // "a" has no first time and so arrives at 100, while "old" arrived at 95 and was due at 98.
  roll.Advance({member("a"), member("old", 95.0)}, {}, 100);
  EXPECT_EQ(shown(roll), (std::vector<std::string>{"old"}));
  EXPECT_EQ(roll.Next(), 103);
  roll.Advance({member("a", 50.0), member("old", 0.0)}, {}, 103);  // first times stick
  ASSERT_EQ(shown(roll), (std::vector<std::string>{"old", "a"}));
  EXPECT_EQ(roll.OnStage()[1].ArrivedAt, 100);
  EXPECT_EQ(roll.Next(), std::nullopt);
  roll.Advance({member("old")}, {}, 104);  // a vanished without finishing: gone at once
  roll.Advance({member("old"), member("a")}, {}, 105);  // and starts afresh
  EXPECT_EQ(shown(roll), (std::vector<std::string>{"old"}));
  EXPECT_EQ(roll.Next(), 108);
  roll.Advance({}, {}, 200);
  EXPECT_TRUE(roll.OnStage().empty());
  EXPECT_EQ(roll.Next(), std::nullopt);
}

TEST(CastRoll, FinishedAgentsLeaveOverOnePointSixSeconds) {
  CastRoll roll;
  roll.Advance({member("a", 0.0), member("b", 0.0)}, {}, 10);
  roll.Advance({member("b", 0.0)}, RollKeys{"a"}, 20);
  EXPECT_EQ(shown(roll), (std::vector<std::string>{"a~", "b"}));
  EXPECT_EQ(roll.OnStage()[0].LeavesAt, 21.6);
  EXPECT_EQ(roll.Next(), 21.6);
  roll.Advance({member("b", 0.0)}, RollKeys{"a"}, 21);
  EXPECT_EQ(shown(roll), (std::vector<std::string>{"a~", "b"}));
  // The end is exclusive: at 21.6 the leaving time is no longer later than now.
  roll.Advance({member("b", 0.0)}, RollKeys{"a"}, 21.6);
  EXPECT_EQ(shown(roll), (std::vector<std::string>{"b"}));
  // Coming back while leaving: new again, waiting unless its first time says otherwise.
  roll.Advance({}, RollKeys{"b"}, 30);
  EXPECT_EQ(shown(roll), (std::vector<std::string>{"b~"}));
  // Being present again discards the leaving entry, and the new wait runs from 30.5 to 33.5.
  roll.Advance({member("b")}, RollKeys{}, 30.5);
  EXPECT_TRUE(roll.OnStage().empty());
  EXPECT_EQ(roll.Next(), 33.5);
}

TEST(CastRoll, StableOrder) {
  CastRoll roll;
  std::vector<AgentPresent> present{
      {"h", "T", 2, std::string("m"), 0.0},
      {"m", "T", 2, std::nullopt, 0.0},
      {"z", "U", std::nullopt, std::nullopt, 0.0},
      {"b", "T", 2, std::nullopt, 0.0},
      {"a", "V", 9, std::nullopt, 1.0},
      {"m", "W", 0, std::nullopt, 0.0},
  };
  // The second "m" has ordinal 0 and would sort first if it counted. "a" comes last because
  // arrival is compared before ordinal.
  roll.Advance(present, {}, 10);
  // By arrival, ordinal (absent last), members before helpers, key; a key's first presence counts.
  EXPECT_EQ(shown(roll), (std::vector<std::string>{"b", "m", "h", "z", "a"}));

  // Keys are one when they compare equal: ill-formed bytes read as U+FFFD.
  CastRoll odd;
  // "y" has ordinal 1, so its place before the "x" key shows that ordinal 2 was kept and the later
  // 0 ignored.
  odd.Advance({{"x\xFF", "T", 2, std::nullopt, 0.0},
               {"x\xEF\xBF\xBD", "W", 0, std::nullopt, 0.0},
               member("y", 0.0)},
              {}, 10);
  EXPECT_EQ(shown(odd), (std::vector<std::string>{"y", "x\xFF"}));
  // The list is rebuilt from the present keys, so the spelling follows the newest report although
  // the first-seen entry is the old one.
  odd.Advance({{"x\xEF\xBF\xBD", "T", 2, std::nullopt, 0.0}}, {}, 11);
  EXPECT_EQ(shown(odd), (std::vector<std::string>{"x\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace oskel::motion

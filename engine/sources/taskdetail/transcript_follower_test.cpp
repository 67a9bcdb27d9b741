#include "engine/sources/taskdetail/transcript_follower.h"

#include <gtest/gtest.h>

#include <random>

namespace oskel::engine {
namespace {

// The newest open call as a walk over every call finds it: the latest
// time, the smallest id among equal times.
const OpenToolCall* walkForNewest(const OpenToolCalls& calls) {
  const OpenToolCall* newest = nullptr;
  for (const auto& [id, call] : calls)
    if (!newest || call.at > newest->at) newest = &call;
  return newest;
}

TEST(OpenToolCalls, NewestAgreesWithAWalkOverEveryCall) {
  std::mt19937 random(11);
  OpenToolCalls calls;
  const base::Instant t0 = base::Instant::fromUnixSeconds(1'767'225'600);
  for (int step = 0; step < 4000; ++step) {
    const std::string id = "c" + std::to_string(random() % 300);
    const int action = static_cast<int>(random() % 20);
    if (action < 12)
      calls.put(
          OpenToolCall{id, t0 + static_cast<double>(random() % 50), std::nullopt, std::nullopt});
    else if (action < 19)
      calls.erase(id);
    else
      calls.clear();
    const OpenToolCall* expected = walkForNewest(calls);
    const OpenToolCall* got = calls.newest();
    ASSERT_EQ(got == nullptr, expected == nullptr) << step;
    if (got) {
      ASSERT_EQ(got->id, expected->id) << step;
    }
  }
  calls.put(OpenToolCall{"b", t0, std::nullopt, std::nullopt});
  calls.put(
      OpenToolCall{"b", t0 - 5, std::nullopt, std::nullopt});  // reopened: its time is replaced
  EXPECT_EQ(calls.at("b").at, t0 - 5);
}

}  // namespace
}  // namespace oskel::engine

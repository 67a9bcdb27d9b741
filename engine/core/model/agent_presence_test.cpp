/*
 * Tests the JSON keys of a presence, equality with and without a project path, and which unknown
 * or missing values reading accepts.
 */
#include "engine/core/model/agent_presence.h"

#include <gtest/gtest.h>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

TEST(AgentPresence, JsonAndEquality) {
  AgentPresence p{AgentKind::cursor,
                  AgentRunMode::server,
                  {4242, Instant{725760000}},
                  Instant{725760010},
                  std::nullopt};
  // With no project path set, the expected text has no such key at all.
  EXPECT_EQ(
      testing::roundTrip(p),
      R"({"firstSeenAt":725760010,"kind":"cursor","mode":"server","process":{"pid":4242,"startTime":725760000}})");
  auto withPath = p;
  withPath.projectPath = "/home/u/app";
  EXPECT_NE(testing::roundTrip(withPath).find(R"("projectPath":"/home/u/app")"), std::string::npos);
  EXPECT_NE(p, withPath);

  // A kind this engine does not know reads as unknown; a mode it does not know fails.
  auto future = base::decodeJson<AgentPresence>(
      R"({"kind":"newagent","mode":"headless","process":{"pid":1,"startTime":0},"firstSeenAt":0})");
  ASSERT_TRUE(future.ok());
  EXPECT_EQ(future->kind, AgentKind::unknown);
  testing::expectReadError<AgentPresence>(
      R"({"kind":"cursor","mode":"daemon","process":{"pid":1,"startTime":0},"firstSeenAt":0})");
  // The process is required, since a presence stands for one running process.
  testing::expectReadError<AgentPresence>(R"({"kind":"cursor","mode":"server","firstSeenAt":0})");
  // The process ID is 2^32, one more than an unsigned 32-bit integer can hold, so reading must
  // fail rather than wrap it to 0.
  testing::expectReadError<AgentPresence>(
      R"({"kind":"cursor","mode":"server","process":{"pid":4294967296,"startTime":0},"firstSeenAt":0})");
}

}  // namespace
}  // namespace oskel::engine

/*
 * Checks the JSON forms of identifiers and evidence, and the mapping between client and agent
 * kinds. Refused input is tested beside accepted input, as strict reading is part of the contract.
 */
#include "engine/core/model/fleet_vocabulary.h"

#include <gtest/gtest.h>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using testing::expectReadError;
using testing::roundTrip;

TEST(StableID, IsAnObjectWithRawValue) {
  EXPECT_EQ(roundTrip(ProjectID("p1")), R"({"rawValue":"p1"})");
  // An empty identifier is valid; only the object form is enforced.
  EXPECT_EQ(roundTrip(RunID("")), R"({"rawValue":""})");
  expectReadError<ProjectID>(R"("p1")");
  static_assert(!std::is_convertible_v<ProjectID, RunID>);
}

TEST(ClientKind, MirrorsAgentKindsWithoutUnknown) {
  ASSERT_EQ(allClientKinds().size(), 49u);
  // Going both ways for every kind would expose a shift error on either side of `unknown`.
  for (ClientKind c : allClientKinds()) {
    EXPECT_EQ(clientKindOf(agentKindOf(c)), c);
    EXPECT_EQ(parseClientKind(toString(c)), c);
  }
  EXPECT_FALSE(clientKindOf(AgentKind::unknown).has_value());
  EXPECT_EQ(toString(ClientKind::lobsterai), "lobsterai");
  EXPECT_EQ(clientKindOf(AgentKind::gemini), ClientKind::gemini);
  // Matching is exact: letter case and a leading space count, and a number is not accepted as a
  // position.
  for (const char* bad : {R"("unknown")", R"("Claude")", R"(" claude")", "3"})
    expectReadError<ClientKind>(bad);
  for (const char* long_ : {"lobsterai", "antigravity", "commandcode"}) {
    EXPECT_EQ(toString(*parseClientKind(long_)), long_);
  }
}

TEST(Evidence, OptionalRecordAndObservedEquality) {
  Evidence e{EvidenceKind::heldLock, "codex:/h", std::nullopt, Instant{10}};
  EXPECT_EQ(roundTrip(e), R"({"kind":"heldLock","observedAt":10,"sourceID":"codex:/h"})");
  // An explicit null reads the same as a missing key.
  auto withNull = base::decodeJson<Evidence>(
      R"({"kind":"process","sourceID":"s","recordID":null,"observedAt":1})");
  ASSERT_TRUE(withNull.ok());
  EXPECT_FALSE(withNull->recordID.has_value());
  expectReadError<Evidence>(R"({"kind":"Process","sourceID":"s","observedAt":1})");

  Observed<double> a{1.5, e};
  Observed<double> b = a;
  // Equality covers the evidence too, so the same 1.5 read at another time differs.
  b.evidence.observedAt = Instant{11};
  EXPECT_NE(a, b);
  roundTrip(a);
}

}  // namespace
}  // namespace oskel::engine

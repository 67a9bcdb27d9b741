/*
 * Checks the kind texts in both directions, the positions other code may rely on, and the
 * different treatment of unknown texts: a kind falls back to `unknown`, while a row state fails.
 */
#include "engine/core/model/agent_kind.h"

#include <gtest/gtest.h>

#include <set>

namespace oskel::engine {
namespace {

TEST(AgentKind, EveryTextRoundTripsAndTheOrderIsFixed) {
  const auto& all = allAgentKinds();
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all.front(), AgentKind::claude);
  EXPECT_EQ(all.back(), AgentKind::lobsterai);
  EXPECT_EQ(all[5], AgentKind::unknown);
  std::set<std::string_view> texts;
  for (AgentKind k : all) {
    auto text = toString(k);
    // `insert` reports false for a text already in the set, so two kinds sharing one text fail
    // here.
    EXPECT_TRUE(texts.insert(text).second) << text;
    EXPECT_EQ(parseAgentKind(text), k);
    AgentKind back{};
    fromJson(toJson(k), back);
    EXPECT_EQ(back, k);
  }
}

TEST(AgentKind, ReadingFallsBackToUnknownOnlyForTexts) {
  for (const char* text : {"Claude", " claude", "", "unknown", "gpt"}) {
    // Starting from `claude` proves that the read overwrites the value, since a skipped write
    // would leave it in place.
    AgentKind k = AgentKind::claude;
    fromJson(Json(text), k);
    EXPECT_EQ(k, AgentKind::unknown) << text;
    // Parsing, unlike JSON reading, tells the real text "unknown" from an unrecognised one: the
    // first gives a value, "gpt" gives none.
    EXPECT_EQ(parseAgentKind(text).has_value(), std::string_view(text) == "unknown");
  }
  AgentKind k{};
  EXPECT_THROW(fromJson(Json(0), k), base::JsonDecodeError);
  EXPECT_THROW(fromJson(Json(nullptr), k), base::JsonDecodeError);
}

TEST(AgentState, UnknownTextsAreErrors) {
  AgentState s{};
  fromJson(Json("waiting"), s);
  EXPECT_EQ(s, AgentState::waiting);
  EXPECT_THROW(fromJson(Json("Running"), s), base::JsonDecodeError);
  EXPECT_FALSE(parseAgentState("Running").has_value());
}

}  // namespace
}  // namespace oskel::engine

/*
 * Pins the ranks at both ends of the brand table and what Order and Name give for identifiers it
 * lacks.
 */
#include "common/agents/agent_brands.h"

#include <gtest/gtest.h>

namespace oskel::common {
namespace {

TEST(AgentBrands, Order) {
  EXPECT_EQ(AgentBrands::Order("claude"), 0);
  EXPECT_EQ(AgentBrands::Order("codex"), 1);
  // The last of 47 rows; adding, removing or moving a row before it changes this number.
  EXPECT_EQ(AgentBrands::Order("lobsterai"), 46);
  EXPECT_EQ(AgentBrands::Order("Claude"), 2147483647);
  // A blank row in the table would match here.
  EXPECT_EQ(AgentBrands::Order(""), 2147483647);
  EXPECT_EQ(AgentBrands::Order("nosuchagent"), 2147483647);
}

TEST(AgentBrands, NameIsTheTableNameOrTheIdItself) {
  EXPECT_EQ(AgentBrands::Name("claude"), "Claude Code");
  EXPECT_EQ(AgentBrands::Name("gemini"), "Gemini CLI");
  EXPECT_EQ(AgentBrands::Name("lobsterai"), "LobsterAI");
  EXPECT_EQ(AgentBrands::Name("Claude"), "Claude");
  EXPECT_EQ(AgentBrands::Name("nosuchagent"), "nosuchagent");
}

}  // namespace
}  // namespace oskel::common

/*
 * Pins the filtering, the built-in lists and the ordinal arithmetic of the alias catalogue, up to
 * the largest ordinal that can be allocated.
 */
#include "engine/core/registry/project_alias_catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace oskel::engine {
namespace {

TEST(ProjectAliasCatalogue, DropsEmptyNamesAndKeepsTheRest) {
  ProjectAliasCatalogue c(7, false, {"", "A", "", "B", "A"});
  EXPECT_EQ(c.names(), (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(c.version(), 7);
  EXPECT_FALSE(c.approved());
}

TEST(ProjectAliasCatalogue, BuiltInCatalogues) {
  const auto& shipped = ProjectAliasCatalogue::shipped();
  // ASSERT rather than EXPECT, because index 151 below would be out of range on a much shorter
  // list.
  ASSERT_EQ(shipped.names().size(), 304u);
  EXPECT_EQ(shipped.names().front(), "Clover");
  // Pinning a middle name besides both ends also catches names moved inside the list.
  EXPECT_EQ(shipped.names()[151], "Dawn");
  EXPECT_EQ(shipped.names().back(), "Topaz");
  EXPECT_EQ(shipped.version(), 1);
  EXPECT_TRUE(shipped.approved());
  // A set collapses repeats, so an equal count proves that no two names match.
  std::set<std::string> distinct(shipped.names().begin(), shipped.names().end());
  EXPECT_EQ(distinct.size(), 304u);
  for (const auto& name : shipped.names()) {
    ASSERT_GE(name.size(), 2u);
    ASSERT_LE(name.size(), 8u);
    EXPECT_TRUE(name[0] >= 'A' && name[0] <= 'Z') << name;
    for (std::size_t i = 1; i < name.size(); ++i)
      EXPECT_TRUE(name[i] >= 'a' && name[i] <= 'z') << name;
  }

  const auto& placeholder = ProjectAliasCatalogue::placeholder();
  EXPECT_EQ(placeholder.names(), (std::vector<std::string>{"Milo", "Pip", "Clover", "Pebble"}));
  EXPECT_EQ(placeholder.version(), 0);
  EXPECT_FALSE(placeholder.approved());
}

TEST(ProjectAliasCatalogue, AliasOfOrdinalAddsThePassNumber) {
  ProjectAliasCatalogue abc(1, true, {"A", "B", "C"});
  const char* expected[] = {"A", "B", "C", "A 2", "B 2", "C 2", "A 3", "B 3"};
  for (std::uint64_t i = 0; i < 8; ++i) EXPECT_EQ(abc.alias(i), expected[i]);

  // With no names the divisor is 1, so each ordinal starts a new pass.
  ProjectAliasCatalogue none(1, true, {});
  EXPECT_EQ(none.alias(0), "Project");
  EXPECT_EQ(none.alias(1), "Project 2");
  EXPECT_EQ(none.alias(2), "Project 3");

  const auto& shipped = ProjectAliasCatalogue::shipped();
  EXPECT_EQ(shipped.alias(0), "Clover");
  // 303 is the last index of the first pass; 304 opens the second and 608 = 2 * 304 the third.
  EXPECT_EQ(shipped.alias(303), "Topaz");
  EXPECT_EQ(shipped.alias(304), "Clover 2");
  EXPECT_EQ(shipped.alias(305), "Milo 2");
  EXPECT_EQ(shipped.alias(608), "Clover 3");
  // The pass is (2^64 - 2) / 1 + 1 = 2^64 - 1, the highest value 64 bits hold.
  EXPECT_EQ(none.alias(UINT64_MAX - 1), "Project 18446744073709551615");
}

}  // namespace
}  // namespace oskel::engine

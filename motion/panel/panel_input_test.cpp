/*
 * Pins down how an input behaves when parts are absent, what counts as equal, and when an alias or
 * a task is shown. The inputs are built by hand, with fixed zones where equality is tested.
 */
#include "motion/panel/panel_input.h"

#include <gtest/gtest.h>

namespace oskel::motion {
namespace {

TEST(PanelInput, AbsentDayZoneAndListsReadAsDefaults) {
  PanelInput input;
  // Compares addresses, not values: the fallback must be the one shared day, not a fresh copy.
  EXPECT_EQ(&input.Today(), &PanelDay::EmptyDay());
  EXPECT_TRUE(input.Today().CoverageComplete);
  EXPECT_FALSE(input.Today().Output.has_value());
  EXPECT_TRUE(input.Today().HourItems().empty());
  EXPECT_TRUE(input.Ended().empty());
  EXPECT_EQ(input.TimeZone(), base::TimeZone::Local());
  EXPECT_EQ(input.FaceOf("a"), nullptr);
}

TEST(PanelInput, EqualityComparesListsByIdentityAndZonesByRule) {
  auto projects = shareList(std::vector{PanelProject{"p", "oskel", std::nullopt, 0}});
  PanelInput a;
  a.Projects = projects;
  a.Zone = base::TimeZone::Fixed("Europe/Berlin", 3600);
  PanelInput b = a;
  EXPECT_EQ(a, b);
  // The zone ids differ just in letter case and the offset is the same 3600, so the inputs must
  // still be equal.
  b.Zone = base::TimeZone::Fixed("EUROPE/berlin", 3600);
  EXPECT_EQ(a, b);
  // Same contents in a newly made list: equality must fail because the pointer differs.
  b.Projects = shareList(std::vector{PanelProject{"p", "oskel", std::nullopt, 0}});
  EXPECT_NE(a, b);

  base::TextMap<PanelFace> faces;
  faces.emplace("a", PanelFace{3, 7});
  PanelInput withFaces =
      a.WithFaces(std::make_shared<const base::TextMap<PanelFace>>(std::move(faces)));
  // Here a has no face map, so adding one is enough to make the inputs unequal.
  EXPECT_NE(withFaces, a);
  ASSERT_NE(withFaces.FaceOf("a"), nullptr);
  EXPECT_EQ(withFaces.FaceOf("a")->Drawing, 3);
}

TEST(PanelInput, ShownNamesAndBlankTasks) {
  PanelProject aliased{"p", "oskel", "Clover", 1};
  PanelProject plain{"q", "engine", std::nullopt, std::nullopt};
  EXPECT_EQ(aliased.Shown(false), "oskel");
  EXPECT_EQ(aliased.Shown(true), "Clover");
  EXPECT_EQ(plain.Shown(true), "engine");

  PanelAgent agent;
  agent.Task = " \t ";
  EXPECT_FALSE(agent.TaskText().has_value());
  agent.Task = "Tidy";
  EXPECT_EQ(agent.TaskText(), "Tidy");
}

}  // namespace
}  // namespace oskel::motion

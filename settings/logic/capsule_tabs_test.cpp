/*
 * Tests the tab model without any widgets: one test follows a single model through layout, clicks
 * and losing its choice, the other checks sizes and colours by form and theme.
 */
#include "settings/logic/capsule_tabs.h"

#include <gtest/gtest.h>

namespace oskel::settings {
namespace {

TEST(CapsuleTabs, StatesThroughClicksAndSettings) {
  CapsuleTabsModel tabs(2, true);
  EXPECT_EQ(tabs.SelectedIndex(), -1);
  EXPECT_FALSE(tabs.ThumbNow().Visible);
  // Set before layout: the thumb stays as it was until the tab has a width.
  tabs.SetSelectedIndex(0);
  // A width of 0 means not laid out, so the thumb stays hidden although a tab is chosen.
  EXPECT_FALSE(tabs.Place(0, 0, 0).Visible);
  EXPECT_EQ(tabs.Place(2, 60, 20), (CapsuleTabsModel::Thumb{true, 2, 60, 20}));
  // Once placed, the thumb keeps its last box when the width falls back to 0.
  EXPECT_EQ(tabs.Place(2, 0, 0), (CapsuleTabsModel::Thumb{true, 2, 60, 20}));

  struct Step {
    const char* what;
    std::int32_t click;
    std::optional<std::int32_t> raised;
    double opacity0, opacity1;
  };
  // The steps share one model and depend on their order: tab 0 is chosen before the first.
  const Step steps[] = {
      {"the chosen tab again raises nothing", 0, std::nullopt, 1.0, 0.82},
      {"the other tab is chosen", 1, 1, 0.82, 1.0},
      {"and again nothing", 1, std::nullopt, 0.82, 1.0},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(tabs.Click(s.click), s.raised) << s.what;
    EXPECT_TRUE(tabs.Checked(s.click)) << s.what;
    EXPECT_DOUBLE_EQ(tabs.Opacity(0), s.opacity0) << s.what;
    EXPECT_DOUBLE_EQ(tabs.Opacity(1), s.opacity1) << s.what;
  }
  // No choice: every tab dimmed, the thumb hidden.
  tabs.SetSelectedIndex(-1);
  EXPECT_FALSE(tabs.Checked(0) || tabs.Checked(1));
  EXPECT_DOUBLE_EQ(tabs.Opacity(0), 0.82);
  // The width is usable here; the missing choice alone hides the thumb.
  EXPECT_FALSE(tabs.Place(0, 60, 20).Visible);
}

TEST(CapsuleTabs, SizesAndColoursByFormAndTheme) {
  auto compact = CapsuleTabsModel::SizesFor(true);
  auto regular = CapsuleTabsModel::SizesFor(false);
  EXPECT_EQ(compact.Height, 24);
  EXPECT_EQ(compact.TabHeight, 20);
  EXPECT_EQ(compact.MinWidth, 26);
  EXPECT_EQ(regular.Height, 32);
  EXPECT_EQ(regular.TabHeight, 28);
  EXPECT_EQ(regular.MinWidth, 56);
  EXPECT_EQ(VuzColours::For(false).Fill, (Argb{179, 255, 255, 255}));
  EXPECT_EQ(VuzColours::For(true).Thumb, (Argb{77, 255, 255, 255}));
  // 20 / 255 is 0.0784, written with three decimals.
  EXPECT_EQ(VuzColours::For(false).Track.Css(), "rgba(0,0,0,0.078)");
}

}  // namespace
}  // namespace oskel::settings

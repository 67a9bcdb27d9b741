/*
 * Pins the exact text of the dumps and the limits of the page column, with inputs chosen at
 * rounding ties and at empty or negative values.
 */
#include "settings/logic/ui_dumps.h"

#include <gtest/gtest.h>

namespace oskel::settings {
namespace {

TEST(UiDumps, NumbersBoxesAndLines) {
  EXPECT_EQ(UiDumps::Box(120, 44, 0, 10.04), "120x44 at (0, 10)");
  // 44.25 is exact in binary, so this is a true tie: it must print as 44.3, unlike line counts,
  // whose ties go to even.
  EXPECT_EQ(UiDumps::Box(120.5, 44.25, -3.5, 0), "120.5x44.3 at (-3.5, 0)");
  // 40 / 19.95 = 2.005 lines.
  EXPECT_EQ(UiDumps::Lines(40, 15, 0), "(2 line(s))");
  EXPECT_EQ(UiDumps::Lines(0, 15, 0), "(0 line(s))");
  EXPECT_EQ(UiDumps::Lines(50, 15, 20), "(2 line(s))");  // 2.5 goes to even
  EXPECT_EQ(UiDumps::Lines(70, 15, 20), "(4 line(s))");  // 3.5 goes to even
}

TEST(UiDumps, AutomationPicturesAndThePageColumn) {
  EXPECT_EQ(UiDumps::Automation("Button", "Play", "", true), "[Button \"Play\", focusable]");
  EXPECT_EQ(UiDumps::Automation("Text", "Hi", "More", false), "[Text \"Hi\" help \"More\"]");
  EXPECT_EQ(UiDumps::DecodedWidths({}), "no pictures");
  EXPECT_EQ(UiDumps::DecodedWidths({96, 48, 96}), "1 pictures of 48 px, 2 pictures of 96 px");
  EXPECT_EQ(UiDumps::PageBodyWidth(500, 680), 500);
  // The content is the limit here: 680 + 56 = 736, below the viewer's 1000.
  EXPECT_EQ(UiDumps::PageBodyWidth(1000, 680), 736);
  EXPECT_EQ(UiDumps::PageBodyWidth(-4, 680), 0);
}

}  // namespace
}  // namespace oskel::settings

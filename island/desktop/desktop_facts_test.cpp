/*
 * Checks the two pure helpers, DPI parsing and edge naming, with plain values and no display
 * server.
 */
#include "island/desktop/desktop_facts.h"

#include <gtest/gtest.h>

namespace oskel::island {
namespace {

// Unusable values give 96 instead of an error. The last case shows that a bad line does not end
// the search: a later valid one still counts.
TEST(DesktopFacts, DpiFromTheResourceText) {
  struct Case {
    const char* resources;
    int dpi;
  } cases[] = {
      {"", 96},
      {"Xft.dpi:\t144\n", 144},
      {"Xcursor.size: 24\nXft.dpi: 120.4\nXft.hinting: 1\n", 120},
      {"Xft.dpi: 192", 192},
      {"Xft.dpi: lots\n", 96},
      {"Xft.dpi: 96x\n", 96},
      {"Xft.dpi: 0\n", 96},
      {"Xft.dpi: 1e308\n", 96},
      {"Xft.dpi: nan\n", 96},
      {"  Xft.dpi: 144\n", 96},  // not at the line's start
      {"Xft.dpi: bad\nXft.dpi: 144\n", 144},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DesktopFacts::DpiFromResources(c.resources), c.dpi) << c.resources;
}

// Each bar spans one full side of the monitor.
TEST(DesktopFacts, TaskbarEdge) {
  const RectI m{0, 0, 1920, 1080};
  EXPECT_EQ(DesktopFacts::EdgeWord({0, 0, 1920, 32}, m), "top");
  EXPECT_EQ(DesktopFacts::EdgeWord({0, 1040, 1920, 1080}, m), "bottom");
  EXPECT_EQ(DesktopFacts::EdgeWord({0, 0, 48, 1080}, m), "left");
  EXPECT_EQ(DesktopFacts::EdgeWord({1872, 0, 1920, 1080}, m), "right");
}

}  // namespace
}  // namespace oskel::island

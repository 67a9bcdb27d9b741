/*
 * Checks how settings resolve to a Ground, then the colours, ink, text and equality of Ground
 * values built directly. Building them directly reaches states Resolve does not produce, such as a
 * light Black or a NaN clarity.
 */
#include "island/logic/ground.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace oskel::island {
namespace {

TEST(Ground, ResolveTable) {
  const double inf = std::numeric_limits<double>::infinity();
  // Clarity is the raw setting, and Want holds what must be left of it: 0 for all kinds but
  // Frosted.
  struct Case {
    common::IslandSurface Surface;
    bool Light, Effects;
    double Clarity;
    Ground Want;
  } cases[] = {
      {common::IslandSurface::Black, true, true, 0.3, {GroundKind::Black, false, 0}},
      {common::IslandSurface::Black, true, false, 0.3, {GroundKind::Black, false, 0}},
      {common::IslandSurface::Clear, true, false, 0.9, {GroundKind::Solid, true, 0}},
      {common::IslandSurface::Frosted, false, false, 0.9, {GroundKind::Solid, false, 0}},
      {common::IslandSurface::Frosted, true, true, std::nan(""), {GroundKind::Frosted, true, 0.5}},
      {common::IslandSurface::Frosted, true, true, inf, {GroundKind::Frosted, true, 0.5}},
      {common::IslandSurface::Frosted, true, true, -0.2, {GroundKind::Frosted, true, 0}},
      {common::IslandSurface::Frosted, false, true, 1.7, {GroundKind::Frosted, false, 1}},
      {common::IslandSurface::Clear, false, true, 0.4, {GroundKind::Clear, false, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ground::Resolve(c.Surface, c.Light, c.Effects, c.Clarity), c.Want) << c.Want.Text();
}

TEST(Ground, ColoursAndInk) {
  Ground clearest{GroundKind::Frosted, true, 1};
  // At clarity 1 the tint factor is 1 - 1, exactly 0, so a plain comparison works.
  EXPECT_EQ(clearest.Fill().A, 0);
  EXPECT_DOUBLE_EQ(clearest.MaterialAlpha(), 0.25);
  Ground frosted{GroundKind::Frosted, true, 0.5};
  // 0.66 + 0.08 may be off by a rounding step, hence the tolerant comparison.
  EXPECT_DOUBLE_EQ(frosted.Mark(0.66).A, 0.74);
  EXPECT_DOUBLE_EQ(frosted.Mark(0.66).R, 18.0 / 255);
  EXPECT_DOUBLE_EQ(frosted.Mark(0.95).A, 0.95);
  // 0.85 + 0.08 would be 0.93; the cap holds it at 0.9.
  EXPECT_DOUBLE_EQ(frosted.Mark(0.85).A, 0.9);
  Ground dark{GroundKind::Frosted, false, 0.5};
  // White ink passes its alpha through without arithmetic, so exact equality holds.
  EXPECT_EQ(dark.Mark(0.66), (GroundColour{1, 1, 1, 0.66}));
  // Black ignores the theme for its fill and never darkens its ink.
  EXPECT_EQ((Ground{GroundKind::Black, true, 0}).Mark(0.5), (GroundColour{1, 1, 1, 0.5}));
  EXPECT_EQ((Ground{GroundKind::Clear, true, 0}).Rim().A, 0);
  EXPECT_EQ((Ground{GroundKind::Solid, false, 0}).Rim(), (GroundColour{1, 1, 1, 0.12}));
}

TEST(Ground, TextAndNanEquality) {
  EXPECT_EQ((Ground{GroundKind::Black, false, 0}).Text(), "black");
  EXPECT_EQ((Ground{GroundKind::Frosted, true, 0.25}).Text(), "frosted (light, transparency 0.25)");
  EXPECT_EQ((Ground{GroundKind::Clear, false, 0}).Text(), "clear (dark)");
  EXPECT_EQ((Ground{GroundKind::Solid, true, 0}).Text(),
            "opaque (light: transparency effects off)");
  // Under a defaulted comparison these two would differ, as NaN is not equal to itself.
  EXPECT_EQ((Ground{GroundKind::Frosted, true, std::nan("")}),
            (Ground{GroundKind::Frosted, true, std::nan("")}));
  // Only the theme differs here, so equality has to look at Light as well.
  EXPECT_NE((Ground{GroundKind::Frosted, true, 0.5}), (Ground{GroundKind::Frosted, false, 0.5}));
}

}  // namespace
}  // namespace oskel::island

/*
 * Turns the surface choice, theme and transparency switch into one Ground value, then derives the
 * fill, rim, material, ink and text from it. Resolve normalises its input; the other methods only
 * read Kind, Light and Clarity.
 */
#include "island/logic/ground.h"

#include <algorithm>
#include <cmath>

#include "motion/vocabulary/geometry.h"

namespace oskel::island {

const char* ToString(GroundKind kind) {
  switch (kind) {
    case GroundKind::Black:
      return "Black";
    case GroundKind::Frosted:
      return "Frosted";
    case GroundKind::Clear:
      return "Clear";
    case GroundKind::Solid:
      return "Solid";
  }
  return "Black";
}

Ground Ground::Resolve(common::IslandSurface surface, bool light, bool transparencyEffects,
                       double clarity) {
  // The order matters: Black wins even with transparency off, and that switch turns both glass
  // looks into Solid. Theme and clarity are dropped here, so all resolved Black grounds compare
  // equal.
  if (surface == common::IslandSurface::Black) return {GroundKind::Black, false, 0};
  if (!transparencyEffects) return {GroundKind::Solid, light, 0};
  if (surface == common::IslandSurface::Frosted) {
    // NaN and infinities become 0.5 before the clamp, since clamp would let NaN through; 1.7
    // becomes 1.
    double c = std::isfinite(clarity) ? std::clamp(clarity, 0.0, 1.0) : 0.5;
    return {GroundKind::Frosted, light, c};
  }
  return {GroundKind::Clear, light, 0};
}

GroundColour Ground::Fill() const {
  switch (Kind) {
    case GroundKind::Black:
      return {0, 0, 0, 1};
    case GroundKind::Frosted:
      // Clearer glass gets less tint: clarity 0.5 on a light theme gives alpha 0.5 * 0.22 = 0.11.
      return Light ? GroundColour{1, 1, 1, (1 - Clarity) * 0.22}
                   : GroundColour{0.04, 0.04, 0.04, (1 - Clarity) * 0.28};
    case GroundKind::Clear:
      return {0, 0, 0, 0};
    case GroundKind::Solid:
      return Light ? GroundColour{0.925, 0.93, 0.945, 1} : GroundColour{0.07, 0.07, 0.07, 1};
  }
  return {0, 0, 0, 1};
}

GroundColour Ground::Rim() const {
  switch (Kind) {
    case GroundKind::Frosted:
      return {1, 1, 1, Light ? 0.75 : 0.16};
    case GroundKind::Solid:
      return {1, 1, 1, Light ? 0.75 : 0.12};
    default:
      return {0, 0, 0, 0};
  }
}

GroundColour Ground::MaterialTone() const {
  return Light ? GroundColour{0.96, 0.96, 0.97, 0.5} : GroundColour{0.11, 0.11, 0.12, 0.55};
}

double Ground::MaterialAlpha() const {
  // Even at full clarity a quarter of the material remains; other kinds have none.
  return Kind == GroundKind::Frosted ? 1 - 0.75 * Clarity : 0;
}

GroundColour Ground::Mark(double alpha) const {
  if (Kind != GroundKind::Black && Light) {
    // An alpha of 0.66 becomes 0.74 and 0.85 stops at 0.9, while 0.95 is kept because the cap must
    // not weaken it.
    double a = alpha >= 0.9 ? alpha : std::min(0.9, alpha + 0.08);
    return {18.0 / 255, 18.0 / 255, 18.0 / 255, a};
  }
  return {1, 1, 1, alpha};
}

std::string Ground::Text() const {
  const char* lightness = Light ? "light" : "dark";
  switch (Kind) {
    case GroundKind::Black:
      return "black";
    case GroundKind::Frosted:
      return std::string("frosted (") + lightness + ", transparency " +
             motion::formatTwoDecimals(Clarity) + ")";
    case GroundKind::Clear:
      return std::string("clear (") + lightness + ")";
    case GroundKind::Solid:
      return std::string("opaque (") + lightness + ": transparency effects off)";
  }
  return "black";
}

bool Ground::operator==(const Ground& o) const {
  return Kind == o.Kind && Light == o.Light && motion::sameNumber(Clarity, o.Clarity);
}

}  // namespace oskel::island

#pragma once
// The look of the surface the characters stand on: the closed island's pill,
// and the strip when the island lives on a screen edge. Resolved from the
// user's surface choice, the theme and the system's transparency switch;
// every colour the stage binding paints on it comes from here.

#include <string>

#include "common/settings/settings_values.h"

namespace oskel::island {

// RGBA, float channels 0..1.
struct GroundColour {
  double R = 0, G = 0, B = 0, A = 0;
  bool operator==(const GroundColour&) const = default;
};

enum class GroundKind { Black = 0, Frosted, Clear, Solid };
const char* ToString(GroundKind kind);

struct Ground {
  GroundKind Kind = GroundKind::Black;
  bool Light = false;  // the theme is light (never for Black)
  double Clarity = 0;  // glass clarity 0..1, Frosted only

  static Ground Resolve(common::IslandSurface surface, bool light, bool transparencyEffects,
                        double clarity);

  GroundColour Fill() const;
  GroundColour Rim() const;  // alpha 0: no stroke
  GroundColour MaterialTone() const;
  double MaterialAlpha() const;
  // Ink for marks of `alpha` on this ground: dark ink on a light look is
  // made a little stronger than asked, up to 0.9.
  GroundColour Mark(double alpha) const;

  // "black", "frosted (light, transparency 0.5)", "clear (dark)",
  // "opaque (light: transparency effects off)".
  std::string Text() const;

  bool operator==(const Ground& o) const;  // NaN clarities are equal
};

}  // namespace oskel::island

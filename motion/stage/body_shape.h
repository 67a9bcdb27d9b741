#pragma once
// Where a character's body and eyes sit inside its square box, so heads can
// be sized by their body rather than their box, and a head peeking in from a
// screen edge can show its eyes.

#include <cstddef>
#include <optional>
#include <string>

#include "common/settings/settings_values.h"
#include "motion/vocabulary/geometry.h"

namespace oskel::motion {

struct BodyShape {
  Box Body;
  std::optional<Box> Eyes;  // absent when the drawing has none

  // The body's larger side, never below 0.05.
  double Larger() const;

  // The shape in DIPs for a box of side `size` (a shape is given in box units).
  BodyShape At(double size) const;
  static Box Scale(const Box& box, double factor);
  // A centred square body filling `fill` of the box; a fill outside (0, 1]
  // (NaN included) reads as 0.704.
  static BodyShape Fallback(double fill);

  bool operator==(const BodyShape&) const = default;
  std::string toString() const;  // "BodyShape { Body = [..], Eyes = [..], Larger = .. }"
};

// The stage host's shapes of the worn pack's drawings, in box units.
class IEdgeShapes {
 public:
  virtual ~IEdgeShapes() = default;
  virtual std::optional<BodyShape> Shape(int drawing) const = 0;
  virtual std::string toString() const { return "IEdgeShapes"; }
};

struct EdgeMetrics {
  // How many DIPs of a head show past the screen edge: at least 40 % (45 % at
  // the bottom) and at most 65 % (85 %) of its body, enough to show the eyes
  // when that lies between. `body` and `eyes` are in DIPs.
  static double Reveal(const Box& body, const std::optional<Box>& eyes, common::ScreenEdge edge);
};

}  // namespace oskel::motion

template <>
struct std::hash<oskel::motion::BodyShape> {
  std::size_t operator()(const oskel::motion::BodyShape& s) const noexcept;
};

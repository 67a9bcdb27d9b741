#pragma once
// Outlines as the compositor draws them: moves, lines, quadratic and cubic
// curves and closes, in float points. SVG path texts become these (see
// rig/gfx/svg_path.h); the canvas builds them directly.

#include <cstdint>
#include <string>
#include <vector>

#include "rig/comp/values.h"

namespace oskel::rig::comp {

enum class PathVerb : std::uint8_t { Move = 0, Line = 1, Quad = 2, Cubic = 3, Close = 4 };

// Points a verb does not use stay (0, 0).
struct PathSegment {
  PathVerb Verb = PathVerb::Move;
  Vector2 A;
  Vector2 B;
  Vector2 C;
  bool operator==(const PathSegment&) const = default;
};

struct PathData {
  std::vector<PathSegment> Segments;

  void Move(Vector2 p) { Segments.push_back({PathVerb::Move, p, {}, {}}); }
  void Line(Vector2 p) { Segments.push_back({PathVerb::Line, p, {}, {}}); }
  void Quad(Vector2 c, Vector2 p) { Segments.push_back({PathVerb::Quad, c, p, {}}); }
  void Cubic(Vector2 c1, Vector2 c2, Vector2 p) {
    Segments.push_back({PathVerb::Cubic, c1, c2, p});
  }
  void Close() { Segments.push_back({PathVerb::Close, {}, {}, {}}); }

  bool operator==(const PathData&) const = default;
  // "M0 0 L1 1 Z", numbers in shortest round-trip form.
  std::string toString() const;
};

}  // namespace oskel::rig::comp

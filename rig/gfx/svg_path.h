#pragma once
// SVG path data: the outline texts of shapes and path tracks become segment
// lists (M, L, H, V, C, Q, T, A and Z, absolute or relative; S is not
// accepted), and outlines of different structure can be made alike, figure
// by figure, so that one path animation can step between them.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rig/comp/path_data.h"

namespace oskel::rig::gfx {

using comp::PathData;
using comp::Vector2;

class PathFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SvgPath {
  // The texts of the letters and numbers, in order; everything between them is skipped.
  static std::vector<std::string> Tokens(std::string_view text);
  // Throws `PathFormatError` for a letter that is not a command ("Unsupported
  // accepted path command S"), for a number where a command would repeat
  // without reading any (a number after Z), and for a missing number ("path:
  // number expected at token 5").
  static PathData Read(std::string_view text);
  // Appends the arc from p0 to p1 as cubics, one per quarter turn or less.
  static void Arc(PathData& data, Vector2 p0, Vector2 p1, double rx, double ry,
                  double rotationDegrees, bool largeArc, bool sweep);
};

struct PathShape {
  struct Cubic {
    Vector2 C1, C2, End;
    bool operator==(const Cubic&) const = default;
  };
  struct Figure {
    std::vector<Cubic> Cubics;
    bool Closed = false;
    Vector2 Start;
    bool operator==(const Figure&) const = default;
  };

  // One verb signature per figure: "MLZ", "MQ".
  static std::vector<std::string> Structure(const PathData& data);
  static std::vector<Figure> Cubics(const PathData& data);
  // The figures rebuilt with exactly counts[i] cubics each (more when a
  // figure already has more), for as many figures as there are counts.
  static PathData Padded(const std::vector<Figure>& figures,
                         const std::vector<std::size_t>& counts);
};

}  // namespace oskel::rig::gfx

#pragma once
// What an outline costs to draw, told before it is ever drawn: the renderer
// flattens every curve into lines at the device's tolerance and strokes by
// outlining each line on both sides with its joins and caps, so a frame's
// time grows with the edges that come out, not with the segments a file
// holds. A curve whose control points lie far away, or a stroke a million
// units wide with round joins, turns one segment into thousands of edges.
// These measures let a scene refuse such a drawing at build time.

#include <array>

#include "rig/comp/path_data.h"
#include "rig/traced/scene_records.h"

namespace oskel::rig::traced {

// The renderer's flattening tolerance, in device pixels.
inline constexpr double kFlatteningTolerance = 0.1;

struct DrawingCost {
  // Edges the outline fills with, at `scale` pixels per unit: one per line,
  // as many per curve as flattening makes (and one to close each figure).
  static double FilledEdges(const comp::PathData& path, double scale);
  // Edges of the stroked outline: both sides of every flattened line, and
  // the joins and caps (round ones as many edges as half a circle of the
  // pen's width takes). `width` is in units.
  static double StrokedEdges(const comp::PathData& path, double scale, double width,
                             bool roundJoins, bool roundCaps);
  // What filling or stroking the outline costs the rasteriser beyond its
  // edges, at `scale` pixels per unit: the device rows its edges cross (each
  // at most as many as it is long), which it steps every edge through, and
  // the pairs of its lines that cross: it keeps the edges of a row in order
  // and reorders them at every crossing, so a path whose edges all span the
  // same rows and cross costs the square of their count. A stroke's lines
  // count for both sides of the pen. Pairs of lines whose boxes overlap are
  // tested for crossing as long as `tests` last (`Tested` tells how many
  // were made); past them, each further such pair is counted as crossing.
  struct Raster {
    double Rows = 0, Crossings = 0, Tested = 0;
  };
  static Raster Rasterised(const comp::PathData& path, double scale, bool stroked = false,
                           double tests = 1e6);
  // How far the outline's points (control points included) lie outside
  // `viewBox`, in view-box sides (the larger of its width and height): 0
  // within it, infinite for a point that is no number.
  static double Reach(const comp::PathData& path, const Box& viewBox);
  // The same for one point.
  static double Reach(double x, double y, const Box& viewBox);
  // The most the linear part of the SVG matrix (a b c d e f) stretches a
  // length (its largest singular value).
  static double Stretch(const std::array<double, 6>& m);
};

}  // namespace oskel::rig::traced

#include "rig/traced/drawing_cost.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace oskel::rig::traced {

namespace {

using comp::PathData;
using comp::PathVerb;
using comp::Vector2;

struct Point {
  double X, Y;
};

Point Of(Vector2 v) {
  return {v.X, v.Y};
}

double Length(double x, double y) {
  return std::hypot(x, y);
}

// Lines a cubic flattens into at `scale` (Wang's bound on the subdivisions
// that keep every piece within the tolerance of the curve).
double CubicPieces(Point p0, Point p1, Point p2, Point p3, double scale) {
  double m = std::max(Length(p0.X - 2 * p1.X + p2.X, p0.Y - 2 * p1.Y + p2.Y),
                      Length(p1.X - 2 * p2.X + p3.X, p1.Y - 2 * p2.Y + p3.Y)) *
             scale;
  if (!std::isfinite(m)) return std::numeric_limits<double>::infinity();
  return std::max(1.0, std::ceil(std::sqrt(0.75 * m / kFlatteningTolerance)));
}

// Walks the outline as the renderer adds it: a figure that starts without a
// move begins at the current point, a curve is split into its lines.
// `piece(lines)` is called per drawn segment, `figure(segments, closed)`
// per figure that drew any.
template <class Piece, class Figure>
void Walk(const PathData& path, double scale, Piece piece, Figure figure) {
  Point current{0, 0}, start{0, 0};
  int segments = 0;
  auto end = [&](bool closed) {
    if (segments > 0) figure(segments, closed);
    segments = 0;
  };
  for (const auto& g : path.Segments) {
    switch (g.Verb) {
      case PathVerb::Move:
        end(false);
        current = start = Of(g.A);
        break;
      case PathVerb::Line:
        piece(1.0);
        ++segments;
        current = Of(g.A);
        break;
      case PathVerb::Quad: {
        Point c = Of(g.A), e = Of(g.B);
        Point c1{current.X + 2.0 / 3 * (c.X - current.X), current.Y + 2.0 / 3 * (c.Y - current.Y)};
        Point c2{e.X + 2.0 / 3 * (c.X - e.X), e.Y + 2.0 / 3 * (c.Y - e.Y)};
        piece(CubicPieces(current, c1, c2, e, scale));
        ++segments;
        current = e;
        break;
      }
      case PathVerb::Cubic:
        piece(CubicPieces(current, Of(g.A), Of(g.B), Of(g.C), scale));
        ++segments;
        current = Of(g.C);
        break;
      case PathVerb::Close:
        end(true);
        current = start;
        break;
    }
  }
  end(false);
}

// Corners of the renderer's pen for a stroke of `radius` device pixels.
double PenVertices(double radius) {
  if (!std::isfinite(radius)) return std::numeric_limits<double>::infinity();
  if (kFlatteningTolerance >= 4 * radius) return 1;
  if (kFlatteningTolerance >= radius) return 4;
  double n = std::ceil(2 * std::numbers::pi / std::acos(1 - kFlatteningTolerance / radius));
  if (std::fmod(n, 2) != 0) n += 1;
  return std::max(4.0, n);
}

}  // namespace

double DrawingCost::FilledEdges(const PathData& path, double scale) {
  double edges = 0;
  Walk(
      path, scale, [&](double lines) { edges += lines; }, [&](int, bool) { edges += 1; });
  return edges;
}

double DrawingCost::StrokedEdges(const PathData& path, double scale, double width, bool roundJoins,
                                 bool roundCaps) {
  double radius = std::fabs(width) * scale / 2;
  double half = PenVertices(radius) / 2;
  double join = roundJoins ? std::max(2.0, half) : 2;
  double cap = roundCaps ? std::max(2.0, half) : 2;
  double edges = 0;
  Walk(
      path, scale,
      [&](double lines) {
        // Both sides of each line, and a join between it and the one before.
        edges += lines * 2 + (lines - 1) * 2 + join;
      },
      [&](int, bool closed) { edges += closed ? join : 2 * cap; });
  return edges;
}

double DrawingCost::Reach(double x, double y, const Box& viewBox) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::numeric_limits<double>::infinity();
  double side = std::max(viewBox.W, viewBox.H);
  if (!(side > 0)) side = 1;
  double out =
      std::max({viewBox.X - x, x - viewBox.Right(), viewBox.Y - y, y - viewBox.Bottom(), 0.0});
  return out / side;
}

double DrawingCost::Reach(const PathData& path, const Box& viewBox) {
  double most = 0;
  for (const auto& g : path.Segments) {
    int points = g.Verb == PathVerb::Close   ? 0
                 : g.Verb == PathVerb::Cubic ? 3
                 : g.Verb == PathVerb::Quad  ? 2
                                             : 1;
    const Vector2* p[] = {&g.A, &g.B, &g.C};
    for (int i = 0; i < points; ++i) most = std::max(most, Reach(p[i]->X, p[i]->Y, viewBox));
  }
  return most;
}

double DrawingCost::Stretch(const std::array<double, 6>& m) {
  double a = m[0], b = m[1], c = m[2], d = m[3];
  double s = a * a + b * b + c * c + d * d, det = a * d - b * c;
  if (!std::isfinite(s) || !std::isfinite(det)) return std::numeric_limits<double>::infinity();
  double root = std::sqrt(std::max(0.0, s * s - 4 * det * det));
  return std::sqrt((s + root) / 2);
}

}  // namespace oskel::rig::traced

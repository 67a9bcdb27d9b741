#include "rig/traced/drawing_cost.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <queue>
#include <utility>
#include <vector>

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

// The control points of the cubic that draws the quadratic from `from`
// through `c` to `to`, as the renderer raises it.
std::pair<Point, Point> CubicControls(Point from, Point c, Point to) {
  return {{from.X + 2.0 / 3 * (c.X - from.X), from.Y + 2.0 / 3 * (c.Y - from.Y)},
          {to.X + 2.0 / 3 * (c.X - to.X), to.Y + 2.0 / 3 * (c.Y - to.Y)}};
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
        Point e = Of(g.B);
        auto [c1, c2] = CubicControls(current, Of(g.A), e);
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

// The point of the cubic at parameter t.
Point At(Point p0, Point p1, Point p2, Point p3, double t) {
  double u = 1 - t;
  double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p0.X + b * p1.X + c * p2.X + d * p3.X, a * p0.Y + b * p1.Y + c * p2.Y + d * p3.Y};
}

// Walks the outline's lines as the renderer fills it: a curve split into as
// many lines as flattening makes (at even steps of its parameter, which
// bounds where they lie); a fill closes every figure, a stroke those that
// say so.
template <class Line>
void Lines(const PathData& path, double scale, bool fill, Line line) {
  Point current{0, 0}, start{0, 0};
  bool open = false;
  auto close = [&](bool said) {
    if (open && (said || fill) && (current.X != start.X || current.Y != start.Y))
      line(current, start);
    open = false;
  };
  auto cubic = [&](Point p1, Point p2, Point p3) {
    double pieces = CubicPieces(current, p1, p2, p3, scale);
    int n = std::isfinite(pieces) ? static_cast<int>(std::min(pieces, 1e6)) : 1;
    Point from = current;
    for (int i = 1; i <= n; ++i) {
      Point to = i == n ? p3 : At(current, p1, p2, p3, static_cast<double>(i) / n);
      line(from, to);
      from = to;
    }
    current = p3;
    open = true;
  };
  for (const auto& g : path.Segments) {
    switch (g.Verb) {
      case PathVerb::Move:
        close(false);
        current = start = Of(g.A);
        break;
      case PathVerb::Line:
        line(current, Of(g.A));
        current = Of(g.A);
        open = true;
        break;
      case PathVerb::Quad: {
        Point e = Of(g.B);
        auto [c1, c2] = CubicControls(current, Of(g.A), e);
        cubic(c1, c2, e);
        break;
      }
      case PathVerb::Cubic:
        cubic(Of(g.A), Of(g.B), Of(g.C));
        break;
      case PathVerb::Close:
        close(true);
        current = start;
        break;
    }
  }
  close(false);
}

// One line of the outline and the box around it.
struct Edge {
  Point A, B;
  double X0, Y0, X1, Y1;
};

// Whether two lines cross where neither ends: lines that only touch, or lie
// along each other, keep their order in a row.
bool Cross(const Edge& e, const Edge& f) {
  auto side = [](Point a, Point b, Point c) {
    double d = (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
    return (d > 0) - (d < 0);
  };
  return side(e.A, e.B, f.A) * side(e.A, e.B, f.B) < 0 &&
         side(f.A, f.B, e.A) * side(f.A, f.B, e.B) < 0;
}

// Counts of values at compressed positions, with prefix sums.
class Counts {
 public:
  explicit Counts(std::size_t n) : tree_(n + 1, 0) {}
  void Add(std::size_t i, int v) {
    for (++i; i < tree_.size(); i += i & (~i + 1)) tree_[i] += v;
  }
  // The count at positions below `i`.
  std::int64_t Below(std::size_t i) const {
    std::int64_t s = 0;
    for (; i > 0; i -= i & (~i + 1)) s += tree_[i];
    return s;
  }

 private:
  std::vector<std::int64_t> tree_;
};

// The pairs of lines that cross: a sweep down the rows, where each line
// meets those still open at its top. Each pair whose boxes overlap is
// tested, as long as `most` tests last (`tests` tells how many were made);
// past them, each such pair is counted.
double Crossings(std::vector<Edge>& edges, double most, double& tests) {
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.Y0 < b.Y0; });
  std::vector<double> xs;
  xs.reserve(edges.size() * 2);
  for (const auto& e : edges) {
    xs.push_back(e.X0);
    xs.push_back(e.X1);
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  auto index = [&](double x) {
    return static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin());
  };
  Counts lefts(xs.size()), rights(xs.size());
  // Open lines of no width, by their place: one there ends left of a line
  // of no width at the same place and starts right of it at once.
  std::vector<std::int64_t> thin(xs.size(), 0);
  // The open lines by where they end, and (while the tests last) as a list.
  using Open = std::pair<double, std::size_t>;
  std::priority_queue<Open, std::vector<Open>, std::greater<>> open;
  std::vector<std::size_t> listed;
  double crossings = 0;
  bool testing = true;
  tests = 0;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    while (!open.empty() && open.top().first <= e.Y0) {
      const Edge& gone = edges[open.top().second];
      lefts.Add(index(gone.X0), -1);
      rights.Add(index(gone.X1), -1);
      if (gone.X0 == gone.X1) --thin[index(gone.X0)];
      open.pop();
    }
    if (testing) {
      std::erase_if(listed, [&](std::size_t j) { return edges[j].Y1 <= e.Y0; });
      testing = tests + static_cast<double>(listed.size()) <= most;
      if (testing) tests += static_cast<double>(listed.size());
      if (!testing) listed.clear();
    }
    if (testing) {
      for (std::size_t j : listed)
        if (Cross(edges[j], e)) crossings += 1;
      listed.push_back(i);
    } else {
      auto all = static_cast<std::int64_t>(open.size());
      // Those ending left of it, or starting right of it, stay apart.
      std::int64_t apart = rights.Below(index(e.X0) + 1) + (all - lefts.Below(index(e.X1)));
      if (e.X0 == e.X1) apart -= thin[index(e.X0)];
      crossings += static_cast<double>(all - apart);
    }
    lefts.Add(index(e.X0), 1);
    rights.Add(index(e.X1), 1);
    if (e.X0 == e.X1) ++thin[index(e.X0)];
    open.push({e.Y1, i});
  }
  return crossings;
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

DrawingCost::Raster DrawingCost::Rasterised(const PathData& path, double scale, bool stroked,
                                            double tests) {
  Raster out;
  if (!(std::fabs(scale) < std::numeric_limits<double>::infinity())) scale = 0;
  std::vector<Edge> edges;
  bool finite = true;
  Lines(path, scale, !stroked, [&](Point a, Point b) {
    double length = Length(b.X - a.X, b.Y - a.Y);
    if (!std::isfinite(length)) {
      finite = false;
      return;
    }
    out.Rows += (stroked ? 2 : 1) * length * std::fabs(scale);
    // A level line takes no place in a row's order.
    if (a.Y != b.Y)
      edges.push_back(
          {a, b, std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)});
  });
  if (!finite)
    return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0};
  // Where two lines of a stroke cross, both sides of the one cross both of the other.
  out.Crossings = Crossings(edges, tests, out.Tested) * (stroked ? 4 : 1);
  return out;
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

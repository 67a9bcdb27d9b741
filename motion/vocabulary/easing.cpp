#include "motion/vocabulary/easing.h"

#include <cmath>

namespace oskel::motion {
namespace {

// One coordinate of the curve at parameter s, for control values p1 and p2.
double coordinate(double s, double p1, double p2) {
  double r = 1 - s;
  return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
}

}  // namespace

double Bezier::At(double x) const {
  if (!(x > 0)) return 0;  // NaN reads as the start
  if (x >= 1) return 1;
  if (X1 == 0 && Y1 == 0 && X2 == 1 && Y2 == 1) return x;
  double s = x;
  bool solved = false;
  for (int step = 0; step < 8; ++step) {
    double e = coordinate(s, X1, X2) - x;
    if (std::fabs(e) < 1e-9) {
      solved = true;
      break;
    }
    double r = 1 - s;
    double d = 3 * r * r * X1 + 6 * r * s * (X2 - X1) + 3 * s * s * (1 - X2);
    if (std::fabs(d) < 1e-9) break;
    s -= e / d;
  }
  if (!solved) {
    // Newton strayed or stalled: bisect from scratch, which always converges.
    double lo = 0;
    double hi = 1;
    s = x;
    for (int step = 0; step < 60; ++step) {
      double at = coordinate(s, X1, X2);
      if (std::fabs(at - x) < 1e-10) break;
      if (x > at) {
        lo = s;
      } else {
        hi = s;
      }
      s = (lo + hi) / 2;
    }
  }
  return coordinate(s, Y1, Y2);
}

double SpringSpec::Progress(double t) const {
  if (!(t > 0)) return 0;
  if (t >= Settle) return 1;
  double a = Damping / 2;
  double b = Stiffness - a * a;
  if (b > 1e-9) {
    double w = std::sqrt(b);
    return 1 - std::exp(-a * t) * (std::cos(w * t) + (a / w) * std::sin(w * t));
  }
  if (b >= -1e-9) return 1 - (1 + a * t) * std::exp(-a * t);
  double r = std::sqrt(-b);
  double r1 = r - a;
  double r2 = -a - r;
  double B = r1 / (r1 - r2);
  return 1 - (B * std::exp(r2 * t) + (1 - B) * std::exp(r1 * t));
}

}  // namespace oskel::motion

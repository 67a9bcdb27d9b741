/*
 * Converts DIP rectangles to pixels, finds the target under a pixel and formats rectangles as
 * text.
 */
#include "island/logic/hit_math.h"

#include <cmath>
#include <limits>

#include "motion/vocabulary/geometry.h"

namespace oskel::island {
namespace {

// Casting an out-of-range or NaN double to an integer is undefined, so these cases are settled
// before the cast.
std::int32_t Saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::string RectI::Text() const {
  return "[" + std::to_string(Left) + "," + std::to_string(Top) + " " + std::to_string(Width()) +
         "x" + std::to_string(Height()) + "]";
}

// Edges round outwards: X 10, width 5 at scale 1.5 gives 15 to 23. The 1e-9 absorbs floating-point
// noise, so a left edge of 434.99999999999994 lands on 435, not 434.
RectI RectD::ToPixels(double s) const {
  return {Saturate(std::floor(X * s + 1e-9)), Saturate(std::floor(Y * s + 1e-9)),
          Saturate(std::ceil((X + Width) * s - 1e-9)),
          Saturate(std::ceil((Y + Height) * s - 1e-9))};
}

std::string RectD::Text() const {
  using motion::formatTwoDecimals;
  return "[" + formatTwoDecimals(X) + "," + formatTwoDecimals(Y) + " " + formatTwoDecimals(Width) +
         "x" + formatTwoDecimals(Height) + "]";
}

bool RectD::operator==(const RectD& o) const {
  using motion::sameNumber;
  return sameNumber(X, o.X) && sameNumber(Y, o.Y) && sameNumber(Width, o.Width) &&
         sameNumber(Height, o.Height);
}

std::vector<RectI> HitMath::Pixels(const std::vector<HitTarget>& targets, double scale) {
  std::vector<RectI> out;
  // Rounding outwards could turn a zero-width target at 0.5 into a whole pixel.
  for (const auto& t : targets)
    if (!t.Bounds.IsEmpty()) out.push_back(t.Bounds.ToPixels(scale));
  return out;
}

std::optional<std::int32_t> HitMath::Find(const std::vector<HitTarget>& targets, int x, int y,
                                          double scale) {
  for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
    RectI r = it->Bounds.ToPixels(scale);
    // Exclusive far edges keep neighbours that meet at a pixel edge from both claiming it.
    if (r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom) return it->Id;
  }
  return std::nullopt;
}

}  // namespace oskel::island

#include "island/logic/hit_math.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace oskel::island {
namespace {

std::int32_t Saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// "0.##": at most two decimals, no trailing zeros.
std::string Short(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity");
  double r = std::round(v * 100) / 100;
  if (r == 0) r = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", r);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

std::string RectI::Text() const {
  return "[" + std::to_string(Left) + "," + std::to_string(Top) + " " + std::to_string(Width()) + "x" +
         std::to_string(Height()) + "]";
}

RectI RectD::ToPixels(double s) const {
  return {Saturate(std::floor(X * s + 1e-9)), Saturate(std::floor(Y * s + 1e-9)),
          Saturate(std::ceil((X + Width) * s - 1e-9)), Saturate(std::ceil((Y + Height) * s - 1e-9))};
}

std::string RectD::Text() const {
  return "[" + Short(X) + "," + Short(Y) + " " + Short(Width) + "x" + Short(Height) + "]";
}

bool RectD::operator==(const RectD& o) const {
  return Same(X, o.X) && Same(Y, o.Y) && Same(Width, o.Width) && Same(Height, o.Height);
}

std::vector<RectI> HitMath::Pixels(const std::vector<HitTarget>& targets, double scale) {
  std::vector<RectI> out;
  for (const auto& t : targets)
    if (!t.Bounds.IsEmpty()) out.push_back(t.Bounds.ToPixels(scale));
  return out;
}

std::optional<std::int32_t> HitMath::Find(const std::vector<HitTarget>& targets, int x, int y, double scale) {
  for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
    RectI r = it->Bounds.ToPixels(scale);
    if (r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom) return it->Id;
  }
  return std::nullopt;
}

}  // namespace oskel::island

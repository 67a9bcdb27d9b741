/*
 * Does the arithmetic behind the stage's value types: blending two values by a fraction, joining
 * boxes, comparing, hashing and printing. Equality goes through sameNumber and hashing through
 * hashBits, and the two must agree on NaN and signed zero, or equal values could land in different
 * buckets of a hash container. Printing takes two paths: formatNumber keeps the shortest full
 * form, while Box goes through formatDecimals, which rounds to two places.
 */
#include "motion/stage/geometry.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/json_writer.h"

namespace oskel::motion {
namespace {

// Bits of a double with all NaNs alike and -0 as 0, so hashes follow equality.
std::uint64_t hashBits(double v) {
  if (std::isnan(v)) return 0x7ff8000000000000ULL;
  if (v == 0) return 0;
  return std::bit_cast<std::uint64_t>(v);
}

// Feeds the running hash back through the shifts at each step, so the order of the values counts:
// {1, 2} and {2, 1} normally hash differently.
std::size_t hashNumbers(std::initializer_list<double> values) {
  std::uint64_t h = 0x84222325cbf29ce4ULL;
  for (double v : values) {
    h ^= hashBits(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return static_cast<std::size_t>(h);
}

}  // namespace

std::string formatNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return base::formatShortestDouble(v);
}

// Plain == makes NaN differ from itself, so a value holding NaN would look changed at every
// comparison; the second half prevents that.
bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// f is not clamped: 0 gives a, 0.5 the midpoint, and 1.1 lands a tenth of the distance past b.
Vec Vec::Mix(const Vec& a, const Vec& b, double f) {
  return {a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f};
}

bool Vec::operator==(const Vec& o) const { return sameNumber(X, o.X) && sameNumber(Y, o.Y); }

std::string Vec::toString() const {
  return "Vec { X = " + formatNumber(X) + ", Y = " + formatNumber(Y) + " }";
}

Box Box::Union(const Box& other) const {
  // An empty box adds nothing to the other; without these two returns its position would still
  // stretch the result.
  if (IsEmpty()) return other;
  if (other.IsEmpty()) return *this;
  double left = std::min(X, other.X);
  double top = std::min(Y, other.Y);
  // Edges are compared, not sizes: X 0 with Width 10 joined to X 5 with Width 20 gives right 25,
  // hence Width 25.
  double right = std::max(X + Width, other.X + other.Width);
  double bottom = std::max(Y + Height, other.Y + other.Height);
  return {left, top, right - left, bottom - top};
}

Box Box::Mix(const Box& a, const Box& b, double f) {
  return {a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f, a.Width + (b.Width - a.Width) * f,
          a.Height + (b.Height - a.Height) * f};
}

bool Box::operator==(const Box& o) const {
  return sameNumber(X, o.X) && sameNumber(Y, o.Y) && sameNumber(Width, o.Width) &&
         sameNumber(Height, o.Height);
}

std::string Box::toString() const {
  return "[" + formatTwoDecimals(X) + "," + formatTwoDecimals(Y) + " " + formatTwoDecimals(Width) + "x" +
         formatTwoDecimals(Height) + "]";
}

std::string Num::toString() const { return "Num { V = " + formatNumber(V) + " }"; }

// Angles blend as plain numbers without wrapping, so a turn from 0 to pi passes through pi/2.
Xform Xform::Mix(const Xform& a, const Xform& b, double f) {
  auto mix = [f](double x, double y) { return x + (y - x) * f; };
  return {mix(a.Sx, b.Sx),     mix(a.Sy, b.Sy), mix(a.RotY, b.RotY),
          mix(a.RotZ, b.RotZ), mix(a.Tx, b.Tx), mix(a.Ty, b.Ty)};
}

bool Xform::operator==(const Xform& o) const {
  return sameNumber(Sx, o.Sx) && sameNumber(Sy, o.Sy) && sameNumber(RotY, o.RotY) &&
         sameNumber(RotZ, o.RotZ) && sameNumber(Tx, o.Tx) && sameNumber(Ty, o.Ty);
}

std::string Xform::toString() const {
  return "Xform { Sx = " + formatNumber(Sx) + ", Sy = " + formatNumber(Sy) + ", RotY = " + formatNumber(RotY) +
         ", RotZ = " + formatNumber(RotZ) + ", Tx = " + formatNumber(Tx) + ", Ty = " + formatNumber(Ty) +
         ", IsIdentity = " + (IsIdentity() ? "True" : "False") + " }";
}

std::string formatTwoDecimals(double value) { return formatDecimals(value, 2); }

std::string formatDecimals(double value, int most) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Round the shortest decimal form, not the binary value, so that 0.125
  // (exact in binary) and 0.126 both read 0.13 as a person would expect.
  char buffer[400];
  // The sign is left out here and put back at the end, so rounding works on magnitude alone. Fixed
  // notation of extreme doubles runs past 300 characters, which the buffer has to hold.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
  std::string digits(buffer, result.ptr);
  std::size_t point = digits.find('.');
  std::string whole = point == std::string::npos ? digits : digits.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
  std::size_t keep = static_cast<std::size_t>(std::max(most, 0));
  // The first dropped digit decides, so halves move away from zero: 0.125 at two places keeps
  // "12", sees '5' and gives 0.13.
  bool roundUp = fraction.size() > keep && fraction[keep] >= '5';
  fraction.resize(std::min(fraction.size(), keep), '0');
  std::string all = whole + fraction;  // the number in hundredths (or tenths, or units)
  std::size_t scale = fraction.size();
  // Adds one to the last kept digit and carries through nines: 9.996 keeps "999", becomes "000",
  // gains a leading 1 and, with scale 2, splits into "10" and "00".
  if (roundUp) {
    std::size_t i = all.size();
    while (i > 0) {
      --i;
      if (all[i] == '9') {
        all[i] = '0';
        if (i == 0) all.insert(all.begin(), '1');
      } else {
        ++all[i];
        break;
      }
    }
  }
  std::string intPart = all.substr(0, all.size() - scale);
  std::string fracPart = all.substr(all.size() - scale);
  while (!fracPart.empty() && fracPart.back() == '0') fracPart.pop_back();
  // Keeps a negative value that rounds away from printing as "-0": -0.001 at two places gives "0".
  bool zero = intPart.find_first_not_of('0') == std::string::npos && fracPart.empty();
  std::string out = (value < 0 && !zero) ? "-" : "";
  out += intPart.empty() ? "0" : intPart;
  if (!fracPart.empty()) out += "." + fracPart;
  return out;
}

}  // namespace oskel::motion

std::size_t std::hash<oskel::motion::Vec>::operator()(const oskel::motion::Vec& v) const noexcept {
  return oskel::motion::hashNumbers({v.X, v.Y});
}
std::size_t std::hash<oskel::motion::Box>::operator()(const oskel::motion::Box& b) const noexcept {
  return oskel::motion::hashNumbers({b.X, b.Y, b.Width, b.Height});
}
std::size_t std::hash<oskel::motion::Num>::operator()(const oskel::motion::Num& n) const noexcept {
  return oskel::motion::hashNumbers({n.V});
}
std::size_t std::hash<oskel::motion::Xform>::operator()(const oskel::motion::Xform& x) const noexcept {
  return oskel::motion::hashNumbers({x.Sx, x.Sy, x.RotY, x.RotZ, x.Tx, x.Ty});
}

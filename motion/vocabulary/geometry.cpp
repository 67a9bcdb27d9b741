/*
 * Compares, blends, hashes and prints the small value types used for placement. sameNumber makes
 * NaN match NaN, and hashBits folds the same cases together, so equal values land in the same hash
 * bucket; a change to either one needs the matching change in the other. Boxes print through
 * appendDecimals, which rounds to a few decimals, while Vec, Num and Xform print through
 * formatNumber, which does not round.
 */
#include "motion/vocabulary/geometry.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/json_writer.h"

namespace oskel::motion {
namespace {

// Bits of a double with all NaNs alike and -0 as 0, so hashes follow equality.
std::uint64_t hashBits(double v) {
  // NaNs can differ in sign and payload bits, yet sameNumber calls any two of them equal, so one
  // fixed pattern stands for them all.
  if (std::isnan(v)) return 0x7ff8000000000000ULL;
  if (v == 0) return 0;
  return std::bit_cast<std::uint64_t>(v);
}

std::size_t hashNumbers(std::initializer_list<double> values) {
  std::uint64_t h = 0x84222325cbf29ce4ULL;
  for (double v : values) {
    // The running h feeds back into its own update, so position counts: {1, 2} and {2, 1} go
    // through different steps.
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

bool sameNumber(double a, double b) {
  // A plain == is false for NaN against NaN, hence the second test; 0 and -0 already match through
  // the first.
  return a == b || (std::isnan(a) && std::isnan(b));
}

// f is not clamped: going from 0 to 2, f = 0.5 gives 1 and f = 2 gives 4.
Vec Vec::Mix(const Vec& a, const Vec& b, double f) {
  return {a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f};
}

bool Vec::operator==(const Vec& o) const {
  return sameNumber(X, o.X) && sameNumber(Y, o.Y);
}

std::string Vec::toString() const {
  return "Vec { X = " + formatNumber(X) + ", Y = " + formatNumber(Y) + " }";
}

Box Box::Union(const Box& other) const {
  // Without these two returns an empty box would still pull the edges towards its own corner, and
  // a union seeded with the zero box would stretch to the origin.
  if (IsEmpty()) return other;
  if (other.IsEmpty()) return *this;
  double left = std::min(X, other.X);
  double top = std::min(Y, other.Y);
  // Edges are compared rather than sizes: {10,10,5,5} with {0,20,2,1} has right = max(15, 2) and
  // bottom = max(15, 21), so the result is {0,10,15,11}.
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
  std::string out;
  appendTo(out);
  return out;
}

void Box::appendTo(std::string& out) const {
  out += '[';
  appendDecimals(out, X, 2);
  out += ',';
  appendDecimals(out, Y, 2);
  out += ' ';
  appendDecimals(out, Width, 2);
  out += 'x';
  appendDecimals(out, Height, 2);
  out += ']';
}

std::string Num::toString() const {
  return "Num { V = " + formatNumber(V) + " }";
}

Xform Xform::Mix(const Xform& a, const Xform& b, double f) {
  // Turns go through the same straight-line formula as lengths: from 3 to -3 radians, the halfway
  // angle is 0.
  auto mix = [f](double x, double y) { return x + (y - x) * f; };
  return {mix(a.Sx, b.Sx),     mix(a.Sy, b.Sy), mix(a.RotY, b.RotY),
          mix(a.RotZ, b.RotZ), mix(a.Tx, b.Tx), mix(a.Ty, b.Ty)};
}

bool Xform::operator==(const Xform& o) const {
  return sameNumber(Sx, o.Sx) && sameNumber(Sy, o.Sy) && sameNumber(RotY, o.RotY) &&
         sameNumber(RotZ, o.RotZ) && sameNumber(Tx, o.Tx) && sameNumber(Ty, o.Ty);
}

std::string Xform::toString() const {
  return "Xform { Sx = " + formatNumber(Sx) + ", Sy = " + formatNumber(Sy) +
         ", RotY = " + formatNumber(RotY) + ", RotZ = " + formatNumber(RotZ) +
         ", Tx = " + formatNumber(Tx) + ", Ty = " + formatNumber(Ty) +
         ", IsIdentity = " + (IsIdentity() ? "True" : "False") + " }";
}

std::string formatTwoDecimals(double value) {
  return formatDecimals(value, 2);
}

std::string formatDecimals(double value, int most) {
  std::string out;
  appendDecimals(out, value, most);
  return out;
}

// Works on decimal text in four steps: print the shortest form, drop the point so the kept digits
// form one whole number, add one to it if the first dropped digit asks for it, then put the point
// back without trailing zeros.
void appendDecimals(std::string& out, double value, int most) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "Infinity" : "-Infinity";
    return;
  }
  // Whole numbers, most of a layout's, need no rounding: printed as integers.
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    char digits[24];
    // The bound of 1e15 keeps the cast in range and the text well inside 24 characters. Negative
    // zero becomes integer 0 here and so prints without a sign.
    auto whole = static_cast<long long>(value);
    out.append(digits, std::to_chars(digits, digits + sizeof digits, whole).ptr);
    return;
  }
  // Round the shortest decimal form, not the binary value, so that 0.125
  // (exact in binary) and 0.126 both read 0.13 as a person would expect.
  // Panel layouts format thousands of these per update, so the digits are
  // worked on in place; the slot before them takes a carry ("9.99" -> "10").
  char buffer[402];
  char* begin = buffer + 1;
  // The absolute value is printed, so begin points at a digit and the carry loop meets no minus
  // sign; the sign is added at the end.
  char* end =
      std::to_chars(begin, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed).ptr;
  char* point = std::find(begin, end, '.');
  const std::size_t fractionSize = point == end ? 0 : static_cast<std::size_t>(end - point - 1);
  const std::size_t keep = static_cast<std::size_t>(std::max(most, 0));
  // The first dropped digit alone decides: 1.25 with no decimals looks at the 2 and gives 1. The
  // size test comes first because that digit may not exist.
  const bool roundUp = fractionSize > keep && point[1 + keep] >= '5';
  // A number with fewer decimals than allowed keeps what it has: 0.1 with two allowed has scale 1.
  const std::size_t scale = std::min(fractionSize, keep);
  // The kept decimals move over the point: [begin, last) is the number in
  // hundredths (or tenths, or units).
  if (scale > 0) std::memmove(point, point + 1, scale);
  char* last = point + scale;
  if (roundUp) {
    // Adds one from the right, turning nines into zeros until a digit can take it. 9.99 with one
    // decimal has become "99", which turns into "00" and then "100" through the spare slot in
    // front.
    char* i = last;
    while (i > begin) {
      --i;
      if (*i == '9') {
        *i = '0';
        if (i == begin) {
          *--begin = '1';
          break;
        }
      } else {
        ++*i;
        break;
      }
    }
  }
  // Counted back from last, which a carry leaves in place, so the split stays right when begin has
  // moved: "100" with scale 1 splits into "10" and "0", and the zero is then trimmed.
  char* intEnd = last - scale;
  char* fracEnd = last;
  while (fracEnd > intEnd && fracEnd[-1] == '0') --fracEnd;
  // A small negative number can round to nothing: -0.04 with one decimal leaves "0" and no
  // fraction, and must read "0" rather than "-0".
  const bool zero =
      std::all_of(begin, intEnd, [](char c) { return c == '0'; }) && fracEnd == intEnd;
  if (value < 0 && !zero) out += '-';
  if (intEnd == begin) {
    out += '0';
  } else {
    out.append(begin, intEnd);
  }
  if (fracEnd > intEnd) {
    out += '.';
    out.append(intEnd, fracEnd);
  }
}

}  // namespace oskel::motion

std::size_t std::hash<oskel::motion::Vec>::operator()(const oskel::motion::Vec& v) const noexcept {
  // The hashed members have to be ones that operator== compares; a member that equality ignores
  // would give equal values different hashes.
  return oskel::motion::hashNumbers({v.X, v.Y});
}
std::size_t std::hash<oskel::motion::Box>::operator()(const oskel::motion::Box& b) const noexcept {
  return oskel::motion::hashNumbers({b.X, b.Y, b.Width, b.Height});
}
std::size_t std::hash<oskel::motion::Num>::operator()(const oskel::motion::Num& n) const noexcept {
  return oskel::motion::hashNumbers({n.V});
}
std::size_t std::hash<oskel::motion::Xform>::operator()(
    const oskel::motion::Xform& x) const noexcept {
  return oskel::motion::hashNumbers({x.Sx, x.Sy, x.RotY, x.RotZ, x.Tx, x.Ty});
}

/*
 * Decimal arithmetic on a sign, an integer mantissa and a power of ten, carried out in 128-bit
 * integers so that binary fractions play no part. Finite non-zero values are built by make, which
 * strips trailing zeros, so equal values have equal fields and operator== can compare them one by
 * one. Add and multiply return a value with a status, and a refused operation carries not-a-number
 * as its value. Compare is built on add; rounding and printing work from the stored parts.
 */
#include "engine/core/limits/exact_decimal.h"

#include <algorithm>
#include <limits>

namespace oskel::engine {
namespace {

using U128 = ExactDecimal::Mantissa;

// Exact up to n = 38: 10^38 still fits in 128 bits and 10^39 does not. Both uses stay within
// kMaxDigits.
constexpr U128 pow10(int n) {
  U128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

constexpr U128 kMantissaLimit = pow10(ExactDecimal::kMaxDigits);  // exclusive

// m × 10^n when it stays below the mantissa limit.
std::optional<U128> scaled(U128 m, int n) {
  for (int i = 0; i < n; ++i) {
    // Tested before multiplying, so the product cannot wrap. The largest m let through is 37
    // nines, which grows to 37 nines and a zero, still 38 digits.
    if (m > (kMantissaLimit - 1) / 10) return std::nullopt;
    m *= 10;
  }
  return m;
}

std::string digits(U128 m) {
  if (m == 0) return "0";
  std::string s;
  while (m) {
    s.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  std::reverse(s.begin(), s.end());
  return s;
}

}  // namespace

ExactDecimal ExactDecimal::make(bool negative, U128 mantissa, int exponent) {
  ExactDecimal d;
  // Zero has one form, without sign or exponent, so "-0" and "0.00" both equal 0.
  d.negative_ = negative && mantissa != 0;
  d.mantissa_ = mantissa;
  d.exponent_ = mantissa == 0 ? 0 : exponent;
  d.stripTrailingZeros();
  return d;
}

void ExactDecimal::stripTrailingZeros() {
  // 3750 × 10^-3 becomes 375 × 10^-2. Zero is excluded because it divides by ten for ever and
  // would only run its exponent up.
  while (mantissa_ != 0 && mantissa_ % 10 == 0 && exponent_ < kMaxExponent) {
    mantissa_ /= 10;
    ++exponent_;
  }
}

ExactDecimal ExactDecimal::fromInt64(std::int64_t value) {
  const bool negative = value < 0;
  // The smallest 64-bit value has no positive counterpart in 64 bits. Adding 1 first makes the
  // negation fit, and the 1 is put back in 128 bits: -2^63 gives 2^63 - 1, then 2^63.
  const U128 magnitude = negative ? static_cast<U128>(-(value + 1)) + 1 : static_cast<U128>(value);
  return make(negative, magnitude, 0);
}

ExactDecimal ExactDecimal::notANumber() {
  ExactDecimal d;
  d.nan_ = true;
  return d;
}

std::optional<ExactDecimal> ExactDecimal::parse(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || (point != std::string_view::npos && fraction.empty())) return std::nullopt;
  U128 m = 0;
  int significant = 0;
  int exponent = 0;
  for (std::string_view part : {whole, fraction}) {
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      // Leading zeros are free, so "0.000001" has one significant digit. Zeros after the first
      // other digit count.
      if (m != 0 || c != '0') ++significant;
      if (significant > kMaxDigits) return std::nullopt;
      m = m * 10 + static_cast<U128>(c - '0');
    }
  }
  // Both parts were read as one integer, so "12.5" is 125 × 10^-1.
  exponent = -static_cast<int>(fraction.size());
  if (exponent < kMinExponent) {
    // Trailing fraction zeros may still bring it into range.
    while (exponent < kMinExponent && m % 10 == 0 && m != 0) {
      m /= 10;
      ++exponent;
    }
    // Must precede the range check, so that a zero with any number of places is accepted.
    if (m == 0) exponent = 0;
    if (exponent < kMinExponent) return std::nullopt;
  }
  return make(negative, m, exponent);
}

ExactDecimal::Result ExactDecimal::add(const ExactDecimal& a, const ExactDecimal& b) {
  if (a.nan_ || b.nan_) return {notANumber(), Status::notANumber};
  // A zero has exponent 0, and aligning 10^100 to that would need 101 digits and be refused.
  if (a.mantissa_ == 0) return {b, Status::exact};
  if (b.mantissa_ == 0) return {a, Status::exact};
  // Aligning to the smaller exponent only multiplies, so no digit is lost: 6 + 3.75 becomes 600 +
  // 375 at 10^-2.
  const int exponent = std::min(a.exponent_, b.exponent_);
  const auto ma = scaled(a.mantissa_, a.exponent_ - exponent);
  const auto mb = scaled(b.mantissa_, b.exponent_ - exponent);
  if (!ma || !mb) return {notANumber(), Status::lossOfPrecision};
  U128 m;
  bool negative;
  if (a.negative_ == b.negative_) {
    m = *ma + *mb;  // below 2 × 10^38, which fits in 128 bits
    negative = a.negative_;
  } else if (*ma >= *mb) {
    m = *ma - *mb;
    negative = a.negative_;
  } else {
    m = *mb - *ma;
    negative = b.negative_;
  }
  int e = exponent;
  // A 39-digit sum can be kept only by shedding zeros: 38 nines plus 1 is 10^38, stored as a
  // smaller mantissa with a higher exponent.
  while (m >= kMantissaLimit && m % 10 == 0) {
    m /= 10;
    ++e;
  }
  if (m >= kMantissaLimit) return {notANumber(), Status::lossOfPrecision};
  if (e > kMaxExponent) return {notANumber(), Status::overflow};
  return {make(negative, m, e), Status::exact};
}

ExactDecimal::Result ExactDecimal::multiply(const ExactDecimal& a, const ExactDecimal& b) {
  if (a.nan_ || b.nan_) return {notANumber(), Status::notANumber};
  const bool negative = a.negative_ != b.negative_;
  if (a.mantissa_ == 0 || b.mantissa_ == 0) return {ExactDecimal(), Status::exact};
  U128 m;
  if (__builtin_mul_overflow(a.mantissa_, b.mantissa_, &m) || m >= kMantissaLimit)
    return {notANumber(), Status::lossOfPrecision};
  const int e = a.exponent_ + b.exponent_;  // both within -128..127, so no int overflow
  ExactDecimal out = make(negative, m, e < kMaxExponent ? e : kMaxExponent);
  if (e > kMaxExponent) {
    // Move the excess exponent into the mantissa when it fits.
    const auto grown = scaled(m, e - kMaxExponent);
    if (!grown) return {notANumber(), Status::overflow};
    // The zeros just added stay, because stripping stops at kMaxExponent.
    out = make(negative, *grown, kMaxExponent);
  }
  // Checked after make, since stripping can lift the exponent into range: 2 × 10^-128 times 5 ×
  // 10^-1 is 10 × 10^-129, which is 1 × 10^-128.
  if (out.exponent_ < kMinExponent) return {notANumber(), Status::underflow};
  return {out, Status::exact};
}

std::optional<int> ExactDecimal::compare(const ExactDecimal& a, const ExactDecimal& b) {
  if (a.nan_ || b.nan_) return std::nullopt;
  const auto difference = add(a, make(!b.negative_, b.mantissa_, b.exponent_));
  if (difference.status == Status::exact) {
    if (difference.value.mantissa_ == 0) return 0;
    return difference.value.negative_ ? -1 : 1;
  }
  // Magnitudes too far apart to subtract exactly: the signs and sizes decide.
  if (a.isNegative() != b.isNegative()) return a.isNegative() ? -1 : 1;
  // The place of the leading digit: 12.5 is 125 × 10^-1, so 3 - 1 = 2. Ties cannot arise here,
  // because one operand needs more than 38 digits at the other's exponent.
  const auto magnitude = [](const ExactDecimal& d) {
    return static_cast<int>(digits(d.mantissa_).size()) + d.exponent_;
  };
  const int order = magnitude(a) < magnitude(b) ? -1 : 1;
  return a.isNegative() ? -order : order;
}

std::optional<std::int64_t> ExactDecimal::roundedToInt64(Rounding rounding) const {
  if (nan_) return std::nullopt;
  U128 whole = mantissa_;
  bool roundAway = false;  // of the magnitude
  if (exponent_ > 0) {
    const auto grown = scaled(mantissa_, exponent_);
    if (!grown) return std::nullopt;
    whole = *grown;
  } else if (exponent_ < 0) {
    // A mantissa below 10^38 with at least 39 places is under 0.1, so half up gives 0 and down
    // gives 0 or, for a negative, -1. This also keeps pow10 within its range.
    if (-exponent_ > kMaxDigits) {
      whole = 0;
      roundAway = rounding == Rounding::down && negative_ && mantissa_ != 0;
    } else {
      const U128 divisor = pow10(-exponent_);
      whole = mantissa_ / divisor;
      const U128 rest = mantissa_ % divisor;
      // For -2.4 the whole is 2 and the rest 4 of 10: half up leaves 2, while down raises the
      // magnitude to 3 and so returns -3.
      roundAway = rounding == Rounding::halfUp ? rest * 2 >= divisor : (negative_ && rest != 0);
    }
  }
  if (roundAway) ++whole;
  const U128 limit = negative_ ? static_cast<U128>(std::numeric_limits<std::int64_t>::max()) + 1
                               : static_cast<U128>(std::numeric_limits<std::int64_t>::max());
  if (whole > limit) return std::nullopt;
  if (!negative_) return static_cast<std::int64_t>(whole);
  // The magnitude 2^63 does not fit the signed type, so it cannot be cast and then negated.
  if (whole == limit) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(whole);
}

std::string ExactDecimal::toString() const {
  if (nan_) return "NaN";
  std::string s = digits(mantissa_);
  if (exponent_ >= 0) {
    if (mantissa_ != 0) s.append(static_cast<std::size_t>(exponent_), '0');
  } else {
    const auto places = static_cast<std::size_t>(-exponent_);
    // Pads until one digit stands before the point: mantissa 1 with 6 places becomes "0000001",
    // then "0.000001".
    if (s.size() <= places) s.insert(0, places - s.size() + 1, '0');
    // Built whole rather than by inserting the point, which GCC 12 at -O2
    // misreads as an overlapping copy.
    const std::size_t point = s.size() - places;
    s = s.substr(0, point) + '.' + s.substr(point);
  }
  return (isNegative() ? "-" : "") + s;
}

bool ExactDecimal::operator==(const ExactDecimal& other) const {
  // Unlike floating point, not-a-number equals itself here, while compare still calls it
  // unordered.
  if (nan_ || other.nan_) return nan_ == other.nan_;
  return negative_ == other.negative_ && mantissa_ == other.mantissa_ &&
         exponent_ == other.exponent_;
}

}  // namespace oskel::engine

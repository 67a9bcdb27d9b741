#pragma once
// Exact decimal numbers for money: a sign, a mantissa of at most 38 decimal
// digits and a power-of-ten exponent (-128 to 127), or not-a-number. Sums
// and products are exact or report why they are not, so a price is never
// silently rounded; rounding to a whole number is an explicit step.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oskel::engine {

class ExactDecimal {
 public:
  __extension__ typedef unsigned __int128 Mantissa;

  enum class Status { exact, lossOfPrecision, overflow, underflow, notANumber };
  enum class Rounding { halfUp, down };  // half away from zero; toward negative infinity

  struct Result;

  static constexpr int kMaxDigits = 38;
  static constexpr int kMinExponent = -128;
  static constexpr int kMaxExponent = 127;

  ExactDecimal() = default;  // zero
  static ExactDecimal fromInt64(std::int64_t value);
  static ExactDecimal notANumber();
  // Plain decimal text: an optional "-", digits, optionally "." and digits,
  // with "." as the separator whatever the locale; absent for anything else
  // or more significant digits than fit.
  static std::optional<ExactDecimal> parse(std::string_view text);

  static Result add(const ExactDecimal& a, const ExactDecimal& b);
  static Result multiply(const ExactDecimal& a, const ExactDecimal& b);

  bool isNaN() const { return nan_; }
  bool isNegative() const { return negative_ && mantissa_ != 0; }
  bool isZero() const { return !nan_ && mantissa_ == 0; }
  // -1, 0 or 1; not-a-number compares as unordered (absent).
  static std::optional<int> compare(const ExactDecimal& a, const ExactDecimal& b);

  // The value rounded to a whole number; absent for not-a-number or beyond 64 bits.
  std::optional<std::int64_t> roundedToInt64(Rounding rounding) const;
  std::string toString() const;

  bool operator==(const ExactDecimal& other) const;

 private:
  bool negative_ = false;
  bool nan_ = false;
  Mantissa mantissa_ = 0;
  int exponent_ = 0;

  static ExactDecimal make(bool negative, Mantissa mantissa, int exponent);
  void stripTrailingZeros();
};

struct ExactDecimal::Result {
  ExactDecimal value;
  Status status = Status::exact;
};

}  // namespace oskel::engine

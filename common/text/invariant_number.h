#pragma once
// Numbers written the invariant way, as command lines and small files carry
// them: white space around, an optional sign, a decimal point and an
// exponent for real numbers; no group separators, no "inf" or "nan", never
// the process locale.

#include <optional>
#include <string_view>

namespace oskel::common {

struct InvariantNumber {
  static std::optional<double> Parse(std::string_view text);
  // A whole number in plain decimal digits.
  static std::optional<long long> Integer(std::string_view text);
};

}  // namespace oskel::common

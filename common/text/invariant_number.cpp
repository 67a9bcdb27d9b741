#include "common/text/invariant_number.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace oskel::common {
namespace {

// Strips an optional sign; false when nothing is left to read.
bool takeSign(std::string_view& text, bool& negative) {
  negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars would take a second sign or an "inf"/"nan" word: only digits or a point may follow.
  return !text.empty() &&
         (std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.');
}

}  // namespace

std::optional<double> InvariantNumber::Parse(std::string_view text) {
  text = base::trimWhitespaceAndNewlines(text);
  bool negative = false;
  if (!takeSign(text, negative)) return std::nullopt;
  double value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return negative ? -value : value;
}

std::optional<long long> InvariantNumber::Integer(std::string_view text) {
  text = base::trimWhitespaceAndNewlines(text);
  bool negative = false;
  if (!takeSign(text, negative) || text.front() == '.') return std::nullopt;
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace oskel::common

/*
 * Turns loosely typed values into exact counts, times and model keys, returning nothing when a
 * value does not fit. The JSON entry point picks a path by the kind of value: integers are
 * range-checked in place, doubles and texts go to their own helpers, and texts end in one signed
 * parser whose negative results are then dropped. Times take either the magnitude test for plain
 * numbers or the general date-time parser for texts. Nothing here keeps state between calls.
 */
#include "engine/core/tokens/token_value_parsing.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {

std::optional<std::int64_t> TokenValueParse::int64FromDouble(double value) {
  // The 9e18 cap lies below 2^63 (about 9.22e18), so the cast below cannot overflow. Negative zero
  // passes, since -0.0 < 0 is false, and gives 0.
  if (!std::isfinite(value) || value < 0 || value > 9e18 || std::nearbyint(value) != value)
    return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> TokenValueParse::signedDecimal(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  // Digits only: from_chars alone would accept a leading sign of its own.
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read unsigned so that the magnitude of the smallest value, 2^63, fits before the sign is
  // applied.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
  if (error != std::errc() || end != t.data() + t.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // Subtracting in unsigned arithmetic avoids signed overflow: for "-9223372036854775808", 0 -
    // 2^63 wraps to 2^63, which converts to INT64_MIN.
    return static_cast<std::int64_t>(std::uint64_t{0} - magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> TokenValueParse::int64FromText(std::string_view text) {
  const auto value = signedDecimal(base::trimWhitespace(text));
  if (!value || *value < 0) return std::nullopt;  // minus zero reads as 0
  return value;
}

std::optional<std::int64_t> TokenValueParse::int64(const Json& value) {
  // Must come before the signed test, which also holds for unsigned numbers; there a value above
  // INT64_MAX would turn negative.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= 0 ? std::optional(v) : std::nullopt;
  }
  if (value.is_number_float()) return int64FromDouble(value.get<double>());
  if (value.is_string()) return int64FromText(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<Instant> TokenTimestamp::epochMillisecondsOrSeconds(
    std::optional<std::int64_t> value) {
  if (!value || *value <= 0) return std::nullopt;
  double seconds;
  // The size alone decides the unit: 99999999999 is taken as seconds, 100000000000 as
  // milliseconds, that is 100000000 seconds.
  if (*value >= 100'000'000'000) {
    seconds = static_cast<double>(*value) / 1000.0;
  } else if (*value < 1'000'000'000) {
    return std::nullopt;
  } else {
    seconds = static_cast<double>(*value);
  }
  // Only the milliseconds branch can reach this bound, as seconds stay below 1e11.
  if (!(seconds < 200'000'000'000.0)) return std::nullopt;
  return Instant::fromUnixSeconds(seconds);
}

std::optional<Instant> TokenTimestamp::iso(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  return TokenUsageTimestamp::parseHistoricalISO(*text);
}

TokenModelKey TokenModelIdentity::key(const std::optional<std::string>& model,
                                      const std::optional<std::string>& provider) {
  const auto trimmed = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    const std::string_view t = base::trimWhitespaceAndNewlines(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  // The key takes the provider first, the reverse of this function's parameters.
  return TokenModelKey{trimmed(provider), trimmed(model)};
}

}  // namespace oskel::engine

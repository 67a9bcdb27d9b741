/*
 * Reads single JSON values under strict rules and answers absent instead of failing. Callers pass
 * the result of `member` straight into the typed readers, which take null as absent, so a missing
 * key and a refused value look the same. The two integer readers share one range check and differ
 * in width and in whether text is accepted.
 */
#include "engine/sources/observed/observed_run_values.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "base/internet_date_time.h"

namespace oskel::engine {
namespace {

// The integer part of a JSON number, when it lies within [lo, hi].
std::optional<std::int64_t> integerPart(const base::Json& v, std::int64_t lo, std::int64_t hi) {
  // Unsigned numbers come first because the integer test below accepts them too, and reading one
  // above the signed maximum as signed would wrap. The lower bound needs no check here, as it is
  // negative for both callers.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  if (v.is_number_float()) {
    // Cuts toward zero: 7.9 gives 7 and -7.9 gives -7. The range is checked before the cast, which
    // is undefined for a value that does not fit.
    double d = std::trunc(v.get<double>());
    // 2^63 is exactly representable; anything at or above it is out of range.
    if (!std::isfinite(d) || d < static_cast<double>(lo) || d >= 9223372036854775808.0 ||
        d > static_cast<double>(hi))
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// The sign is taken off by hand, since `from_chars` does not accept a plus.
std::optional<std::int64_t> decimalText(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Refuses a lone sign, a second sign and leading spaces.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // Stopping early means trailing characters, so "12a" is refused whole, not read as 12.
  if (error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (magnitude > 9223372036854775808ULL) return std::nullopt;
    // The magnitude 2^63 has no positive signed form, so the minimum is returned directly instead
    // of by negation.
    return magnitude == 9223372036854775808ULL ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

const base::Json* ObservedRunValues::member(const base::Json& object, const char* key) {
  // The pointer returned below refers into `object` and is valid only while that object lives
  // unchanged.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> ObservedRunValues::text(const base::Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& s = value->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<std::int64_t> ObservedRunValues::integer(const base::Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return decimalText(value->get_ref<const std::string&>());
  return integerPart(*value, INT64_MIN, INT64_MAX);
}

std::optional<std::int32_t> ObservedRunValues::int32Number(const base::Json* value) {
  if (value == nullptr) return std::nullopt;
  // Goes past `integer` on purpose of range and kind: the text "42" is absent here, but 42 is
  // accepted.
  auto i = integerPart(*value, INT32_MIN, INT32_MAX);
  if (!i) return std::nullopt;
  return static_cast<std::int32_t>(*i);
}

std::optional<base::Instant> ObservedRunValues::time(const base::Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& s = value->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return base::parseInternetDateTimeEither(s);
}

}  // namespace oskel::engine

/*
 * Tries the readings of a time in order, plain number first and date text after it, and returns
 * the first that succeeds. normalizeFraction serves the retry for long fractions.
 */
#include "engine/sources/devin/devin_timestamp.h"

#include <charconv>
#include <cmath>

#include "base/internet_date_time.h"

namespace oskel::engine {

std::optional<std::string> normalizeFraction(std::string_view text) {
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::size_t end = dot + 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  // Three digits or fewer need no cut; ".123456Z" has six and becomes ".123Z".
  if (end - dot - 1 <= 3) return std::nullopt;
  return std::string(text.substr(0, dot + 4)) + std::string(text.substr(end));
}

std::optional<base::Instant> parseDevinTimestamp(const std::optional<std::string>& text,
                                                 bool shortenLongFractions) {
  if (!text || text->empty()) return std::nullopt;
  const std::string& s = *text;
  double number = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), number);
  // The number must span the whole text, else "2026-01-01T00:00:00Z" would pass as 2026.
  if (error == std::errc{} && end == s.data() + s.size() && std::isfinite(number) && number > 0) {
    // 1767225600123 is above 10^12 and becomes 1767225600.123 seconds.
    return base::Instant::fromUnixSeconds(number > 1e12 ? number / 1000.0 : number);
  }
  if (auto t = base::parseInternetDateTime(s, true)) return t;
  if (shortenLongFractions) {
    if (auto shortened = normalizeFraction(s)) {
      if (auto t = base::parseInternetDateTime(*shortened, true)) return t;
    }
  }
  return base::parseInternetDateTime(s, false);
}

}  // namespace oskel::engine

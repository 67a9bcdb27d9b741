#pragma once
// Times as Devin and its hooks write them: a positive decimal number (Unix
// seconds, or milliseconds above 10^12), or an RFC 3339 date-time with or
// without fractional seconds.

#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace oskel::engine {

// With `shortenLongFractions`, a fraction of more than three digits that the
// date-time reader refuses is cut to three before the plain form is tried.
std::optional<base::Instant> parseDevinTimestamp(const std::optional<std::string>& text,
                                                 bool shortenLongFractions);

// The text with the digit run after its first "." cut to three digits;
// absent when there is no dot or the run has three digits or fewer.
std::optional<std::string> normalizeFraction(std::string_view text);

}  // namespace oskel::engine

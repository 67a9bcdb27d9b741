#pragma once
// One rule set for the loosely typed values that agents' session databases
// hold: token counts as JSON numbers, texts or anything else; times as
// seconds or milliseconds since 1970 or internet date-times; model and
// provider names with stray blanks. A value that does not fit is absent,
// never an error. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/model/json_coding.h"
#include "engine/core/model/token_keys.h"

namespace oskel::engine {

struct TokenValueParse {
  TokenValueParse() = delete;
  // Whole, non-negative numbers only: an integer, a finite double without a
  // fraction up to 9e18, or a decimal text (tabs and space separators
  // trimmed, optional sign). Booleans, null, arrays and objects are absent.
  static std::optional<std::int64_t> int64(const Json& value);
  static std::optional<std::int64_t> int64(const Json* value) {
    return value ? int64(*value) : std::nullopt;
  }
  static std::optional<std::int64_t> int64FromText(std::string_view text);
  // A base-10 integer with an optional sign and nothing else, in the 64-bit
  // range, as SQLite writes integers as text; negative values included.
  static std::optional<std::int64_t> signedDecimal(std::string_view text);
  static std::optional<std::int64_t> int64FromDouble(double value);
};

struct TokenTimestamp {
  TokenTimestamp() = delete;
  // 1e11 and above are milliseconds since 1970, 1e9 up to that seconds;
  // anything smaller, or 2e11 seconds and later, is absent.
  static std::optional<Instant> epochMillisecondsOrSeconds(std::optional<std::int64_t> value);
  // An internet date-time with or without fractional seconds, with a zone.
  static std::optional<Instant> iso(std::optional<std::string_view> text);
};

struct TokenModelIdentity {
  TokenModelIdentity() = delete;
  // Both names trimmed of white space and line breaks; empty is absent.
  // Letter case is kept.
  static TokenModelKey key(const std::optional<std::string>& model,
                           const std::optional<std::string>& provider);
};

}  // namespace oskel::engine

#pragma once
// The value rules of observed-run record files, shared by every reader of the
// observed-runs folder: optional texts, integers written as numbers or as
// decimal text, and RFC 3339 time texts. Each answers absent for a value it
// does not accept; none throws.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/time.h"

namespace oskel::engine {

struct ObservedRunValues {
  // A non-empty text; an empty text or any other kind of value is absent.
  static std::optional<std::string> text(const base::Json* value);
  // A JSON number by its integer part, or a text that is a decimal integer
  // with an optional leading "+" or "-" and nothing else; absent outside the
  // signed 64-bit range.
  static std::optional<std::int64_t> integer(const base::Json* value);
  // A JSON number by its integer part, within the signed 32-bit range (text
  // is not accepted).
  static std::optional<std::int32_t> int32Number(const base::Json* value);
  // An RFC 3339 date-time text, with or without fractional seconds.
  static std::optional<base::Instant> time(const base::Json* value);
  // The member `key` of an object, or null when there is none.
  static const base::Json* member(const base::Json& object, const char* key);
};

}  // namespace oskel::engine

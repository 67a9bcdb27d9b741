/*
 * Implements the string and container skips; skipContainer steps over each string with skipString,
 * so braces inside strings do not reach its nesting count.
 */
#include "base/json_bytes.h"

namespace oskel::base::JsonBytes {

std::optional<std::size_t> closingQuote(std::string_view bytes, std::size_t from, std::size_t end) {
  return closingQuoteWith(bytes, from, end, [](const char* first, std::size_t count) {
    return firstOf<'"', '\\'>(first, count);
  });
}

std::optional<std::size_t> skipString(std::string_view bytes, std::size_t& i, std::size_t end) {
  const auto close = closingQuote(bytes, i + 1, end);  // past the opening quote
  if (close) {
    i = *close + 1;
  } else {
    // Takes the larger, so a position already past a smaller `end` does not move backwards.
    i = std::max(i, std::min(end, bytes.size()));
  }
  return close;
}

bool skipContainer(std::string_view bytes, std::size_t& i, std::size_t end) {
  end = std::min(end, bytes.size());
  std::size_t depth = 0;
  // A separate cursor, so `i` stays put on the failing paths; it is written once, when the count
  // returns to zero.
  std::size_t at = i;
  while (at < end) {
    const char c = bytes[at];
    if (c == '"') {
      if (!skipString(bytes, at, end)) return false;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return false;  // not at an opening byte
      if (--depth == 0) {
        i = at + 1;
        return true;
      }
    }
    ++at;
  }
  return false;
}

}  // namespace oskel::base::JsonBytes

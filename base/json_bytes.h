#pragma once
// Byte-level steps over JSON text that the line scanners of several agents'
// sources share: they skip a string or a whole container without decoding
// it, so a scanner can pick a few members out of a large line cheaply.
// Positions are byte indexes into the caller's buffer; `end` is the exclusive
// end of the region and is clamped to the buffer, so nothing is read past it.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

namespace oskel::base::JsonBytes {

// The index of the quotation mark that closes the string whose body starts
// at `from`, below `end`; a backslash skips itself and the next byte.
// Nothing when the string is not closed before `end`.
std::optional<std::size_t> closingQuote(std::string_view bytes, std::size_t from, std::size_t end);

// `closingQuote` with its byte search passed in, so that a test can count
// the bytes looked at: `find(first, count, byte)` answers what `memchr`
// would. Every byte of the string is looked at no more than twice, however
// many strings a line holds and however many escapes a string holds: the
// backslash search stops at the quotation mark found, and that mark is only
// searched for again when an escape stepped over it.
template <class Find>
std::optional<std::size_t> closingQuoteWith(std::string_view bytes, std::size_t from,
                                            std::size_t end, Find&& find) {
  end = std::min(end, bytes.size());
  const char* data = bytes.data();
  const auto search = [&](std::size_t lower, std::size_t upper, char byte) {
    const char* hit = find(data + lower, upper - lower, byte);
    return hit ? static_cast<std::size_t>(hit - data) : upper;
  };
  std::size_t at = from;
  std::size_t quote = 0;
  bool haveQuote = false;
  while (at < end) {
    if (!haveQuote || quote < at) {
      quote = search(at, end, '"');
      if (quote == end) break;
      haveQuote = true;
    }
    const std::size_t slash = search(at, quote, '\\');
    if (slash == quote) return quote;
    at = slash + 2;
  }
  return std::nullopt;
}

// `i` points at an opening quote. Answers the index of the closing quote and
// leaves `i` just after it; a backslash skips itself and the next byte.
// Unterminated: nothing, with `i` at `end`.
std::optional<std::size_t> skipString(std::string_view bytes, std::size_t& i, std::size_t end);

// `i` points at "{" or "[". Skips to just after the byte that closes it.
// Braces and brackets share one nesting count (kinds are not paired: "[" may
// be closed by "}"), and strings inside are stepped over whole. Unclosed
// within `end`: false, `i` unchanged.
bool skipContainer(std::string_view bytes, std::size_t& i, std::size_t end);

}  // namespace oskel::base::JsonBytes

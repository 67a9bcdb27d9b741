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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace oskel::base::JsonBytes {

// The index of the quotation mark that closes the string whose body starts
// at `from`, below `end`; a backslash skips itself and the next byte.
// Nothing when the string is not closed before `end`.
std::optional<std::size_t> closingQuote(std::string_view bytes, std::size_t from, std::size_t end);

// The first of the `count` bytes at `first` that is one of `Bytes`; null
// when none is. Sixteen bytes a step where the processor has SSE2: a line
// scanner searches many short texts, where a call to `memchr` costs more
// than the search itself.
template <char... Bytes>
inline const char* firstOf(const char* first, std::size_t count) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Bytes)))), ...);
    if (const int bits = _mm_movemask_epi8(hits); bits != 0)
      return first + i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
  }
#endif
  for (; i < count; ++i)
    if (((first[i] == Bytes) || ...)) return first + i;
  return nullptr;
}

// `closingQuote` with its byte search passed in, so that a test can count
// the bytes looked at: `find(first, count)` answers the first quotation
// mark or backslash among the `count` bytes at `first`, as `firstOf` would.
// Every byte of the string is looked at once, however many strings a line
// holds and however many escapes a string holds: after an escape the search
// goes on past the escaped byte.
template <class Find>
std::optional<std::size_t> closingQuoteWith(std::string_view bytes, std::size_t from,
                                            std::size_t end, Find&& find) {
  end = std::min(end, bytes.size());
  const char* data = bytes.data();
  for (std::size_t at = from; at < end;) {
    const char* hit = find(data + at, end - at);
    if (hit == nullptr) break;
    const auto pos = static_cast<std::size_t>(hit - data);
    if (*hit == '"') return pos;
    at = pos + 2;  // the backslash and the byte it escapes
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

#pragma once
// Byte-level steps over JSON text that the line scanners of several agents'
// sources share: they skip a string or a whole container without decoding
// it, so a scanner can pick a few members out of a large line cheaply.
// Positions are byte indexes into the caller's buffer; `end` is the exclusive
// end of the region and is clamped to the buffer, so nothing is read past it.

#include <cstddef>
#include <optional>
#include <string_view>

namespace oskel::base::JsonBytes {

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

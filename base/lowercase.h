#pragma once
// Lower- and upper-casing of UTF-8 text.

#include <string>
#include <string_view>

namespace oskel::base {

// Every code point mapped to its lower-case form (simple Unicode case
// mapping); ill-formed sequences become U+FFFD first.
std::string lowercased(std::string_view text);

// Every code point mapped to its upper-case form (simple Unicode case
// mapping, the same for every locale); ill-formed sequences become U+FFFD.
std::string uppercased(std::string_view text);

// Only the letters A to Z are lowered; every other byte is kept as it is.
std::string asciiLowercased(std::string_view text);

}  // namespace oskel::base

#pragma once
// Replacing every occurrence of one piece of text by another.

#include <string>
#include <string_view>

namespace oskel::base {

// `text` with every occurrence of `from`, found left to right without
// overlap, replaced by `to`; the replacements are not searched again. Built
// in one pass, so a long text with many occurrences (outside input) costs
// its length, not its length per occurrence. An empty `from` changes nothing.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace oskel::base

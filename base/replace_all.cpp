/*
 * Copies the text between matches and the replacements into a new string.
 */
#include "base/replace_all.h"

namespace oskel::base {

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern matches everywhere without advancing start, so the loop would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    // Resumes after the match in the source: a___b leaves one underscore over.
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace oskel::base

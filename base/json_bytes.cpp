#include "base/json_bytes.h"

#include <algorithm>

namespace oskel::base::JsonBytes {

std::optional<std::size_t> skipString(std::string_view bytes, std::size_t& i, std::size_t end) {
  end = std::min(end, bytes.size());
  std::size_t at = i + 1;  // past the opening quote
  while (at < end) {
    const char c = bytes[at];
    if (c == '\\') {
      at += 2;
    } else if (c == '"') {
      i = at + 1;
      return at;
    } else {
      ++at;
    }
  }
  i = std::max(i, end);
  return std::nullopt;
}

bool skipContainer(std::string_view bytes, std::size_t& i, std::size_t end) {
  end = std::min(end, bytes.size());
  std::size_t depth = 0;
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

#include "engine/core/access/outside_path.h"

#include "base/utf8.h"

namespace oskel::engine {

bool OutsidePath::isAbsolute(std::string_view text) {
  return text.starts_with('/') && !base::hasControlOrFormatScalar(text);
}

std::optional<std::string> OutsidePath::absolute(const std::optional<std::string>& text) {
  if (!text || !isAbsolute(*text)) return std::nullopt;
  return text;
}

}  // namespace oskel::engine

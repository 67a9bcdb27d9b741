#include "engine/core/access/outside_path.h"

#include "base/utf8.h"
#include "engine/core/access/state_location.h"

namespace oskel::engine {

bool OutsidePath::isAbsolute(std::string_view text) {
  return WindowsPaths::isAbsolute(text) && !base::hasControlOrFormatScalar(text);
}

std::optional<std::string> OutsidePath::absolute(const std::optional<std::string>& text) {
  if (!text || !isAbsolute(*text)) return std::nullopt;
  return WindowsPaths::engineForm(*text);
}

}  // namespace oskel::engine

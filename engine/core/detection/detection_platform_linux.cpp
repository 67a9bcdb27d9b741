/*
 * Resolves symbolic links through realpath and turns each failure into an empty result.
 */
#include <limits.h>
#include <stdlib.h>

#include <memory>

#include "engine/core/detection/detection_platform.h"


namespace oskel::engine::DetectionPlatform {

std::optional<std::string> resolvedPath(std::string_view path) {
  if (path.empty() || path.size() >= PATH_MAX) return std::nullopt;
  const std::string text(path);
  // An embedded null byte would cut the C string short and resolve a different path.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  // realpath allocates the buffer when given null, so it must be released with free.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(text.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace oskel::engine::DetectionPlatform

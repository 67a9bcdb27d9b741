#pragma once
// What agent detection needs of the operating system beyond the access layer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oskel::engine::DetectionPlatform {

// The path with every symbolic link resolved, "/"-separated like process
// record paths; nothing when it cannot be resolved.
std::optional<std::string> resolvedPath(std::string_view path);

}  // namespace oskel::engine::DetectionPlatform

#pragma once
// The two operating-system facts agent detection needs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oskel::engine::DetectionPlatform {

// The engine's own process id: detection never classifies its own process.
std::int32_t ownProcessID();

// The path with every symbolic link resolved, "/"-separated like process
// record paths; nothing when it cannot be resolved.
std::optional<std::string> resolvedPath(std::string_view path);

}  // namespace oskel::engine::DetectionPlatform

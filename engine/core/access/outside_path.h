#pragma once
// Paths read out of other programs' files (working folders in transcripts,
// workspace roots in databases) are used only when they are plain absolute
// paths (see WindowsPaths::isAbsolute: "/x", "C:/x", "//server/share"),
// with no NUL, control or format characters (which could hide or reorder
// what a user is shown).

#include <optional>
#include <string>
#include <string_view>

namespace oskel::engine {

struct OutsidePath {
  // The accepted text in the engine's path form (WindowsPaths::engineForm).
  static std::optional<std::string> absolute(const std::optional<std::string>& text);
  static bool isAbsolute(std::string_view text);
};

}  // namespace oskel::engine

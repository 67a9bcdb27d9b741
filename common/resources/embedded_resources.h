#pragma once
// Files carried inside the program: the text table and the built-in pack
// catalogue, compiled in from the repository's `resources` folder at build
// time. Names are paths below that folder with "/" separators
// ("strings.json", "catalogue/packs.json").

#include <optional>
#include <span>
#include <string_view>

namespace oskel::common {

struct EmbeddedResource {
  std::string_view Name;
  std::string_view Bytes;
};

class EmbeddedResources {
 public:
  // Every embedded file, in a fixed order; the bytes live as long as the
  // program.
  static std::span<const EmbeddedResource> All();

  // The bytes of the resource of that name; a "\" in the name counts as "/".
  static std::optional<std::string_view> Find(std::string_view name);
};

}  // namespace oskel::common

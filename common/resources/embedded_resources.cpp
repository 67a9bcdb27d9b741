/*
 * Turns backslashes in the wanted name into slashes, then scans All() in order and returns the
 * first exact match's bytes.
 */
#include "common/resources/embedded_resources.h"

#include <string>

namespace oskel::common {

std::optional<std::string_view> EmbeddedResources::Find(std::string_view name) {
  std::string wanted(name);
  for (char& c : wanted) {
    if (c == '\\') c = '/';
  }
  for (const EmbeddedResource& resource : All()) {
    if (resource.Name == wanted) return resource.Bytes;
  }
  return std::nullopt;
}

}  // namespace oskel::common

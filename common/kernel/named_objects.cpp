#include "common/kernel/named_objects.h"

namespace oskel::common {

std::string ObjectFileName(std::string_view name) {
  for (std::string_view prefix : {"Local\\", "Global\\"}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  std::string out;
  for (char c : name) out += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

}  // namespace oskel::common

#include "engine/core/access/info_plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "base/utf8.h"

namespace oskel::engine {
namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

// Whether the bytes open like one of the two formats; anything else is not
// handed to the parser at all.
bool looksLikePlist(std::string_view bytes) {
  if (bytes.starts_with("bplist00")) return true;
  std::size_t i = 0;
  if (bytes.starts_with("\xEF\xBB\xBF")) i = 3;
  while (i < bytes.size() &&
         (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
    ++i;
  return i < bytes.size() && bytes[i] == '<';
}

}  // namespace

std::optional<InfoPlist> InfoPlist::parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max() ||
      !looksLikePlist(bytes)) {
    return std::nullopt;
  }
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  const PlistNode root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;

  InfoPlist result;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(root.get(), &it);
  if (it == nullptr) return result;
  while (true) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), it, &key, &value);
    if (key == nullptr) break;
    const std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
    if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) continue;
    // Read in place: a string may hold a NUL, on which the library's
    // copying reader stops the process. The text ends at its first NUL, as
    // the library keeps it.
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(value, &length);
    if (text == nullptr) continue;
    result.texts_[base::sanitizeUtf8(key)] = base::sanitizeUtf8(
        std::string_view(text, ::strnlen(text, static_cast<std::size_t>(length))));
  }
  std::free(it);
  return result;
}

std::optional<std::string> InfoPlist::text(std::string_view key) const {
  const auto found = texts_.find(key);
  if (found == texts_.end()) return std::nullopt;
  return found->second;
}

}  // namespace oskel::engine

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
  PlistNode root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  // The tree is kept and asked by key: the library's readers of a key's or
  // a string's copy stop the process on one holding a NUL, and a lookup
  // reads neither.
  InfoPlist result;
  result.root_ = std::shared_ptr<void>(root.release(), PlistFree{});
  return result;
}

std::optional<std::string> InfoPlist::text(std::string_view key) const {
  if (!root_ || key.find('\0') != std::string_view::npos) return std::nullopt;
  plist_t value = plist_dict_get_item(root_.get(), std::string(key).c_str());
  if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(value, &length);
  if (text == nullptr) return std::nullopt;
  // The text ends at its first NUL, as the library keeps it.
  return base::sanitizeUtf8(
      std::string_view(text, ::strnlen(text, static_cast<std::size_t>(length))));
}

}  // namespace oskel::engine

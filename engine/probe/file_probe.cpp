#include "engine/probe/file_probe.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/utf8.h"

extern "C" char16_t* cpw_wide_path(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  std::string_view text(path);
  if (!oskel::base::isValidUtf8(text)) return nullptr;
  std::u16string w = oskel::base::utf8ToUtf16(text);
  for (char16_t& c : w) {
    if (c == u'/') c = u'\\';
  }
  if (w.size() >= 3 && w[0] == u'\\' && w[1] != u'\\' && w[2] == u':') w.erase(0, 1);
  // 260 characters or more (the NUL makes 261 units) on a drive path.
  if (w.size() + 1 >= 261 && w.size() >= 3 && w[1] == u':' && w[2] == u'\\') w.insert(0, u"\\\\?\\");
  auto* out = static_cast<char16_t*>(std::malloc((w.size() + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(char16_t));
  return out;
}

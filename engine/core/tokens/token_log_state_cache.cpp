/*
 * Helpers the state cache needs whatever its state type. While building the file it quotes each
 * path with jsonKey; after replacing it, it takes the identity, which must still match before old
 * bytes are reused.
 */
#include "engine/core/tokens/token_log_state_cache.h"

#include <cstdio>
#include <functional>

namespace oskel::engine {

std::optional<TokenLogCacheFormat::WrittenFile> TokenLogCacheFormat::identity(
    const std::string& path) {
  WinStat st;
  if (WinPosix::stat(path, true, st) != 0) return std::nullopt;
  // Going through 32 unsigned bits keeps a negative device number from being sign-extended.
  return WrittenFile{static_cast<std::uint64_t>(static_cast<std::uint32_t>(st.st_dev)), st.st_ino,
                     st.st_size};
}

std::string TokenLogCacheFormat::jsonKey(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escape;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string TokenLogCacheFormat::digest(std::string_view bytes) {
  // Sixteen zero-padded hex digits and the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(std::hash<std::string_view>{}(bytes)));
  return text;
}

}  // namespace oskel::engine

// The software the Windows build is made with and ships beside the
// programs (the GTK 4 stack's libraries, the fonts and the compiler's run
// time) or links into them (OpenSSL, with which the shop verifies its signed
// texts, libcurl, its HTTPS client, and the engine's libraries), credited on
// the General page.
#include "settings/logic/settings_texts.h"

namespace oskel::settings {

std::vector<ThirdPartySoftware::Row> ThirdPartySoftware::Components() {
  auto licence = [](std::string_view key) {
    return std::string(common::L10n::T(key, common::L10n::Current()));
  };
  return {
      {"GTK 4", licence("licence.lgpl")},
      {"GLib", licence("licence.lgpl")},
      {"cairo", licence("licence.lgpl")},
      {"Pango", licence("licence.lgpl")},
      {"gdk-pixbuf", licence("licence.lgpl")},
      {"FriBidi", licence("licence.lgpl")},
      {"GNU libintl", licence("licence.lgpl")},
      {"HarfBuzz", licence("licence.mit")},
      {"FreeType", licence("licence.bsd")},
      {"Fontconfig", licence("licence.mit")},
      {"pixman", licence("licence.mit")},
      {"graphene", licence("licence.mit")},
      {"libepoxy", licence("licence.mit")},
      {"libffi", licence("licence.mit")},
      {"Expat", licence("licence.mit")},
      {"PCRE2", licence("licence.bsd")},
      {"libpng", licence("licence.zlib")},
      {"libjpeg-turbo", licence("licence.bsd")},
      {"LibTIFF", licence("licence.bsd")},
      {"zlib", licence("licence.zlib")},
      {"SQLite", licence("licence.publicDomain")},
      {"OpenSSL", licence("licence.apache")},
      {"libcurl", licence("licence.curl")},
      {"libplist", licence("licence.lgpl")},
      {"date (time zones)", licence("licence.mit")},
      {"utf8proc", licence("licence.mit")},
      {"simdjson", licence("licence.apache")},
      {"nlohmann-json", licence("licence.mit")},
      {"DejaVu fonts", licence("licence.bitstreamVera")},
      {"WenQuanYi Micro Hei", licence("licence.apache")},
      {"GCC runtime libraries (libstdc++, libgcc)", licence("licence.gccRle")},
      {"mingw-w64 runtime and winpthreads", licence("licence.mit")},
      {"Riduve", licence("licence.mit")},
      {"CodexBar", licence("licence.mit")},
      {"ccusage", licence("licence.mit")},
  };
}

}  // namespace oskel::settings

// The software the Linux build is made with and ships against, credited on
// the General page.
#include "settings/logic/settings_texts.h"

namespace oskel::settings {

// Builds the rows anew on each call, so the licence names follow the current language while the
// component names stay as written.
std::vector<ThirdPartySoftware::Row> ThirdPartySoftware::Components() {
  // The lookup helper in settings_texts.cpp is local to that file, so this one does the same work
  // here.
  auto licence = [](std::string_view key) {
    return std::string(common::L10n::T(key, common::L10n::Current()));
  };
  // The order here is the order of credit. ThirdPartySoftware::In adds what it finds in a folder
  // after the last row, so a new component belongs inside this list.
  return {
      {"GTK 4", licence("licence.lgpl")},
      {"GLib", licence("licence.lgpl")},
      {"cairo", licence("licence.lgpl")},
      {"Pango", licence("licence.lgpl")},
      {"GNU C Library", licence("licence.lgpl")},
      {"GCC runtime libraries (libstdc++, libgcc)", licence("licence.gccRle")},
      {"FFmpeg (libavcodec with x264)", licence("licence.gpl")},
      {"SQLite", licence("licence.publicDomain")},
      {"OpenSSL", licence("licence.apache")},
      {"libcurl", licence("licence.curl")},
      {"libplist", licence("licence.lgpl")},
      {"date (time zones)", licence("licence.mit")},
      {"utf8proc", licence("licence.mit")},
      {"zlib", licence("licence.zlib")},
      {"simdjson", licence("licence.apache")},
      {"nlohmann-json", licence("licence.mit")},
      {"Riduve", licence("licence.mit")},
      {"CodexBar", licence("licence.mit")},
      {"ccusage", licence("licence.mit")},
  };
}

}  // namespace oskel::settings

#include <windows.h>

#include <filesystem>

#include "base/wide_text.h"
#include "settings/gtk/desktop_picture.h"

namespace oskel::settings::gtk {

std::optional<std::string> DesktopPicture::WallpaperPath() {
  // The desktop's own answer: the picture it shows now, when it is a file.
  // The buffer takes a path longer than MAX_PATH, as the desktop may hold one.
  constexpr UINT kPathCharacters = 520;
  wchar_t path[kPathCharacters] = {};
  if (!::SystemParametersInfoW(SPI_GETDESKWALLPAPER, kPathCharacters, path, 0) || path[0] == 0)
    return std::nullopt;
  path[kPathCharacters - 1] = 0;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) return std::nullopt;
  return base::narrowText(path);
}

}  // namespace oskel::settings::gtk

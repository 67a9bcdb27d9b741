#include <windows.h>

#include <filesystem>

#include "base/wide_text.h"
#include "settings/gtk/desktop_picture.h"

namespace oskel::settings::gtk {

std::optional<std::string> DesktopPicture::WallpaperPath() {
  // The desktop's own answer: the picture it shows now, when it is a file.
  wchar_t path[MAX_PATH + 1] = {};
  if (!::SystemParametersInfoW(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0) || path[0] == 0)
    return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) return std::nullopt;
  return base::narrowText(path);
}

}  // namespace oskel::settings::gtk

#include <cstdlib>

#include "common/displays/desktop_theme.h"
#include "common/state/small_file.h"

namespace oskel::common {

DesktopTheme DesktopTheme::Current(const std::optional<std::string>& themeName) {
  auto variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
  std::string config;
  if (auto xdg = variable("XDG_CONFIG_HOME"); xdg && xdg->front() == '/')
    config = *xdg;
  else if (auto home = variable("HOME"))
    config = *home + "/.config";
  std::vector<std::string> texts;
  if (!config.empty()) {
    for (const char* file : {"/gtk-4.0/settings.ini", "/gtk-3.0/settings.ini"}) {
      std::string bytes;
      if (SmallFile::TryRead(config + file, bytes) == SmallRead::Read)
        texts.push_back(SmallFile::Text(bytes));
    }
  }
  return Decide(themeName, variable("GTK_THEME"), texts);
}

}  // namespace oskel::common

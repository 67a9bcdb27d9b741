#pragma once
// Light or dark, transparency on or off: the one answer the island and the
// settings program both draw by. Platforms implement `Current`
// (desktop_theme_linux.cpp, desktop_theme_win32.cpp); the decision from what
// the desktop says is shared.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::common {

struct DesktopTheme {
  bool Light = true;
  bool Transparency = true;
  bool operator==(const DesktopTheme&) const = default;

  // The desktop's preference now. `themeName` is the desktop's own theme
  // setting where the caller can read it (XSETTINGS "Net/ThemeName" on an X
  // display); without it the GTK_THEME variable and the GTK settings files
  // of the user decide; light when nothing says otherwise. On Windows the
  // Personalize values decide and `themeName` is not used.
  static DesktopTheme Current(const std::optional<std::string>& themeName = std::nullopt);

  // The decision from its inputs: the first known theme name wins (the
  // desktop's, then GTK_THEME), then the settings files in order (a
  // "gtk-application-prefer-dark-theme" or "gtk-theme-name" line). A high
  // contrast theme turns transparency off.
  static DesktopTheme Decide(const std::optional<std::string>& themeName,
                             const std::optional<std::string>& gtkThemeVariable,
                             const std::vector<std::string>& gtkSettingsTexts);
  // The decision from the current user's "Themes\Personalize" values on
  // Windows (a DWORD each, none when missing or of another type): non-zero
  // is on, and a missing value counts as on.
  static DesktopTheme FromPersonalize(std::optional<std::uint32_t> appsUseLightTheme,
                                      std::optional<std::uint32_t> enableTransparency);
  // "Adwaita-dark", "Adwaita:dark", "Yaru-Dark" are dark.
  static bool DarkName(std::string_view themeName);
};

}  // namespace oskel::common

#include "common/displays/desktop_theme.h"

#include "base/lowercase.h"
#include "base/utf8.h"

namespace oskel::common {
namespace {

DesktopTheme fromName(std::string_view name) {
  std::string lowered = base::lowercased(name);
  return DesktopTheme{!DesktopTheme::DarkName(name),
                      lowered.find("highcontrast") == std::string::npos &&
                          lowered.find("high-contrast") == std::string::npos};
}

std::optional<DesktopTheme> fromSettings(std::string_view text) {
  std::optional<bool> preferDark;
  std::optional<std::string> themeName;
  bool inSettings = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = base::trimWhitespaceAndNewlines(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      inSettings = base::lowercased(line) == "[settings]";
      continue;
    }
    auto eq = line.find('=');
    if (!inSettings || eq == std::string_view::npos) continue;
    std::string key = base::lowercased(base::trimWhitespaceAndNewlines(line.substr(0, eq)));
    std::string_view value = base::trimWhitespaceAndNewlines(line.substr(eq + 1));
    if (key == "gtk-application-prefer-dark-theme") {
      std::string v = base::lowercased(value);
      preferDark = v == "1" || v == "true";
    } else if (key == "gtk-theme-name") {
      themeName = std::string(value);
    }
  }
  if (!preferDark && !themeName) return std::nullopt;
  DesktopTheme theme = themeName ? fromName(*themeName) : DesktopTheme{};
  if (preferDark) theme.Light = theme.Light && !*preferDark;
  return theme;
}

}  // namespace

bool DesktopTheme::DarkName(std::string_view themeName) {
  return base::lowercased(themeName).find("dark") != std::string::npos;
}

DesktopTheme DesktopTheme::FromPersonalize(std::optional<std::uint32_t> appsUseLightTheme,
                                           std::optional<std::uint32_t> enableTransparency) {
  return DesktopTheme{appsUseLightTheme.value_or(1) != 0, enableTransparency.value_or(1) != 0};
}

DesktopTheme DesktopTheme::Decide(const std::optional<std::string>& themeName,
                                  const std::optional<std::string>& gtkThemeVariable,
                                  const std::vector<std::string>& gtkSettingsTexts) {
  if (themeName && !themeName->empty()) return fromName(*themeName);
  if (gtkThemeVariable && !gtkThemeVariable->empty()) return fromName(*gtkThemeVariable);
  for (const auto& text : gtkSettingsTexts)
    if (auto theme = fromSettings(text)) return *theme;
  return DesktopTheme{};
}

}  // namespace oskel::common

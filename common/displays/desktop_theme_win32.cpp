#include <windows.h>

#include "common/displays/desktop_theme.h"

namespace oskel::common {
namespace {

// A DWORD value of the current user's Personalize key; none when the key or
// the value is missing, of another type, or cannot be read.
std::optional<std::uint32_t> personalize(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER,
                     L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", name,
                     RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

DesktopTheme DesktopTheme::Current(const std::optional<std::string>&) {
  return FromPersonalize(personalize(L"AppsUseLightTheme"), personalize(L"EnableTransparency"));
}

}  // namespace oskel::common

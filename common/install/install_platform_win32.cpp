// Windows side of the install situation. This build is never packaged, so
// the package's names answer none; the direct installer's entry is read
// from the current user's uninstall key.

#include <windows.h>
// After windows.h.
#include <shobjidl.h>

#include "base/wide_text.h"
#include "common/install/install_platform.h"

namespace oskel::common::InstallPlatform {

std::optional<std::string> PackageFullName() {
  return std::nullopt;
}
std::optional<std::string> PackageFamilyName() {
  return std::nullopt;
}

std::optional<std::string> InstallLocationOf(const std::string& appId) {
  // The setup names its entry after the application with "_is1" added.
  auto key =
      base::wideText("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + appId + "_is1");
  if (!key) return std::nullopt;
  wchar_t value[MAX_PATH * 4];
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, key->c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                     value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::string location = base::narrowText(value);
  if (location.empty()) return std::nullopt;
  return location;
}

std::string ProgramFolder() {
  std::wstring path(32768, L'\0');
  DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  return base::enginePath(path.substr(0, slash));
}

const char* IslandProgramFile() {
  return "Oskel.exe";
}

const char* SettingsProgramFile() {
  return "OskelSettings.exe";
}

bool SetTaskbarIdentity(const std::string& identity) {
  auto wide = base::wideText(identity);
  return wide && SUCCEEDED(::SetCurrentProcessExplicitAppUserModelID(wide->c_str()));
}

}  // namespace oskel::common::InstallPlatform

// Windows side of the install situation. This build is never packaged, so
// the package's names answer none; the direct installer's entry is read
// from the current user's uninstall key, the stored environment from the
// user's and the machine's environment keys.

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

std::optional<std::string> KeptVariable(const std::string& name, KeptEnvironment where) {
  auto value = base::wideText(name);
  if (!value || value->empty()) return std::nullopt;
  HKEY hive = where == KeptEnvironment::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const wchar_t* key = where == KeptEnvironment::User
                           ? L"Environment"
                           : L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  // Read as stored, then expanded here when it is an expandable string, as
  // a new session expands it.
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  DWORD type = 0, size = 0;
  if (::RegGetValueW(hive, key, value->c_str(), flags, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(hive, key, value->c_str(), flags, &type, text.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  text.resize(::wcsnlen(text.c_str(), text.size()));
  if (type == REG_EXPAND_SZ) {
    DWORD length = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (length == 0) return std::nullopt;
    std::wstring expanded(length, L'\0');
    if (::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), length) == 0)
      return std::nullopt;
    expanded.resize(::wcsnlen(expanded.c_str(), expanded.size()));
    text = std::move(expanded);
  }
  return base::narrowText(text);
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

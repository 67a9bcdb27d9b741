#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "base/wide_text.h"
#include "common/install/install_platform.h"

namespace oskel::common {
namespace {

// The setup's uninstall entry, written and removed the way the setup does.
struct UninstallEntry {
  std::wstring key;
  explicit UninstallEntry(const std::string& name, const std::wstring& location) {
    key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + *base::wideText(name);
    HKEY handle = nullptr;
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                &handle, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(handle, L"InstallLocation", 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(location.c_str()),
                     static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(handle);
  }
  ~UninstallEntry() { ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str()); }
};

TEST(InstallPlatformWindows, TheInstallLocationIsReadFromTheSetupsEntry) {
  // An identifier of this run's own: runs side by side share the registry.
  char id[40];
  std::snprintf(id, sizeof id, "{0F4B0D4E-1111-4A2B-9C3D-%012lX}",
                static_cast<unsigned long>(::GetCurrentProcessId()));
  EXPECT_EQ(InstallPlatform::InstallLocationOf(id), std::nullopt);
  {
    // An entry without the setup's suffix is some other program's.
    UninstallEntry other(id, L"C:\\Elsewhere");
    EXPECT_EQ(InstallPlatform::InstallLocationOf(id), std::nullopt);
  }
  UninstallEntry entry(std::string(id) + "_is1",
                       L"C:\\Users\\Ada\\AppData\\Local\\Programs\\Oskel");
  EXPECT_EQ(InstallPlatform::InstallLocationOf(id),
            "C:\\Users\\Ada\\AppData\\Local\\Programs\\Oskel");
}

}  // namespace
}  // namespace oskel::common

#include <gtest/gtest.h>
#include <windows.h>

#include "common/displays/desktop_theme.h"

namespace oskel::common {
namespace {

constexpr const wchar_t* kPersonalize =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Sets one Personalize value for the test and puts the user's own back.
class PersonalizeValue {
 public:
  explicit PersonalizeValue(const wchar_t* name) : name_(name) {
    DWORD size = sizeof saved_;
    had_ = ::RegGetValueW(HKEY_CURRENT_USER, kPersonalize, name_, RRF_RT_REG_DWORD, nullptr,
                          &saved_, &size) == ERROR_SUCCESS;
  }
  ~PersonalizeValue() {
    if (had_)
      Set(saved_);
    else
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, name_);
  }
  void Set(DWORD value) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, name_, REG_DWORD, &value, sizeof value);
  }
  void SetText() { ::RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, name_, REG_SZ, L"0", 4); }

 private:
  const wchar_t* name_;
  DWORD saved_ = 0;
  bool had_ = false;
};

TEST(DesktopThemeWindows, ReadsTheUsersPersonalizeValues) {
  PersonalizeValue light(L"AppsUseLightTheme");
  PersonalizeValue transparency(L"EnableTransparency");
  light.Set(0);
  transparency.Set(1);
  EXPECT_EQ(DesktopTheme::Current(), (DesktopTheme{false, true}));
  light.Set(1);
  transparency.Set(0);
  EXPECT_EQ(DesktopTheme::Current(), (DesktopTheme{true, false}));
  light.SetText();  // a value of another type counts as missing
  EXPECT_EQ(DesktopTheme::Current(), (DesktopTheme{true, false}));
}

}  // namespace
}  // namespace oskel::common

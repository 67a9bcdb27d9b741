// The settings program's texts that Linux words its own way: logging in
// rather than Windows' start, the desktop's startup applications, and the
// libraries the Linux build ships.
#include <gtest/gtest.h>

#include "settings/logic/settings_texts_test_support.h"

namespace oskel::settings {
namespace {

using common::Language;
using testing::ExpectBothLanguages;
using testing::InLanguage;

TEST(SettingsTexts, LinuxWording) {
  ExpectBothLanguages({
      {[] { return testing::LoginDetail(common::LoginItemStatus::On); }, "Starts when you log in.",
       "登录时启动。"},
      {[] { return testing::LoginDetail(common::LoginItemStatus::OffInTaskManager); },
       "Turned off in the desktop's startup applications.", "已在桌面的“启动应用程序”中关闭。"},
  });
}

TEST(ThirdPartySoftware, TheLinuxBuildCreditsWhatItShips) {
  InLanguage english(Language::English);
  auto rows = ThirdPartySoftware::Components();
  auto licenceOf = [&rows](const std::string& name) { return testing::LicenceOf(rows, name); };
  for (auto name : {"GTK 4", "GLib", "cairo", "Pango"})
    EXPECT_EQ(licenceOf(name), "GNU Lesser General Public License") << name;
  EXPECT_EQ(licenceOf("FFmpeg"), "GNU General Public License");
  for (auto name : {"SQLite", "OpenSSL", "libcurl", "libplist", "date", "utf8proc", "zlib",
                    "simdjson", "nlohmann-json"})
    EXPECT_NE(licenceOf(name), "missing") << name;
  EXPECT_EQ(licenceOf("libplist"), "GNU Lesser General Public License");
}

}  // namespace
}  // namespace oskel::settings

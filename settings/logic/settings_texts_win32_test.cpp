// The settings program's texts that Windows words its own way (Windows'
// start, Task Manager, the Start menu, this PC) and the libraries the
// Windows build ships beside its programs or links into them.
#include <gtest/gtest.h>

#include "settings/logic/settings_texts_test_support.h"

namespace oskel::settings {
namespace {

using common::Language;
using testing::ExpectBothLanguages;
using testing::InLanguage;

TEST(SettingsTexts, WindowsWording) {
  auto text = [](const char* key) {
    return [key] { return std::string(common::L10n::T(key, common::L10n::Current())); };
  };
  ExpectBothLanguages({
      {[] { return testing::LoginDetail(common::LoginItemStatus::On); }, "Starts with Windows.",
       "随 Windows 启动。"},
      {[] { return testing::LoginDetail(common::LoginItemStatus::OffInTaskManager); },
       "Turned off in Task Manager › Startup apps.", "已在“任务管理器 › 启动应用”中关闭。"},
      {text("today.notRunningLine"),
       "Open Oskel from the Start menu, and its teams show up here again.",
       "从开始菜单打开 Oskel，团队就会重新出现在这里。"},
      {text("about.readsOnly"), "reads only what's on this PC", "只读取这台电脑上的内容"},
  });
}

TEST(ThirdPartySoftware, TheWindowsBuildCreditsWhatItShips) {
  InLanguage english(Language::English);
  auto rows = ThirdPartySoftware::Components();
  auto licenceOf = [&rows](const std::string& name) { return testing::LicenceOf(rows, name); };
  // The GTK 4 stack ships as DLLs beside the programs.
  for (auto name : {"GTK 4", "GLib", "cairo", "Pango", "gdk-pixbuf"})
    EXPECT_EQ(licenceOf(name), "GNU Lesser General Public License") << name;
  // Linked in: the shop verifies its signed texts with OpenSSL.
  for (auto name : {"OpenSSL", "libcurl", "libplist", "date", "SQLite", "utf8proc", "zlib",
                    "simdjson", "nlohmann-json", "GCC runtime libraries", "mingw-w64 runtime"})
    EXPECT_NE(licenceOf(name), "missing") << name;
  EXPECT_EQ(licenceOf("libplist"), "GNU Lesser General Public License");
  // DejaVu's glyphs come from Bitstream Vera, under that font licence.
  EXPECT_EQ(licenceOf("DejaVu fonts"), "Bitstream Vera Fonts License");
  // Windows draws and films without FFmpeg.
  EXPECT_EQ(licenceOf("FFmpeg"), "missing");
}

}  // namespace
}  // namespace oskel::settings

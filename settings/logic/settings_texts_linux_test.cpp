// The settings program's texts that Linux words its own way: logging in
// rather than Windows' start, the desktop's startup applications, and the
// libraries the Linux build ships.
#include <gtest/gtest.h>

#include <functional>

#include "base/scratch_folder.h"
#include "common/displays/login_row.h"
#include "common/text/l10n.h"
#include "settings/logic/settings_texts.h"

namespace oskel::settings {
namespace {

using common::Language;

class InLanguage {
 public:
  explicit InLanguage(Language language) { common::L10n::SetCurrent(language); }
  ~InLanguage() { common::L10n::SetCurrent(Language::English); }
};

struct Row {
  std::function<std::string()> text;
  std::string english, chinese;
};

void expectBothLanguages(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    {
      InLanguage english(Language::English);
      EXPECT_EQ(row.text(), row.english);
    }
    InLanguage chinese(Language::SimplifiedChinese);
    EXPECT_EQ(row.text(), row.chinese) << row.english;
  }
}

std::string loginDetail(common::LoginItemStatus status) {
  return common::LoginRow::From(status, true, false).Detail;
}

TEST(SettingsTexts, LinuxWording) {
  expectBothLanguages({
      {[] { return loginDetail(common::LoginItemStatus::On); }, "Starts when you log in.",
       "登录时启动。"},
      {[] { return loginDetail(common::LoginItemStatus::OffInTaskManager); },
       "Turned off in the desktop's startup applications.", "已在桌面的“启动应用程序”中关闭。"},
  });
}

TEST(ThirdPartySoftware, TheLinuxBuildCreditsWhatItShips) {
  InLanguage english(Language::English);
  auto rows = ThirdPartySoftware::Components();
  auto licenceOf = [&](const std::string& name) {
    for (const auto& [component, licence] : rows)
      if (component.rfind(name, 0) == 0) return licence;
    return std::string("missing");
  };
  for (auto name : {"GTK 4", "GLib", "cairo", "Pango"})
    EXPECT_EQ(licenceOf(name), "GNU Lesser General Public License") << name;
  EXPECT_EQ(licenceOf("FFmpeg"), "GNU General Public License");
  for (auto name : {"SQLite", "OpenSSL", "utf8proc", "zlib", "simdjson", "nlohmann-json"})
    EXPECT_NE(licenceOf(name), "missing") << name;
  base::testing::ScratchFolder folder;
  EXPECT_EQ(ThirdPartySoftware::In(folder.path()), rows);
  folder.write("WinSparkle.dll", "");
  auto with = ThirdPartySoftware::In(folder.path());
  EXPECT_EQ(with.back(), (ThirdPartySoftware::Row{"WinSparkle", "MIT License"}));
}

}  // namespace
}  // namespace oskel::settings

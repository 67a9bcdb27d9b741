// The settings program's texts that Windows words its own way (Windows'
// start, Task Manager, the Start menu, this PC, the sample photo) and the
// libraries the Windows build ships beside its programs or links into them.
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

TEST(SettingsTexts, WindowsWording) {
  auto text = [](const char* key) {
    return [key] { return std::string(common::L10n::T(key, common::L10n::Current())); };
  };
  expectBothLanguages({
      {[] { return loginDetail(common::LoginItemStatus::On); }, "Starts with Windows.",
       "随 Windows 启动。"},
      {[] { return loginDetail(common::LoginItemStatus::OffInTaskManager); },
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
  auto licenceOf = [&](const std::string& name) {
    for (const auto& [component, licence] : rows)
      if (component.rfind(name, 0) == 0) return licence;
    return std::string("missing");
  };
  // The GTK 4 stack ships as DLLs beside the programs.
  for (auto name : {"GTK 4", "GLib", "cairo", "Pango", "gdk-pixbuf"})
    EXPECT_EQ(licenceOf(name), "GNU Lesser General Public License") << name;
  // Linked in: the shop verifies its signed texts with OpenSSL.
  for (auto name : {"OpenSSL", "SQLite", "utf8proc", "zlib", "simdjson", "nlohmann-json",
                    "GCC runtime libraries", "mingw-w64 runtime"})
    EXPECT_NE(licenceOf(name), "missing") << name;
  // Windows draws and films without FFmpeg.
  EXPECT_EQ(licenceOf("FFmpeg"), "missing");
  base::testing::ScratchFolder folder;
  EXPECT_EQ(ThirdPartySoftware::In(folder.path()), rows);
  folder.write("WinSparkle.dll", "");
  EXPECT_EQ(ThirdPartySoftware::In(folder.path()).back(),
            (ThirdPartySoftware::Row{"WinSparkle", "MIT License"}));
}

}  // namespace
}  // namespace oskel::settings

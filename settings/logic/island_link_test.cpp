#include "settings/logic/island_link.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/state_notices.h"

namespace oskel::settings {
namespace {
using base::testing::NamesIn;
using base::testing::ScratchFolder;
using base::testing::Slurp;

// Every option set, as a user who has been through every page leaves them,
// compact and without the unknown member that follows.
constexpr const char* kEveryOption =
    R"({"version":1,"monitor":"primary","size":125,"wings":"black","glassClarity":0.35,)"
    R"("panelTransparency":0.2,"panelBoard":{"width":"medium","items":[{"kind":"number",)"
    R"("size":"S"},{"kind":"stage","size":"L"},{"kind":"list","size":"M"}]},"panelBoardMine":)"
    R"({"width":"large","items":[{"kind":"stage","size":"M"},{"kind":"list","size":"S"}]},)"
    R"("edgeSurface":"clear","edgeShape":"pill","edgeShow":"team","placements":{)"
    R"("DISPLAY-0":{"place":"top","side":"left"},"DISPLAY-1":{"place":"bottom","side":"left"},)"
    R"("DISPLAY-2":{"place":"side","side":"left"}},"pack":"gradient","names":true,)"
    R"("moments":false,"loginDecided":true,"loginWanted":false)";

common::LoginItem testLogin(const common::StateRoot& root) {
  return common::LoginItem(root, "/opt/oskel/Oskel", common::InstallKind::TestBuild, std::nullopt,
                           nullptr);
}

common::OskelSettings everyOption() {
  return common::OskelSettings::Parse(std::string(kEveryOption) + "}").value();
}

// A compact list of `zeros` zeros under "extra": a quarter of its length in
// this program's form, where each element takes a line.
std::string compactList(int zeros) {
  std::string text = std::string(kEveryOption) + ",\"extra\":[";
  for (int i = 0; i < zeros; ++i) text += i ? ",0" : "0";
  return text + "]}";
}

// In this program's form, as a build that wrote no "cards" left it, with a
// long "note" that brings it to `size` bytes.
std::string nearLimit(std::size_t size, bool tryOn) {
  common::OskelSettings s = everyOption();
  if (tryOn) s.tryOn = "gradient";
  s.Extra["note"] = "";
  auto written = [&] {
    std::string text = s.ToJson();
    for (std::string cards = "\"cards\": false,\r\n    "; text.find(cards) != std::string::npos;)
      text.erase(text.find(cards), cards.size());
    return text;
  };
  s.Extra["note"] = std::string(size - written().size(), 'x');
  return written();
}

// A member of emoji written as \u escapes first, then the rest in this
// program's form but with plain line feeds, `size` bytes or a few less.
std::string escapes(std::size_t size) {
  common::OskelSettings s = everyOption();
  s.tryOn = "gradient";
  s.settingsPane = "appearance";
  std::string rest = s.ToJson().substr(1);
  std::erase(rest, '\r');
  const std::string emoji = "\\ud83d\\ude00";
  std::string text = "{\"junk\":\"";
  while (text.size() + emoji.size() + 2 + rest.size() <= size) text += emoji;
  return text + "\"," + rest;
}

struct Case {
  const char* name;
  std::string file;
  IslandLink::Edit edit;
  const char* largest;  // the member that makes the file so large
};

// Settings files both programs read whose rewrite in this program's form
// would pass the 1 MiB they read: the save is refused and said, the file
// stays byte for byte, and the next start reads the user's own choices.
TEST(IslandLinkSave, ASaveThatWouldNotBeReadBackIsRefusedSaidAndLeavesTheFile) {
  const auto pane = [](common::OskelSettings& s) { s.settingsPane = "general"; };
  const auto endTryOn = [](common::OskelSettings& s) { s.tryOn.reset(); };
  const Case cases[] = {
      {"compact-list", compactList(150000), pane, "extra"},
      {"near-limit-plain", nearLimit(1048540, false), pane, "note"},
      {"near-limit-tryon", nearLimit(1048540, true),
       [](common::OskelSettings& s) {
         s.tryOn.reset();
         s.settingsPane = "appearance";
       },
       "note"},
      {"uesc", escapes(1048558), endTryOn, "junk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    common::StateRoot root{dir.path(), true};
    dir.write("settings.json", c.file);
    ASSERT_LE(c.file.size(), common::SmallFile::kLimit);
    common::SmallRead outcome;
    std::optional<common::OskelSettings::LoadProblem> problem;
    const auto before = common::OskelSettings::Load(dir.path(), outcome, problem);
    ASSERT_EQ(outcome, common::SmallRead::Read);
    ASSERT_FALSE(problem) << problem->Line;
    ASSERT_EQ(before.size, 125);

    Log::Open(dir.path());
    IslandLink link(root, "", testLogin(root));
    std::vector<std::pair<std::string, bool>> told;
    link.SaveFailed = [&told](const common::OskelSettings::SaveError& error) {
      told.emplace_back(error.message, error.Refused);
    };
    // Opened and saved twice, as the window's first steps do: neither write
    // may leave a file the next load sets aside for the defaults.
    auto first = link.Change(c.edit);
    auto second = link.Save(pane);
    Log::Close();
    for (const auto& result : {first, second}) {
      EXPECT_FALSE(result.Saved);
      EXPECT_TRUE(result.Refused);
      ASSERT_TRUE(result.Error);
      EXPECT_NE(result.Error->find("settings.json is not written: as written it would be "),
                std::string::npos)
          << *result.Error;
      EXPECT_NE(result.Error->find("more than the 1048576 bytes its readers take"),
                std::string::npos)
          << *result.Error;
    }
    // The user's change is told and stands in the link's refusals; the
    // window's own write of its pane is logged alone.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], std::make_pair(*first.Error, true));
    ASSERT_TRUE(link.Refusals()->Standing());
    EXPECT_EQ(*link.Refusals()->Standing(),
              (common::OskelSettings::SaveError{*first.Error, true, first.Cause}));
    const std::string log = Slurp(dir / "Logs/settings.log");
    EXPECT_NE(log.find("error in settings save: " + *first.Error), std::string::npos) << log;
    ASSERT_TRUE(first.Cause);
    EXPECT_EQ(first.Cause->Largest, c.largest);
    EXPECT_FALSE(first.Cause->Known);
    // The notice names the file, what makes it too large and the ways out.
    const StateNotice notice = StateNotices::SaveRefused(dir.path(), *first.Error, first.Cause);
    EXPECT_EQ(notice.Line, "settings are not saved: " + *first.Error);
    EXPECT_NE(notice.Text.find(dir / "settings.json"), std::string::npos) << notice.Text;
    EXPECT_NE(notice.Text.find("Its largest part is \u201c" + std::string(c.largest) + "\u201d"),
              std::string::npos)
        << notice.Text;
    EXPECT_NE(notice.Text.find("more than the 1,048,576 bytes Oskel reads back"), std::string::npos)
        << notice.Text;
    EXPECT_NE(notice.Text.find("take it out of the file, or move the file elsewhere to start "
                               "afresh"),
              std::string::npos)
        << notice.Text;

    EXPECT_EQ(Slurp(dir / "settings.json"), c.file);
    EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"Logs", "settings.json"}));
    // The next start reads the user's file, not the defaults.
    const auto after = common::OskelSettings::Load(dir.path(), outcome, problem);
    EXPECT_EQ(outcome, common::SmallRead::Read);
    EXPECT_FALSE(problem);
    EXPECT_EQ(after, before);
  }
}

// A save that fits is made, and what it changed is there at the next start
// with every other choice and the unknown member.
TEST(IslandLinkSave, TheUsersChoicesSurviveARestart) {
  ScratchFolder dir;
  common::StateRoot root{dir.path(), true};
  dir.write("settings.json", compactList(1000));
  IslandLink link(root, "", testLogin(root));
  auto saved = link.Change([](common::OskelSettings& s) {
    s.size = 150;
    s.settingsPane = "general";
  });
  ASSERT_TRUE(saved.Saved) << saved.Error.value_or("");
  common::SmallRead outcome;
  const auto after = common::OskelSettings::Load(dir.path(), outcome);
  ASSERT_EQ(outcome, common::SmallRead::Read);
  common::OskelSettings expected = common::OskelSettings::Parse(compactList(1000)).value();
  expected.size = 150;
  expected.settingsPane = "general";
  EXPECT_EQ(after, expected);
  EXPECT_EQ(after.Extra["extra"].size(), 1000u);
}

}  // namespace
}  // namespace oskel::settings

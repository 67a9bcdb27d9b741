/*
 * Checks the texts, choice lists, display lookup, credits and demonstration timing against literal
 * results. Texts are given as functions with their expected English and Chinese, so one row covers
 * both languages. The other tests build small inputs by hand: two displays, a scratch folder and a
 * fixed start time, so none depends on the machine's screens or clock.
 */
#include "settings/logic/settings_texts.h"

#include <gtest/gtest.h>

#include <map>

#include "base/scratch_folder.h"
#include "settings/logic/settings_texts_test_support.h"

namespace oskel::settings {
namespace {

using common::Language;
using testing::InLanguage;

// Expected texts are written out rather than looked up, so a changed table entry or a swapped key
// fails here.
TEST(SettingsTexts, EveryRowInBothLanguages) {
  using common::EdgeShape;
  using common::EdgeShow;
  using common::IslandSurface;
  using common::PlaceChoice;
  // Each row holds a function, not a finished string, because the text must be made while the
  // language under test is current.
  testing::ExpectBothLanguages({
      {[] { return IslandSurfaces::Label(IslandSurface::Black); }, "Black", "黑色"},
      {[] { return IslandSurfaces::Label(IslandSurface::Frosted); }, "Frosted", "磨砂"},
      {[] { return IslandSurfaces::Label(IslandSurface::Clear); }, "Clear", "透明"},
      {[] { return IslandSurfaces::Label(static_cast<IslandSurface>(9)); }, "Black", "黑色"},
      {[] { return EdgeLooks::Label(EdgeShape::Pill); }, "Pill", "胶囊"},
      {[] { return EdgeLooks::Label(EdgeShape::Attached); }, "Attached", "贴边"},
      {[] { return EdgeLooks::Label(EdgeShow::One); }, "One head", "一个头像"},
      {[] { return EdgeLooks::Label(EdgeShow::Team); }, "Whole team", "整个团队"},
      {[] {
         // The side is given but doesn't count: Top has no edge, so the label is "Top" whatever
         // the side.
         return PlaceChoices::Label({common::IslandPlace::Top, common::EdgeSide::Left});
       },
       "Top", "顶部"},
      {[] {
         return PlaceChoices::Label({common::IslandPlace::Side, common::EdgeSide::Left});
       },
       "Left", "左侧"},
      {[] {
         return PlaceChoices::Label({common::IslandPlace::Side, common::EdgeSide::Right});
       },
       "Right", "右侧"},
      {[] {
         // Left is passed along with Bottom on purpose; the place decides, and the label must not
         // turn into "Left".
         return PlaceChoices::Label({common::IslandPlace::Bottom, common::EdgeSide::Left});
       },
       "Bottom", "底部"},
      {[] { return Text::Today::AtWorkNow(3); }, "**3** at work now", "**3** 位正在工作"},
      {[] { return Text::Today::AtWorkCount(12); }, "At work now · 12", "正在工作 · 12"},
      {[] { return Text::Today::SinceNow("9:41"); }, "9:41–now", "9:41–现在"},
      {[] { return Text::Appearance::Wearing("Gradient"); }, "Wearing Gradient",
       "正在穿戴 Gradient"},
      {[] { return Text::Stage::WidgetLine("Desks", "M"); }, "Desks, M", "Desks，M"},
      {[] { return Text::Stage::StartsFrom("Desks"); },
       "Starts from “Desks”, the closest to Classic", "从最接近经典的“Desks”开始"},
      {[] { return Text::Stage::AtMost(1000); }, "At most 1000", "最多 1000 个"},
      {[] { return Text::Size::Choice(125); }, "125%", "125%"},
      {[] { return Text::Size::DefaultChoice(100); }, "100% (default)", "100%（默认）"},
      {[] { return Text::About::Version("1.2.3"); }, "Version 1.2.3", "版本 1.2.3"},
      {[] { return Text::Island::HoursMinutes(2, 5); }, "2h 5m", "2小时5分"},
      {[] { return Text::Island::Minutes(7); }, "7m", "7分钟"},
      {[] { return Text::Island::DemoTeam(4); }, "Demo 4", "演示 4"},
      {[] { return AppVersionInfo::AboutLine("1.2.3"); }, "Version 1.2.3", "版本 1.2.3"},
      {[] { return AppVersionInfo::AboutLine(std::nullopt); }, "Development build", "开发版本"},
      {[] {
         // Three items are the fewest that show both the separator and the closing pattern.
         return L10n::List({"A", "B", "C"});
       },
       "A, B and C", "A、B和C"},
      {[] {
         // Two items show the closing pattern alone, with no separator.
         return L10n::List({"A", "B"});
       },
       "A and B", "A和B"},
      {[] { return L10n::List({"A"}); }, "A", "A"},
      {[] { return L10n::List({}); }, "", ""},
      {[] { return DemonstrationRow::For(false).Detail; },
       "Made-up teams show what the island does, for about a minute. Nothing is kept.",
       "虚构的团队会演示小岛的功能，大约一分钟，不保留任何内容。"},
      {[] { return DemonstrationRow::For(true).Button; }, "Stop", "停止"},
      {[] { return DemonstrationRow::For(false).Button; }, "Play", "播放"},
  });
  // A language passed in wins over the current one.
  EXPECT_EQ(L10n::List({"A", "B"}, Language::SimplifiedChinese), "A和B");
  // Compares the whole row, so title, detail, button and flag must all come from the playing
  // state. It runs outside the two-language helper and expects English to be current.
  EXPECT_EQ(
      DemonstrationRow::For(true),
      (DemonstrationRow{"Demonstration",
                        "On the island now: made-up teams, not your agents. It ends by itself.",
                        "Stop", true}));
}

// What the drawing check told of a pack, where the user chose it: a pack
// refused whole with its file and reason, else its first pose drawn as the
// rest drawing and how many more; nothing when it is drawn whole.
TEST(SettingsTexts, APacksVerdictNamesTheFileAndReason) {
  const std::string pose = "Traced-soft-0-think-1.json.zlib";
  const std::map<std::string, std::string> one{{pose, "no such file"}};
  // The added file sorts after the first one ("soft-1" after "soft-0"), so the verdict still names
  // the same pose and only adds "1 more".
  auto two = one;
  two["Traced-soft-1-run-0.json.zlib"] = "not a drawing";
  testing::ExpectBothLanguages({
      {[&] { return Text::Pack::Verdict("Soft", std::nullopt, one); },
       pose + " can't be drawn (no such file), so its character shows its resting drawing in "
              "that pose.",
       pose + " 无法绘制（no such file），该角色在这个姿势中改为显示休息时的样子。"},
      {[&] { return Text::Pack::Verdict("Soft", std::nullopt, two); },
       pose + " can't be drawn (no such file), nor can 1 more of its poses: their characters "
              "show their resting drawing in them.",
       pose + " 无法绘制（no such file），另有 1 个姿势也无法绘制：相应角色在这些姿势中改为显示"
              "休息时的样子。"},
      {[&] { return Text::Pack::Verdict("Soft", "Traced-soft-0-idle-0.json.zlib: gone", one); },
       "Soft can't be drawn: Traced-soft-0-idle-0.json.zlib: gone. The island shows the default "
       "characters in its place.",
       "无法绘制 Soft：Traced-soft-0-idle-0.json.zlib: gone。岛上改为显示默认角色。"},
      {[&] {
         // False marks the default pack: there are no other characters to fall back on, so the
         // wording changes to team names alone.
         return Text::Pack::Verdict("Gradient", "Traced-gradient-0-idle-0.json.zlib: gone", {},
                                    false);
       },
       "Gradient can't be drawn: Traced-gradient-0-idle-0.json.zlib: gone. The island shows its "
       "teams' names without characters.",
       "无法绘制 Gradient：Traced-gradient-0-idle-0.json.zlib: "
       "gone。岛上只显示团队名称，不显示角色。"},
      {[] { return Text::Pack::Verdict("Soft", std::nullopt, {}); }, "", ""},
  });
}

// Vectors compare element by element, so these fail on a changed order as well as on a missing or
// added choice.
TEST(SettingsTexts, ChoiceListsInOrder) {
  using common::IslandSurface;
  EXPECT_EQ(IslandSurfaces::All(),
            (std::vector<IslandSurface>{IslandSurface::Black, IslandSurface::Frosted,
                                        IslandSurface::Clear}));
  EXPECT_EQ(EdgeLooks::Surfaces(),
            (std::vector<IslandSurface>{IslandSurface::Clear, IslandSurface::Black,
                                        IslandSurface::Frosted}));
  EXPECT_EQ(EdgeLooks::Shapes(),
            (std::vector<common::EdgeShape>{common::EdgeShape::Attached, common::EdgeShape::Pill}));
  EXPECT_EQ(EdgeLooks::Shows(),
            (std::vector<common::EdgeShow>{common::EdgeShow::Team, common::EdgeShow::One}));
}

TEST(PlaceChoices, DeviceForAStoredMonitorSetting) {
  // B is second in the list but lies to the left of A, so counting by position and counting by
  // list order give different answers; A is the primary one.
  std::vector<common::DisplayEntry> displays{{"A", 0, 0, 1920, 1080, 96, true},
                                             {"B", -1920, 0, 1920, 1080, 96, false}};
  // "1" and "+1" mean the leftmost display, B, and " 2 " is trimmed to mean A. "0", "3" and "-1"
  // are numbers outside 1 to 2 and fall back to the primary, as does the unknown name. "b" finds B
  // despite its case.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"1", "B"},          {" 2 ", "A"}, {"+1", "B"},      {"0", "A"},
      {"3", "A"},          {"-1", "A"},  {"PRIMARY", "A"}, {"", "A"},
      {std::nullopt, "A"}, {"b", "B"},   {"nowhere", "A"},
  };
  for (const auto& [monitor, device] : cases)
    EXPECT_EQ(PlaceChoices::DeviceFor(displays, monitor), device) << monitor.value_or("none");
  // With no display marked primary, the first in the list, A, takes that part.
  displays[0].IsPrimary = false;
  EXPECT_EQ(PlaceChoices::DeviceFor(displays, "primary"), "A");
  // Without displays there is nothing to fall back on, so even a valid number gives no device.
  EXPECT_EQ(PlaceChoices::DeviceFor({}, "1"), std::nullopt);
}

// Whatever the system: a drop-in library beside the programs is credited
// after the build's own.
TEST(ThirdPartySoftware, WhatLiesBesideTheProgramsComesLast) {
  // Set before any rows are made, since the licence names are worded at the call.
  InLanguage english(Language::English);
  auto rows = ThirdPartySoftware::Components();
  base::testing::ScratchFolder folder;
  // An empty folder adds nothing: the rows are exactly the build's own.
  EXPECT_EQ(ThirdPartySoftware::In(folder.path()), rows);
  // An empty file is enough, because only its existence is looked at.
  folder.write("WinSparkle.dll", "");
  auto with = ThirdPartySoftware::In(folder.path());
  EXPECT_EQ(with.back(), (ThirdPartySoftware::Row{"WinSparkle", "MIT License"}));
}

// Times are passed in, so the five seconds are tested without waiting.
TEST(DemonstrationWatch, PendingForFiveSecondsThenTheIslandDecides) {
  DemonstrationWatch watch;
  auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));
  // Sets both fields, as the wait needs the flag and a start time together.
  watch.Pending = true;
  watch.Since = t0;
  EXPECT_TRUE(watch.Playing(false, t0 + std::chrono::milliseconds(4999)));
  // Exactly five seconds is already too late, and this call also clears the flag checked next.
  EXPECT_FALSE(watch.Playing(false, t0 + std::chrono::seconds(5)));
  EXPECT_FALSE(watch.Pending);

  // Armed again, because the expired call above cleared both fields.
  watch.Pending = true;
  watch.Since = t0;
  // One second in, the island's signal takes over and ends the wait. The last check, at two
  // seconds, would still be inside the grace if the flag had stayed set.
  EXPECT_TRUE(watch.Playing(true, t0 + std::chrono::seconds(1)));
  EXPECT_FALSE(watch.Pending);
  // The island's end shows at once: nothing is pending any more.
  EXPECT_FALSE(watch.Playing(false, t0 + std::chrono::seconds(2)));
}

}  // namespace
}  // namespace oskel::settings

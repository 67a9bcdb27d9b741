/*
 * Checks the page's decisions by calling the static functions with literal views and comparing
 * whole results. No toolkit or real clock is involved: times are fixed values that the cases add
 * offsets to. The expected texts are English, so the fixture sets the language before each test.
 */
#include "settings/logic/today/today_page_model.h"

#include <gtest/gtest.h>

#include "common/text/l10n.h"

namespace oskel::settings {
namespace {

constexpr std::int64_t kTodayPageNow = 1767000000000;

class TodayPage : public ::testing::Test {
 protected:
  // The texts under test are looked up in the current language, which is shared state, so it is
  // set anew for each test.
  void SetUp() override { common::L10n::SetCurrent(common::Language::English); }
};

TodayView viewOfKind(TodayKind kind, std::optional<std::string> headline = std::nullopt) {
  TodayView v;
  v.Kind = kind;
  v.Headline = std::move(headline);
  return v;
}

// Each view carries the same headline, which shows what becomes of it: NotRunning replaces it,
// EngineUnavailable drops it, Empty and Teams pass it on.
TEST_F(TodayPage, HeadlineLineAndButtonsByKind) {
  using T = TodayPageModel::Texts;
  const std::string nobody = "Nobody at work now";
  const std::string emptyLine =
      "When an agent starts work in a folder, its team shows up here and on the island.";
  // The values in want follow the field order of Texts: headline, line, sleepers, play button,
  // demonstration row, start button. Rows that leave out the last one expect false.
  struct Case {
    TodayKind kind;
    bool playing;
    T want;
  } cases[] = {
      {TodayKind::NotRunning,
       true,
       {"The island is not running.",
        "Open Oskel from the applications menu, and its teams show up here again.", false, false,
        false, true}},
      {TodayKind::EngineUnavailable,
       false,
       {std::nullopt,
        "This copy of Oskel can't look for agents right now. Quit Oskel and open it again; if "
        "that doesn't help, reinstall Oskel.",
        false, false, false}},
      {TodayKind::Empty, false, {nobody, emptyLine, true, true, false}},
      {TodayKind::Empty, true, {nobody, std::nullopt, true, false, true}},
      {TodayKind::Teams, false, {nobody, std::nullopt, false, false, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TodayPageModel::TextsFor(viewOfKind(c.kind, nobody), c.playing), c.want)
        << TodayPageModel::KindName(c.kind) << " " << c.playing;
}

TEST_F(TodayPage, PlayingNeedsAnIslandAndEndsWithoutItsWord) {
  DemonstrationWatch watch;
  auto now = DemonstrationWatch::Time{} + std::chrono::hours(1000);
  auto off = viewOfKind(TodayKind::NotRunning);
  // Both the view's flag and the seam say playing here, yet the missing island decides.
  off.Demo = true;
  EXPECT_FALSE(TodayPageModel::Playing(off, true, watch, now));
  auto demo = viewOfKind(TodayKind::Teams);
  demo.Demo = true;
  EXPECT_TRUE(TodayPageModel::Playing(demo, false, watch, now));
  auto empty = viewOfKind(TodayKind::Empty);
  EXPECT_TRUE(TodayPageModel::Playing(empty, true, watch, now)) << "the seam's word";
  // Sets the watch by hand to a request made at now. Neither the view nor the seam says playing
  // any more, so the answer rests on the watch alone: still true after 4 s, false after 6 s.
  watch.Pending = true;
  watch.Since = now;
  EXPECT_TRUE(TodayPageModel::Playing(empty, false, watch, now + std::chrono::seconds(4)));
  EXPECT_FALSE(TodayPageModel::Playing(empty, false, watch, now + std::chrono::seconds(6)));
}

TEST_F(TodayPage, SleepersFiguresAndBadges) {
  EXPECT_EQ(TodayPageModel::SleeperIndexes(5), (std::vector<int>{0, 1, 4}));
  // 4 % 3 is 1, so a small pack repeats a character and the list keeps three entries.
  EXPECT_EQ(TodayPageModel::SleeperIndexes(3), (std::vector<int>{0, 1, 1}));
  // A count of 0 is raised to 1, and each index modulo 1 is 0.
  EXPECT_EQ(TodayPageModel::SleeperIndexes(0), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(TodayPageModel::SleeperSize(1), 60);
  EXPECT_EQ(TodayPageModel::SleeperSize(0.5), 120);
  EXPECT_EQ(TodayPageModel::MarginFor(120, 60), -30);
  EXPECT_EQ(TodayPageModel::SleepersKey("soft", false), "softFalse");
  EXPECT_EQ(TodayPageModel::FigureKey(std::string("soft"), 3, true), "soft:3:True");
  EXPECT_EQ(TodayPageModel::FigureKey(std::string("soft"), std::nullopt, true), std::nullopt);
  EXPECT_EQ(TodayPageModel::FigureKey(std::nullopt, 3, true), std::nullopt);
  EXPECT_EQ(TodayPageModel::Badge(1), "");
  EXPECT_EQ(TodayPageModel::Badge(3), "+2");
  // The largest 32-bit count still gives an exact number.
  EXPECT_EQ(TodayPageModel::Badge(2147483647), "+2147483646");
}

TEST_F(TodayPage, TheTriedOnPackIsDrawnNotWorn) {
  const auto& catalogue = common::PackCatalogue::BuiltIn();
  common::OskelSettings settings;
  settings.pack = "soft";
  EXPECT_EQ(TodayPageModel::Worn(settings, catalogue), (TodayPageModel::Dress{"soft", true}));
  // The pack setting stays "soft" from above; tryOn takes precedence over it.
  settings.tryOn = "blobs";
  EXPECT_EQ(TodayPageModel::Worn(settings, catalogue), (TodayPageModel::Dress{"blobs", false}));
  settings.tryOn = "no-such-pack";
  // The unknown name falls back to "gradient", but Worn stays false because it follows the
  // settings and not the catalogue.
  EXPECT_EQ(TodayPageModel::Worn(settings, catalogue), (TodayPageModel::Dress{"gradient", false}));
  // An empty catalogue has no "gradient" either, so there is no pack at all.
  EXPECT_EQ(TodayPageModel::Worn(settings, common::PackCatalogue{}).Pack, std::nullopt);
}

TEST_F(TodayPage, ColumnsBandsAndWhenToLayOutAgain) {
  // The widths lose 32 for the paddings first: 600 leaves 568 for two columns, 900 leaves 868 for
  // three, and 423 leaves 391 for one.
  EXPECT_EQ(TodayPageModel::Columns(3, 600), 2);
  EXPECT_EQ(TodayPageModel::Columns(3, 900), 3);
  EXPECT_EQ(TodayPageModel::Columns(3, 423), 1);
  // 0 - 32 is raised to 0, and even then there is one column.
  EXPECT_EQ(TodayPageModel::Columns(9, 0), 1);
  std::vector<std::string> five{"a", "b", "c", "d", "e"};
  // Five ids in twos make bands of 2, 2 and 1, so the last holds only "e".
  auto bands = TodayModel::Bands(five, 2);
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(bands.back(), (std::vector<std::string>{"e"}));
  EXPECT_FALSE(TodayPageModel::NeedsLayOut(five, 2, five, 2));
  EXPECT_TRUE(TodayPageModel::NeedsLayOut(five, 2, five, 3));
  // The ids are the same with the first two swapped; order alone is enough for a new layout.
  EXPECT_TRUE(TodayPageModel::NeedsLayOut(five, 2, {"b", "a", "c", "d", "e"}, 2));
  EXPECT_EQ(TodayPageModel::StretchTarget(700, 500, 300, 0), 500);
  // The target is again 500, only 0.5 from the current minimum, so nothing changes.
  EXPECT_EQ(TodayPageModel::StretchTarget(700, 500, 300, 500.5), std::nullopt);
  // The other bands need 600 of a viewport of 100; the -500 left over becomes 0, which is 5 from
  // the current minimum and so is returned.
  EXPECT_EQ(TodayPageModel::StretchTarget(100, 900, 300, 5), 0);
}

TEST_F(TodayPage, APanelWhoseTeamLeftKeepsItsNameAndSaysNobody) {
  TodayView view = viewOfKind(TodayKind::Teams);
  TodayTeam team;
  team.Id = "t-1";
  team.Name = "oskel";
  team.Members.push_back(TodayMember{"m-1", "claude", "Claude Code"});
  team.Members.push_back(TodayMember{"m-2", "codex", "Codex"});
  view.Teams.push_back(team);
  auto open = TodayPageModel::PanelFor(view, std::string("t-1"), true, std::nullopt);
  EXPECT_TRUE(open.Visible);
  EXPECT_EQ(open.Title, "oskel");
  EXPECT_EQ(open.Label, "AT WORK NOW \xc2\xb7 2");
  EXPECT_EQ(open.Members.size(), 2u);
  // Passing open.LastName back in is what keeps the title: the view no longer has the team, and
  // without the remembered name the title would be empty.
  auto gone = TodayPageModel::PanelFor(viewOfKind(TodayKind::Empty), std::string("t-1"), true,
                                       open.LastName);
  EXPECT_EQ(gone.Title, "oskel");
  EXPECT_EQ(gone.Label, "AT WORK NOW \xc2\xb7 0");
  EXPECT_TRUE(gone.Members.empty());
  // The open flag alone doesn't show the panel; it needs a selection too.
  EXPECT_FALSE(TodayPageModel::PanelFor(view, std::nullopt, true, std::nullopt).Visible);
}

TEST_F(TodayPage, TheTimerWaitsForTheNextChangeWithinLimits) {
  auto at = [](std::optional<std::int64_t> next, bool pending = false) {
    auto v = viewOfKind(TodayKind::Teams);
    v.NextChange = next;
    return TodayPageModel::TimerIntervalMs(v, pending, kTodayPageNow);
  };
  EXPECT_EQ(at(kTodayPageNow + 1200), 1250);
  EXPECT_EQ(at(kTodayPageNow - 5000), 50);
  EXPECT_EQ(at(kTodayPageNow + 2 * 3600000), 3600000);
  // This difference still fits in 64 bits and is merely capped at an hour.
  EXPECT_EQ(at(std::numeric_limits<std::int64_t>::max()), 3600000);
  // Here the subtraction overflows; since the time lies before now, the wait counts as 0 and only
  // the 50 ms remain.
  EXPECT_EQ(at(std::numeric_limits<std::int64_t>::min()), 50);
  EXPECT_EQ(at(std::nullopt), std::nullopt);
  EXPECT_EQ(at(std::nullopt, true), 1050) << "a pending demonstration looks every second";
  // The change in 300 ms comes before the pending second, so the earlier one counts: 300 + 50.
  EXPECT_EQ(at(kTodayPageNow + 300, true), 350);
}

TEST_F(TodayPage, DescribeCountsTeamsMembersAndThePanel) {
  EXPECT_EQ(TodayPageModel::Describe(std::nullopt, false, 0, false, "cast"), "nothing yet");
  // The asterisks are markup that must not appear in the description.
  TodayView view = viewOfKind(TodayKind::Teams, "**2** at work now");
  for (int i = 0; i < 2; ++i) {
    TodayTeam t;
    t.Id = "t-" + std::to_string(i);
    TodayMember m{"m", "claude", "Claude Code"};
    m.Elapsed = "12m";
    m.Title = "Tidy";
    t.Members.push_back(m);
    view.Teams.push_back(t);
  }
  // A finishing team without members raises the team count to 3 but leaves the member count at 2.
  TodayTeam done;
  done.Finished = true;
  view.Teams.push_back(done);
  EXPECT_EQ(TodayPageModel::Describe(view, false, 3, false, "today: pictures"),
            "Teams; headline \"2 at work now\"; 3 teams in 3 columns (1 finishing), 2 members, 2 "
            "with elapsed time, 2 with a title; panel closed; today: pictures");
  // Only the first 50 characters are compared, so the text ends inside "columns". A view without a
  // headline prints empty quotes.
  EXPECT_EQ(
      TodayPageModel::Describe(viewOfKind(TodayKind::Empty), true, 1, true, "c").substr(0, 50),
      "Empty, demonstration; headline \"\"; 0 teams in 1 co");
}

}  // namespace
}  // namespace oskel::settings

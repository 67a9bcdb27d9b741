/*
 * Drives a whole stage through updates, pointer moves and settings changes at chosen times, then
 * checks both the sampled frames and the journal's wording. Time is passed in with each call, so
 * the tests run without waiting and every deadline can be worked out from the numbers in the
 * calls. `Driver` sends teams and searches the journal; tests that need a certain update kind,
 * explicit events or a silent journal use `Stage` directly. Since the journal is matched as text,
 * rewording a beat breaks tests here even when the behaviour is unchanged.
 */
#include "motion/stage/stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "motion/stage/stage_test_support.h"

namespace oskel::motion {
namespace {

using stagetest::busy;
using stagetest::Driver;
using stagetest::finished;
using stagetest::team;

// Builds an update by hand where the kind, the events or the version matter. The state's engine
// time is the same in each one; only the stage time given to `Apply` moves on.
common::IslandUpdate update(common::UpdateKind kind, std::vector<common::Team> teams,
                            std::vector<common::IslandEvent> events = {},
                            std::int64_t version = 1) {
  common::IslandUpdate u;
  u.Kind = kind;
  u.State.Version = version;
  u.State.At = stagetest::kEpoch;
  u.State.Teams = common::makeTeamList(std::move(teams));
  u.Events = std::move(events);
  return u;
}

TEST(StageTime, FreshStageSamplesAnEmptyClosedPill) {
  Stage stage;
  auto frame = stage.Sample(0);
  EXPECT_TRUE(frame.Empty);
  // The empty pill is centred on x = 0, from -22 to 22.
  EXPECT_EQ(frame.Pill, (Box{-22, 1, 44, 22}));
  EXPECT_TRUE(frame.Characters->empty());
  EXPECT_FALSE(frame.NextChange.has_value());
  EXPECT_FALSE(frame.Animating);
}

// "late" is scheduled first but due last, while "first" and "second" share a due time. That
// separates the two rules: the due time decides, and the order of scheduling breaks ties.
TEST(StageTime, ClockNeverRunsBackAndTimersFireInDueThenScheduleOrder) {
  Stage stage;
  std::vector<std::string> fired;
  auto note = [&](const std::string& label) {
    StageTestAccess::After(stage, label == "late" ? 2 : 1, label, [&fired, label](double at) {
      fired.push_back(label + "@" + Stage::Fmt(at));
    });
  };
  note("late");
  note("first");
  note("second");
  stage.Sample(5);
  // An earlier time does not turn the clock back: the frame is still the one for 5.
  EXPECT_EQ(stage.Sample(3).Time, 5);
  EXPECT_EQ(stage.Now(), 5);
  // Each timer receives its own due time, not the 5 at which the stage caught up.
  EXPECT_EQ(fired, (std::vector<std::string>{"first@1", "second@1", "late@2"}));

  // A timer due exactly at the call's time fires during that call.
  StageTestAccess::After(stage, 6, "exact", [&](double) { fired.push_back("exact"); });
  EXPECT_EQ(stage.Sample(6).NextChange, std::nullopt);
  EXPECT_EQ(fired.back(), "exact");
}

// The finish appended at 1 becomes active after the 0.65 s grouping window, at 1.65, exactly when
// the probe is due. The probe must still find no active moment.
TEST(StageTime, TimerDueWithTheMomentDeadlineFiresBeforeTheTick) {
  Stage stage;
  auto& moments = StageTestAccess::MomentsOf(stage);
  moments.Primed = true;
  moments.Append(FinishMoment{"t-a", "m-a0", "a", std::nullopt, 1, std::nullopt, std::nullopt}, 1);
  // Starts as true so that a probe that never runs fails the test.
  bool activeWhenTimerRan = true;
  StageTestAccess::After(stage, 1.65, "probe",
                         [&](double) { activeWhenTimerRan = moments.Active != nullptr; });
  EXPECT_EQ(stage.Sample(0).NextChange, 1.65);
  stage.Sample(2);
  EXPECT_FALSE(activeWhenTimerRan);
  EXPECT_NE(moments.Active, nullptr);
}

// The default settings reach 220. A screen of 1000 alone brings the wing down to 150, and a window
// of 200 alone to 80, so each limit is seen working by itself.
TEST(StageRender, WingWidthIsCappedByScreenAndWindow) {
  StageSettings narrowScreen;
  narrowScreen.ScreenWidth = 1000;
  EXPECT_EQ(Stage::WingWidth(narrowScreen), 150);
  StageSettings narrowWindow;
  narrowWindow.WindowWidth = 200;
  EXPECT_EQ(Stage::WingWidth(narrowWindow), 80);
  EXPECT_EQ(Stage::WingWidth(StageSettings{}), 220);
}

// Three teams sit two on the left and one on the right of the middle. With seven, five keep a
// place and the first two, a and b, fold into "+2" at the far left.
TEST(StageRender, BothSidesSplitsThreeAndFoldsSevenIntoFiveAndAChip) {
  Driver three;
  three.Send(0, {team("t-a", "a", 0, 1), team("t-b", "b", 1, 1), team("t-c", "c", 2, 1)});
  EXPECT_EQ(three.Lines("places").back(), "pill -66..42 a[Idle] b[Idle] || c[Idle]");
  EXPECT_TRUE(three.Said("a", "placed at L1 x -48 (no arrival: first state)"));
  EXPECT_TRUE(three.Said("c", "placed at R1 x 24 (no arrival: first state)"));

  Driver seven;
  std::vector<common::Team> teams;
  for (int i = 0; i < 7; ++i)
    teams.push_back(
        team("t-" + std::string(1, char('a' + i)), std::string(1, char('a' + i)), i, 1));
  seven.Send(0, teams);
  std::string places = seven.Lines("places").back();
  EXPECT_NE(places.find(" +2 c[Idle] d[Idle] e[Idle] || f[Idle] g[Idle]"), std::string::npos)
      << places;
}

TEST(StageRender, PlacesLineNamesBadgesAndTheHoveredTeam) {
  Driver d;
  d.Send(0, {team("t-a", "ada", 0, 1), team("t-b", "bo", 1, 2), team("t-c", "cy", 2, 1)});
  d.stage.Point(PointerTarget{PointerTargetKind::Character, "t-c", "t-c"}, 0.5);
  // "x2" appears only for the team with two agents; a single agent has no badge.
  EXPECT_EQ(d.Lines("places").back(),
            "pill -66..42 ada[Idle] bo[Idle x2] || cy[Idle] (popped out)");
  EXPECT_TRUE(d.Said("pointer", "on cy"));
  // The sizes 20 and 43 are the default pack's normal and hovered sizes, so this line changes with
  // the pack.
  EXPECT_TRUE(d.Said("cy", "pops out below the strip: 20 -> 43 pt, y 49.5, spring 190/23"));
  d.stage.Point(PointerTarget::None(), 1);
  EXPECT_TRUE(d.Said("cy", "goes back into the strip: 20 pt, spring 190/23"));
  EXPECT_TRUE(d.Said("pointer", "off the island"));
}

TEST(StageRender, PlacesLineCountsTheChipAndNamesEachTeamsPose) {
  // A team without an ordinal has no drawing: it waits in the "+n" chip.
  Driver d;
  d.Send(0, {team("t-z", "zed", std::nullopt, 1),
             busy(team("t-a", "ada", 1, 1), common::MemberActivity::Thinking),
             busy(team("t-b", "bo", 2, 2), common::MemberActivity::Reading),
             busy(team("t-c", "cy", 3, 1), common::MemberActivity::Editing)});
  d.stage.Point(PointerTarget{PointerTargetKind::Character, "t-c", "t-c"}, 0.5);
  EXPECT_EQ(d.stage.DescribePlaces(),
            "pill -83..42 +1 ada[Think] bo[Read x2] || cy[Edit] (popped out)");
  // The journal's places line must match the direct description, pose names and chip included.
  EXPECT_EQ(d.Lines("places").back(), d.stage.DescribePlaces());
}

// A new stage does not journal until it is told to. The team still joins the cast, so the silence
// is not caused by an ignored update.
TEST(StageRender, JournalOffRecordsNothing) {
  Stage stage;
  stage.Apply(update(common::UpdateKind::Initial, {team("t-a", "a", 0, 1)}), 0);
  stage.Sample(3);
  EXPECT_TRUE(stage.Beats().empty());
  EXPECT_EQ(stage.Cast().size(), 1u);
}

// The finish at 1 sets a latest exit of 2.6. The first run samples beyond it, at 2.7; the second
// brings the team back at 1.5, while it is still celebrating.
TEST(StageUpdates, FinishCelebratesThenLeavesAndWorkingAgainCallsTheExitOff) {
  Driver d;
  d.Send(0, {team("t-a", "a", 0, 1), team("t-b", "b", 1, 1)});
  d.Send(1, {finished(team("t-a", "a", 0, 1)), team("t-b", "b", 1, 1)});
  EXPECT_TRUE(d.Said(
      "a", "finishes: celebrates in place (Done: grin and hop); leaves by 2.6 at the latest"));
  // A finished team stays in the cast until its celebration ends.
  EXPECT_EQ(d.stage.Cast().size(), 2u);
  d.stage.Sample(2.7);
  EXPECT_TRUE(d.Said("a", "its celebration ends: it leaves its place"));
  EXPECT_EQ(d.stage.TeamIds(), (std::vector<std::string>{"t-b"}));

  Driver again;
  again.Send(0, {team("t-a", "a", 0, 1), team("t-b", "b", 1, 1)});
  again.Send(1, {finished(team("t-a", "a", 0, 1)), team("t-b", "b", 1, 1)});
  again.Send(1.5, {team("t-a", "a", 0, 1), team("t-b", "b", 1, 1)});
  EXPECT_TRUE(again.Said("a", "works again before leaving: its exit is called off"));
  // The returning team is listed after t-b, not at its former position.
  EXPECT_EQ(again.stage.TeamIds(), (std::vector<std::string>{"t-b", "t-a"}));
}

// t-a is simply missing from the second update, with no finish and no event, so the update's kind
// alone decides the wording. Resync and Initial share one text.
TEST(StageUpdates, QuietLeavesAreWordedByUpdateKind) {
  struct Row {
    common::UpdateKind kind;
    std::string text;
  };
  for (const auto& row : std::vector<Row>{
           {common::UpdateKind::Change, "leaves quietly (no celebration, no speech)"},
           {common::UpdateKind::Cleared, "leaves quietly: the engine link gave up"},
           {common::UpdateKind::Resync, "leaves quietly (after an engine restart: never a finish)"},
           {common::UpdateKind::Initial,
            "leaves quietly (after an engine restart: never a finish)"},
       }) {
    // A fresh stage for each row keeps an earlier row's beats from satisfying this one.
    Stage stage;
    stage.Journal(true);
    stage.Apply(
        update(common::UpdateKind::Initial, {team("t-a", "a", 0, 1), team("t-b", "b", 1, 1)}), 0);
    stage.Apply(update(row.kind, {team("t-b", "b", 1, 1)}, {}, 2), 1);
    bool said = false;
    for (const auto& beat : stage.Beats())
      said = said || (beat.Subject == "a" && beat.Text == row.text);
    EXPECT_TRUE(said) << row.text;
  }
}

TEST(StageUpdates, JournalWordsEachEventKind) {
  Stage stage;
  stage.Journal(true);
  stage.Apply(update(common::UpdateKind::Initial, {team("t-a", "a", 0, 1)}), 0);
  auto a2 = team("t-a", "a", 0, 2);
  // This team is absent from the states sent here; it appears only in its finish event.
  auto ghost = finished(team("t-x", "x", 1, 1));
  // The events are worded in this order, joined by semicolons. The team with an empty name checks
  // that the id is used instead.
  std::vector<common::IslandEvent> events{
      common::TeamArrived{team("t-n", "n", 2, 1), 1},
      common::MemberJoined{"t-a", a2.MemberItems()[1], 2},
      common::MemberEnded{"t-a", a2.MemberItems()[1], common::MemberEnd::Left, 1},
      common::BadgeChanged{"t-a", 2},
      common::CountsChanged{{3, 2, 1}},
      common::OrderChanged{{"t-a"}},
      common::TeamLeft{team("t-z", "", 3, 1), common::LeaveCause::Vanished},
      common::TeamFinished{ghost, std::nullopt},
  };
  stage.Apply(update(common::UpdateKind::Change, {a2}, events, 2), 1);
  stage.Apply(update(common::UpdateKind::Change, {a2}, {}, 3), 2);
  std::vector<std::string> island;
  for (const auto& beat : stage.Beats()) {
    if (beat.Subject == "island") island.push_back(beat.Text);
  }
  // One line for each update: the first state, v2 with its events and v3 without.
  ASSERT_EQ(island.size(), 3u);
  EXPECT_EQ(island[1],
            "update Change v2: n arrives; +1 in a -> 2; -1 in a (Left) -> 1; badge a -> 2; counts "
            "3/2/1; order "
            "changed; t-z leaves (Vanished); x finishes");
  EXPECT_EQ(island[2], "update Change v3: no events");
  bool ghostLine = false;
  for (const auto& beat : stage.Beats()) {
    ghostLine = ghostLine ||
                (beat.Subject == "x" &&
                 beat.Text ==
                     "finished without ever being on the island: no place, no moment (as the Vuz)");
  }
  EXPECT_TRUE(ghostLine);
}

// The badge waits for the runner: it leaves at 1 and lands at 1.34, and only then does the badge
// grow. A sample at 1.2 therefore shows a coin and no badge, although the team already has two
// agents.
TEST(StageBadge, JoinRunsACoinThatLandsAfterThirtyFourHundredthsThenTheBadgeGrows) {
  Driver d;
  d.Send(0, {team("t-a", "a", 0, 1)});
  d.Send(1, {team("t-a", "a", 0, 2)});
  const Beat* launched =
      d.Find("a", "+1: a runner (its own character, 11 pt) leaves the middle (x -6)");
  ASSERT_NE(launched, nullptr);
  auto flight = d.stage.Sample(1.2);
  ASSERT_EQ(flight.Coins->size(), 1u);
  EXPECT_FALSE((*flight.Characters)[0].Badge.has_value());  // the badge waits for the coin
  // Sampled 60 % into the 0.32 s of growth, where the scale peaks at 1.2 before settling at 1.
  auto landed = d.stage.Sample(1.34 + 0.6 * 0.32);
  const Beat* lands = d.Find("a", "the runner lands");
  ASSERT_NE(lands, nullptr);
  // The beat carries the landing's own time, not the later time of the sample that reached it.
  EXPECT_DOUBLE_EQ(lands->Time, 1.34);
  EXPECT_EQ(lands->Text,
            "the runner lands: badge 1 -> 2 at contact (grows out of the corner 0.01 -> 1.2 -> 1, "
            "0.32 s); squash 1.0");
  ASSERT_TRUE((*landed.Characters)[0].Badge.has_value());
  EXPECT_NEAR((*landed.Characters)[0].Badge->Scale, 1.2, 1e-9);
  EXPECT_TRUE(landed.Coins->empty());
}

TEST(StageBadge, WidthFollowsTheDigitsAndAnEndDropsACoin) {
  // The second digit widens the badge from 13 to 17.
  for (auto [agents, width] : std::vector<std::pair<int, double>>{{9, 13}, {10, 17}}) {
    Driver d;
    d.Send(0, {team("t-a", "a", 0, agents)});
    auto frame = d.stage.Sample(0);
    ASSERT_TRUE((*frame.Characters)[0].Badge.has_value());
    EXPECT_EQ((*frame.Characters)[0].Badge->Box.Width, width);
  }
  Driver d;
  d.Send(0, {team("t-a", "a", 0, 2)});
  d.Send(1, {team("t-a", "a", 0, 1)});
  EXPECT_TRUE(d.Said("a",
                     "-1: badge 2 -> 1 at once (shrinks into the corner, 0.22 s); a coin with the "
                     "finished face drops "
                     "out of the badge and turns away (0.75 s); squash 0.5"));
  // The coin dropped at 1 lives 0.75 s, so it is there at 1.1 and gone by 1.9.
  EXPECT_EQ(d.stage.Sample(1.1).Coins->size(), 1u);
  EXPECT_TRUE(d.stage.Sample(1.9).Coins->empty());
}

// Five teams have places, so 5, 8, 10 and 5 teams mean 0, 3, 5 and 0 in the chip. The first state
// journals nothing for it, as it was never shown.
TEST(StageOverflow, ChipShowsRollsAndEmpties) {
  auto teams = [](int n) {
    std::vector<common::Team> out;
    for (int i = 0; i < n; ++i)
      out.push_back(team("t-" + std::to_string(i), "p" + std::to_string(i), i, 1));
    return out;
  };
  Driver d;
  d.Send(0, teams(5));
  d.Send(1, teams(8));
  d.Send(2, teams(10));
  d.Send(3, teams(5));
  EXPECT_EQ(d.Lines("+n"), (std::vector<std::string>{"shows +3", "rolls 3 -> 5 (0.28 s)",
                                                     "empties: fades out (0.3 s)"}));
}

// Four teams finish together but only three speak. The finishes at 1 start the moment at 1.65, so
// the sample at 2.65 is one second into the two-second scene.
TEST(StageMoments, FourFinishesFanThreeSpeakersAndCountEveryRun) {
  Driver d;
  std::vector<common::Team> working{team("t-a", "a", 0, 1), team("t-b", "b", 1, 1),
                                    team("t-c", "c", 2, 1), team("t-d", "d", 3, 1)};
  d.Send(0, working);
  std::vector<common::Team> done;
  for (const auto& t : working) done.push_back(finished(t));
  d.Send(1, done);
  auto frame = d.stage.Sample(2.65);
  ASSERT_TRUE(frame.Moment.has_value());
  const auto& characters = *frame.Moment->Characters;
  ASSERT_EQ(characters.size(), 3u);
  const double degree = std::numbers::pi / 180;
  // The speakers fan out around the middle one: -7, 0 and 7 degrees, with centres 19 apart and the
  // middle one 2 off the others' height.
  for (int i = 0; i < 3; ++i) {
    const auto& c = characters[static_cast<std::size_t>(i)];
    EXPECT_NEAR(c.Transform.RotZ, (i - 1) * 7 * degree, 1e-12);
    EXPECT_NEAR(c.Box.Centre().Y, i == 1 ? 43 : 45, 1e-9);
    if (i > 0) {
      EXPECT_NEAR(c.Box.Centre().X - characters[static_cast<std::size_t>(i - 1)].Box.Centre().X, 19,
                  1e-9);
    }
  }
  ASSERT_TRUE(frame.Moment->Bubble.has_value());
  // The bubble counts all four finishes, not just the three speakers.
  EXPECT_EQ((*frame.Moment->Bubble->Lines)[0], "4 ended");
  EXPECT_NE(
      d.Find("moment",
             "starts after the 0.65 s grouping window: it takes a, b, c down from their places"),
      nullptr);
}

// The pointer rests on another team, not the one that finishes, and that is enough. Sampling at 2,
// past the grouping window, shows that the moment was dropped.
TEST(StageMoments, PointerOnTheIslandDropsTheMomentAndSaysWhy) {
  Driver d;
  d.Send(0, {team("t-a", "a", 0, 1), team("t-b", "b", 1, 1)});
  d.stage.Point(PointerTarget{PointerTargetKind::Character, "t-b", "t-b"}, 0.5);
  d.Send(1, {finished(team("t-a", "a", 0, 1)), team("t-b", "b", 1, 1)});
  EXPECT_TRUE(d.Said("moment", "none: the pointer is on the island"));
  EXPECT_FALSE(d.stage.Sample(2).Moment.has_value());
}

// Durations are cut to whole units: 3725 s is 1 h 2 min 5 s and reads "1h 2m".
TEST(StageWords, DurationsAndFinishWords) {
  EXPECT_EQ(BubbleWords::Duration(3725, common::Language::English), "1h 2m");
  EXPECT_EQ(BubbleWords::Duration(59, common::Language::English), "59s");
  FinishMoment finish{"t-a", "m-a0", "vivide", "Clover", 3, 3725, std::nullopt};
  EXPECT_EQ(BubbleWords::FinishWords(finish, false, common::Language::English),
            "vivide · Finished · 1h 2m");
  // A negative or infinite duration is left out along with its separator. The flag chooses the
  // name spoken: "vivide" when false, "Clover" when true.
  finish.DurationSeconds = -1;
  EXPECT_EQ(BubbleWords::FinishWords(finish, true, common::Language::English), "Clover · Finished");
  finish.DurationSeconds = std::numeric_limits<double>::infinity();
  EXPECT_EQ(BubbleWords::FinishWords(finish, false, common::Language::English),
            "vivide · Finished");
}

TEST(StageInput, ChangesWordsEachSettingAndEqualSettingsAreIgnored) {
  StageSettings before;
  StageSettings after = before;
  EXPECT_EQ(Stage::Changes(before, after), "no change");
  after.Pack = PackInfo::Scripted();
  after.Names = true;
  after.Arrangement = Arrangement::LeftOnly;
  after.WindowWidth = 600.5;
  after.WorkingState = RigState::Think;
  after.Language = common::Language::SimplifiedChinese;
  // Left out of the expected text on purpose: a change of height counts for equality but has no
  // words.
  after.WindowHeight = 300;  // not worded
  EXPECT_EQ(Stage::Changes(before, after),
            "pack gradient -> gradient2, names True, arrangement LeftOnly, window 600.5, language "
            "SimplifiedChinese, "
            "working state Think");

  Driver d;
  d.Send(0, {team("t-a", "a", 0, 1)});
  auto count = d.stage.Beats().size();
  // Equal settings return without a beat, so the count stays as it was.
  d.stage.Configure(d.stage.Settings(), 1);
  EXPECT_EQ(d.stage.Beats().size(), count);
  StageSettings taller = d.stage.Settings();
  taller.WindowHeight = 600;
  d.stage.Configure(taller, 1);
  // The taller window makes the settings unequal, so they are applied and journalled, yet the
  // words say "no change".
  EXPECT_TRUE(d.Said("island", "settings: no change"));
}

// The hire at 0.5 waits for its pack. The change at 0.8 comes in time and plays the departure; the
// one at 3.6 is 3.1 s later, past the limit, and changes the pack without it.
TEST(StageInput, HireThenNewPackWithinThreeSecondsPlaysTheDeparture) {
  Driver d;
  d.Send(0, {team("t-a", "a", 0, 1), team("t-b", "b", 1, 2)});
  d.stage.Hire("gradient2", 0.5);
  StageSettings hired = d.stage.Settings();
  hired.Pack = PackInfo::Scripted();
  d.stage.Configure(hired, 0.8);
  EXPECT_TRUE(d.Said("island", "hire: waiting for the pack to change to gradient2"));
  EXPECT_TRUE(d.Said(
      "island",
      "the hired team moves in: the standing cast leaves, the new one comes out of the middle"));
  EXPECT_NE(d.Find("a", "re-dressed, comes out of the middle (x -6)"), nullptr);

  Driver late;
  late.Send(0, {team("t-a", "a", 0, 1)});
  late.stage.Hire("gradient2", 0.5);
  late.stage.Configure(hired, 3.6);
  EXPECT_EQ(late.Find("island", "the hired team moves in"), nullptr);
}

// With reduced motion the places are the same as usual but nobody travels to or from them.
TEST(StageInput, ReduceMotionPlacesWithoutArrivalsAndDepartsInPlace) {
  StageSettings still;
  still.ReduceMotion = true;
  Driver d(still);
  d.Send(0, {team("t-a", "a", 0, 1)});
  d.Send(1, {team("t-a", "a", 0, 1), team("t-b", "b", 1, 1)});
  EXPECT_TRUE(d.Said("b", "placed at R1 x 24 (nothing moves: reduce motion)"));
  d.Send(2, {team("t-a", "a", 0, 1)});
  EXPECT_TRUE(d.Said("b", "is gone (nothing moves)"));
  // Just 0.01 s after the team left, nothing is still moving.
  EXPECT_FALSE(d.stage.Sample(2.01).Animating);
}

}  // namespace
}  // namespace oskel::motion

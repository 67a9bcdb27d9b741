/*
 * Pins the classic panel's measurements and wording to exact numbers and strings. The tests fill a
 * small input without agents, pass it to `PanelPlan::Make` and search the finished scene for
 * labels, heights and hits. The status and badge checks drive a `Builder` by hand instead, which
 * reaches one step without laying out a whole panel. The scenes share one text measure.
 */
#include "motion/panel/panel_plan.h"

#include <gtest/gtest.h>

#include <limits>

#include "motion/panel/panel_test_support.h"

namespace oskel::motion {
namespace {

using common::Language;
using namespace testing;

// A builder keeps a reference to its measure, so this lives at namespace scope and outlasts each
// one.
const ApproximateMeasure kPlanMeasure;

// Matches the whole text, and looks at the loose labels, not at those inside `Groups`.
bool hasLabel(const PanelScene& scene, std::string_view text) {
  for (const PanelLabel& label : itemsOf(scene.Labels))
    if (label.Text == text) return true;
  return false;
}

TEST(PanelPlan, EmptyInputIsTheSmallestPanel) {
  PanelInput in = input({}, {});
  for (PanelTab tab : {PanelTab::List, PanelTab::Stage, PanelTab::Hours}) {
    PanelScene scene = PanelPlan::Make(in, tab, Language::English, kPlanMeasure);
    // The bands at their least: head 32, content 44 and footer 50 make 126, so the footer's top is
    // 126 - 50 = 76.
    EXPECT_EQ(scene.HeadHeight, 32);
    EXPECT_EQ(scene.Height, 126);
    EXPECT_EQ(scene.FooterY, 76);
    EXPECT_EQ(itemsOf(scene.Hits).size(), 3u);
  }
  expectBoth("empty-list", in, PanelTab::List);
}

// With no agents the list and the stage show only the empty line, at the top
// of their content: agents on their way say so, without the waiting count.
TEST(PanelPlan, TheEmptyLineOverNoAgents) {
  struct Case {
    bool pending;
    std::int32_t waiting;
    const char* line;
  } cases[] = {
      {false, 0, "Nothing running"},
      {false, 2, "Nothing running · 2 waiting"},
      {true, 2, "Agents arriving"},
  };
  for (const Case& c : cases) {
    PanelInput in = input({}, {});
    in.PendingAdmission = c.pending;
    in.Waiting = c.waiting;
    // Below a head of 32, the line sits 12 down in the list and 10 down on the stage.
    for (auto [tab, y] : {std::pair{PanelTab::List, 44.0}, std::pair{PanelTab::Stage, 42.0}}) {
      SCOPED_TRACE(std::string(c.line) + " on " + std::string(toString(tab)));
      PanelScene scene = PanelPlan::Make(in, tab, Language::English, kPlanMeasure);
      EXPECT_EQ(scene.Height, 126);
      EXPECT_TRUE(itemsOf(scene.Places).empty());
      EXPECT_FALSE(scene.Glow.has_value());
      int lines = 0;
      for (const PanelLabel& label : itemsOf(scene.Labels)) {
        // Labels from the footer's top down belong to the tab strip and the status line.
        if (label.Frame.Y >= scene.FooterY) continue;
        EXPECT_EQ(label.Text, c.line);
        // Inset 34 from both sides: 524 - 2 * 34 = 456.
        EXPECT_EQ(label.Frame, (Box{34, y, 456, 16}));
        ++lines;
      }
      // Without this count the loop would also pass on a scene that has no line at all.
      EXPECT_EQ(lines, 1);
    }
  }
}

TEST(PanelPlan, HeadHeightFollowsTheFigures) {
  struct Case {
    const char* name;
    PanelDay day;
    double head;
  } cases[] = {
      {"nothing", PanelDay{}, 32},
      {"negative output", PanelDay{PanelAmount{-1}}, 32},
      {"money", PanelDay{std::nullopt, PanelMoney{456, "USD"}}, 112},
      {"peak", PanelDay{std::nullopt, std::nullopt, PanelAmount{3}}, 112},
      {"fixed output", PanelDay{PanelAmount{1200}}, 112},
  };
  // One figure of any of these kinds lifts the head from 32 to 112, while an output of -1 counts
  // as no figure.
  for (const Case& c : cases) {
    PanelInput in = input({}, {});
    in.Day = c.day;
    EXPECT_EQ(PanelPlan::Make(in, PanelTab::List, Language::English, kPlanMeasure).HeadHeight,
              c.head)
        << c.name;
  }
}

TEST(PanelPlan, AsOfLineAppearsOnlyAfterFifteenSeconds) {
  for (std::int64_t age : {15000, 15001}) {
    PanelInput in = input({}, {});
    PanelDay day;
    day.Output = PanelAmount{1234567};
    day.Rolling = true;
    day.TokensAsOf = kNow - age;
    in.Day = day;
    PanelScene en = PanelPlan::Make(in, PanelTab::List, Language::English, kPlanMeasure);
    PanelScene zh = PanelPlan::Make(in, PanelTab::List, Language::SimplifiedChinese, kPlanMeasure);
    // A rolling output takes a head of 142, not the 112 of a fixed one. It is the same at both
    // ages, so the line's arrival does not shift the content below.
    EXPECT_EQ(en.HeadHeight, 142);
    bool shown = age > 15000;
    EXPECT_EQ(hasLabel(en, "as of Mar 5, 14:02:53"), shown);
    EXPECT_EQ(hasLabel(zh, "截至 3月5日 14:02:53"), shown);
    EXPECT_FALSE(hasLabel(en, "as of Mar 5, 14:02:54"));
    ASSERT_TRUE(en.Figure);
    EXPECT_DOUBLE_EQ(en.Figure->Frame.Width, 217.6);
  }
}

TEST(PanelPlan, MoneySizeAndStatusLine) {
  PanelInput in = input({}, {});
  in.Running = 3;
  in.Waiting = 1;
  PanelDay day;
  // 999 with two decimals reads $9.99. The label says "at least" even though the quality is Exact,
  // with the last flag set.
  day.ApiValue = PanelMoney{999, "USD", 2, PanelQuality::Exact, true};
  day.Ended = PanelAmount{12, PanelQuality::AtLeast};
  in.Day = day;
  PanelScene scene = PanelPlan::Make(in, PanelTab::List, Language::English, kPlanMeasure);
  bool sawMoney = false;
  for (const PanelLabel& label : itemsOf(scene.Labels))
    if (label.Text == "at least $9.99") {
      EXPECT_EQ(label.Size, 13);
      sawMoney = true;
    }
  EXPECT_TRUE(sawMoney);
  EXPECT_TRUE(hasLabel(scene, "3 running · 1 waiting · at least 12 ended · last 24 h"));

  struct Case {
    std::optional<PanelAmount> ended;
    const char* status;
  } statuses[] = {
      {std::nullopt, "0 running · last 24 h"},
      {PanelAmount{0, PanelQuality::AtLeast}, "0 running · last 24 h"},
      {PanelAmount{0, PanelQuality::Exact}, "0 running · 0 ended · last 24 h"},
      {PanelAmount{4, PanelQuality::About}, "0 running · at least 4 ended · last 24 h"},
  };
  // A zero count of ended agents shows only when it is exact, and an About count is worded "at
  // least" too.
  for (const Case& c : statuses) {
    PanelInput quiet = input({}, {});
    PanelDay d;
    d.Ended = c.ended;
    quiet.Day = d;
    // The builder refers to `quiet`, so the input must be declared first and outlive it.
    PanelPlan::Builder builder(quiet, Language::English, kPlanMeasure);
    EXPECT_EQ(builder.Status(), c.status);
  }
}

TEST(PanelPlan, BadgesAndFixedMeasures) {
  PanelInput in = input({}, {});
  PanelPlan::Builder builder(in, Language::English, kPlanMeasure);
  // Four counts give three badges: 1 draws none, and the width then grows with the digits, 13, 17
  // and 23.
  for (std::int64_t count : {1, 9, 10, 100}) builder.Badge({44, 50}, 22, count);
  PanelScene scene = builder.Finish(PanelTab::List, 126, 32);
  ASSERT_EQ(itemsOf(scene.Badges).size(), 3u);
  EXPECT_EQ(scene.Badges->at(0).Frame, (Box{47, 53, 13, 13}));
  EXPECT_EQ(scene.Badges->at(1).Frame.Width, 17);
  EXPECT_EQ(scene.Badges->at(2).Frame.Width, 23);

  // Room starts from the largest height, 480, and adds 9 without an edge, 40 at the bottom and 48
  // at the left.
  EXPECT_EQ(PanelPlan::RoomNeeded(std::nullopt), 489);
  EXPECT_EQ(PanelPlan::RoomNeeded(common::ScreenEdge::Bottom), 520);
  EXPECT_EQ(PanelPlan::RoomNeeded(common::ScreenEdge::Left), 528);
  EXPECT_EQ(PanelPlan::WidthNeeded(common::ScreenEdge::Left, 700), 700);
  EXPECT_EQ(PanelPlan::WidthNeeded(common::ScreenEdge::Bottom, 700), 724);
  EXPECT_EQ(PanelPlan::WidthNeeded(std::nullopt, 700), 700);
  // The first digit takes 25.6, each further digit 28.4 and each thousands break 10.8: 1234567
  // gives 25.6 + 6 * 28.4 + 2 * 10.8 = 217.6.
  EXPECT_DOUBLE_EQ(PanelPlan::FigureWidth(0), 25.6);
  EXPECT_DOUBLE_EQ(PanelPlan::FigureWidth(999), 82.4);
  EXPECT_DOUBLE_EQ(PanelPlan::FigureWidth(1000), 121.6);
  EXPECT_DOUBLE_EQ(PanelPlan::FigureWidth(1234567), 217.6);
  EXPECT_EQ(PanelPlan::TabFrame(2, 76), (Box{168, 76, 72, 32}));
}

}  // namespace
}  // namespace oskel::motion

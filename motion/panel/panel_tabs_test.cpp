// The classic panel's tabs, checked against golden descriptions in English
// and Chinese, with the figures the layout turns on checked directly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "motion/panel/panel_plan.h"
#include "motion/panel/panel_test_support.h"

namespace oskel::motion {
namespace {

using common::Language;
using namespace testing;

const ApproximateMeasure kTabsMeasure;

// Returns the first label with exactly this text, or null. The pointer leads into the scene's own
// list, so use it only while that list is alive.
const PanelLabel* findLabel(const PanelScene& scene, std::string_view text) {
  for (const PanelLabel& label : itemsOf(scene.Labels))
    if (label.Text == text) return &label;
  return nullptr;
}

// Splits the places into helpers and main characters, keeping scene order so that tests can index
// the result. The pointers are good only as long as the scene's list.
std::vector<const PanelPlace*> placesOf(const PanelScene& scene, bool helpers) {
  std::vector<const PanelPlace*> out;
  for (const PanelPlace& place : itemsOf(scene.Places))
    if (place.Helper == helpers) out.push_back(&place);
  return out;
}

// One agent per project, each started seven minutes before the previous one, with clients
// alternating. Only the first has a task, so rows with and without one appear together.
PanelInput nineProjects() {
  std::vector<PanelProject> projects;
  std::vector<PanelAgent> agents;
  for (int i = 0; i < 9; ++i) {
    std::string id = "p" + std::to_string(i);
    projects.push_back(project(id, "project-" + std::to_string(i), i));
    PanelAgent a = agent("a" + std::to_string(i), id, i % 2 ? "codex" : "claude");
    a.Activity = PanelActivity::Editing;
    a.Object = "main.cpp";
    a.StartedAt = kNow - (i + 1) * 7 * kMinute;
    a.Model = "claude-opus-5";
    a.Tokens = PanelAmount{1500 * (i + 1)};
    if (i == 0) a.Task = "Tidy the island layout";
    agents.push_back(a);
  }
  return input(projects, agents);
}

// Nine projects are one more than the list shows: eight places and a line for the ninth. The
// height adds up to 32 + 316 + 50 = 398.
TEST(PanelTabs, ListWithNineProjectsShowsEightAndCountsOne) {
  PanelInput in = nineProjects();
  PanelScene scene = PanelPlan::Make(in, PanelTab::List, Language::English, kTabsMeasure);
  EXPECT_NE(findLabel(scene, "+1 projects"), nullptr);
  EXPECT_EQ(itemsOf(scene.Places).size(), 8u);
  EXPECT_EQ(scene.Height, 32 + (326 - 32 + 4 + 18) + 50);
  expectBoth("list-nine-projects", in, PanelTab::List);
}

TEST(PanelTabs, ListProjectWithFiveAgents) {
  std::vector<PanelAgent> agents;
  for (int i = 0; i < 5; ++i) {
    PanelAgent a = agent("a" + std::to_string(i), "p", i == 2 ? "codex" : "claude");
    if (i == 1) a.Task = "Write the hours tab";
    // Agent 3 is left without an activity, so the golden text also covers that case.
    if (i != 3) a.Activity = PanelActivity::Reading;
    a.StartedAt = kNow - (10 + i) * kMinute;
    // The helpers run from 0 to 4 and add up to the 10 named in the project's line, while only
    // four of them are drawn.
    a.Helpers = i;
    agents.push_back(a);
  }
  PanelInput in = input({project("p", "oskel", 0)}, agents);
  PanelScene scene = PanelPlan::Make(in, PanelTab::List, Language::English, kTabsMeasure);
  EXPECT_NE(findLabel(scene, "+1 agents"), nullptr);
  EXPECT_NE(findLabel(scene, "5 agents · 10 helpers started"), nullptr);
  EXPECT_EQ(placesOf(scene, true).size(), 4u);  // the two-by-two helper cluster
  expectBoth("list-five-agents", in, PanelTab::List);
}

// Agents here have no start time, task or helpers, so the front block keeps its lowest height of
// 98 with no line offset.
PanelInput stageInput(int count) {
  std::vector<PanelProject> projects;
  std::vector<PanelAgent> agents;
  for (int i = 0; i < count; ++i) {
    std::string id = "p" + std::to_string(i);
    projects.push_back(project(id, "team-" + std::to_string(i), i));
    PanelAgent a = agent("a" + std::to_string(i), id);
    a.Activity = PanelActivity::Thinking;
    // Agent 3 was active one second ago and the others 1000 seconds ago, so the glow has one clear
    // owner.
    a.LastActivityAt = kNow - (i == 3 ? 1 : 1000) * 1000;
    agents.push_back(a);
  }
  PanelInput in = input(projects, agents);
  PanelDay day;
  day.Peak = PanelAmount{42};
  in.Day = day;  // a head 112 high
  return in;
}

// Five of the 50 stand in front. The other 45 would need six rows of eight, but three fit, so 24
// are drawn and 50 - 29 = 21 are counted as hidden.
TEST(PanelTabs, StageWithFiveFrontAndFortyFiveBackProjects) {
  PanelInput in = stageInput(50);
  PanelScene scene = PanelPlan::Make(in, PanelTab::Stage, Language::English, kTabsMeasure);
  EXPECT_EQ(scene.HeadHeight, 112);
  EXPECT_NE(findLabel(scene, "+21 projects"), nullptr);
  std::vector<const PanelPlace*> places = placesOf(scene, false);
  ASSERT_EQ(places.size(), 5u + 24u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(places[i]->Centre.X, 74 + 94 * i);
  // Eight columns share 456, so each is 57 wide and the first centre is 34 + 28.5.
  EXPECT_EQ(places[5]->Centre.X, 62.5);
  EXPECT_EQ(places[28]->Centre.Y, 112 + 98 + 28 + 2 * 44);  // the third row
  ASSERT_TRUE(scene.Glow);
  // The owner is index 3, one step right of the middle: 262 + 94 = 356, and 112 + 45 = 157.
  EXPECT_EQ(*scene.Glow, (Vec{356, 157}));
  expectBoth("stage-fifty-projects", in, PanelTab::Stage);
}

TEST(PanelTabs, StageFrontRowPositions) {
  // One item stands at the centre, two start half a step of 94 to its left, and six start where
  // five do, because the sixth goes to the back. Alone there, it has a column 456 wide, centred at
  // 34 + 228 = 262.
  for (auto [count, first] : {std::pair{1, 262.0}, std::pair{2, 215.0}, std::pair{6, 74.0}}) {
    PanelScene scene =
        PanelPlan::Make(stageInput(count), PanelTab::Stage, Language::English, kTabsMeasure);
    ASSERT_FALSE(itemsOf(scene.Places).empty());
    EXPECT_EQ(scene.Places->front().Centre.X, first) << count;
    if (count == 6) {
      EXPECT_EQ(scene.Places->back().Centre.X, 262);  // one back column
    }
  }
}

// Two agents in project p and one in q. The first carries the task, the model and the helpers; the
// second is waiting and silent, so the two differ in nearly everything a row can show.
PanelInput perAgentInput() {
  PanelAgent lead = agent("a0", "p");
  lead.Activity = PanelActivity::Command;
  lead.Object = "cmake --build";
  lead.Task = "Build the panel";
  lead.StartedAt = kNow - 75 * kMinute;
  lead.Model = "claude-sonnet-5";
  lead.LastActivityAt = kNow - 5000;
  std::vector<PanelHelper> helpers;
  base::TextMap<PanelFace> faces;
  faces.emplace("a0", PanelFace{2, 99});
  for (int i = 0; i < 6; ++i) {
    std::string id = "h" + std::to_string(i);
    helpers.push_back(PanelHelper{id, kNow - (i + 1) * kMinute});
    faces.emplace(id, PanelFace{i % 3, std::nullopt});
  }
  helpers.push_back(PanelHelper{"late", kNow + 1});  // starts after now: not listed
  lead.Called = shareList(std::move(helpers));
  // Counts the late helper as well, yet the stage says 6: its text follows the helpers listed by
  // now, not this field.
  lead.Helpers = 7;
  PanelAgent second = agent("a1", "p", "codex");
  second.Waiting = true;
  second.SilentSince = kNow - 4 * kMinute;
  PanelAgent elsewhere = agent("b0", "q");
  elsewhere.Activity = PanelActivity::Search;
  faces.emplace("a1", PanelFace{1, std::nullopt});
  PanelInput in = input({project("p", "oskel", 0), project("q", "notes", std::nullopt)},
                        {lead, second, elsewhere});
  in.Waiting = 1;
  in.Running = 2;
  // The map is moved from here, so each face must be added before this line.
  return in.WithFaces(std::make_shared<const base::TextMap<PanelFace>>(std::move(faces)));
}

// Four of the six helpers are drawn. No session is hidden, so the +2 comes from the helpers alone.
TEST(PanelTabs, AgentStageWithSixHelpers) {
  PanelInput in = perAgentInput();
  PanelScene scene = PanelPlan::Make(in, PanelTab::Stage, Language::English, kTabsMeasure);
  EXPECT_EQ(placesOf(scene, true).size(), 4u);
  EXPECT_NE(findLabel(scene, "6 helpers started"), nullptr);
  EXPECT_NE(findLabel(scene, "+2 agents"), nullptr);
  expectBoth("stage-per-agent", in, PanelTab::Stage);
}

TEST(PanelTabs, AgentListShowsTasksHelpersAndDots) {
  PanelInput in = perAgentInput();
  PanelScene scene = PanelPlan::Make(in, PanelTab::List, Language::English, kTabsMeasure);
  EXPECT_NE(findLabel(scene, "+2 agents"), nullptr);  // helpers beyond four
  EXPECT_NE(findLabel(scene, "Build the panel"), nullptr);
  expectBoth("list-per-agent", in, PanelTab::List);
}

// Builds a day of 24 hourly buckets. An hour without Output is unknown, which is not the same as
// zero. The fixed day knows hours 2 to 14, with 8 as the peak; the rolling one has gaps at 5, 6
// and 11, and marks as exact only the hours divisible by four.
PanelInput hoursInput(bool rolling) {
  PanelInput in = input({}, {});
  PanelDay day;
  std::vector<PanelHour> hours;
  // The fixed day starts at local midnight; "now" is 14:03.
  std::int64_t start = kNow - 14 * kHour - 3 * kMinute - 9000;
  for (int h = 0; h < 24; ++h) {
    PanelHour hour{start + h * kHour, start + (h + 1) * kHour, std::nullopt};
    if (!rolling) {
      if (h >= 2 && h <= 14) hour.Output = PanelAmount{h == 8 ? 4000 : 1000};
    } else if (h != 5 && h != 6 && h != 11) {
      hour.Output =
          PanelAmount{500 + 100 * h, h % 4 == 0 ? PanelQuality::Exact : PanelQuality::AtLeast};
    }
    hours.push_back(hour);
  }
  if (rolling) {
    // The last 24 hours up to now, the first bucket cut short.
    for (PanelHour& hour : hours) {
      // Nine hours back, the first bucket begins at 15:00 the day before and the last covers 14:00
      // to 15:00, which holds 14:03.
      hour.Start -= 9 * kHour;
      hour.End -= 9 * kHour;
    }
    // Runs after the shift and leaves a first bucket of 40 minutes, from 15:20 to 16:00.
    hours.front().Start += 20 * kMinute;
  }
  day.Hours = shareList(std::move(hours));
  day.Rolling = rolling;
  day.Output = PanelAmount{123456};
  std::vector<PanelModelShare> models;
  const char* names[] = {"claude-opus-5", "gpt-5", "", "claude-haiku-5", "o4", "gemini-3", "qwen"};
  // Seven shares falling from 7000 to 1000, one more than the tab lists, which gives the "+1
  // models" line checked below. One share is only approximate, and one has its second field set.
  for (int i = 0; i < 7; ++i)
    models.push_back(PanelModelShare{
        names[i], i == 4 ? std::optional<std::string>("OpenAI") : std::nullopt,
        i % 2 ? "codex" : "claude",
        PanelAmount{1000 * (7 - i), i == 1 ? PanelQuality::About : PanelQuality::Exact}});
  day.Models = shareList(std::move(models));
  day.Ended = PanelAmount{6};
  day.AgentSeconds = PanelAmount{5400, PanelQuality::AtLeast};
  day.LongestSeconds = PanelAmount{3000};
  in.Day = day;
  return in;
}

TEST(PanelTabs, HoursOfAFixedDay) {
  PanelInput in = hoursInput(false);
  PanelScene scene = PanelPlan::Make(in, PanelTab::Hours, Language::English, kTabsMeasure);
  // Every slot is 19 wide; bars leave 3 between them.
  std::size_t bars = 0;
  // Picks out bars by their height of 8 and a place near the top of the content, as blocks carry
  // no kind. The 24 slots of 19 fill 456 exactly, so each bar must start a multiple of 19 from 34.
  for (const PanelBlock& block : itemsOf(scene.Blocks))
    if (block.Frame.Height == 8 && block.Frame.Y <= 112 + 86) {
      EXPECT_EQ(block.Frame.Width, 16);
      EXPECT_EQ(std::fmod(block.Frame.X - 34, 19), 0);
      ++bars;
    }
  // Without this, a filter that matched nothing would let the loop above pass without checking a
  // single bar.
  EXPECT_GT(bars, 0u);
  EXPECT_NE(findLabel(scene, "now"), nullptr);
  EXPECT_NE(findLabel(scene, "+1 models"), nullptr);
  expectBoth("hours-fixed", in, PanelTab::Hours);
}

// The input mixes exact hours with lower bounds and unknown ones: the heading must say "at least",
// and the gaps must be hatched and explained.
TEST(PanelTabs, HoursOfARollingDayWithGaps) {
  PanelInput in = hoursInput(true);
  PanelScene scene = PanelPlan::Make(in, PanelTab::Hours, Language::English, kTabsMeasure);
  EXPECT_NE(findLabel(scene, "At least this many tokens written by hour"), nullptr);
  EXPECT_FALSE(itemsOf(scene.Hatches).empty());
  EXPECT_NE(findLabel(scene, "not known"), nullptr);
  expectBoth("hours-rolling", in, PanelTab::Hours);
}

TEST(PanelTabs, HoursWithNothingKnownUseTheSmallestContent) {
  PanelInput in = input({}, {});
  PanelScene scene = PanelPlan::Make(in, PanelTab::Hours, Language::English, kTabsMeasure);
  EXPECT_EQ(scene.Height, 126);
  // The tab says that the day is empty instead of showing a bare area.
  const PanelLabel* empty = findLabel(scene, "Nothing written or ended in the last 24 hours");
  ASSERT_NE(empty, nullptr);
  EXPECT_GT(empty->Frame.Y, scene.HeadHeight);
  EXPECT_LT(empty->Frame.Y + empty->Frame.Height, scene.FooterY);
  // The scene is a temporary that ends with this statement, so the pointer may be compared with
  // null but not kept.
  EXPECT_NE(
      findLabel(PanelPlan::Make(in, PanelTab::Hours, Language::SimplifiedChinese, kTabsMeasure),
                "过去 24 小时内没有写入，也没有结束的会话"),
      nullptr);
  // Any one figure of the day is content enough: no empty line beside it.
  PanelDay day;
  day.Ended = PanelAmount{2};
  in.Day = day;
  // Replaces the scene that the pointer above leads into, so that label must not be read from here
  // on.
  scene = PanelPlan::Make(in, PanelTab::Hours, Language::English, kTabsMeasure);
  EXPECT_NE(findLabel(scene, "Ended · 2 in the last 24 hours"), nullptr);
  EXPECT_EQ(findLabel(scene, "Nothing written or ended in the last 24 hours"), nullptr);
}

// The island gives the panel the number of ended runs and no more (as in
// the demonstration): under the count the tab says why no run is listed,
// and where times of the day follow the count it needs no such line.
TEST(PanelTabs, AnEndedCountAloneSaysWhyNoRunIsListed) {
  const std::string note = "Only the number reaches the island: the runs are not listed";
  PanelInput in = input({}, {});
  PanelDay day;
  day.CoverageComplete = true;
  day.Ended = PanelAmount{6};
  in.Day = day;
  PanelScene scene = PanelPlan::Make(in, PanelTab::Hours, Language::English, kTabsMeasure);
  const PanelLabel* count = findLabel(scene, "Ended · 6 in the last 24 hours");
  const PanelLabel* said = findLabel(scene, note);
  ASSERT_NE(count, nullptr);
  ASSERT_NE(said, nullptr);
  // The note sits one step of 22 under the count, and the next check keeps it above the footer.
  EXPECT_EQ(said->Frame.Y, count->Frame.Y + 22);
  EXPECT_LT(said->Frame.Y + said->Frame.Height, scene.FooterY);
  EXPECT_NE(
      findLabel(PanelPlan::Make(in, PanelTab::Hours, Language::SimplifiedChinese, kTabsMeasure),
                "小岛只收到数量，不逐一列出这些会话"),
      nullptr);
  // A single time figure is enough to drop the note, though the count stays at 6.
  day.AgentSeconds = PanelAmount{5400};
  in.Day = day;
  EXPECT_EQ(findLabel(PanelPlan::Make(in, PanelTab::Hours, Language::English, kTabsMeasure), note),
            nullptr);
  // Starts from a fresh day, so the time set above cannot be what keeps the note away: a count of
  // zero must do it alone.
  day = PanelDay{};
  day.Ended = PanelAmount{0};
  in.Day = day;
  EXPECT_EQ(findLabel(PanelPlan::Make(in, PanelTab::Hours, Language::English, kTabsMeasure), note),
            nullptr);
}

// Outside figures at their extremes give bounded scenes, never a crash.
TEST(PanelTabs, ExtremeInputsStayBounded) {
  std::vector<PanelProject> projects;
  std::vector<PanelAgent> agents;
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  for (int i = 0; i < 10000; ++i) {
    // The 10000 agents fall on 300 projects, 33 or 34 to each. A project is added only on the
    // first round, so the ids stay unique.
    std::string id = "p" + std::to_string(i % 300);
    if (i < 300)
      projects.push_back(project(id, std::string(200, 'n'),
                                 i % 2 ? std::optional<std::int32_t>(i) : std::nullopt));
    PanelAgent a = agent("a" + std::to_string(i), id);
    // Any two of these amounts overflow int64 if simply added, so totals have to be bounded on the
    // way.
    a.Tokens = PanelAmount{max - i};
    // Start times alternate between the far past and the far future. Subtracting the minimum from
    // now does not fit in int64, so elapsed times need a guard too.
    a.StartedAt = i % 2 ? min : max;
    a.SilentSince = i % 3 ? std::optional<std::int64_t>(min) : std::nullopt;
    // Every agent ties for the latest activity, which puts the choice of the glow on its tie rule.
    a.LastActivityAt = max;
    a.Helpers = std::numeric_limits<std::int32_t>::max();
    a.Task = std::string(200, 't');
    agents.push_back(a);
  }
  PanelInput in = input(projects, agents);
  // Both counts at their maximum make a plain int32 sum overflow.
  in.Running = std::numeric_limits<std::int32_t>::max();
  in.Waiting = std::numeric_limits<std::int32_t>::max();
  PanelDay day;
  day.Output = PanelAmount{max};
  day.Peak = PanelAmount{max, PanelQuality::About};
  day.ApiValue = PanelMoney{max, "USD", 6};
  day.AgentSeconds = PanelAmount{max};
  day.LongestSeconds = PanelAmount{max};
  day.Ended = PanelAmount{max};
  day.TokensAsOf = min;
  day.Rolling = true;
  std::vector<PanelHour> hours;
  // There are 500 buckets instead of 24, each spanning almost the whole int64 range, so End -
  // Start overflows and the buckets overlap.
  for (int h = 0; h < 500; ++h) hours.push_back(PanelHour{min + h, max - h, PanelAmount{max - h}});
  day.Hours = shareList(std::move(hours));
  in.Day = day;
  for (PanelTab tab : {PanelTab::List, PanelTab::Stage, PanelTab::Hours}) {
    PanelScene scene = PanelPlan::Make(in, tab, Language::English, kTabsMeasure);
    // The bounds must hold on each tab: the height stops at 480, and the label count does not grow
    // with the 10000 agents.
    EXPECT_LE(scene.Height, 480);
    EXPECT_LT(itemsOf(scene.Labels).size(), 2000u);
  }
}

}  // namespace
}  // namespace oskel::motion

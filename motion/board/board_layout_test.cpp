#include "motion/board/board_layout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "motion/board/board_widgets.h"
#include "motion/panel/panel_test_support.h"

namespace oskel::motion {
namespace {

using common::BoardItem;
using common::BoardStyle;
using common::BoardWidth;
using common::Language;
using common::WidgetKind;
using common::WidgetSize;
using namespace testing;

const ApproximateMeasure kLayoutMeasure;

PackInfo pack() {
  return packOf(8);
}

// Three teams, seven agents, helpers, and a day with hours, models and money.
PanelInput richInput() {
  std::vector<PanelProject> projects{project("p", "oskel", 0), project("q", "engine", 1),
                                     project("r", "notes", 2)};
  std::vector<PanelAgent> agents;
  base::TextMap<PanelFace> faces;
  const PanelActivity activities[] = {PanelActivity::Thinking, PanelActivity::Editing,
                                      PanelActivity::Command, PanelActivity::Reading,
                                      PanelActivity::Search};
  for (int i = 0; i < 7; ++i) {
    PanelAgent a = agent("a" + std::to_string(i),
                         i < 3   ? "p"
                         : i < 6 ? "q"
                                 : "r",
                         i % 2 ? "codex" : "claude");
    a.Activity = activities[i % 5];
    a.Object = "file" + std::to_string(i) + ".cpp";
    a.StartedAt = kNow - (i * 17 + 3) * kMinute;
    if (i % 3 == 0) a.Task = "Task number " + std::to_string(i);
    if (i == 4) a.Waiting = true;
    if (i == 0) {
      a.Called =
          shareList(std::vector<PanelHelper>{{"h0", kNow - 2 * kMinute}, {"h1", kNow - kMinute}});
      faces.emplace("h0", PanelFace{5, 11});
      faces.emplace("h1", PanelFace{6, std::nullopt});
    }
    faces.emplace(a.Id, PanelFace{i % 8, static_cast<std::uint64_t>(100 + i)});
    agents.push_back(a);
  }
  PanelInput in = input(projects, agents);
  PanelDay day;
  day.Output = PanelAmount{1234567};
  day.Peak = PanelAmount{9};
  day.ApiValue = PanelMoney{4123, "USD"};
  day.Ended = PanelAmount{5};
  std::vector<PanelHour> hours;
  std::int64_t start = kNow - 14 * kHour - 3 * kMinute - 9000;
  for (int h = 0; h < 24; ++h)
    hours.push_back(PanelHour{
        start + h * kHour, start + (h + 1) * kHour,
        h >= 3 && h <= 14 ? std::optional<PanelAmount>(PanelAmount{
                                100 * h, h == 7 ? PanelQuality::About : PanelQuality::Exact})
                          : std::nullopt});
  day.Hours = shareList(std::move(hours));
  day.Models = shareList(
      std::vector<PanelModelShare>{{"claude-opus-5", std::nullopt, "claude", PanelAmount{7000}},
                                   {"gpt-5", std::nullopt, "codex", PanelAmount{3000}}});
  in.Day = day;
  return in.WithFaces(std::make_shared<const base::TextMap<PanelFace>>(std::move(faces)));
}

std::string dump(const std::optional<PanelScene>& scene) {
  if (!scene) return "none\n";
  std::string out =
      "board " + formatNumber(scene->Width) + "x" + formatNumber(scene->Height) + " periods";
  for (double p : itemsOf(scene->Periods)) out += " " + formatNumber(p);
  out += "\n";
  for (const BoardSlot& slot : itemsOf(scene->Slots))
    out += "slot " + std::to_string(slot.Index) + " " + slot.Frame.toString() + "\n";
  for (const PanelHit& hit : itemsOf(scene->Hits))
    out += "hit " + std::string(toString(hit.Kind)) + " " + hit.Frame.toString() + " " +
           hit.ProjectId.value_or("") + "\n";
  for (const PanelPlace& place : itemsOf(scene->Places))
    out += "place " + place.Key + (place.Primary ? " primary" : "") +
           (place.Animates ? " animates" : "") + (place.Lead ? " lead" : "") + "\n";
  return out + scene->Describe() + "\n";
}

std::vector<std::vector<BoardItem>> everyKind() {
  std::ifstream file(std::string(OSKEL_TESTDATA_DIR) + "/board/testdata/board-every-kind.json");
  std::stringstream text;
  text << file.rdbuf();
  auto json = base::parseJson(text.str());
  std::vector<std::vector<BoardItem>> boards;
  if (!json.ok()) return boards;
  for (const auto& items : (*json)["boards"]) {
    base::Json style = base::Json::object();
    style["items"] = items;
    boards.push_back(BoardStyle::Read(style)->Items);
  }
  return boards;
}

std::optional<PanelScene> make(const BoardStyle& style, const PanelInput& in, double largest = 560,
                               std::int32_t tick = 0, Language language = Language::English) {
  BoardSlots slots;
  BoardFacts facts = BoardFacts::Make(in, pack(), slots, language, kLayoutMeasure);
  return BoardLayout::Make(style, facts, pack(), largest, tick, 32);
}

TEST(BoardLayout, EveryKindAtEverySizeOnEveryWidth) {
  std::vector<std::vector<BoardItem>> boards = everyKind();
  ASSERT_EQ(boards.size(), 4u);
  std::size_t items = 0;
  for (const auto& board : boards) items += board.size();
  EXPECT_EQ(items, 29u);  // every allowed size of every kind
  PanelInput in = richInput();
  for (BoardWidth width : {BoardWidth::Small, BoardWidth::Medium, BoardWidth::Large})
    for (bool cards : {false, true})
      for (Language language : {Language::English, Language::SimplifiedChinese}) {
        std::string out;
        for (const auto& board : boards)
          out += dump(make(BoardStyle{board, width, cards}, in, 560, 0, language));
        std::string name = "board-" + std::string(common::toString(width)) +
                           (cards ? "-cards" : "-plain") +
                           (language == Language::English ? ".en" : ".zh");
        expectGolden("../../board/testdata/" + name, out);
      }
}

TEST(BoardLayout, OnlyTheFirstEightItemsCount) {
  std::vector<BoardItem> items(10, BoardItem{WidgetKind::Sentence, WidgetSize::M});
  items[2] =
      BoardItem{WidgetKind::Ticker, WidgetSize::S};  // not an allowed size: a gap in the keys
  auto scene = make(BoardStyle{items, BoardWidth::Medium, false}, richInput());
  ASSERT_TRUE(scene);
  std::vector<std::int32_t> indices;
  for (const BoardSlot& slot : itemsOf(scene->Slots)) indices.push_back(slot.Index);
  EXPECT_EQ(indices, (std::vector<std::int32_t>{0, 1, 3, 4, 5, 6, 7}));
  EXPECT_EQ(scene->Groups->at(2).Key, "3");
}

TEST(BoardLayout, SmallSpotlightsShareARowOnlyOnWiderBoards) {
  std::vector<BoardItem> two(2, BoardItem{WidgetKind::Spotlight, WidgetSize::S});
  auto medium = make(BoardStyle{two, BoardWidth::Medium, false}, richInput());
  ASSERT_TRUE(medium);
  ASSERT_EQ(itemsOf(medium->Slots).size(), 2u);
  EXPECT_EQ(medium->Slots->at(0).Frame.X, 18);
  EXPECT_EQ(medium->Slots->at(1).Frame.X, 267);
  EXPECT_EQ(medium->Slots->at(1).Frame.Width, 239);
  EXPECT_EQ(medium->Slots->at(0).Frame.Y, medium->Slots->at(1).Frame.Y);
  auto small = make(BoardStyle{two, BoardWidth::Small, false}, richInput());
  ASSERT_TRUE(small);
  EXPECT_EQ(small->Slots->at(0).Frame.Width, 320);
  EXPECT_GT(small->Slots->at(1).Frame.Y, small->Slots->at(0).Frame.Y);
}

TEST(BoardLayout, CardsPadTheirWidgetsButNotOwnTiles) {
  auto scene =
      make(BoardStyle{{{WidgetKind::Number, WidgetSize::M}, {WidgetKind::Desks, WidgetSize::M}},
                      BoardWidth::Medium,
                      true},
           richInput());
  ASSERT_TRUE(scene);
  const PanelBlock& card = scene->Groups->at(0).Blocks->front();
  EXPECT_EQ(card.Frame, scene->Slots->at(0).Frame);
  EXPECT_EQ(card.Opacity, 0.075);
  EXPECT_EQ(card.Radius, 14);
  EXPECT_EQ(scene->Groups->at(0).Figures->front().Frame.X, 18 + 12);
  EXPECT_NE(scene->Groups->at(1).Blocks->front().Frame, scene->Slots->at(1).Frame);
}

TEST(BoardLayout, EachMemberHasOnePrimaryPlace) {
  auto scene =
      make(BoardStyle{{{WidgetKind::List, WidgetSize::M}, {WidgetKind::Spotlight, WidgetSize::M}},
                      BoardWidth::Medium,
                      false},
           richInput(), 560, 0);
  ASSERT_TRUE(scene);
  base::TextMap<int> primaries;
  for (const PanelPlace& place : itemsOf(scene->Places))
    if (place.Primary) ++primaries[place.Agent.value_or("")];
  for (const auto& [id, count] : primaries) EXPECT_EQ(count, 1) << id;
  // The spotlight (tick 0: the first agent, on desk 0 of the first team)
  // claimed its member although the list drew it first.
  const std::string shown = "a2";
  int seen = 0;
  for (const PanelPlace& place : itemsOf(scene->Places))
    if (place.Agent == shown) {
      ++seen;
      EXPECT_EQ(place.Primary, place.Key == shown + "#1#0") << place.Key;
    }
  EXPECT_EQ(seen, 2);
}

TEST(BoardLayout, SmallDesksOnALargeBoardCountWhatDoesNotFit) {
  std::vector<PanelAgent> agents;
  for (int i = 0; i < 120; ++i) agents.push_back(agent("a" + std::to_string(1000 + i), "p"));
  PanelInput in = input({project("p", "crowd", 0)}, agents);
  BoardSlots slots;
  BoardFacts facts = BoardFacts::Make(in, pack(), slots, Language::English, kLayoutMeasure);
  BoardContext context{&facts, WidgetSize::S, BoardWidth::Large, 648, false, false, 0};
  auto layout = DesksWidget().Layout(context, BoardWidget::kNoLimit);
  ASSERT_TRUE(layout);
  std::size_t tiles = 0;
  for (const PanelBlock& block : layout->Blocks) tiles += block.Radius == 12 ? 1 : 0;
  EXPECT_EQ(tiles, 99u);
  EXPECT_EQ(layout->Hidden, 22);
  EXPECT_EQ(layout->Labels.back().Text, "+22 more");
  EXPECT_EQ(layout->Faces.size(), 98u);
}

TEST(BoardLayout, ARowThatDoesNotFitIsSkippedButAShorterOneAfterItIsPlaced) {
  // A large spotlight is too tall for a short panel; the sentence after it still fits.
  BoardStyle style{{{WidgetKind::Spotlight, WidgetSize::L}, {WidgetKind::Sentence, WidgetSize::S}},
                   BoardWidth::Medium,
                   false};
  auto scene = make(style, richInput(), 126);
  ASSERT_TRUE(scene);
  ASSERT_EQ(itemsOf(scene->Slots).size(), 1u);
  EXPECT_EQ(scene->Slots->front().Index, 1);
  EXPECT_EQ(scene->Slots->front().Frame.Y, 40);
}

TEST(BoardLayout, NothingToShowGivesNoScene) {
  PanelInput empty = input({}, {});
  EXPECT_FALSE(
      make(BoardStyle{{{WidgetKind::Stage, WidgetSize::M}, {WidgetKind::Spotlight, WidgetSize::M}},
                      BoardWidth::Medium,
                      false},
           empty));
  EXPECT_FALSE(make(BoardStyle{{}, BoardWidth::Large, true}, empty));
  EXPECT_EQ(BoardLayout::LargestHeight(150, false), 141);
  EXPECT_EQ(BoardLayout::LargestHeight(50, false), 126);
  EXPECT_EQ(BoardLayout::LargestHeight(900, true), 560);
}

TEST(BoardLayout, RotationFollowsTheTick) {
  BoardStyle style{{{WidgetKind::Spotlight, WidgetSize::M}, {WidgetKind::Ticker, WidgetSize::M}},
                   BoardWidth::Medium,
                   false};
  BoardSlots slots;
  PanelInput in = richInput();
  BoardFacts facts = BoardFacts::Make(in, pack(), slots, Language::English, kLayoutMeasure);
  BoardContext context{&facts, WidgetSize::M, BoardWidth::Medium, 488, false, false, 9};
  EXPECT_EQ(context.Turn(4), 2);
  EXPECT_EQ(context.Turn(0), 0);
  auto scene = BoardLayout::Make(style, facts, pack(), 560, 9, 32);
  ASSERT_TRUE(scene);
  EXPECT_EQ(*scene->Periods, (std::vector<double>{4, 3}));
  EXPECT_EQ(scene->Places->front().Agent, facts.Agents()[2]->Id);
}

// Widgets with extreme inputs give bounded layouts, never a crash.
TEST(BoardLayout, ExtremeInputsStayBounded) {
  std::vector<PanelProject> projects;
  std::vector<PanelAgent> agents;
  for (int i = 0; i < 10000; ++i) {
    if (i < 200) projects.push_back(project("p" + std::to_string(i), std::string(200, 'x'), i));
    PanelAgent a = agent("a" + std::to_string(i), "p" + std::to_string(i % 200));
    a.StartedAt = i % 2 ? std::numeric_limits<std::int64_t>::min() : kNow;
    a.Task = std::string(200, 'y');
    agents.push_back(a);
  }
  PanelInput in = input(projects, agents);
  PanelDay day;
  day.Output = PanelAmount{std::numeric_limits<std::int64_t>::max()};
  day.Ended = PanelAmount{std::numeric_limits<std::int64_t>::max(), PanelQuality::About};
  std::vector<PanelModelShare> models(
      30, PanelModelShare{"m", std::nullopt, "claude",
                          PanelAmount{std::numeric_limits<std::int64_t>::max()}});
  day.Models = shareList(std::move(models));
  in.Day = day;
  std::vector<BoardItem> items;
  for (int k = 0; k < 30; ++k) items.push_back({static_cast<WidgetKind>(k % 13), WidgetSize::M});
  for (BoardWidth width : {BoardWidth::Small, BoardWidth::Large}) {
    auto scene = make(BoardStyle{items, width, true}, in, 560);
    ASSERT_TRUE(scene);
    EXPECT_LE(scene->Height, 560 + 0.5);
    EXPECT_LE(itemsOf(scene->Groups).size(), 8u);
  }
}

}  // namespace
}  // namespace oskel::motion

/*
 * Checks the thirteen-widget board by laying widgets out directly, with no drawing: a PanelInput
 * is built by hand, Board turns it into facts, and a widget's Layout gets a context and a height
 * limit. The tests then read the returned labels, blocks, faces, height and hidden count. Many of
 * the expected figures are exact point sizes, so a change to a widget's spacing or type size shows
 * up here first. Limits are often chosen one point either side of a threshold to pin where a
 * widget falls back to a smaller form or answers none.
 */
#include "motion/board/board_widgets.h"

#include <gtest/gtest.h>

#include "motion/panel/panel_test_support.h"

namespace oskel::motion {
namespace {

using common::BoardWidth;
using common::Language;
using common::WidgetSize;
using namespace testing;

const ApproximateMeasure kWidgetsMeasure;

PackInfo widgetsPack() {
  return packOf(8);
}

// Keeps the facts alive for the contexts made from it, which hold a plain pointer to them. A
// temporary Board lasts until the end of its full statement, so Layout may run on one, but
// afterwards only values such as labels, blocks and heights may be read, not a face's Member. The
// slots stand before the facts because members are initialised in declaration order and Make takes
// them.
struct Board {
  BoardSlots slots;
  BoardFacts facts;
  explicit Board(const PanelInput& in)
      : facts(BoardFacts::Make(in, widgetsPack(), slots, Language::English, kWidgetsMeasure)) {}
  // LeastText is not set here; a test that needs it writes it into the returned context.
  BoardContext context(WidgetSize size, double width, std::int32_t tick = 0, bool half = false,
                       BoardWidth board = BoardWidth::Medium) const {
    return BoardContext{&facts, size, board, width, half, false, tick};
  }
};

// Numbers ids from 10 so that they sort as text in the order they were made, for up to 90 agents.
// Start times run the other way: with three agents a10 started one minute ago and a12 three
// minutes ago, so no two share a start.
PanelInput teamInput(int agents, std::string id = "p", int ordinal = 0) {
  std::vector<PanelAgent> list;
  for (int i = 0; i < agents; ++i) {
    PanelAgent a = agent(id + "-a" + std::to_string(10 + i), id);
    a.StartedAt = kNow - (i + 1) * kMinute;
    list.push_back(a);
  }
  return input({project(id, "team " + id, ordinal)}, list);
}

// Compares whole labels, not parts of them, and does not look at Figures, so the big rolling
// number is never found this way.
bool hasText(const WidgetLayout& layout, std::string_view text) {
  for (const PanelLabel& label : layout.Labels)
    if (label.Text == text) return true;
  return false;
}

TEST(BoardWidgets, SpotlightTakesAgentsInTurn) {
  Board board(teamInput(3));
  // The pairs agree with four ticks per agent: 9 / 4 is 2, the third agent, and 12 / 4 is 3, which
  // wraps round to 0 among three.
  for (auto [tick, index] : {std::pair{9, 2}, std::pair{12, 0}}) {
    auto layout =
        SpotlightWidget().Layout(board.context(WidgetSize::M, 488, tick), BoardWidget::kNoLimit);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->Faces.front().Member->Id,
              board.facts.Agents()[static_cast<std::size_t>(index)]->Id);
    EXPECT_TRUE(layout->Faces.front().ClaimsPrimary);
  }
  Board alone(teamInput(1));
  auto single = SpotlightWidget().Layout(alone.context(WidgetSize::L, 488), BoardWidget::kNoLimit);
  ASSERT_TRUE(single);
  EXPECT_TRUE(single->Blocks.empty());  // no rule without team-mates
  EXPECT_EQ(single->Height, 76);
  EXPECT_FALSE(SpotlightWidget().Layout(Board(input({}, {})).context(WidgetSize::M, 488),
                                        BoardWidget::kNoLimit));
}

TEST(BoardWidgets, TickerGivesUpTheDoingTextFirst) {
  PanelAgent a = agent("a", "p");
  a.Task = std::string(40, 'T');
  a.Activity = PanelActivity::Editing;
  a.Object = std::string(40, 'o');
  Board board(input({project("p", "oskel", 0)}, {a}));
  auto layout = TickerWidget().Layout(board.context(WidgetSize::M, 300), BoardWidget::kNoLimit);
  ASSERT_TRUE(layout);
  // The count alone shows that something was dropped; the two forty-letter texts are there so that
  // 300 points cannot hold both.
  EXPECT_EQ(layout->Labels.size(), 2u);  // name and title; the doing text had 12 points or less
  EXPECT_EQ(layout->Height, 26);
}

TEST(BoardWidgets, NumberScalesToFitAndDropsSideFiguresThatReachIt) {
  PanelInput in = input({}, {});
  PanelDay day;
  day.Output = PanelAmount{123456789};
  day.Peak = PanelAmount{1234567890123LL, PanelQuality::About};
  day.ApiValue = PanelMoney{5, "USD"};
  in.Day = day;
  Board board(in);
  auto half =
      NumberWidget().Layout(board.context(WidgetSize::S, 155, 0, true), BoardWidget::kNoLimit);
  ASSERT_TRUE(half);
  // Nine digits are too wide for a half-width S, so the figure is scaled down. The bound leaves
  // one point over the 155 given.
  EXPECT_LE(half->Figures.front().Frame.Width, 156);
  EXPECT_LT(half->Figures.front().Scale, 0.68);
  auto medium = NumberWidget().Layout(board.context(WidgetSize::M, 400), BoardWidget::kNoLimit);
  ASSERT_TRUE(medium);
  EXPECT_FALSE(hasText(*medium, "$0.05"));  // the peak is tried first and reaches the left part
  // An absent text could also mean that the money is written another way, so the number of labels
  // is checked as well.
  EXPECT_EQ(medium->Labels.size(), 2u);
}

TEST(BoardWidgets, RhythmAndCounts) {
  PanelInput in = input({}, {});
  PanelDay day;
  // A known amount of zero and an unknown amount differ: zero still draws a bar 2 high, while an
  // hour with no amount draws nothing, and with no other hour the widget answers none.
  day.Hours = shareList(std::vector<PanelHour>{{kNow - kHour, kNow + kHour, PanelAmount{0}}});
  in.Day = day;
  auto zero = RhythmWidget().Layout(Board(in).context(WidgetSize::M, 488), BoardWidget::kNoLimit);
  ASSERT_TRUE(zero);
  ASSERT_EQ(zero->Blocks.size(), 1u);
  EXPECT_EQ(zero->Blocks[0].Frame.Height, 2);
  day.Hours = shareList(std::vector<PanelHour>{{kNow - kHour, kNow + kHour, std::nullopt}});
  in.Day = day;
  EXPECT_FALSE(RhythmWidget().Layout(Board(in).context(WidgetSize::M, 488), BoardWidget::kNoLimit));

  EXPECT_FALSE(HeadcountWidget().Layout(Board(input({}, {})).context(WidgetSize::M, 488),
                                        BoardWidget::kNoLimit));
  // No agents, but a known count of ended ones: that figure alone is enough for the headcount to
  // appear, with "0" at work in front, where the wholly empty input above gave none.
  PanelInput ended = input({}, {});
  PanelDay endedDay;
  endedDay.Ended = PanelAmount{3};
  ended.Day = endedDay;
  auto counts =
      HeadcountWidget().Layout(Board(ended).context(WidgetSize::M, 488), BoardWidget::kNoLimit);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->Labels[0].Text, "0");
  EXPECT_TRUE(hasText(*counts, "ended · 24 h"));
  auto sentence =
      SentenceWidget().Layout(Board(ended).context(WidgetSize::S, 320), BoardWidget::kNoLimit);
  ASSERT_TRUE(sentence);
  EXPECT_TRUE(hasText(*sentence, "0 at work"));
  EXPECT_TRUE(hasText(*sentence, "3 ended in the last 24 hours"));
}

TEST(BoardWidgets, ModelShareListsSixAndCountsTheRest) {
  PanelInput in = input({}, {});
  PanelDay day;
  std::vector<PanelModelShare> models;
  // All seven write the same amount, so the tie decides who is left out: m6, last both in the list
  // and by name.
  for (int i = 0; i < 7; ++i)
    models.push_back({"m" + std::to_string(i), std::nullopt, "claude", PanelAmount{100}});
  day.Models = shareList(std::move(models));
  in.Day = day;
  auto layout =
      ModelShareWidget().Layout(Board(in).context(WidgetSize::M, 488), BoardWidget::kNoLimit);
  ASSERT_TRUE(layout);
  EXPECT_TRUE(hasText(*layout, "+1 models"));
  EXPECT_FALSE(hasText(*layout, "m6"));
}

TEST(BoardWidgets, StageKeepsTheRowsThatFitAndCountsTheRest) {
  Board board(teamInput(30));
  auto full = StageWidget().Layout(board.context(WidgetSize::S, 320), BoardWidget::kNoLimit);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->Hidden, 0);
  // Four limits walk down the fallbacks: without a limit all 30 stand, at 100 some rows stay above
  // the counting line, at 31 only that line is left and counts all 30, and at 30 not even the line
  // fits.
  auto shorter = StageWidget().Layout(board.context(WidgetSize::S, 320), 100);
  ASSERT_TRUE(shorter);
  EXPECT_GT(shorter->Hidden, 0);
  EXPECT_LE(shorter->Height, 100);
  // The number in the text is built from Hidden, so the two must agree whatever number of rows
  // fits.
  EXPECT_TRUE(hasText(*shorter, "+" + std::to_string(shorter->Hidden) + " more"));
  EXPECT_FALSE(StageWidget().Layout(board.context(WidgetSize::S, 320), 30));
  auto counting = StageWidget().Layout(board.context(WidgetSize::S, 320), 31);
  ASSERT_TRUE(counting);
  EXPECT_EQ(counting->Height, 31);
  EXPECT_EQ(counting->Hidden, 30);
}

// A least text size (the settings preview draws the board zoomed out) makes
// the team names that large; the group widens to hold the name whole and
// grows by the taller line, at M and L alike. Without one nothing moves.
TEST(BoardWidgets, StageNamesTakeTheLeastSizeWholeAndTheRoomTheyNeed) {
  Board board(input({project("p", "a rather long team name", 0)},
                    {agent("p-a1", "p"), agent("p-a2", "p")}));
  for (WidgetSize size : {WidgetSize::M, WidgetSize::L}) {
    SCOPED_TRACE(static_cast<int>(size));
    BoardContext own = board.context(size, 488);
    BoardContext large = own;
    large.LeastText = 24;
    auto before = StageWidget().Layout(own, BoardWidget::kNoLimit);
    auto after = StageWidget().Layout(large, BoardWidget::kNoLimit);
    ASSERT_TRUE(before && after);
    // Returns an empty label when the name is missing, so a cut or dropped name fails the size
    // checks instead of reading past the labels.
    auto name = [](const WidgetLayout& l) {
      for (const PanelLabel& label : l.Labels)
        if (label.Text == "a rather long team name") return label;
      return PanelLabel{};
    };
    EXPECT_EQ(name(*before).Size, 11);
    PanelLabel big = name(*after);
    EXPECT_EQ(big.Size, 24);
    // Measured at weight 600, the weight that the name must have room for.
    EXPECT_GE(big.Frame.Width, board.facts.Width(big.Text, 24, 600));
    // The name's line box grows with it: 15 at 11.
    EXPECT_NEAR(after->Height - before->Height, 15.0 * 24 / 11 - 15, 1e-9);
    // The name stays under the faces.
    ASSERT_FALSE(after->Faces.empty());
    // The centre plus half the size is a face's lower edge.
    for (const BoardPlace& f : after->Faces) EXPECT_LE(f.Centre.Y + f.Size / 2, big.Frame.Y);
    EXPECT_LE(big.Frame.Y + big.Frame.Height, after->Height);
  }
}

TEST(BoardWidgets, DesksWithoutRoomForARowShowOneShortTile) {
  Board board(teamInput(5));
  // The short tile is 44 high, so a limit of 45 admits it and 43 does not. It shows no agent,
  // which is why all five count as hidden.
  auto tile = DesksWidget().Layout(board.context(WidgetSize::M, 488), 45);
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->Height, 44);
  EXPECT_EQ(tile->Hidden, 5);
  EXPECT_TRUE(hasText(*tile, "+5 more"));
  EXPECT_FALSE(DesksWidget().Layout(board.context(WidgetSize::M, 488), 43));
}

TEST(BoardWidgets, TeamCardsCountTheTeamsLeftOut) {
  std::vector<PanelProject> projects;
  std::vector<PanelAgent> agents;
  for (int t = 0; t < 6; ++t) {
    std::string id = "t" + std::to_string(t);
    projects.push_back(project(id, "team " + id, t));
    for (int a = 0; a < 2; ++a) agents.push_back(agent(id + "-" + std::to_string(a), id));
  }
  Board board(input(projects, agents));
  // One row of cards, 93 high, fits under 100.
  auto cards = TeamCardsWidget().Layout(board.context(WidgetSize::M, 488), 100);
  ASSERT_TRUE(cards);
  EXPECT_EQ(cards->Height, 93);
  EXPECT_TRUE(hasText(*cards, "+4 more"));  // two cards and the counting card
  // The text counts teams but Hidden counts agents: six teams less two shown leaves four, with two
  // agents each, so eight.
  EXPECT_EQ(cards->Hidden, 8);
  // The limit equals the chip's height, so a form that fits exactly must be accepted.
  auto chips = TeamCardsWidget().Layout(board.context(WidgetSize::S, 320), 34);
  ASSERT_TRUE(chips);
  EXPECT_EQ(chips->Height, 34);
}

TEST(BoardWidgets, ListHeadersComeOnlyWithARow) {
  PanelInput in = teamInput(6);
  Board board(in);
  auto small = ListWidget().Layout(board.context(WidgetSize::S, 320), BoardWidget::kNoLimit);
  ASSERT_TRUE(small);
  EXPECT_FALSE(hasText(*small, "team p"));  // no headers at S
  // Six agents less four rows.
  EXPECT_EQ(small->Hidden, 2);              // four rows at most
  // Room for the header alone: neither is taken, only the counting line.
  auto tight = ListWidget().Layout(board.context(WidgetSize::M, 488), 40);
  ASSERT_TRUE(tight);
  EXPECT_FALSE(hasText(*tight, "team p"));
  EXPECT_EQ(tight->Hidden, 6);
}

TEST(BoardWidgets, ChatThinksInDots) {
  PanelAgent thinker = agent("a", "p");
  thinker.Activity = PanelActivity::Thinking;
  PanelAgent quiet = agent("b", "p");
  // Only the first agent is thinking, so exactly one entry may carry dots; the other has no
  // activity set and must still get an entry.
  Board board(input({project("p", "oskel", 0)}, {thinker, quiet}));
  auto layout = ChatWidget().Layout(board.context(WidgetSize::M, 488), BoardWidget::kNoLimit);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->Dots.size(), 1u);
  // The quiet agent's entry is 46 high: the layout ends 10 + 46 after the first.
  EXPECT_EQ(layout->Height, 46 + 10 + 46);
}

TEST(BoardWidgets, TimelineBarsGrowWithTheirAge) {
  PanelAgent old = agent("a", "p");
  // This start lies before the hour shown, so the bar is cut off at the left edge and has no round
  // corner there.
  old.StartedAt = kNow - 2 * kHour;
  PanelAgent fresh = agent("b", "p");
  // Three minutes of an hour are at most 10 of the 200 points, too short for a rounded bar; this
  // agent is drawn as a 6 by 6 block instead.
  fresh.StartedAt = kNow - 3 * kMinute;
  Board board(input({project("p", "oskel", 0)}, {old, fresh}));
  auto layout = TimelineWidget().Layout(board.context(WidgetSize::M, 200), BoardWidget::kNoLimit);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->Rounded.size(), 1u);  // the two-hour bar: square on the left
  EXPECT_EQ(layout->Rounded[0].TopLeft, 0);
  // The stub is searched for among the blocks, since its position in the list is not part of what
  // is checked.
  bool stub = false;
  for (const PanelBlock& block : layout->Blocks)
    stub = stub || (block.Frame.Width == 6 && block.Frame.Height == 6);
  EXPECT_TRUE(stub);
}

}  // namespace
}  // namespace oskel::motion

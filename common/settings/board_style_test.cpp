/*
 * Checks the board style's reading and writing, the table of widget facts and the list of ready
 * boards. The reading cases go through one helper and compare whole styles, so a wrong fallback in
 * any member shows up. The table and list tests walk all entries, which catches a row or board
 * that breaks the rules the code relies on.
 */
#include "common/settings/board_style.h"

#include <gtest/gtest.h>

#include <set>

namespace oskel::common {
namespace {

// The outer text must be valid JSON, since this parse throws otherwise. Broken JSON is therefore
// tested inside a string, which Read parses itself.
std::optional<BoardStyle> read(const std::string& json) {
  return BoardStyle::Read(base::Json::parse(json));
}

TEST(BoardStyle, ReadsLenientlyAndDropsWhatItCannotUse) {
  using K = WidgetKind;
  using Z = WidgetSize;
  // An expected nullopt means no board at all, which differs from a board without items.
  struct Case {
    const char* json;
    std::optional<BoardStyle> expected;
  };
  const Case cases[] = {
      {R"({"width":"l","items":[{"kind":"stage","size":"L"}]})",
       BoardStyle{{{K::Stage, Z::L}}, BoardWidth::Large, false}},
      {R"({"items":[{"kind":"chat","size":"M"},{"kind":"bubbles","size":"M"}]})",
       BoardStyle{{{K::Chat, Z::M}}, BoardWidth::Medium, false}},
      {R"({"items":[{"kind":"timeline","size":"S"},{"kind":"timeline","size":"M"}]})",
       BoardStyle{{{K::Timeline, Z::M}}, BoardWidth::Medium, false}},
      {R"({"items":[{"kind":"list","size":"M"},5]})", BoardStyle{{}, BoardWidth::Medium, false}},
      {R"({"items":[{"kind":"list","size":"M"},{"kind":"list","size":3}]})",
       BoardStyle{{}, BoardWidth::Medium, false}},
      {R"({"items":[{"kind":"list","size":"m"},{"kind":"Stage","size":"M"},{"kind":"list"}]})",
       BoardStyle{{}, BoardWidth::Medium, false}},
      {R"({"cards":1,"width":"SMALL","items":{}})", BoardStyle{{}, BoardWidth::Medium, false}},
      {R"({"cards":true,"width":"small"})", BoardStyle{{}, BoardWidth::Small, true}},
      {R"("{\"width\":\"small\"}")", BoardStyle{{}, BoardWidth::Small, false}},
      {R"("{\"width\":")", std::nullopt},
      {R"("\"{}\"")", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

TEST(BoardStyle, WritesMembersInOrderAndReadsBackEqual) {
  // The first item has its size before its kind, to show that the written order does not come from
  // the input.
  auto style = read(
      R"({"width":"large","cards":true,"items":[{"size":"S","kind":"head"},{"kind":"models","size":"M"}]})");
  ASSERT_TRUE(style);
  EXPECT_EQ(
      style->Text(),
      R"({"cards":true,"items":[{"kind":"head","size":"S"},{"kind":"models","size":"M"}],"width":"large"})");
  EXPECT_EQ(read(style->Text()), style);
  EXPECT_EQ(style->Hash(), std::hash<std::string>{}(style->Text()));
}

TEST(BoardWidgets, FactsOfEveryKind) {
  for (int i = 0; i < BoardWidgets::kKindCount; ++i) {
    auto kind = static_cast<WidgetKind>(i);
    // Going from kind to word and back fails if two rows share a word, since Parse returns the
    // first.
    EXPECT_EQ(BoardWidgets::Parse(BoardWidgets::Raw(kind)), kind);
    EXPECT_TRUE(BoardWidgets::Allows(kind, BoardWidgets::DefaultSize(kind)));
    for (auto half : BoardWidgets::HalfSizes(kind)) EXPECT_TRUE(BoardWidgets::Allows(kind, half));
  }
  EXPECT_EQ(BoardWidgets::Parse("chat"), std::nullopt);
  EXPECT_EQ(BoardWidgets::Sizes(WidgetKind::Timeline),
            (std::vector<WidgetSize>{WidgetSize::M, WidgetSize::L}));
  EXPECT_EQ(BoardWidgets::Period(WidgetKind::Spotlight), 4);
  EXPECT_EQ(BoardWidgets::Period(WidgetKind::Ticker), 3);
  EXPECT_TRUE(BoardWidgets::OwnTiles(WidgetKind::TeamCards));
  EXPECT_EQ(BoardStyle::PointsOf(BoardWidth::Large), 684);
}

TEST(ReadyBoards, TwentyDistinctBoardsOfAllowedSizes) {
  const auto& all = ReadyBoards::All();
  ASSERT_EQ(all.size(), 20u);
  std::set<std::string> ids;
  std::set<std::string> looks;
  // The sets drop duplicates, so their sizes, compared with 20 below, show that no id and no look
  // occurs twice.
  for (const auto& board : all) {
    ids.insert(board.Id);
    looks.insert(board.Style->Text());
    EXPECT_FALSE(board.Style->Cards);
    for (const auto& item : board.Style->Items)
      EXPECT_TRUE(BoardWidgets::Allows(item.Kind, item.Size)) << board.Id;
    // Of returns the first match, so this also fails if an earlier board looks the same.
    EXPECT_EQ(ReadyBoards::Of(board.Style), board);
  }
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(looks.size(), 20u);
  EXPECT_EQ(all.front().Id, "s-ticker");
  EXPECT_EQ(all.back().Id, "l-list");

  auto stage = ReadyBoards::B(BoardWidth::Small, {{WidgetKind::Stage, WidgetSize::M}});
  // The cards flag is on here and off in the list, yet the board must be found.
  EXPECT_EQ(ReadyBoards::Of(BoardStyle::With(stage, true))->Id, "s-stage");
  EXPECT_EQ(ReadyBoards::Of(ReadyBoards::B(BoardWidth::Large, {})), std::nullopt);
  EXPECT_EQ(ReadyBoards::Of(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace oskel::common

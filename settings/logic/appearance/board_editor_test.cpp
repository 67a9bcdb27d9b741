#include "settings/logic/appearance/board_editor.h"

#include <gtest/gtest.h>

namespace oskel::settings {
namespace {

using common::BoardStyle;
using common::WidgetKind;
using common::WidgetSize;
using motion::Box;
using motion::Vec;

// Island units are stage DIPs here (zoom 1, no offset); the panel is a
// medium board at (100, 40) with two half-width widgets on top of a full
// one.
struct FakeHost final : IBoardEditorHost {
  std::optional<BoardStyle> board;
  std::optional<common::ScreenEdge> edge;
  bool panelOpen = true;
  std::vector<BoardStyle> edits;
  std::vector<std::pair<std::optional<BoardStyle>, std::optional<std::int32_t>>> shown;
  std::optional<std::int32_t> faint;

  std::optional<BoardStyle> Editable() const override { return board; }
  bool Ready() const override { return true; }
  std::vector<motion::BoardSlot> IslandSlots() const override {
    if (!panelOpen) return {};
    return {{0, Box{118, 60, 235, 80}}, {1, Box{371, 60, 235, 80}}, {2, Box{118, 150, 488, 80}}};
  }
  std::optional<Box> IslandPanel() const override {
    if (!panelOpen) return std::nullopt;
    return Box{100, 40, 524, 300};
  }
  Box ToStage(const Box& b) const override { return b; }
  Vec ToIsland(Vec p) const override { return p; }
  double Zoom() const override { return 1; }
  std::optional<common::ScreenEdge> Edge() const override { return edge; }
  void Edited(const BoardStyle& b) override { edits.push_back(b); }
  void ShowWorking(const std::optional<BoardStyle>& b, std::optional<std::int32_t> f) override {
    shown.emplace_back(b, f);
  }
  void SetFaint(std::optional<std::int32_t> f) override { faint = f; }
};

struct EditorFixture : ::testing::Test {
  FakeHost host;
  BoardEditor editor{host};
  void SetUp() override {
    host.board = BoardStyle{{{WidgetKind::Number, WidgetSize::S},
                             {WidgetKind::Headcount, WidgetSize::S},
                             {WidgetKind::Stage, WidgetSize::L}}};
    ASSERT_TRUE(editor.Show());
  }
};

TEST_F(EditorFixture, ABoardDragCountsOnlyPastFiveDips) {
  editor.PressOutline(0, {150, 100});
  EXPECT_FALSE(editor.DragTo({154, 104}));
  EXPECT_FALSE(editor.Current()->Moved);
  editor.EndDrag();
  EXPECT_TRUE(host.edits.empty());
  EXPECT_TRUE(host.shown.empty());  // the preview was left as it was

  editor.PressOutline(0, {150, 100});
  EXPECT_TRUE(editor.DragTo({155, 100}));
  EXPECT_TRUE(editor.Current()->Moved);
}

TEST_F(EditorFixture, DraggedOffThePanelItIsRemovedOnRelease) {
  editor.PressOutline(1, {480, 100});
  auto ghost = editor.DragTo({900, 100});
  ASSERT_TRUE(ghost);
  EXPECT_EQ(ghost->Note, "Release to remove");
  EXPECT_EQ(editor.Current()->Working->Items.size(), 2u);
  EXPECT_FALSE(editor.Current()->Faint);
  EXPECT_NE(editor.Describe().find("note \"Release to remove\" working 2"), std::string::npos);
  // Back over the panel: it takes the insertion place again.
  ghost = editor.DragTo({130, 70});
  EXPECT_FALSE(ghost->Note);
  EXPECT_EQ(editor.Current()->Faint, 0);
  EXPECT_EQ(editor.Current()->Working->Items[0].Kind, WidgetKind::Headcount);
  editor.DragTo({900, 100});
  editor.EndDrag();
  ASSERT_EQ(host.edits.size(), 1u);
  EXPECT_EQ(host.edits[0].Items.size(), 2u);
  EXPECT_EQ(host.faint, std::nullopt);
}

TEST_F(EditorFixture, TheInsertionIndexSkipsTheFaintSlotAndFullWidthWidgets) {
  auto slots = host.IslandSlots();
  // Over the right half of the faint widget: its own place stays, where
  // without a faint slot the widget would go after it.
  EXPECT_EQ(BoardEditor::InsertionIndex({300, 100}, 3, 0, slots, 524), 0);
  EXPECT_EQ(BoardEditor::InsertionIndex({300, 100}, 3, std::nullopt, slots, 524), 1);
  // Right of the second widget's middle, above its middle: before the full one.
  EXPECT_EQ(BoardEditor::InsertionIndex({600, 90}, 3, std::nullopt, slots, 524), 2);
  // Above the middle of a full-width widget, even at its right end.
  EXPECT_EQ(BoardEditor::InsertionIndex({600, 160}, 3, std::nullopt, slots, 524), 2);
  // Below everything: last.
  EXPECT_EQ(BoardEditor::InsertionIndex({300, 400}, 3, std::nullopt, slots, 524), 3);
}

TEST_F(EditorFixture, PullsSnapToTheNearestWidth) {
  EXPECT_EQ(BoardEditor::NearestWidth(440), common::BoardWidth::Small);
  EXPECT_EQ(BoardEditor::NearestWidth(441), common::BoardWidth::Medium);
  EXPECT_EQ(BoardEditor::NearestWidth(700), common::BoardWidth::Large);
  // At the top the panel grows both ways from its centre (362).
  editor.PressPull(false);
  editor.Pull(362 + 262);
  EXPECT_TRUE(host.edits.empty());  // still Medium
  editor.Pull(362 + 220);           // 440 wide
  ASSERT_EQ(host.edits.size(), 1u);
  EXPECT_EQ(host.edits[0].Width, common::BoardWidth::Small);
  editor.EndPull();
  editor.Pull(362);
  EXPECT_EQ(host.edits.size(), 1u);  // not pulling any more

  host.board->Width = common::BoardWidth::Large;
  EXPECT_TRUE(editor.PullKey(false, EditorKey::Right));  // handled at the limit
  EXPECT_EQ(host.edits.size(), 1u);
  EXPECT_TRUE(editor.PullKey(false, EditorKey::Left));
  EXPECT_EQ(host.edits.back().Width, common::BoardWidth::Medium);
  EXPECT_FALSE(editor.PullKey(false, EditorKey::Up));
}

TEST_F(EditorFixture, OutlineKeysMoveAndRemove) {
  EXPECT_FALSE(editor.OutlineKey(0, EditorKey::Up, true));
  EXPECT_FALSE(editor.OutlineKey(2, EditorKey::Down, true));
  EXPECT_FALSE(editor.OutlineKey(1, EditorKey::Up, false));
  EXPECT_TRUE(editor.OutlineKey(1, EditorKey::Up, true));
  EXPECT_EQ(host.edits.back().Items[0].Kind, WidgetKind::Headcount);
  EXPECT_TRUE(editor.OutlineKey(2, EditorKey::Delete, false));
  EXPECT_EQ(host.edits.back().Items.size(), 2u);
  EXPECT_FALSE(editor.OutlineKey(7, EditorKey::Delete, false));
}

TEST_F(EditorFixture, HoverShowsTheCapsuleAndTheGripsAtTheTop) {
  auto layout = editor.Layout();
  EXPECT_TRUE(layout.LeftPull);
  EXPECT_TRUE(layout.RightPull);
  EXPECT_EQ(layout.Outlines.size(), 3u);
  EXPECT_EQ(layout.Outlines[0].Name, "Number, Small");
  EXPECT_EQ(editor.Describe(), "editor: 3 outlines, capsule hidden; grips left right; drag none");
  editor.Move({200, 100}, std::nullopt);
  ASSERT_TRUE(editor.Last().Capsule);
  EXPECT_EQ(editor.Last().Capsule->Index, 0);
  EXPECT_EQ(editor.Last().Outlines[0].StrokeAlpha, 128);
  editor.ChooseSize(WidgetSize::M);
  EXPECT_EQ(host.edits.back().Items[0].Size, WidgetSize::M);
  editor.Remove();
  EXPECT_EQ(host.edits.back().Items.size(), 2u);
  EXPECT_FALSE(editor.Hovered());
  // On the right edge only the left grip shows; during a drag none.
  host.edge = common::ScreenEdge::Right;
  layout = editor.Layout();
  EXPECT_TRUE(layout.LeftPull);
  EXPECT_FALSE(layout.RightPull);
  editor.BeginTrayDrag(WidgetKind::Stage);
  layout = editor.Layout();
  EXPECT_FALSE(layout.LeftPull || layout.RightPull);
}

TEST_F(EditorFixture, ATrayWidgetOnAFullBoardIsRefused) {
  host.board->Items.resize(8, {WidgetKind::Number, WidgetSize::S});
  editor.BeginTrayDrag(WidgetKind::Chat);
  auto ghost = editor.DragTo({300, 100});
  ASSERT_TRUE(ghost);
  EXPECT_EQ(ghost->Name, "Chat");
  EXPECT_EQ(ghost->Note, "At most 8");
  EXPECT_FALSE(editor.DragTo({900, 900})->Note);  // outside: no note
  editor.EndDrag();
  EXPECT_TRUE(host.edits.empty());
  ASSERT_FALSE(host.shown.empty());
  EXPECT_FALSE(host.shown.back().first);  // the settings' board again
}

TEST_F(EditorFixture, ATrayDropAddsAtTheInsertionPlaceAndHidingCancels) {
  editor.BeginTrayDrag(WidgetKind::Ticker);
  editor.DragTo({130, 70});
  EXPECT_EQ(host.shown.back().second, 0);
  editor.EndDrag();
  ASSERT_EQ(host.edits.size(), 1u);
  EXPECT_EQ(host.edits[0].Items[0].Kind, WidgetKind::Ticker);
  EXPECT_EQ(host.edits[0].Items.size(), 4u);

  editor.BeginTrayDrag(WidgetKind::Ticker);
  host.board.reset();
  EXPECT_FALSE(editor.Show());
  EXPECT_FALSE(editor.Current());
  EXPECT_EQ(editor.Describe(), "editor off");
}

// A 500-item board from a hostile file: the editor lays it out and every
// edit stays within the item count.
TEST_F(EditorFixture, AHugeBoardStaysSafe) {
  host.board->Items.assign(500, {WidgetKind::Number, WidgetSize::S});
  auto layout = editor.Layout();
  EXPECT_EQ(layout.Outlines.size(), 3u);
  editor.BeginTrayDrag(WidgetKind::Chat);
  EXPECT_EQ(editor.DragTo({300, 100})->Note, "At most 8");
  editor.CancelDrag();
  editor.PressOutline(499, {0, 0});
  EXPECT_TRUE(editor.Current());
  editor.DragTo({900, 900});
  editor.EndDrag();
  ASSERT_EQ(host.edits.size(), 1u);
  EXPECT_EQ(host.edits[0].Items.size(), 499u);
}

}  // namespace
}  // namespace oskel::settings

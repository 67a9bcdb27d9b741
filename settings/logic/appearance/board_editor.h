#pragma once
// The board editor of the Appearance stage without a toolkit: outlines over
// the preview's board slots, the hover and its capsule, the side pulls that
// set the panel width, drags of widgets (from the board, with a 5 DIP
// threshold, or from the widget tray) with the insertion place drawn faint,
// and the edits they make. It never writes settings: every finished edit
// goes to `IBoardEditorHost::Edited` with the whole new board.
//
// The GTK stage implements `IBoardEditorHost` and forwards pointer and key
// input: PressOutline, OutlineKey, Move, Leave, PressPull, Pull, EndPull,
// PullKey, ChooseSize, Remove, BeginTrayDrag, DragTo, EndDrag, CancelDrag;
// it calls Layout (from its own layout and a 0.12 s timer while Shown) and
// draws the returned `EditorLayout`, and shows the ghost `DragTo` returns.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/settings/board_style.h"
#include "common/settings/settings_values.h"
#include "motion/panel/panel_scene.h"
#include "motion/vocabulary/geometry.h"

namespace oskel::settings {

class IBoardEditorHost {
 public:
  virtual ~IBoardEditorHost() = default;
  // The board being made: the view's board in the Open part in make mode.
  virtual std::optional<common::BoardStyle> Editable() const = 0;
  // Whether a preview and a camera exist (nothing is laid out before).
  virtual bool Ready() const = 0;
  // The preview's board slots and open panel, in island units.
  virtual std::vector<motion::BoardSlot> IslandSlots() const = 0;
  virtual std::optional<motion::Box> IslandPanel() const = 0;
  virtual motion::Box ToStage(const motion::Box& islandBox) const = 0;
  virtual motion::Vec ToIsland(motion::Vec stagePoint) const = 0;
  // Stage DIPs per island unit.
  virtual double Zoom() const = 0;
  // The edge the island stands on; none at the top.
  virtual std::optional<common::ScreenEdge> Edge() const = 0;
  virtual void Edited(const common::BoardStyle& board) = 0;
  // The preview shows `board` (none: the view's own) with `faint` faint,
  // and the stage lays itself out again.
  virtual void ShowWorking(const std::optional<common::BoardStyle>& board,
                           std::optional<std::int32_t> faint) = 0;
  // Clears or sets the preview's faint slot only.
  virtual void SetFaint(std::optional<std::int32_t> faint) = 0;
};

enum class EditorKey { Delete, Up, Down, Left, Right, Other };

struct EditorOutline {
  std::int32_t Index = 0;
  motion::Box Rect;  // stage DIPs
  double CornerRadius = 0;
  std::uint8_t StrokeAlpha = 41;
  double StrokeThickness = 1;
  std::string Name;  // "Number, Medium"; empty beyond the items
  bool operator==(const EditorOutline&) const = default;
};

struct EditorCapsule {
  std::int32_t Index = 0;
  motion::Box Slot;                       // the widget's slot, stage DIPs
  std::vector<common::WidgetSize> Sizes;  // empty: only the remove button
  std::optional<common::WidgetSize> Selected;
  bool operator==(const EditorCapsule&) const = default;
};

struct EditorLayout {
  bool Shown = false;
  std::vector<EditorOutline> Outlines;
  bool LeftPull = false, RightPull = false;
  motion::Vec LeftPullAt, RightPullAt;  // Canvas left and top (22 x 60)
  std::optional<EditorCapsule> Capsule;
  bool operator==(const EditorLayout&) const = default;
};

struct EditorGhost {
  std::string Name;
  std::optional<std::string> Note;
  bool operator==(const EditorGhost&) const = default;
};

class BoardEditor {
 public:
  static constexpr double kDragThreshold = 5;
  static constexpr std::size_t kMaxItems = 8;

  struct Drag {
    common::BoardStyle Start;
    std::optional<common::BoardStyle> Working;
    std::optional<std::string> Note;
    bool Moved = false;
    std::optional<std::int32_t> From;
    common::BoardItem Item;
    motion::Vec StartPoint;
    std::optional<std::int32_t> Faint;
  };

  explicit BoardEditor(IBoardEditorHost& host) : host_(host) {}

  // Whether the editor shows; hiding it cancels a drag and the hover.
  bool Show();
  // Re-reads the slots; what the stage draws.
  EditorLayout Layout();
  const EditorLayout& Last() const { return last_; }

  void PressOutline(std::int32_t index, motion::Vec stagePoint);
  bool OutlineKey(std::int32_t index, EditorKey key, bool control);
  // A pointer move over the editor; `capsule` is the capsule's stage
  // rectangle while it shows. During a drag it is `DragTo`.
  std::optional<EditorGhost> Move(motion::Vec stagePoint,
                                  const std::optional<motion::Box>& capsule);
  void Leave();
  void Hover(std::optional<std::int32_t> index);
  std::optional<std::int32_t> Hovered() const { return hover_; }

  void ChooseSize(common::WidgetSize size);
  void Remove();

  void PressPull(bool left);
  void Pull(double stageX);
  void EndPull();
  bool Pulling() const { return pulling_; }
  bool PullKey(bool left, EditorKey key);

  void BeginTrayDrag(common::WidgetKind kind);
  // The ghost to show near the pointer, none when no ghost shows.
  std::optional<EditorGhost> DragTo(motion::Vec stagePoint);
  void EndDrag();
  void CancelDrag();
  const std::optional<Drag>& Current() const { return drag_; }

  // Capture hooks.
  void ReviewHover(std::size_t i);
  std::optional<EditorGhost> ReviewDrag(common::WidgetKind kind, double fx, double fy);

  // "editor off", or "editor: N outlines, capsule …; grips …; drag …".
  std::string Describe() const;

  static common::BoardStyle Without(const common::BoardStyle& board, std::size_t index);
  static common::BoardStyle Insert(const common::BoardStyle& board, std::size_t index,
                                   const common::BoardItem& item);
  // Where a widget dropped at `p` (island units) goes among `count` items,
  // skipping the faint slot; `points` is the panel's width.
  static std::int32_t InsertionIndex(motion::Vec p, std::int32_t count,
                                     std::optional<std::int32_t> faint,
                                     std::vector<motion::BoardSlot> slots, double points);
  // The capsule's left and top for a measured capsule of cw x ch: across
  // the widget's top edge at its right.
  static motion::Vec CapsuleAt(const motion::Box& slot, double zoom, double cw, double ch);
  // The nearest of 356, 524 and 684 (the smaller on a tie).
  static common::BoardWidth NearestWidth(double points);

 private:
  struct StageSlot {
    std::int32_t Index = 0;
    motion::Box Rect;
  };
  void Read();

  IBoardEditorHost& host_;
  std::vector<StageSlot> slots_;
  std::optional<motion::Box> panel_;
  std::optional<std::int32_t> hover_;
  std::optional<std::int32_t> capsuleFor_;
  bool pulling_ = false, pullLeft_ = false;
  std::optional<Drag> drag_;
  bool shown_ = false;
  EditorLayout last_;
};

}  // namespace oskel::settings

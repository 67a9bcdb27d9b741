/*
 * Turns pointer and key input on a board's outlines, capsule and pulls into changed board copies,
 * which go to the host through Edited. Layout copies the host's slots and panel into slots_ and
 * panel_ in stage coordinates, and later hit tests and pulls work from those copies. A drag starts
 * in PressOutline or BeginTrayDrag, runs through Move into DragTo, which previews it with
 * ShowWorking, and finishes in EndDrag or CancelDrag. The board itself stays with the host:
 * methods ask Editable for it again and make no edit when it is empty.
 */
#include "settings/logic/appearance/board_editor.h"

#include <algorithm>
#include <cmath>

#include "settings/logic/appearance/appearance_texts.h"
#include "settings/logic/settings_texts.h"

namespace oskel::settings {
namespace {

using motion::Box;
using motion::Vec;

bool holds(const Box& b, Vec p) {
  return p.X >= b.X && p.X <= b.X + b.Width && p.Y >= b.Y && p.Y <= b.Y + b.Height;
}

std::string kindName(common::WidgetKind kind) {
  std::string raw(common::BoardWidgets::Raw(kind));
  if (!raw.empty() && raw[0] >= 'a' && raw[0] <= 'z') raw[0] = static_cast<char>(raw[0] - 32);
  return raw;
}

std::string boardText(std::string_view key) {
  return std::string(common::L10n::T(key, common::L10n::Current()));
}

}  // namespace

// An index past the end gives back an unchanged copy.
common::BoardStyle BoardEditor::Without(const common::BoardStyle& board, std::size_t index) {
  common::BoardStyle out = board;
  if (index < out.Items.size()) out.Items.erase(out.Items.begin() + static_cast<long>(index));
  return out;
}

// An index past the end appends. After Without, the index counts positions in the shortened board.
common::BoardStyle BoardEditor::Insert(const common::BoardStyle& board, std::size_t index,
                                       const common::BoardItem& item) {
  common::BoardStyle out = board;
  index = std::min(index, out.Items.size());
  out.Items.insert(out.Items.begin() + static_cast<long>(index), item);
  return out;
}

common::BoardWidth BoardEditor::NearestWidth(double points) {
  common::BoardWidth best = common::BoardWidth::Small;
  double bestDistance = std::abs(points - common::BoardStyle::PointsOf(best));
  for (auto w : {common::BoardWidth::Medium, common::BoardWidth::Large}) {
    double d = std::abs(points - common::BoardStyle::PointsOf(w));
    // The strict comparison leaves a tie with the width tested earlier.
    if (d < bestDistance) {
      best = w;
      bestDistance = d;
    }
  }
  return best;
}

// Puts the capsule's right edge 8 * zoom inside the slot's and centres it on the slot's top edge,
// but no closer than 4 to the stage's left or top. A slot at Y 10 with a capsule 30 high would
// give -5, so 4 is used.
Vec BoardEditor::CapsuleAt(const Box& slot, double zoom, double cw, double ch) {
  return {std::max(4.0, slot.X + slot.Width - 8 * zoom - cw), std::max(4.0, slot.Y - ch / 2)};
}

// Finds where a dropped item goes, counted in the board without the faint item. Points and slots
// are both in island coordinates here, unlike slots_. With no slots, or a point past them all, the
// result is count, which appends.
std::int32_t BoardEditor::InsertionIndex(Vec p, std::int32_t count,
                                         std::optional<std::int32_t> faint,
                                         std::vector<motion::BoardSlot> slots, double points) {
  // Reading order matters because the first slot that matches wins. The slots come by value, so
  // the caller's order stays as it was.
  std::stable_sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) {
    if (a.Frame.Y != b.Frame.Y) return a.Frame.Y < b.Frame.Y;
    return a.Frame.X < b.Frame.X;
  });
  for (const auto& slot : slots) {
    if (faint && slot.Index == *faint) continue;
    // Slots after the faint item move down by one, since the result must not count it: with faint
    // 1, slot 3 becomes 2.
    std::int32_t h = slot.Index - (faint && *faint < slot.Index ? 1 : 0);
    h = std::min(count, h);
    const Box& f = slot.Frame;
    // A point above the slot's middle goes before it if the slot lies wholly below, the point is
    // left of its centre, or the slot is too wide to share a row. With points 336 the limit is
    // 151, so a slot 300 wide is judged by height alone.
    if (f.Y + f.Height / 2 > p.Y &&
        (f.Y > p.Y || f.X + f.Width / 2 > p.X || f.Width > (points - 36) / 2 + 1))
      return h;
    // In a slot's lower half, only the part left of its centre still goes before it.
    if (f.Y <= p.Y && p.Y < f.Y + f.Height && f.X + f.Width / 2 > p.X) return h;
  }
  return count;
}

bool BoardEditor::Show() {
  shown_ = host_.Editable().has_value();
  if (!shown_) {
    // The drag must end while drag_ is still known, so that the host also drops its preview.
    CancelDrag();
    hover_.reset();
    capsuleFor_.reset();
    last_ = {};
    return false;
  }
  Layout();
  return true;
}

void BoardEditor::Read() {
  slots_.clear();
  for (const auto& slot : host_.IslandSlots())
    slots_.push_back({slot.Index, host_.ToStage(slot.Frame)});
  panel_.reset();
  if (auto panel = host_.IslandPanel()) panel_ = host_.ToStage(*panel);
}

EditorLayout BoardEditor::Layout() {
  auto board = host_.Editable();
  // While the host can't answer, the previous layout is returned and slots_ and panel_ keep their
  // values.
  if (!board || !host_.Ready()) return last_;
  Read();
  double zoom = host_.Zoom();
  auto language = common::L10n::Current();
  EditorLayout layout;
  layout.Shown = shown_;
  for (const auto& slot : slots_) {
    EditorOutline o;
    o.Index = slot.Index;
    // The outline stands 4 * zoom outside the slot on each side: at zoom 2, a 100 by 50 slot gets
    // a 116 by 66 outline.
    o.Rect = {slot.Rect.X - 4 * zoom, slot.Rect.Y - 4 * zoom,
              std::max(1.0, slot.Rect.Width + 8 * zoom),
              std::max(1.0, slot.Rect.Height + 8 * zoom)};
    o.CornerRadius = 12 * zoom;
    // An empty Faint equals no index, so before a preview exists no outline is marked as dragged.
    if (drag_ && drag_->Faint == slot.Index) {
      o.StrokeAlpha = 179;
      o.StrokeThickness = 1.5;
    } else if (hover_ == slot.Index) {
      o.StrokeAlpha = 128;
    }
    if (slot.Index >= 0 && static_cast<std::size_t>(slot.Index) < board->Items.size()) {
      const auto& item = board->Items[static_cast<std::size_t>(slot.Index)];
      o.Name = Text::Stage::WidgetLine(BoardNames::Widget(language, item.Kind),
                                       BoardNames::Size(language, item.Size));
    }
    layout.Outlines.push_back(std::move(o));
  }
  auto edge = host_.Edge();
  bool free = panel_ && !drag_;
  // An empty edge offers both pulls. With an edge set, only the side facing away from it gets one.
  layout.LeftPull = free && (!edge || *edge == common::ScreenEdge::Right);
  layout.RightPull = free && edge != common::ScreenEdge::Right;
  if (panel_) {
    const Box& q = *panel_;
    // The pulls sit at the panel's middle, but at least 64 * zoom down and at least 30 above the
    // bottom. At zoom 1 a panel 400 high gives 200 and one 80 high gives 50.
    double c = std::min(q.Y + std::max(64.0, q.Height / 2 / zoom) * zoom, q.Y + q.Height - 30);
    layout.LeftPullAt = {q.X - 27, c - 30};
    layout.RightPullAt = {q.X + q.Width + 5, c - 30};
  }
  // The capsule over the hovered widget.
  capsuleFor_.reset();
  // capsuleFor_ is set only when the hovered index has both an item and a slot. ChooseSize and
  // Remove act on it, so it is worked out anew here.
  if (!drag_ && hover_ && *hover_ >= 0 && static_cast<std::size_t>(*hover_) < board->Items.size()) {
    for (const auto& slot : slots_) {
      if (slot.Index != *hover_) continue;
      const auto& item = board->Items[static_cast<std::size_t>(*hover_)];
      EditorCapsule capsule;
      capsule.Index = *hover_;
      capsule.Slot = slot.Rect;
      auto sizes = common::BoardWidgets::Sizes(item.Kind);
      // A kind with a single size gets a capsule without size choices.
      if (sizes.size() > 1) {
        capsule.Sizes = sizes;
        if (std::find(sizes.begin(), sizes.end(), item.Size) != sizes.end())
          capsule.Selected = item.Size;
      }
      capsuleFor_ = *hover_;
      layout.Capsule = std::move(capsule);
      break;
    }
  }
  last_ = layout;
  return last_;
}

// Keeps the whole board as it was at the press, because DragTo builds its previews from that copy.
// A press alone does not count as a move, so a plain click edits nothing.
void BoardEditor::PressOutline(std::int32_t index, Vec stagePoint) {
  auto board = host_.Editable();
  if (!board || index < 0 || static_cast<std::size_t>(index) >= board->Items.size()) return;
  Drag d;
  d.Start = *board;
  d.From = index;
  d.Item = board->Items[static_cast<std::size_t>(index)];
  d.StartPoint = stagePoint;
  drag_ = std::move(d);
}

// Returns true only when the key changed the board. Delete works with or without control, while Up
// and Down need it.
bool BoardEditor::OutlineKey(std::int32_t index, EditorKey key, bool control) {
  auto board = host_.Editable();
  if (!board || index < 0 || static_cast<std::size_t>(index) >= board->Items.size()) return false;
  auto i = static_cast<std::size_t>(index);
  const auto item = board->Items[i];
  if (key == EditorKey::Delete) {
    host_.Edited(Without(*board, i));
    return true;
  }
  if (!control) return false;
  if (key == EditorKey::Up && i > 0) {
    host_.Edited(Insert(Without(*board, i), i - 1, item));
    return true;
  }
  if (key == EditorKey::Down && i + 1 < board->Items.size()) {
    // Taking the item out first makes i + 1 the place after its old neighbour: moving A in A, B, C
    // leaves B, C, and inserting at 1 gives B, A, C.
    host_.Edited(Insert(Without(*board, i), i + 1, item));
    return true;
  }
  return false;
}

std::optional<EditorGhost> BoardEditor::Move(Vec stagePoint, const std::optional<Box>& capsule) {
  if (drag_) return DragTo(stagePoint);
  if (pulling_) return std::nullopt;
  // The capsule sticks out above its slot, so the hover is held while the pointer is on or near
  // it. Otherwise it could vanish before it is reached.
  if (capsule && holds(capsule->Inset(-6, -6), stagePoint)) return std::nullopt;
  // Same margin as the outlines in Layout, so the hover area matches what is drawn.
  double grow = 4 * host_.Zoom();
  std::optional<std::int32_t> found;
  for (const auto& slot : slots_)
    if (holds(slot.Rect.Inset(-grow, -grow), stagePoint)) {
      found = slot.Index;
      break;
    }
  Hover(found);
  return std::nullopt;
}

void BoardEditor::Leave() {
  if (!drag_) Hover(std::nullopt);
}

void BoardEditor::Hover(std::optional<std::int32_t> index) {
  // Spares a new layout for every pointer move within one widget.
  if (hover_ == index) return;
  hover_ = index;
  Layout();
}

void BoardEditor::ChooseSize(common::WidgetSize size) {
  auto board = host_.Editable();
  if (!board || !capsuleFor_ || *capsuleFor_ < 0 ||
      static_cast<std::size_t>(*capsuleFor_) >= board->Items.size())
    return;
  auto& item = board->Items[static_cast<std::size_t>(*capsuleFor_)];
  // Choosing the current size, or one the kind doesn't allow, sends no edit.
  if (item.Size == size || !common::BoardWidgets::Allows(item.Kind, size)) return;
  item.Size = size;
  host_.Edited(*board);
}

void BoardEditor::Remove() {
  auto board = host_.Editable();
  if (board && capsuleFor_ && *capsuleFor_ >= 0 &&
      static_cast<std::size_t>(*capsuleFor_) < board->Items.size())
    host_.Edited(Without(*board, static_cast<std::size_t>(*capsuleFor_)));
  // After a removal the old index would point at the widget that took its place.
  Hover(std::nullopt);
}

void BoardEditor::PressPull(bool left) {
  pulling_ = true;
  pullLeft_ = left;
}

void BoardEditor::Pull(double x) {
  auto board = host_.Editable();
  if (!pulling_ || !panel_ || !board) return;
  double zoom = host_.Zoom();
  // Written as a negation so that NaN is turned away along with zero and negative zoom.
  if (!(zoom > 0)) return;
  const Box& q = *panel_;
  // With an edge, the width is the distance from the panel's opposite side. Without one the panel
  // grows both ways, so the distance from its centre counts twice. For a panel at X 100, 300 wide,
  // zoom 1 and x 440, a right pull wants 340 with an edge and 380 without.
  double wanted = host_.Edge()
                      ? (pullLeft_ ? std::abs(q.X + q.Width - x) : std::abs(x - q.X)) / zoom
                      : 2 * std::abs(x - (q.X + q.Width / 2)) / zoom;
  auto width = NearestWidth(wanted);
  // Within the range of one width, further moves send no edit.
  if (width == board->Width) return;
  board->Width = width;
  host_.Edited(*board);
}

void BoardEditor::EndPull() {
  pulling_ = false;
  pullLeft_ = false;
}

bool BoardEditor::PullKey(bool left, EditorKey key) {
  auto board = host_.Editable();
  if (!board || (key != EditorKey::Left && key != EditorKey::Right)) return false;
  bool away = left ? key == EditorKey::Left : key == EditorKey::Right;
  int now = static_cast<int>(board->Width);
  // Relies on the widths being numbered 0 to 2 in order. At either end the key still counts as
  // handled, though nothing is edited.
  int next = std::clamp(now + (away ? 1 : -1), 0, 2);
  if (next != now) {
    board->Width = static_cast<common::BoardWidth>(next);
    host_.Edited(*board);
  }
  return true;
}

void BoardEditor::BeginTrayDrag(common::WidgetKind kind) {
  auto board = host_.Editable();
  if (!board) return;
  // An earlier drag is dropped first, so its preview does not outlive it.
  CancelDrag();
  Drag d;
  d.Start = *board;
  d.Item = {kind, common::BoardWidgets::DefaultSize(kind)};
  // A tray drag has no press point to measure from, so it skips the threshold. Its empty From
  // marks the item as new to the board.
  d.Moved = true;
  drag_ = std::move(d);
  Hover(std::nullopt);
}

std::optional<EditorGhost> BoardEditor::DragTo(Vec stagePoint) {
  if (!drag_ || !host_.Ready()) return std::nullopt;
  if (!drag_->Moved) {
    // Both axes must stay under the threshold for the press to remain a click.
    if (std::abs(stagePoint.X - drag_->StartPoint.X) < kDragThreshold &&
        std::abs(stagePoint.Y - drag_->StartPoint.Y) < kDragThreshold)
      return std::nullopt;
    drag_->Moved = true;
    Hover(std::nullopt);
  }
  Drag& d = *drag_;
  Vec p = host_.ToIsland(stagePoint);
  auto panel = host_.IslandPanel();
  bool over = panel && p.X >= panel->X - 36 && p.X <= panel->X + panel->Width + 36 &&
              p.Y >= panel->Y - 6 && p.Y <= panel->Y + panel->Height + 50;
  // Each step starts again from the board at the press, so previews don't pile up changes.
  common::BoardStyle base = d.From ? Without(d.Start, static_cast<std::size_t>(*d.From)) : d.Start;
  common::BoardStyle candidate = base;
  std::optional<std::int32_t> index;
  if (!over || (!d.From && base.Items.size() >= kMaxItems)) {
    // Away from the panel, a widget from the board is left out of the candidate, so letting go
    // removes it. A new one leaves the board as it was.
    if (d.From)
      d.Note = boardText("stage.releaseToRemove");
    else if (over)
      d.Note = Text::Stage::AtMost(static_cast<std::int64_t>(kMaxItems));
    else
      d.Note.reset();
  } else {
    index = InsertionIndex(p, static_cast<std::int32_t>(base.Items.size()), d.Faint,
                           host_.IslandSlots(), common::BoardStyle::PointsOf(d.Start.Width));
    candidate = Insert(base, static_cast<std::size_t>(*index), d.Item);
    d.Note.reset();
  }
  // The host hears only of real changes, not of each pointer move.
  if (!d.Working || *d.Working != candidate || index != d.Faint) {
    d.Working = candidate;
    d.Faint = index;
    host_.ShowWorking(d.Working, d.Faint);
  }
  // The host may end the drag during ShowWorking, and d would then refer to nothing, so drag_ is
  // checked and read afresh.
  if (!drag_) return std::nullopt;
  return EditorGhost{BoardNames::Widget(common::L10n::Current(), drag_->Item.Kind), drag_->Note};
}

void BoardEditor::EndDrag() {
  if (!drag_) return;
  Drag d = std::move(*drag_);
  // Cleared before the host is called, so that anything it asks of the editor, and the Layout
  // below, sees no drag.
  drag_.reset();
  host_.SetFaint(std::nullopt);
  // A drop that leaves the board equal to its start only withdraws the preview.
  if (d.Moved && d.Working && *d.Working != d.Start)
    host_.Edited(*d.Working);
  else if (d.Moved)
    host_.ShowWorking(std::nullopt, std::nullopt);
  Layout();
}

void BoardEditor::CancelDrag() {
  if (!drag_) return;
  bool moved = drag_->Moved;
  drag_.reset();
  host_.SetFaint(std::nullopt);
  if (moved) host_.ShowWorking(std::nullopt, std::nullopt);
}

void BoardEditor::ReviewHover(std::size_t i) {
  // Fills slots_ first, since i is a position in that list and not a board index.
  Layout();
  if (i < slots_.size()) Hover(slots_[i].Index);
}

std::optional<EditorGhost> BoardEditor::ReviewDrag(common::WidgetKind kind, double fx, double fy) {
  Layout();
  if (!panel_) return std::nullopt;
  // Copied because BeginTrayDrag can lead to a new Layout, which resets panel_. The fractions fx
  // and fy count from the panel's top left, so 0.5 and 0.5 is its centre.
  Box q = *panel_;
  BeginTrayDrag(kind);
  return DragTo({q.X + fx * q.Width, q.Y + fy * q.Height});
}

std::string BoardEditor::Describe() const {
  if (!shown_) return "editor off";
  std::string s = "editor: " + std::to_string(slots_.size()) + " outlines, capsule " +
                  (capsuleFor_ ? "over " + std::to_string(*capsuleFor_) : std::string("hidden")) +
                  "; grips " + (last_.LeftPull ? "left " : "") + (last_.RightPull ? "right" : "") +
                  "; drag ";
  if (!drag_) return s + "none";
  s += kindName(drag_->Item.Kind) + " faint " +
       (drag_->Faint ? std::to_string(*drag_->Faint) : std::string("none")) + " note \"" +
       drag_->Note.value_or("") + "\" working " +
       (drag_->Working ? std::to_string(drag_->Working->Items.size()) : std::string());
  return s;
}

}  // namespace oskel::settings

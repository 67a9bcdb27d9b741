// Where the panel stands, its closed shape, where characters without an
// island place enter and leave, and what each frame shows of it.

#include <algorithm>

#include "motion/stage/edge_layout.h"
#include "motion/stage/pill.h"
#include "motion/stage/stage.h"

namespace oskel::motion {

namespace {

// Reads settings.Edge without a check, so callers must first make sure that an edge is set.
EdgeLayout layoutOf(const StageSettings& settings) {
  return EdgeLayout::Make(*settings.Edge, settings.WindowWidth, settings.WindowHeight,
                          settings.EdgeStrip);
}

}  // namespace

// Fits the scene's wanted size into the window. The result has x counted from the window's middle
// and y down from its top, which is why the edge cases work in window coordinates and subtract W /
// 2 at the end.
Box Stage::PanelFrameFor(const PanelScene& scene) const {
  const double w = scene.Width;
  const double h = scene.Height;
  if (!settings_.Edge)
    return {-w / 2, 1, w, std::min(h, std::max(126.0, settings_.WindowHeight - 9))};
  EdgeLayout layout = layoutOf(settings_);
  const double W = layout.Width;
  if (layout.IsBottom()) {
    double width = std::min(w, W - 24);
    double height = std::min(h, layout.Height);
    // Starts 40 before the anchor but stays 12 away from both sides. As width is at most W - 24,
    // the right-hand limit never drops below 12.
    double x = std::min(std::max(12.0, layout.Anchor - 40), W - width - 12);
    return {x - W / 2, layout.Height - height, width, height};
  }
  double width = std::min(w, W);
  // The strip's length is held between 126 and 480 to give the height limit, so on a very short
  // strip the panel may be longer than the strip itself.
  double height = std::min(h, std::max(126.0, std::min(480.0, layout.End - layout.Start)));
  // The outer limit is never less than Start, so a panel longer than its strip begins at Start and
  // runs past End.
  double y = std::min(std::max(layout.Start, layout.Anchor - 60),
                      std::max(layout.Start, layout.End - height));
  double x = *settings_.Edge == common::ScreenEdge::Right ? W - width : 0;
  return {x - W / 2, y, width, height};
}

// The shape the panel grows from and shrinks to. Without an edge it is the pill as it stands at t.
// At an edge it is the panel's own frame moved out by its full width or height, so the size stays
// the same and panelFrame_ must be set beforehand.
Box Stage::Collapsed(double t) const {
  if (!settings_.Edge) {
    double left = pillLeft_.At(t).V;
    return {left, 1, pillRight_.At(t).V - left, 22};
  }
  switch (*settings_.Edge) {
    case common::ScreenEdge::Left:
      return panelFrame_.Offset(-panelFrame_.Width, 0);
    case common::ScreenEdge::Right:
      return panelFrame_.Offset(panelFrame_.Width, 0);
    case common::ScreenEdge::Bottom:
      return panelFrame_.Offset(0, panelFrame_.Height);
  }
  return panelFrame_;
}

// Without an edge the point is the pill's middle: top 1 plus half of 22 gives 12. At an edge only
// x needs shifting, because y already counts from the window's top.
Vec Stage::CameraPoint() const {
  if (!settings_.Edge) return {0, 12};
  EdgeLayout layout = layoutOf(settings_);
  Vec p = layout.Point(layout.Along(0), -5);
  return {p.X - layout.Width / 2, p.Y};
}

// Names the corners on the side facing away from the screen edge.
PanelCorners Stage::Corners() const {
  if (!settings_.Edge) return PanelCorners::All;
  switch (*settings_.Edge) {
    case common::ScreenEdge::Left:
      return PanelCorners::Right;
    case common::ScreenEdge::Right:
      return PanelCorners::Left;
    case common::ScreenEdge::Bottom:
      return PanelCorners::Top;
  }
  return PanelCorners::All;
}

std::optional<PanelView> Stage::PanelViewAt(double t) const {
  if (panelPhase_ == PanelPhase::Closed || !panelScene_) return std::nullopt;
  PanelView view;
  view.Shape = panelShape_.At(t);
  // Content laid out for the final frame travels with the sliding shape. On the left edge, a fully
  // collapsed 340 wide panel gives an offset of -340.
  if (settings_.Edge)
    view.ContentOffset = {view.Shape.X - panelFrame_.X, view.Shape.Y - panelFrame_.Y};
  std::vector<const PanelActor*> ordered;
  for (const auto& [key, actor] : panelActors_) ordered.push_back(actor.get());
  // Puts helpers after the other characters. The sort is stable, so each group keeps the order of
  // panelActors_ and does not shuffle between frames.
  std::stable_sort(ordered.begin(), ordered.end(), [](const PanelActor* a, const PanelActor* b) {
    return !a->Helper && b->Helper;
  });
  std::vector<PanelCharacterView> characters;
  for (const auto* actor : ordered) {
    double s = actor->Size.At(t).V;
    // Face rig drawings are taller than wide: a size of 31 gives a height of 33.5. The box below
    // is centred on the position, so the extra height spreads evenly above and below.
    double height = settings_.Pack.FaceRig ? s * 3.35 / 3.1 : s;
    Vec p = actor->Position.At(t);
    PanelCharacterView c;
    c.Key = actor->Key;
    c.TeamId = actor->TeamId;
    c.Drawing = actor->Drawing ? *actor->Drawing : settings_.Pack.Drawing(actor->Ordinal);
    c.State = actor->State;
    c.Box = {p.X - s / 2, p.Y - height / 2, s, height};
    c.Opacity = actor->Opacity.At(t).V;
    c.Animates = actor->Animates;
    c.Helper = actor->Helper;
    c.Seed = actor->Seed;
    // Agent stays unset when the character stands on the island under its team's own id.
    if (actor->IslandKey != actor->TeamId) c.Agent = actor->IslandKey;
    characters.push_back(std::move(c));
  }
  view.Characters = shareList(std::move(characters));
  view.Radius = panelRadius_.At(t).V;
  view.Corners = Corners();
  view.Frame = panelFrame_;
  view.ContentOpacity = contentFade_.At(t).V;
  view.ClosedOpacity = closedFade_.At(t).V;
  view.Scene = *panelScene_;
  view.Attended = PanelAttended();
  return view;
}

// Fades an island character by presence, working on a copy. The key must be formed as in
// panelHeld_, by agent or by team, or a character held by the panel would show twice.
CharacterView Stage::ClosedView(const CharacterView& view, double presence) const {
  const std::string& key = settings_.PerAgent ? view.Key() : view.TeamId;
  CharacterView out = view;
  if (panelHeld_.count(key)) {
    out.Opacity = 0;
    out.Badge.reset();
    return out;
  }
  out.Opacity *= presence;
  // The badge has its own opacity and would stay bright if only the character were scaled.
  if (out.Badge) out.Badge->Opacity *= presence;
  return out;
}

// Without an edge the box starts at 0, not at the frame's top of 1, so the row above the panel
// counts as panel too. A held box from a tab change widens it further.
Box Stage::PanelHitBox() const {
  Box box = settings_.Edge
                ? panelFrame_
                : Box{panelFrame_.X, 0, panelFrame_.Width, panelFrame_.Y + panelFrame_.Height};
  return tabHold_ ? box.Union(*tabHold_) : box;
}

// Lists the pointer targets for the current phase. The island's own hits_ count only while the
// panel is closed. While it is up and attended, the panel comes first and its inner targets
// follow; unattended, only the middle remains, and at an edge nothing.
std::vector<HitBox> Stage::CurrentHits() const {
  if (panelPhase_ == PanelPhase::Closed) {
    if (settings_.Edge || !settings_.Visible || !lastState_) return hits_;
    std::vector<HitBox> out;
    out.reserve(hits_.size() + 1);
    out.push_back(HitBox{PointerTarget::Middle(), Pill::MiddleTarget()});
    out.insert(out.end(), hits_.begin(), hits_.end());
    return out;
  }
  std::vector<HitBox> out;
  const bool attended = PanelAttended();
  if (attended) out.push_back(HitBox{PointerTarget::Panel(), PanelHitBox()});
  if (!settings_.Edge) out.push_back(HitBox{PointerTarget::Middle(), Pill::MiddleTarget()});
  if (attended && panelScene_) {
    for (const auto& hit : *panelScene_->Hits) {
      PointerTarget target;
      switch (hit.Kind) {
        case PanelHitKind::Tab:
          target.Kind = PointerTargetKind::PanelTab;
          target.Tab = hit.Tab;
          break;
        case PanelHitKind::Team:
          target.Kind = PointerTargetKind::PanelTeam;
          target.Id = hit.ProjectId;
          break;
        case PanelHitKind::Character:
          target.Kind = PointerTargetKind::PanelCharacter;
          target.Id = hit.ProjectId;
          break;
      }
      // Scene hits count from the panel's corner. They are placed by the final frame, not the
      // moving shape, so targets stand still while the panel opens.
      out.push_back(HitBox{target, hit.Frame.Offset(panelFrame_.X, panelFrame_.Y)});
    }
  }
  return out;
}

// Asks the same tracks that PanelViewAt samples; one left out here could still be changing while
// this reports rest.
bool Stage::PanelMoving(double t) const {
  if (panelPhase_ == PanelPhase::Closed) return false;
  if (panelShape_.Moving(t) || panelRadius_.Moving(t) || contentFade_.Moving(t) ||
      closedFade_.Moving(t))
    return true;
  return std::any_of(panelActors_.begin(), panelActors_.end(),
                     [&](const auto& a) { return a.second->Moving(t); });
}

// Covers the same four tracks and the actors as PanelMoving, so a new track belongs in both.
void Stage::PrunePanel(double t) {
  panelShape_.Prune(t);
  panelRadius_.Prune(t);
  contentFade_.Prune(t);
  closedFade_.Prune(t);
  for (auto& [key, actor] : panelActors_) actor->Prune(t);
}

}  // namespace oskel::motion

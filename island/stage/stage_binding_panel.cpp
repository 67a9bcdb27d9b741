// The opened panel: its shape with an optional see-through material, the
// painted scene and badges, one painted visual per group (repainted only
// when the group's signature changes), typing dots, the glow and the panel
// characters.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "island/stage/stage_binding.h"

namespace oskel::island {
namespace {

using comp::ObjectKind;
using comp::Vector2;
using comp::Vector3;
namespace prop = comp::prop;
using rig::gfx::Canvas;
using rig::gfx::Ink;
using rig::gfx::TextStyle;

// Colour channels come in on a 0 to 255 range and leave as 0 to 1, so 51 becomes 0.2. Opacity is
// already a fraction and goes through Opacity01 instead of being divided.
Ink PanelInk(const motion::PanelColour& c, double opacity) {
  return {c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, Opacity01(opacity)};
}

// `legible`: the smallest drawn size, in pixels, at which Chinese, Japanese
// or Korean text is drawn as text (0: always); `scale`: pixels per unit.
// Below it such a label is a faint bar of its width: at 6 px its strokes
// run together into a smudge, where Latin letters still read.
void Label(Canvas& canvas, const motion::PanelLabel& label, const std::string& locale, double dx,
           double dy, double legible = 0, double scale = 1) {
  TextStyle s;
  s.Language = locale;
  s.Size = label.Size;
  s.Weight = motion::WeightOf(label.Font);
  s.Centre = label.Align == motion::PanelAlign::Centre;
  s.Wrap = label.Lines > 1;
  s.Trailing = label.Align == motion::PanelAlign::Right;
  s.Trim = true;
  // A one-line label gets 4 units more height than its frame. PaintGroup adds the same 4 when it
  // measures its surface, so the two must change together or the text could be cut at the
  // surface's edge.
  double h = label.Lines < 2 ? label.Frame.Height + 4 : label.Frame.Height;
  if (!StageBinding::ReadsAsText(label.Text, label.Size * scale, legible)) {
    double room = std::max(1.0, label.Frame.Width);
    double width = rig::gfx::TextMetrics::Width(label.Text, s);
    // The number of bars is how many lines the text would fill, held between 1 and the label's own
    // limit. A width of 250 in a room of 100 gives ceil(2.5) = 3 bars of 100, 100 and 50; with a
    // limit of 2 both are 100. The inner max keeps the upper bound of clamp from falling below its
    // lower one, which would be undefined behaviour.
    int lines = std::clamp(static_cast<int>(std::ceil(width / room)), 1, std::max(1, label.Lines));
    double bar = label.Size * 0.45, pitch = label.Size * 1.3;
    auto ink = PanelInk(label.Ink(), label.Opacity);
    ink.A *= 0.6f;
    for (int i = 0; i < lines; ++i) {
      double w = i + 1 < lines ? room : std::min(room, width - room * i);
      double x = s.Centre ? (room - w) / 2 : s.Trailing ? room - w : 0;
      // Each bar sits in the middle of a line box 1.2 times the text size. At size 10 the bar is
      // 4.5 high, starts 3.75 below the top of its line, and the next one follows 13 lower.
      canvas.RoundedRectangle(label.Frame.X + dx + x,
                              label.Frame.Y + dy + i * pitch + (label.Size * 1.2 - bar) / 2, w, bar,
                              bar / 2, ink);
    }
    return;
  }
  canvas.Text(label.Text, s, label.Frame.X + dx, label.Frame.Y + dy, label.Frame.Width, h,
              PanelInk(label.Ink(), label.Opacity));
}

// Fills the box faintly and lays diagonal stripes over it, one every 6 units. A stripe runs down
// and to the right at 45 degrees, and `e` is the x at which it would meet the top edge. The loop
// starts left of the box by nearly its height, so that the stripes entering through the left side
// are drawn too.
void Hatch(Canvas& canvas, const motion::Box& f, double dx, double dy) {
  double X = f.X + dx, Y = f.Y + dy, W = f.Width, H = f.Height;
  canvas.RoundedRectangle(X, Y, W, H, 1, {1, 1, 1, 0.08f});
  for (double e = X + 1 - H; e < X + W; e += 6) {
    // Cuts the stripe to the box without a clip: as the slope is 1, its y at any x is x - e + Y.
    // For a 20 by 10 box at 0,0 the stripe with e = 15 runs from (15, 0) to (19, 4). The right
    // limit stops one unit short because the stripe is one unit wide.
    double g = std::max(X, e), o = std::min(e + H, X + W - 1);
    if (g < o)
      canvas.Polygon({{float(g), float(g - e + Y)},
                      {float(g + 1), float(g - e + Y)},
                      {float(o + 1), float(o - e + Y)},
                      {float(o), float(o - e + Y)}},
                     {1, 1, 1, 0.24f});
  }
}

// Draws a number as a row of separate digit cells with commas between thousands, all measured in
// units of the figure's scale. Cells are laid out from the left, and drawing stops once the next
// one would start more than half a unit past the frame's right edge.
void Drum(Canvas& canvas, const motion::PanelFigure& figure, const std::string& locale, double dx,
          double dy) {
  double s = figure.Scale, X = figure.Frame.X + dx, Y = figure.Frame.Y + dy, W = figure.Frame.Width;
  std::string t = std::to_string(figure.Value);
  std::size_t n = t.size();
  TextStyle digit = TextStyleOf(locale, 29.6 * s, 500, true),
            comma = TextStyleOf(locale, 23.2 * s, 400, true);
  double f = X;
  for (std::size_t i = 0; i < n && f < X + W + 0.5; ++i) {
    // The count of digits still to come decides the commas. For 1234567, n is 7, so commas fall
    // before i = 1 (6 left) and i = 4 (3 left); i = 0 is left out so that 123456 does not begin
    // with one.
    if (i > 0 && (n - i) % 3 == 0) {
      double ch = rig::gfx::TextMetrics::Height(",", comma, 100);
      canvas.Text(",", comma, f, Y + 40 * s - s - 0.8 * ch, 8 * s, ch + 1, {1, 1, 1, 0.3f});
      f += 8 * s + 2.8 * s;
    }
    canvas.RoundedRectangle(f, Y, 25.6 * s, 40 * s, 4 * s, {0.16f, 0.16f, 0.16f, 1});
    // Shades at the top and bottom and a dark line over a light one at mid height make the cell
    // look like a split drum. The digit is painted after them and so lies over the seam.
    canvas.RoundedRectangle(f, Y, 25.6 * s, 9 * s, 4 * s, {0, 0, 0, 0.35f});
    canvas.RoundedRectangle(f, Y + 31 * s, 25.6 * s, 9 * s, 4 * s, {0, 0, 0, 0.35f});
    canvas.RoundedRectangle(f, Y + 19 * s, 25.6 * s, s, 0, {0, 0, 0, 0.5f});
    canvas.RoundedRectangle(f, Y + 20 * s, 25.6 * s, s, 0, {1, 1, 1, 0.045f});
    std::string it(1, t[i]);
    double dh = rig::gfx::TextMetrics::Height(it, digit, 100);
    canvas.Text(it, digit, f, Y + (40 * s - dh) * 0.5, 25.6 * s, dh + 1, {1, 1, 1, 0.95f});
    f += 25.6 * s + 2.8 * s;
  }
}

comp::ObjectRef Rounded(StageBinding& b) {
  return b.Make(ObjectKind::RoundedRectangleGeometry);
}

}  // namespace

// Decides between text and bar for a whole label: a single character from the ranges below is
// enough to return false. With a limit of 6, a label drawn at 4.5 pixels stays text if it is
// purely Latin. A limit of zero or less lets everything through without decoding.
bool StageBinding::ReadsAsText(std::string_view text, double pixels, double legible) {
  if (!(legible > 0) || pixels >= legible) return true;
  // Han ideographs, kana and hangul: scripts whose glyphs need far more
  // pixels than Latin letters to be read.
  for (std::size_t i = 0; i < text.size();) {
    auto [c, n] = base::decodeUtf8Scalar(text, i);
    i += n;
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
        (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF))
      return false;
  }
  return true;
}

// Builds the panel's visual tree on the first call and returns at once on later ones, with
// panelRoot_ as the mark that it exists. Sizes and positions are left to ApplyPanel; only the
// parts that simply fill their parent get a relative size here.
void StageBinding::EnsurePanel() {
  if (panelRoot_) return;
  auto relative = [](const comp::ObjectRef& v) {
    v->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
  };
  panelRoot_ = Make(ObjectKind::ContainerVisual);
  relative(panelRoot_);
  panelShapeVisual_ = Make(ObjectKind::ShapeVisual);
  relative(panelShapeVisual_);
  panelGeometry_ = Rounded(*this);
  panelShape_ = Make(ObjectKind::SpriteShape);
  panelShape_->Set(prop::Geometry, panelGeometry_);
  panelShape_->Set(prop::FillBrush, ColourBrush({0, 0, 0, 1}));
  panelShapeVisual_->InsertAtTop(panelShape_);

  // The material is what lies behind the window with a black tone over it, cut to the panel's
  // outline by its own geometry. It starts hidden, matching the opaque black fill given to the
  // shape above; ApplyPanel switches the two together.
  panelMaterial_ = Make(ObjectKind::ContainerVisual);
  relative(panelMaterial_);
  panelMaterialGeometry_ = Rounded(*this);
  panelMaterialClip_ = Make(ObjectKind::GeometricClip);
  panelMaterialClip_->Set(prop::Geometry, panelMaterialGeometry_);
  panelMaterial_->Set(prop::Clip, panelMaterialClip_);
  auto backdrop = Make(ObjectKind::SpriteVisual);
  relative(backdrop);
  backdrop->Set(prop::Brush, Make(ObjectKind::HostBackdropBrush));
  panelTone_ = Make(ObjectKind::SpriteVisual);
  relative(panelTone_);
  panelTone_->Set(prop::Brush, ColourBrush({0, 0, 0, 1}));
  panelMaterial_->InsertAtTop(backdrop);
  panelMaterial_->InsertAtTop(panelTone_);
  panelMaterial_->Set(prop::IsVisible, false);

  panelContent_ = Make(ObjectKind::ContainerVisual);
  // The content needs a clip geometry of its own because the clip is measured in the content's
  // coordinates, which move with the content, while the outline's geometry is measured from the
  // panel root.
  panelContentGeometry_ = Rounded(*this);
  auto contentClip = Make(ObjectKind::GeometricClip);
  contentClip->Set(prop::Geometry, panelContentGeometry_);
  panelContent_->Set(prop::Clip, contentClip);
  panelSurface_ = Make(ObjectKind::SpriteVisual);
  panelGlow_ = Make(ObjectKind::SpriteVisual);
  panelGlow_->Set(prop::Size, Vector2{90, 90});
  auto glow = Make(ObjectKind::RadialGradientBrush);
  auto stop0 = Make(ObjectKind::ColorStop);
  stop0->Set(prop::Offset, 0.0);
  stop0->Set(prop::Color, comp::Color{31, 255, 255, 255});
  auto stop1 = Make(ObjectKind::ColorStop);
  stop1->Set(prop::Offset, 1.0);
  stop1->Set(prop::Color, comp::Color{0, 255, 255, 255});
  glow->InsertAtTop(stop0);
  glow->InsertAtTop(stop1);
  panelGlow_->Set(prop::Brush, glow);
  panelContent_->InsertAtTop(panelSurface_);
  panelContent_->InsertAtTop(panelGlow_);

  panelFigureLayer_ = Make(ObjectKind::ContainerVisual);
  relative(panelFigureLayer_);
  panelOverlay_ = Make(ObjectKind::ContainerVisual);
  badgeSurface_ = Make(ObjectKind::SpriteVisual);
  panelOverlay_->InsertAtTop(badgeSurface_);

  // The order here is the stacking order, bottom to top. The figure layer and the overlay are
  // siblings of the content, not children, so the content's clip does not cut them, and badges
  // appear over the figures.
  for (auto* v :
       {&panelShapeVisual_, &panelMaterial_, &panelContent_, &panelFigureLayer_, &panelOverlay_})
    panelRoot_->InsertAtTop(*v);
  root_->InsertAtTop(panelRoot_);
  panelGeometryNode_ = std::make_unique<Node>(panelGeometry_);
  panelMaterialNode_ = std::make_unique<Node>(panelMaterialGeometry_);
  panelContentClipNode_ = std::make_unique<Node>(panelContentGeometry_);
  panelContentNode_ = std::make_unique<Node>(panelContent_);
  panelOverlayNode_ = std::make_unique<Node>(panelOverlay_);
  // The outline, the material and the content clip share one glide so that their edges travel
  // together; content and overlay share another, which keeps badges in step with the scene beneath
  // them.
  if (smooth_) {
    panelGeometryNode_->Glide(shapeGlide_);
    panelMaterialNode_->Glide(shapeGlide_);
    panelContentClipNode_->Glide(shapeGlide_);
    panelContentNode_->Glide(glide_);
    panelOverlayNode_->Glide(glide_);
  }
}

// Brings the panel back above its siblings in root_. It is taken out before it is inserted again,
// and nothing happens while the panel is unbuilt or detached.
void StageBinding::RaisePanel() {
  if (!panelRoot_ || !panelRoot_->Parent()) return;
  root_->Remove(panelRoot_);
  root_->InsertAtTop(panelRoot_);
}

// Brings the visuals in line with the given view; `x` is the horizontal shift added to whatever is
// placed. Without a view the closed island's visuals return to full opacity and the panel is
// hidden and emptied, though its tree is kept for the next opening. With one, the order matters:
// build, shape, paint if needed, then opacities and figures.
void StageBinding::ApplyPanel(const std::optional<motion::PanelView>& view, double x) {
  double a = view ? view->ClosedOpacity : 1;
  auto closed = [&](const comp::ObjectRef& v) {
    if (!v) return;
    // The stored value is read first and written only when it is missing or different, so repeated
    // calls with the same view cause no property writes. The other opacity and radius helpers here
    // follow the same pattern.
    auto current = v->Get(prop::Opacity);
    auto* d = std::get_if<double>(&current);
    if (!d || *d != a) v->Set(prop::Opacity, a);
  };
  closed(pillVisual_);
  closed(materialBox_);
  closed(stripLayer_);
  closed(stripMaterial_);
  if (!view) {
    if (panelRoot_ && panelShown_) {
      panelRoot_->Set(prop::IsVisible, false);
      panelShown_ = false;
      DropPanelFigures(nullptr);
      ForgetGroups();
      // Must go along with ForgetGroups: if the old scene were still remembered, opening again
      // with an equal scene would skip PaintPanel and show no groups.
      paintedScene_.reset();
    }
    return;
  }
  EnsurePanel();
  if (!panelShown_) {
    panelRoot_->Set(prop::IsVisible, true);
    panelShown_ = true;
  }
  double X = view->Shape.X, Y = view->Shape.Y, W = view->Shape.Width, H = view->Shape.Height,
         R = view->Radius;
  // The geometry has one radius for all four corners. To keep only some of them round, the
  // rectangle is stretched by the radius on the opposite side, which pushes the unwanted round
  // corners past the requested box. For Right, X = 100, W = 300 and R = 20 become 80 and 320, so
  // the right edge stays at 400.
  switch (view->Corners) {
    case motion::PanelCorners::All:
      break;
    case motion::PanelCorners::Left:
      W += R;
      break;
    case motion::PanelCorners::Right:
      X -= R, W += R;
      break;
    case motion::PanelCorners::Top:
      H += R;
      break;
  }
  Vector2 radius{static_cast<float>(R), static_cast<float>(R)};
  Vector2 offset{static_cast<float>(x + X), static_cast<float>(Y)},
      size{static_cast<float>(W), static_cast<float>(H)};
  auto setRadius = [&](const comp::ObjectRef& g) {
    auto cur = g->Get(prop::CornerRadius);
    auto* v = std::get_if<Vector2>(&cur);
    if (!v || !(*v == radius)) g->Set(prop::CornerRadius, radius);
  };
  setRadius(panelGeometry_);
  panelGeometryNode_->ShapeOffset(offset);
  panelGeometryNode_->ShapeSize(size);
  // Brushes are made again only when the setting changes. The tone never clears completely: a
  // transparency of 0.5 gives it an opacity of 0.7, and 1 or more gives 0.4.
  if (PanelTransparency != appliedTransparency_) {
    appliedTransparency_ = PanelTransparency;
    bool see = PanelTransparency > 0;
    panelShape_->Set(prop::FillBrush, ColourBrush({0, 0, 0, see ? 0.0 : 1.0}));
    panelMaterial_->Set(prop::IsVisible, see);
    panelTone_->Set(prop::Opacity, 1 - 0.6 * std::clamp(PanelTransparency, 0.0, 1.0));
  }
  // The material's geometry is left alone while it is hidden. This runs after the switch above, so
  // a panel that has just become see-through gets its current outline in the same call.
  if (PanelTransparency > 0) {
    setRadius(panelMaterialGeometry_);
    panelMaterialNode_->ShapeOffset(offset);
    panelMaterialNode_->ShapeSize(size);
  }
  const auto& frame = view->Frame;
  double cx = frame.X + x + view->ContentOffset.X, cy = frame.Y + view->ContentOffset.Y;
  panelContentNode_->Offset({static_cast<float>(cx), static_cast<float>(cy), 0});
  // The height covers the whole scene even when the frame is shorter, because the group layer
  // takes its size from this visual. What sticks out is cut by the clip.
  panelContentNode_->Size({static_cast<float>(frame.Width),
                           static_cast<float>(std::max(frame.Height, view->Scene.Height))});
  setRadius(panelContentGeometry_);
  // Subtracting the content's origin cancels its movement, so the clip stays on the panel while
  // the content shifts. With X = 10, frame.X = 16 and a content offset of 8, the clip sits at -14
  // inside content placed at x + 24, which is again x + 10.
  panelContentClipNode_->ShapeOffset({static_cast<float>(x + X - cx), static_cast<float>(Y - cy)});
  panelContentClipNode_->ShapeSize(size);
  panelOverlayNode_->Offset({static_cast<float>(cx), static_cast<float>(cy), 0});
  // An island that has shown no character yet has no rig context: the panel
  // over no agents is what makes it, or the card would stay bare.
  auto* rig = cast_.EnsureRig();
  double scale = rig ? rig->Scale() : 1;
  if (!paintedScene_ || !(*paintedScene_ == view->Scene) || scale != paintedScale_)
    PaintPanel(view->Scene);
  // Removes faded-out groups whose time is up. It runs after painting, since PaintPanel may itself
  // have emptied the list through ForgetGroups.
  double now = compositor_.Now();
  for (auto it = fading_.begin(); it != fading_.end();) {
    if (it->second <= now) {
      groupLayer_->Remove(it->first);
      it = fading_.erase(it);
    } else {
      ++it;
    }
  }
  // The content opacity is set on each painted part and not on their parent, and it leaves the
  // figures out: they get their own opacity through Place below.
  double q = Opacity01(view->ContentOpacity);
  auto opacity = [&](const comp::ObjectRef& v) {
    if (!v) return;
    auto cur = v->Get(prop::Opacity);
    auto* d = std::get_if<double>(&cur);
    if (!d || *d != q) v->Set(prop::Opacity, q);
  };
  opacity(panelSurface_);
  opacity(badgeSurface_);
  opacity(groupLayer_);
  if (view->Scene.Glow) {
    panelGlow_->Set(prop::IsVisible, true);
    // The glow is 90 units square, so this puts its centre at the given x and one unit below the
    // given y.
    panelGlow_->Set(prop::Offset, Vector3{static_cast<float>(view->Scene.Glow->X - 45),
                                          static_cast<float>(view->Scene.Glow->Y - 44), 0});
    opacity(panelGlow_);
  } else {
    auto cur = panelGlow_->Get(prop::IsVisible);
    auto* b = std::get_if<bool>(&cur);
    if (!b || *b) panelGlow_->Set(prop::IsVisible, false);
  }
  // Collects the keys in use and makes the missing figures before any is placed, so the loop below
  // can dereference each entry. Stacking is settled at creation: helpers go beneath the figures
  // already there, others on top.
  std::set<std::string> keys;
  const auto& characters = motion::itemsOf(view->Characters);
  for (const auto& c : characters) {
    keys.insert(c.Key);
    auto& figure = panelFigures_[c.Key];
    if (!figure) {
      std::uint64_t seed = c.Seed ? *c.Seed : Seed(c.Agent ? *c.Agent : c.TeamId);
      figure = NewFigure(c.Key, c.TeamId, seed, false);
      if (c.Helper)
        panelFigureLayer_->InsertAtBottom(figure->Outer);
      else
        panelFigureLayer_->InsertAtTop(figure->Outer);
    }
  }
  // The figures that move are made first: where the cast keeps no more
  // scenes alive, those that stand still are the ones drawn from pictures.
  for (bool animates : {true, false})
    for (const auto& c : characters) {
      if (c.Animates != animates) continue;
      Place(*panelFigures_[c.Key], c.Drawing, c.State, 0,
            c.Animates ? motion::MotionLevel::Full : motion::MotionLevel::Still, c.Box,
            motion::Xform::Identity(), FaintOf(c.Key) * c.Opacity, x, !c.Animates,
            c.Animates ? std::nullopt : std::optional<double>(1.1), std::nullopt);
    }
  // Comes last, once `keys` holds each character of this view; a figure whose key is not among
  // them is dropped.
  DropPanelFigures(&keys);
}

// Repaints the base surface and the badges in full, and leaves it to SyncGroups to repaint only
// the groups that changed. Without a rig it returns before remembering the scene, so a first paint
// that could not happen is tried again on the next ApplyPanel.
void StageBinding::PaintPanel(const motion::PanelScene& scene) {
  auto* rig = cast_.EnsureRig();
  if (!rig) return;
  // Signatures are compared without the scale, so groups painted at the old scale would pass as
  // unchanged. They are thrown away here, before paintedScale_ is overwritten.
  if (rig->Scale() != paintedScale_) ForgetGroups();
  paintedScene_ = scene;
  paintedScale_ = rig->Scale();
  SyncGroups(scene);
  double w = scene.Width, h = std::max(1.0, scene.Height);
  std::string locale = locale_;
  auto base = rig->Paint(w, h, [&](Canvas& canvas) {
    for (const auto& b : motion::itemsOf(scene.Blocks))
      canvas.RoundedRectangle(b.Frame.X, b.Frame.Y, b.Frame.Width, b.Frame.Height, b.Radius,
                              PanelInk(b.Colour, b.Opacity));
    for (const auto& hatch : motion::itemsOf(scene.Hatches)) Hatch(canvas, hatch.Frame, 0, 0);
    if (scene.Figure) Drum(canvas, *scene.Figure, locale, 0, 0);
    for (const auto& l : motion::itemsOf(scene.Labels))
      Label(canvas, l, locale, 0, 0, LegibleCjkPixels, rig->Scale());
  });
  panelSurface_->Set(prop::Brush, SurfaceBrush(base));
  panelSurface_->Set(prop::Size, Vector2{static_cast<float>(w), static_cast<float>(h)});
  // The badges are painted over the whole DIPs of their own box only: a
  // surface of the panel's size held a second panel of pixels, nearly all
  // of them empty (15 MB at scale 4).
  double x0 = w, y0 = h, x1 = 0, y1 = 0;
  for (const auto& b : motion::itemsOf(scene.Badges)) {
    x0 = std::min(x0, b.Frame.X);
    y0 = std::min(y0, b.Frame.Y);
    x1 = std::max(x1, b.Frame.X + b.Frame.Width);
    y1 = std::max(y1, b.Frame.Y + b.Frame.Height);
  }
  x0 = std::floor(std::max(0.0, x0 - 1));
  y0 = std::floor(std::max(0.0, y0 - 1));
  x1 = std::ceil(std::min(w, x1 + 1));
  y1 = std::ceil(std::min(h, y1 + 1));
  if (!(x1 > x0) || !(y1 > y0)) x0 = y0 = 0, x1 = y1 = 1;
  auto badges = rig->Paint(x1 - x0, y1 - y0, [&](Canvas& canvas) {
    TextStyle style = TextStyleOf(locale, 9.5, 600, true);
    for (const auto& b : motion::itemsOf(scene.Badges)) {
      canvas.RoundedRectangle(b.Frame.X - x0, b.Frame.Y - y0, b.Frame.Width, b.Frame.Height, 6.5,
                              {1, 1, 1, 1});
      std::string t = std::to_string(b.Count);
      double th = rig::gfx::TextMetrics::Height(t, style, 1000);
      canvas.Text(t, style, b.Frame.X - x0, b.Frame.Y - y0 + (b.Frame.Height - th) * 0.5,
                  b.Frame.Width, th + 1, {0, 0, 0, 1});
    }
  });
  badgeSurface_->Set(prop::Brush, SurfaceBrush(badges));
  badgeSurface_->Set(prop::Offset, Vector3{static_cast<float>(x0), static_cast<float>(y0), 0});
  badgeSurface_->Set(prop::Size, Vector2{static_cast<float>(x1 - x0), static_cast<float>(y1 - y0)});
}

// Matches the group visuals to the scene by key. An equal signature keeps the visual, a different
// one gets a new visual in place of the old, and a key that is no longer in the scene loses its
// visual at once, without a fade.
void StageBinding::SyncGroups(const motion::PanelScene& scene) {
  if (!groupLayer_) {
    groupLayer_ = Make(ObjectKind::ContainerVisual);
    groupLayer_->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
    // Placed directly above the base surface, which leaves the glow on top of the groups.
    panelContent_->InsertAbove(groupLayer_, panelSurface_);
  }
  std::set<std::string> noted;
  for (const auto& g : motion::itemsOf(scene.Groups)) {
    noted.insert(g.Key);
    std::string sig = g.Signature();
    auto it = groups_.find(g.Key);
    if (it != groups_.end() && it->second.Signature == sig) continue;
    auto visual = PaintGroup(g);
    groupLayer_->InsertAtTop(visual);
    if (it != groups_.end()) {
      // Holds its own reference to the old visual, because the entry in groups_ is overwritten
      // further down while the fade may still need it.
      auto old = it->second.Visual;
      if (scene.Turn && smooth_) {
        // The old group fades out and leaves; the new one rises 4 DIP into place while it fades in.
        auto out = comp::Animation::KeyFrames(comp::ValueKind::Scalar);
        // Starting from the current value avoids a jump: a group already dimmed to 0.32 fades from
        // there and does not flash to full first. The duration set below must agree with the time
        // put into fading_.
        out->InsertExpression(0, "this.StartingValue");
        out->Insert(1, 0.0, comp::Easing::Linear());
        out->Duration = 0.15;
        old->StartAnimation(prop::Opacity, out);
        auto in = comp::Animation::KeyFrames(comp::ValueKind::Scalar);
        in->Insert(0, 0.0);
        in->Insert(1, 1.0, comp::Easing::Linear());
        in->Duration = 0.45;
        visual->StartAnimation(prop::Opacity, in);
        auto rise = comp::Animation::KeyFrames(comp::ValueKind::Vector3);
        rise->Insert(0, Vector3{0, 4, 0});
        rise->Insert(1, Vector3{0, 0, 0}, comp::Easing::CubicBezier({0.42f, 0}, {0.58f, 1}));
        rise->Duration = 0.45;
        visual->StartAnimation(prop::Offset, rise);
        old->Set(prop::Opacity, 0.0);
        // Taken out by the first frame after its fade.
        fading_.push_back({old, compositor_.Now() + 0.15});
      } else {
        groupLayer_->Remove(old);
      }
    }
    groups_[g.Key] = {visual, sig};
  }
  for (auto it = groups_.begin(); it != groups_.end();) {
    if (noted.count(it->first)) {
      ++it;
    } else {
      groupLayer_->Remove(it->second.Visual);
      it = groups_.erase(it);
    }
  }
  std::optional<std::string> f =
      Faint ? std::optional<std::string>(std::to_string(*Faint)) : std::nullopt;
  for (auto& [key, group] : groups_) {
    double o = f && key == *f ? 0.32 : 1;
    auto cur = group.Visual->Get(prop::Opacity);
    auto* d = std::get_if<double>(&cur);
    // A visual with no stored opacity counts as 1, so a new group that is not dimmed is not
    // written to.
    if ((d && *d != o) || (!d && o != 1)) group.Visual->Set(prop::Opacity, o);
  }
}

// Paints one group onto a surface just large enough for its parts and returns it in a container
// that stays at the panel's origin. A group with nothing to draw gives an empty container, which
// SyncGroups can still track by key.
comp::ObjectRef StageBinding::PaintGroup(const motion::PanelGroup& g) {
  auto container = Make(ObjectKind::ContainerVisual);
  motion::Box bounds;
  bool any = false;
  auto add = [&](const motion::Box& b) {
    // The first box is taken as it is; a union with the default box could stretch the bounds
    // towards the origin.
    bounds = any ? bounds.Union(b) : b;
    any = true;
  };
  for (const auto& b : motion::itemsOf(g.Blocks)) add(b.Frame);
  for (const auto& b : motion::itemsOf(g.Rounded)) add(b.Frame);
  for (const auto& l : motion::itemsOf(g.Labels))
    add({l.Frame.X, l.Frame.Y, l.Frame.Width, l.Frame.Height + 4});
  for (const auto& f : motion::itemsOf(g.Figures)) add(f.Frame);
  for (const auto& d : motion::itemsOf(g.Dots)) add(d.Frame);
  if (!any) return container;
  bounds = bounds.Inset(-1, -1);
  auto* rig = cast_.EnsureRig();
  if (!rig) return container;
  // Moves panel coordinates onto the small surface. With bounds.X = 9 a block at 10 is painted at
  // 1, and the sprite's offset of 9 puts it back at 10.
  double dx = -bounds.X, dy = -bounds.Y;
  std::string locale = locale_;
  auto surface = rig->Paint(bounds.Width, bounds.Height, [&](Canvas& canvas) {
    for (const auto& b : motion::itemsOf(g.Blocks))
      canvas.RoundedRectangle(b.Frame.X + dx, b.Frame.Y + dy, b.Frame.Width, b.Frame.Height,
                              b.Radius, PanelInk(b.Colour, b.Opacity));
    for (const auto& b : motion::itemsOf(g.Rounded))
      canvas.RoundedCorners(b.Frame.X + dx, b.Frame.Y + dy, b.Frame.Width, b.Frame.Height,
                            b.TopLeft, b.TopRight, b.BottomRight, b.BottomLeft,
                            PanelInk(b.Colour, b.Opacity));
    for (const auto& f : motion::itemsOf(g.Figures)) Drum(canvas, f, locale, dx, dy);
    for (const auto& l : motion::itemsOf(g.Labels))
      Label(canvas, l, locale, dx, dy, LegibleCjkPixels, rig->Scale());
  });
  auto sprite = Make(ObjectKind::SpriteVisual);
  sprite->Set(prop::Brush, SurfaceBrush(surface));
  sprite->Set(prop::Size,
              Vector2{static_cast<float>(bounds.Width), static_cast<float>(bounds.Height)});
  sprite->Set(prop::Offset, Vector3{static_cast<float>(bounds.X), static_cast<float>(bounds.Y), 0});
  container->InsertAtTop(sprite);
  // The dots are separate visuals because they animate. They use panel coordinates unchanged, as
  // the container itself has no offset.
  for (const auto& d : motion::itemsOf(g.Dots)) Dots(container, d.Frame);
  return container;
}

// Adds three round 6-unit dots that share one painted brush, 10 units apart and centred on the
// frame's height: a frame at x = 20 puts them at 21, 31 and 41. Without smooth motion they stand
// still at falling opacities.
void StageBinding::Dots(const comp::ObjectRef& container, const motion::Box& frame) {
  auto* rig = cast_.EnsureRig();
  if (!rig) return;
  auto brush = SurfaceBrush(rig->Paint(6, 6, [](Canvas& c) {
    c.RoundedRectangle(0, 0, 6, 6, 3, {1, 1, 1, 0.62f});
  }));
  const double still[] = {1, 0.62, 0.36};
  for (int i = 0; i < 3; ++i) {
    auto dot = Make(ObjectKind::SpriteVisual);
    dot->Set(prop::Size, Vector2{6, 6});
    dot->Set(prop::Brush, brush);
    Vector3 b{static_cast<float>(frame.X + 1 + 10 * i),
              static_cast<float>(frame.Y + frame.Height * 0.5 - 3), 0};
    dot->Set(prop::Offset, b);
    container->InsertAtTop(dot);
    if (smooth_) {
      auto pulse = comp::Animation::KeyFrames(comp::ValueKind::Scalar);
      // Over 1.2 seconds a dot brightens for 0.36 s, dims for 0.36 s and rests for 0.48 s. The
      // delay of 0.18 s per dot makes the wave run from left to right. The hop below uses the same
      // times, so a dot is brightest at its highest point.
      pulse->Insert(0, 0.25);
      pulse->Insert(0.3f, 1.0, comp::Easing::Linear());
      pulse->Insert(0.6f, 0.25, comp::Easing::Linear());
      pulse->Insert(1, 0.25, comp::Easing::Linear());
      pulse->Duration = 1.2;
      pulse->Iteration = comp::IterationBehavior::Forever;
      pulse->DelayTime = 0.18 * i;
      dot->StartAnimation(prop::Opacity, pulse);
      auto hop = comp::Animation::KeyFrames(comp::ValueKind::Vector3);
      // The keyframes are whole positions, not distances, so each one has to contain the dot's
      // base position.
      hop->Insert(0, b);
      hop->Insert(0.3f, Vector3{b.X, b.Y - 2, 0}, comp::Easing::Linear());
      hop->Insert(0.6f, b, comp::Easing::Linear());
      hop->Insert(1, b, comp::Easing::Linear());
      hop->Duration = 1.2;
      hop->Iteration = comp::IterationBehavior::Forever;
      hop->DelayTime = 0.18 * i;
      dot->StartAnimation(prop::Offset, hop);
    } else {
      dot->Set(prop::Opacity, still[i]);
    }
  }
}

// Drops the figures whose key is not in `keep`; a null pointer means that none is kept.
void StageBinding::DropPanelFigures(const std::set<std::string>* keep) {
  for (auto it = panelFigures_.begin(); it != panelFigures_.end();) {
    if (keep && keep->count(it->first)) {
      ++it;
    } else {
      Drop(*it->second, panelFigureLayer_);
      it = panelFigures_.erase(it);
    }
  }
}

// The layer, the map and the fade list are emptied together. An entry left in fading_ would later
// be removed from a layer that no longer holds it. The layer itself stays for reuse.
void StageBinding::ForgetGroups() {
  if (groupLayer_) groupLayer_->RemoveAll();
  groups_.clear();
  fading_.clear();
}

// Gives 0.32 for a figure whose key names the dimmed seat, otherwise 1. The seat is the last part
// but one between '#' marks: in "a#3#b" it is 3. Keys with fewer than three parts are never
// dimmed.
double StageBinding::FaintOf(const std::string& key) const {
  if (!Faint) return 1;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto hash = key.find('#', start);
    parts.push_back(
        key.substr(start, hash == std::string::npos ? std::string::npos : hash - start));
    if (hash == std::string::npos) break;
    start = hash + 1;
  }
  if (parts.size() < 3) return 1;
  std::string seat = parts[parts.size() - 2];
  auto b = seat.find_first_not_of(" \t");
  auto e = seat.find_last_not_of(" \t");
  if (b == std::string::npos) return 1;
  seat = seat.substr(b, e - b + 1);
  // from_chars accepts neither leading blanks nor a plus sign, so both are taken off first. The
  // whole part must then be a number: "3b" or a value too large for an int leaves the figure at
  // full opacity.
  if (!seat.empty() && seat[0] == '+') seat.erase(0, 1);
  int value = 0;
  auto [p, ec] = std::from_chars(seat.data(), seat.data() + seat.size(), value);
  return ec == std::errc() && p == seat.data() + seat.size() && value == *Faint ? 0.32 : 1;
}

}  // namespace oskel::island

// The parts of the binding beside the pill and the characters: the edge
// strip, the overflow chip with its rolling count, coins, the finish moment,
// count badges, bubbles, and the cache of painted texts they share.

#include <algorithm>
#include <cmath>

#include "island/stage/stage_binding.h"
#include "motion/vocabulary/geometry.h"

namespace oskel::island {
namespace {

using comp::ObjectKind;
using comp::Vector2;
using comp::Vector3;
namespace prop = comp::prop;
using rig::gfx::Ink;
using rig::gfx::TextStyle;

// Replaces the opacity rather than multiplying it, and works on a copy, so a ground's own mark
// stays as it was. The callers pass 1 to make a translucent mark solid.
GroundColour Alpha(GroundColour c, double a) {
  c.A = a;
  return c;
}

// Used to build cache keys: two sizes that format alike share one painted picture.
std::string Num(double v) {
  return motion::formatNumber(v);
}

}  // namespace

// ----- Roll -----

Roll::Roll(StageBinding& binding, const comp::ObjectRef& parent, TextStyle style, Ink colour)
    : binding_(binding), style_(std::move(style)), colour_(colour) {
  box_ = binding_.Make(ObjectKind::ContainerVisual);
  // The clip cuts the box at its own edges, so a line one height away is out of sight until it
  // slides in.
  box_->Set(prop::Clip, binding_.Make(ObjectKind::InsetClip));
  parent->InsertAtTop(box_);
}

// Sprites are keyed by their text: a line whose text is still wanted keeps its sprite and just
// moves, the others are removed, and missing ones are painted. An unchanged count therefore costs
// no painting.
void Roll::Show(const motion::RollView& view, double width, double height, bool smooth) {
  // The pictures were painted for the old box, so a new size drops them all and the loop below
  // paints them afresh.
  if (width != width_ || height != height_) {
    for (auto& [t, line] : sprites_) box_->Remove(line.Visual);
    sprites_.clear();
    width_ = width;
    height_ = height;
    box_->Set(prop::Size, Vector2{static_cast<float>(width), static_cast<float>(height)});
  }
  std::vector<std::pair<std::string, double>> lines;
  // Both lines stay exactly one box height apart. With height 20, direction 1 and progress 0.25
  // the new text sits at 15 and the old one at -5; at progress 1 they reach 0 and -20.
  lines.emplace_back(view.Text,
                     view.Previous ? view.Direction * (1 - view.Progress) * height : 0.0);
  // An equal previous text would share the one sprite of that key and overwrite the offset just
  // computed for the new line, so it is left out.
  if (view.Previous && *view.Previous != view.Text)
    lines.emplace_back(*view.Previous, -view.Direction * view.Progress * height);
  for (auto it = sprites_.begin(); it != sprites_.end();) {
    bool keep = std::any_of(lines.begin(), lines.end(),
                            [&](const auto& l) { return l.first == it->first; });
    if (keep) {
      ++it;
    } else {
      box_->Remove(it->second.Visual);
      it = sprites_.erase(it);
    }
  }
  texts_.clear();
  for (const auto& [text, y] : lines) {
    auto it = sprites_.find(text);
    bool fresh = it == sprites_.end();
    if (fresh) {
      auto brush = binding_.TextBrush(text, style_, colour_, width, height);
      // Without a brush the line is skipped and not listed in the shown texts. No sprite is
      // stored, so the next call tries again.
      if (!brush) continue;
      Line line;
      line.Visual = binding_.Make(ObjectKind::SpriteVisual);
      line.Visual->Set(prop::Brush, brush);
      line.N = std::make_unique<Node>(line.Visual);
      line.N->Size({static_cast<float>(width), static_cast<float>(height)});
      box_->InsertAtTop(line.Visual);
      it = sprites_.emplace(text, std::move(line)).first;
    }
    // The glide is chosen before the offset is set, because it governs how that offset is reached.
    // A fresh sprite gets none, so it starts at its sampled place instead of sliding there from
    // the origin.
    it->second.N->Glide(smooth && !fresh ? binding_.VisualGlide() : Glides());
    it->second.N->Offset({0, static_cast<float>(y), 0});
    texts_.push_back(text);
  }
}

// Needed when the painted texts go stale: Show matches by text alone and would keep the old
// picture. Box and size stay, so the next Show simply repaints.
void Roll::Forget() {
  for (auto& [t, line] : sprites_) box_->Remove(line.Visual);
  sprites_.clear();
}

// ----- BadgeFigure -----

BadgeFigure::BadgeFigure(StageBinding& binding, const comp::ObjectRef& parent) : binding_(binding) {
  holder_ = binding_.Make(ObjectKind::ContainerVisual);
  // Starts hidden to agree with the initial shown_ flag; the first Show turns both over.
  holder_->Set(prop::IsVisible, false);
  node_ = std::make_unique<Node>(holder_);
  plate_ = binding_.Make(ObjectKind::ShapeVisual);
  plateGeometry_ = binding_.Make(ObjectKind::RoundedRectangleGeometry);
  plateGeometry_->Set(prop::CornerRadius, Vector2{6.5f, 6.5f});
  auto shape = binding_.Make(ObjectKind::SpriteShape);
  shape->Set(prop::Geometry, plateGeometry_);
  // Plate and text colours are picked together, here and not in Show, so that they contrast:
  // near-white text on a solid mark colour, or black text on white.
  bool light = binding_.InkLight();
  shape->Set(prop::FillBrush, binding_.ColourBrush(light ? Alpha(binding_.InkGround().Mark(1), 1)
                                                         : GroundColour{1, 1, 1, 1}));
  plate_->InsertAtTop(shape);
  holder_->InsertAtTop(plate_);
  Ink text = light ? Ink{0.97f, 0.97f, 0.97f, 1} : Ink{0, 0, 0, 1};
  // Created after the plate went in, so the roll's box lands above it in the holder.
  roll_ = std::make_unique<Roll>(binding_, holder_, TextStyleOf(binding_.Locale(), 9.5, 500, true),
                                 text);
  parent->InsertAtTop(holder_);
}

void BadgeFigure::Show(const motion::BadgeView& view, double x, bool smooth) {
  if (!shown_) {
    holder_->Set(prop::IsVisible, true);
    shown_ = true;
  }
  const auto& b = view.Box;
  node_->Glide(smooth ? binding_.VisualGlide() : Glides());
  node_->Offset({static_cast<float>(b.X + x), static_cast<float>(b.Y), 0});
  node_->Size({static_cast<float>(b.Width), static_cast<float>(b.Height)});
  // The scale pivots on the middle of the badge: at scale 0.5 a badge 20 wide covers 5 to 15 of
  // its box instead of shrinking towards the left edge.
  node_->Centre({static_cast<float>(b.Width / 2), static_cast<float>(b.Height / 2), 0});
  node_->Scale({static_cast<float>(view.Scale), static_cast<float>(view.Scale), 1});
  node_->Opacity(Opacity01(view.Opacity));
  Vector2 size{static_cast<float>(b.Width), static_cast<float>(b.Height)};
  // The plate has no Node of its own, so the last size is compared here. The initial size of -1 by
  // -1 matches no real box, which makes the first call send it. Visual and geometry must change
  // together, as the visual bounds what the shape can draw.
  if (!(plateSize_ == size)) {
    plateSize_ = size;
    plate_->Set(prop::Size, size);
    plateGeometry_->Set(prop::Size, size);
  }
  roll_->Show(view.Figure, b.Width, b.Height, smooth);
}

// Keeps the visuals and the rolled text for the next Show; nothing is rebuilt.
void BadgeFigure::Hide() {
  if (!shown_) return;
  holder_->Set(prop::IsVisible, false);
  shown_ = false;
}

void StageBinding::ApplyBadge(Figure& figure, const std::optional<motion::BadgeView>& badge,
                              double x) {
  // Figures created without a badge, such as coins and moment characters, have nothing to update.
  if (!figure.Badge) return;
  if (!badge) {
    figure.Badge->Hide();
    return;
  }
  // Shown() is read before Show changes it, so a badge that was hidden appears at its new place at
  // once, while one already visible glides.
  figure.Badge->Show(*badge, x, smooth_ && figure.Badge->Shown());
}

// ----- Painted texts -----

comp::ObjectRef StageBinding::TextBrush(const std::string& text, const TextStyle& style,
                                        const Ink& colour, double width, double height) {
  // Without a rig nothing can be painted. The null result is not cached, and callers have to check
  // for it.
  auto* rig = cast_.EnsureRig();
  if (!rig) return nullptr;
  // The key must hold everything that alters the picture; anything left out would let one text
  // show another's brush. The same number in the chip's size 11 and the plain count's size 13 thus
  // gets two entries.
  std::string key = text + "\x1f" + style.Language + "|" + Num(style.Size) + "|" +
                    std::to_string(style.Weight) + (style.Centre ? "c" : "") +
                    (style.Wrap ? "w" : "") + "|" + colour.toString() + "|" + Num(width) + "x" +
                    Num(height);
  if (auto it = brushes_.find(key); it != brushes_.end()) return it->second;
  // The bound is checked before inserting, so the cache can reach 257 entries and is then emptied
  // whole. Texts still in use are painted again when next asked for.
  if (brushes_.size() > 256) brushes_.clear();
  TextStyle one = style;
  one.Wrap = false;
  double h = rig::gfx::TextMetrics::Height(text, one, 1000);
  auto surface = rig->Paint(width, height, [&](rig::gfx::Canvas& canvas) {
    canvas.Text(text, style, 0, (height - h) / 2, width, h + 1, colour);
  });
  auto brush = SurfaceBrush(surface);
  brushes_[key] = brush;
  return brush;
}

// Clearing the brush cache is not enough, since rolls and bubbles hold finished sprites and reuse
// them while their keys match. Each holder is emptied too, including badges on figures that are
// leaving.
void StageBinding::ForgetText() {
  brushes_.clear();
  paintedScene_.reset();
  for (auto& [k, f] : standing_)
    if (f->Badge) f->Badge->Text().Forget();
  for (auto& f : leaving_)
    if (f->Badge) f->Badge->Text().Forget();
  if (countRoll_) countRoll_->Forget();
  // A bubble's key does not contain the locale, so a kept sprite would stay in the old language's
  // style. Removing it makes ApplyBubble paint a new one.
  if (hoverBubble_) bubbleLayer_->Remove(hoverBubble_->Visual);
  if (momentBubble_) bubbleLayer_->Remove(momentBubble_->Visual);
  hoverBubble_.reset();
  momentBubble_.reset();
}

std::vector<std::string> StageBinding::OverflowTexts() const {
  return countRoll_ ? countRoll_->Texts() : std::vector<std::string>{};
}

// ----- Edge strip -----

void StageBinding::ApplyEdgeStrip(const std::optional<motion::EdgeStripView>& strip, double x) {
  bool shown = strip.has_value();
  if (shown != stripShown_) {
    // Stored before anything else runs because ApplyStripGround reads it to decide whether the
    // material shows. The halo is redone just on a change between shown and hidden, not for each
    // frame.
    stripShown_ = shown;
    if (edgeGround_) Rehalo();
  }
  if (!strip) {
    // The strip is hidden, not dropped: its objects are built once and reused when it returns.
    if (stripLayer_) {
      stripLayer_->Set(prop::IsVisible, false);
      stripMaterial_->Set(prop::IsVisible, false);
    }
    return;
  }
  if (!stripLayer_) {
    // A layer visual can cast a shadow shaped by its content. With shadows off a plain container
    // does, and ApplyStripGround later tells the two apart by their kind.
    stripLayer_ = Make(NoShadows ? ObjectKind::ContainerVisual : ObjectKind::LayerVisual);
    stripLayer_->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
    stripVisual_ = Make(ObjectKind::ShapeVisual);
    stripVisual_->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
    stripGeometry_ = Make(ObjectKind::RoundedRectangleGeometry);
    stripShape_ = Make(ObjectKind::SpriteShape);
    stripShape_->Set(prop::Geometry, stripGeometry_);
    stripVisual_->InsertAtTop(stripShape_);
    stripLayer_->InsertAtTop(stripVisual_);
    stripMaterial_ = Make(ObjectKind::ContainerVisual);
    stripMaterial_->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
    stripClipGeometry_ = Make(ObjectKind::RoundedRectangleGeometry);
    stripClip_ = Make(ObjectKind::GeometricClip);
    stripClip_->Set(prop::Geometry, stripClipGeometry_);
    stripMaterial_->Set(prop::Clip, stripClip_);
    stripBackdrop_ = Make(ObjectKind::SpriteVisual);
    stripBackdrop_->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
    stripBackdrop_->Set(prop::Brush, Make(ObjectKind::HostBackdropBrush));
    stripTone_ = Make(ObjectKind::SpriteVisual);
    stripTone_->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
    stripMaterial_->InsertAtTop(stripBackdrop_);
    stripMaterial_->InsertAtTop(stripTone_);
    // Stacking from below is pill, strip material, strip shape, so the strip's fill is drawn over
    // its frosted backdrop.
    root_->InsertAbove(stripMaterial_, pillVisual_);
    root_->InsertAbove(stripLayer_, stripMaterial_);
    stripGeometryNode_ = std::make_unique<Node>(stripGeometry_);
    stripClipNode_ = std::make_unique<Node>(stripClipGeometry_);
    if (smooth_) {
      stripGeometry_->SetImplicitAnimations(shapeGlide_);
      stripClipGeometry_->SetImplicitAnimations(shapeGlide_);
    }
    // Colours set before the strip existed had no objects to land on, so they are applied as soon
    // as it is built.
    ApplyStripGround();
  }
  Vector2 radius{static_cast<float>(strip->Radius), static_cast<float>(strip->Radius)};
  stripGeometry_->Set(prop::CornerRadius, radius);
  stripClipGeometry_->Set(prop::CornerRadius, radius);
  // The layers fill the root, so the rectangle is given in root coordinates, shifted by x. Shape
  // and clip receive the same values; otherwise the frosted material would stick out of the strip
  // or fall short of it.
  Vector2 offset{static_cast<float>(strip->Box.X + x), static_cast<float>(strip->Box.Y)};
  Vector2 size{static_cast<float>(strip->Box.Width), static_cast<float>(strip->Box.Height)};
  stripGeometryNode_->ShapeOffset(offset);
  stripGeometryNode_->ShapeSize(size);
  stripClipNode_->ShapeOffset(offset);
  stripClipNode_->ShapeSize(size);
  stripLayer_->Set(prop::IsVisible, true);
  stripMaterial_->Set(prop::IsVisible, edgeGround_ && edgeGround_->Kind == GroundKind::Frosted);
}

void StageBinding::ApplyStripGround() {
  // Before the strip is built there is nothing to colour; ApplyEdgeStrip calls this again after
  // building.
  if (!stripLayer_) return;
  // Without an edge look of its own the strip is drawn as black ground.
  Ground g = edgeGround_.value_or(Ground{GroundKind::Black, false, 0});
  stripShape_->Set(prop::FillBrush, ColourBrush(g.Fill()));
  if (stripLayer_->Kind() == ObjectKind::LayerVisual) {
    if (g.Kind == GroundKind::Black) {
      auto shadow = Make(ObjectKind::DropShadow);
      shadow->Set(prop::SourcePolicy,
                  static_cast<std::int32_t>(comp::ShadowSourcePolicy::InheritFromVisualContent));
      shadow->Set(prop::BlurRadius, 14.0);
      shadow->Set(prop::Offset, Vector3{0, 4, 0});
      shadow->Set(prop::Color, comp::Color{255, 0, 0, 0});
      shadow->Set(prop::Opacity, 0.28);
      stripLayer_->Set(prop::Shadow, shadow);
    } else {
      // Clears the shadow left from an earlier black look.
      stripLayer_->Set(prop::Shadow, comp::ObjectRef());
    }
  }
  // Clearer glass means fainter material: clarity 0 gives opacity 1, 0.4 gives 0.7 and 1 still
  // leaves 0.25. Other grounds get 0.
  double a = g.Kind == GroundKind::Frosted ? 1 - 0.75 * g.Clarity : 0;
  stripBackdrop_->Set(prop::Opacity, a);
  stripTone_->Set(prop::Opacity, a);
  stripTone_->Set(prop::Brush, ColourBrush(g.MaterialTone()));
  // The look can change while the strip is hidden, so the shown flag is checked as well; otherwise
  // the material would appear without its strip.
  stripMaterial_->Set(prop::IsVisible, stripShown_ && g.Kind == GroundKind::Frosted);
}

// ----- Overflow -----

void StageBinding::DropOverflow() {
  if (countBox_) overflowLayer_->Remove(countBox_);
  countBox_.reset();
  countNode_.reset();
  countRoll_.reset();
}

void StageBinding::ApplyOverflow(const std::optional<motion::OverflowView>& view, double x) {
  bool chipStyle = view && (view->Chip.has_value() || view->InStrip);
  // A Roll takes its text style and colour at construction, so moving between the chip style and
  // the plain style needs a new count.
  if (!view || (countBox_ && chipStyle != chipStyle_)) {
    DropOverflow();
    if (!view) {
      ApplyChip(std::nullopt, 0, x);
      return;
    }
  }
  // Read after the possible drop above, so a rebuilt count counts as new and is placed without a
  // glide.
  bool existed = countBox_ != nullptr;
  if (!existed) {
    countBox_ = Make(ObjectKind::ContainerVisual);
    countNode_ = std::make_unique<Node>(countBox_);
    if (chipStyle) {
      // A count in the strip takes the solid mark colour of the edge ground, if one is set; on the
      // chip it is white. The plain count below is larger, lighter in weight and at 0.66 opacity.
      Ink colour =
          view->InStrip && edgeGround_ ? ToInk(Alpha(edgeGround_->Mark(1), 1)) : Ink{1, 1, 1, 1};
      countRoll_ =
          std::make_unique<Roll>(*this, countBox_, TextStyleOf(locale_, 11, 600, true), colour);
    } else {
      Ink colour = InkLight() ? ToInk(InkGround().Mark(0.66)) : Ink{1, 1, 1, 0.66f};
      countRoll_ =
          std::make_unique<Roll>(*this, countBox_, TextStyleOf(locale_, 13, 500, true), colour);
    }
    chipStyle_ = chipStyle;
    overflowLayer_->InsertAtTop(countBox_);
  }
  ApplyChip(view->Chip, view->Opacity, x);
  const auto& b = view->Box;
  countNode_->Glide(smooth_ && existed ? glide_ : Glides());
  countNode_->Offset({static_cast<float>(b.X + x), static_cast<float>(b.Y), 0});
  countNode_->Size({static_cast<float>(b.Width), static_cast<float>(b.Height)});
  countNode_->Opacity(Opacity01(view->Opacity));
  countRoll_->Show(view->Figure, b.Width, b.Height, existed && smooth_);
}

void StageBinding::ApplyChip(const std::optional<motion::Box>& chip, double opacity, double x) {
  // Forgetting the nodes along with the visual matters: their remembered values belong to the
  // removed objects and would suppress the first values for a new chip.
  if (!chip) {
    if (chipVisual_) overflowLayer_->Remove(chipVisual_);
    chipVisual_.reset();
    chipGeometry_.reset();
    chipNode_.reset();
    chipGeometryNode_.reset();
    return;
  }
  bool made = !chipVisual_;
  if (made) {
    chipVisual_ = Make(ObjectKind::ShapeVisual);
    chipGeometry_ = Make(ObjectKind::RoundedRectangleGeometry);
    chipGeometry_->Set(prop::CornerRadius, Vector2{10, 10});
    auto shape = Make(ObjectKind::SpriteShape);
    shape->Set(prop::Geometry, chipGeometry_);
    shape->Set(prop::FillBrush, ColourBrush({0, 0, 0, 1}));
    chipVisual_->InsertAtTop(shape);
    chipNode_ = std::make_unique<Node>(chipVisual_);
    chipGeometryNode_ = std::make_unique<Node>(chipGeometry_);
    // The count is already in the layer by now, so the chip goes in at the bottom to lie behind
    // it.
    overflowLayer_->InsertAtBottom(chipVisual_);
  }
  chipNode_->Glide(smooth_ && !made ? glide_ : Glides());
  chipNode_->Offset({static_cast<float>(chip->X + x), static_cast<float>(chip->Y), 0});
  chipNode_->Size({static_cast<float>(chip->Width), static_cast<float>(chip->Height)});
  chipNode_->Opacity(Opacity01(opacity));
  chipGeometryNode_->ShapeSize({static_cast<float>(chip->Width), static_cast<float>(chip->Height)});
}

// ----- Coins and the finish moment -----

void StageBinding::ApplyCoins(const motion::StageFrame& frame, double x) {
  std::vector<const motion::CoinView*> coins;
  for (const auto& c : motion::itemsOf(frame.Coins)) coins.push_back(&c);
  // New figures are inserted at the top in this order, so among coins created together a higher Z
  // lies above. Equal Z keeps the order of the frame.
  std::stable_sort(coins.begin(), coins.end(), [](auto* a, auto* b) { return a->Z < b->Z; });
  std::set<std::string> used;
  std::map<std::string, int> seen;
  for (const auto* c : coins) {
    // Coins may share kind and key, so a running number separates them: two alike become
    // "kind:key:0" and "kind:key:1". If one of them goes, the remaining one takes number 0 and
    // with it that figure.
    std::string base = std::string(motion::toString(c->Kind)) + ":" + c->Key;
    int n = seen[base]++;
    std::string key = base + ":" + std::to_string(n);
    used.insert(key);
    auto& figure = coins_[key];
    if (!figure) {
      figure = NewFigure(c->Key, c->TeamId, std::nullopt, false);
      coinLayer_->InsertAtTop(figure->Outer);
    }
    Place(*figure, c->Drawing, c->State, 0, motion::MotionLevel::Still, c->Box, c->Transform,
          c->Opacity, x, true, std::nullopt, std::nullopt);
  }
  // Figures whose key did not occur in this frame are dropped; erase returns the next iterator, so
  // the walk stays valid.
  for (auto it = coins_.begin(); it != coins_.end();) {
    if (used.count(it->first)) {
      ++it;
    } else {
      Drop(*it->second, coinLayer_);
      it = coins_.erase(it);
    }
  }
}

void StageBinding::ApplyMoment(const std::optional<motion::MomentView>& moment, double x) {
  if (moment && ground_.Kind != GroundKind::Black && moment->Clip.Height > 0) {
    // An inset clip measures from the visual's own edges, so the layer has to fill its parent
    // before the inset means anything.
    momentLayer_->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
    auto clip = momentLayer_->Get(prop::Clip);
    auto* ref = std::get_if<comp::ObjectRef>(&clip);
    comp::ObjectRef inset = ref && *ref && (*ref)->Kind() == ObjectKind::InsetClip ? *ref : nullptr;
    if (!inset) {
      inset = Make(ObjectKind::InsetClip);
      momentLayer_->Set(prop::Clip, inset);
    }
    // Cuts away everything above the lower edge of the clip box: with Y 0 and height 40,
    // characters show from 40 downwards.
    inset->Set(prop::TopInset, moment->Clip.Y + moment->Clip.Height);
  } else if (!std::holds_alternative<std::monostate>(momentLayer_->Get(prop::Clip))) {
    // On black ground, without a moment or with an empty clip box, the layer is left uncut.
    momentLayer_->Set(prop::Clip, comp::ObjectRef());
  }
  std::set<std::string> used;
  if (moment) {
    std::vector<const motion::MomentCharacterView*> views;
    for (const auto& m : motion::itemsOf(moment->Characters)) views.push_back(&m);
    std::stable_sort(views.begin(), views.end(), [](auto* a, auto* b) { return a->Z < b->Z; });
    for (const auto* m : views) {
      // The serial keeps moments apart: a character present in two successive moments gets a new
      // figure for the second instead of inheriting the first one's.
      std::string key = std::to_string(moment->Serial) + ":" + m->Key;
      used.insert(key);
      auto& figure = moments_[key];
      if (!figure) {
        figure = NewFigure(m->Key, m->TeamId, m->Seed, false);
        momentLayer_->InsertAtTop(figure->Outer);
      }
      // The frame supplies the pose as the frozen time, unlike coins, which pass none.
      Place(*figure, m->Drawing, m->State, 0, motion::MotionLevel::Still, m->Box, m->Transform,
            m->Opacity, x, true, m->Pose, std::nullopt);
    }
  }
  // Without a moment the used set is empty, so this loop removes all of its figures.
  for (auto it = moments_.begin(); it != moments_.end();) {
    if (used.count(it->first)) {
      ++it;
    } else {
      Drop(*it->second, momentLayer_);
      it = moments_.erase(it);
    }
  }
  momentBubble_ = ApplyBubble(std::move(momentBubble_),
                              moment ? moment->Bubble : std::optional<motion::BubbleView>(), x);
}

// ----- Bubbles -----

std::unique_ptr<Sprite> StageBinding::ApplyBubble(std::unique_ptr<Sprite> current,
                                                  const std::optional<motion::BubbleView>& view,
                                                  double x) {
  // Takes over the current sprite and returns the one to keep. Null means no bubble, either
  // because none is wanted or because nothing can be painted; the old visual is then removed
  // first.
  if (!view || !cast_.EnsureRig()) {
    if (current) bubbleLayer_->Remove(current->Visual);
    return nullptr;
  }
  // The tail points right when it lies beyond the middle of the box: for a box at 100 with width
  // 80, any tail past 140.
  bool right = view->Tail.X > view->Box.X + view->Box.Width * 0.5;
  std::string lines;
  const auto& list = motion::itemsOf(view->Lines);
  for (std::size_t i = 0; i < list.size(); ++i) lines += (i ? "\n" : "") + list[i];
  // Holds what the picture depends on. The tail's height is taken relative to the box and opacity
  // is left out, so a bubble that moves or fades as a whole keeps its picture.
  std::string key = lines + "|" + Num(view->Box.Width) + "x" + Num(view->Box.Height) + "|" +
                    Num(view->Tail.Y - view->Box.Y) + "|" +
                    std::string(motion::toString(view->Style)) + "|" + (right ? "right" : "left");
  bool made = !current || current->Key != key;
  bool edge = view->Style == motion::BubbleStyle::Edge;
  if (made) {
    if (current) bubbleLayer_->Remove(current->Visual);
    current = std::make_unique<Sprite>();
    current->Key = key;
    current->Visual = Make(ObjectKind::SpriteVisual);
    current->N = std::make_unique<Node>(current->Visual);
    if (edge) {
      auto brush = PaintEdgeBubble(*view);
      current->Visual->Set(prop::Brush, brush);
      current->N->Size({static_cast<float>(view->Box.Width), static_cast<float>(view->Box.Height)});
      auto shadow = Make(ObjectKind::DropShadow);
      shadow->Set(prop::BlurRadius, 20.0);
      shadow->Set(prop::Offset, Vector3{0, 6, 0});
      shadow->Set(prop::Opacity, 0.25);
      shadow->Set(prop::Color, comp::Color{255, 0, 0, 0});
      // The painted brush serves as the mask, so the shadow follows the rounded outline instead of
      // the sprite's rectangle.
      shadow->Set(prop::Mask, brush);
      current->Visual->Set(prop::Shadow, shadow);
    } else {
      // The picture is 11 wider and 2 higher than the box, leaving room for the tail and a margin
      // of one pixel.
      current->Visual->Set(prop::Brush, PaintBubble(*view));
      current->N->Size(
          {static_cast<float>(view->Box.Width + 11), static_cast<float>(view->Box.Height + 2)});
    }
    bubbleLayer_->InsertAtTop(current->Visual);
  }
  current->N->Glide(smooth_ && !made ? glide_ : Glides());
  // Distance from the picture's left edge to the bubble's body. It must equal the value in
  // PaintBubble, so that subtracting it puts the body, not the tail, on the sampled box.
  double d = right ? 1 : 10;
  if (edge)
    current->N->Offset({static_cast<float>(x + view->Box.X), static_cast<float>(view->Box.Y), 0});
  else
    current->N->Offset(
        {static_cast<float>(x + view->Box.X - d), static_cast<float>(view->Box.Y - 1), 0});
  current->N->Opacity(Opacity01(view->Opacity));
  return current;
}

// Uses the rig without checking it; ApplyBubble has made sure of it before calling.
comp::ObjectRef StageBinding::PaintBubble(const motion::BubbleView& view) {
  double W = view.Box.Width, H = view.Box.Height;
  bool right = view.Tail.X > view.Box.X + W * 0.5;
  // With W 100 and the tail on the right, the body spans 1 to 101 and the tip is at 110; on the
  // left the body spans 10 to 110 and the tip is at 1. Both fit a picture 111 wide. The tail's
  // height gains the one pixel of top margin.
  double d = right ? 1 : 10, e = view.Tail.Y - view.Box.Y + 1;
  bool light = InkLight();
  GroundColour fillColour = light ? Alpha(InkGround().Mark(1), 1) : GroundColour{1, 1, 1, 1};
  Ink fill = ToInk(fillColour);
  auto lines = motion::itemsOf(view.Lines);
  std::string locale = locale_;
  auto surface = cast_.Rig()->Paint(W + 11, H + 2, [&](rig::gfx::Canvas& canvas) {
    // The tail's base reaches 2 pixels into the body, so no seam shows between the two shapes.
    canvas.RoundedRectangle(d, 1, W, H, 13, fill);
    if (right)
      canvas.Polygon({{float(d + W - 2), float(e - 6)},
                      {float(d + W + 9), float(e)},
                      {float(d + W - 2), float(e + 6)}},
                     fill);
    else
      canvas.Polygon(
          {{float(d + 2), float(e - 6)}, {float(d - 9), float(e)}, {float(d + 2), float(e + 6)}},
          fill);
    TextStyle style = TextStyleOf(locale, 13, 500, false, true);
    // Leaves 13 pixels on either side of the text; the lower limit keeps the wrap width positive
    // for very narrow boxes.
    double w = std::max(1.0, W - 26), y = 6;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      double h = std::ceil(rig::gfx::TextMetrics::Height(lines[i], style, w));
      // The first line is the title in the strong ink, the following ones are dimmer.
      Ink ink = i == 0 ? (light ? Ink{0.97f, 0.97f, 0.97f, 1} : Ink{0, 0, 0, 1})
                       : (light ? Ink{1, 1, 1, 0.66f} : Ink{1.0f / 3, 1.0f / 3, 1.0f / 3, 1});
      canvas.Text(lines[i], style, d + 13, y + 1, w, h + 2, ink);
      y += h + 3;
    }
  });
  return SurfaceBrush(surface);
}

// Sets title and second line side by side in one row; further lines are not drawn. The colours are
// fixed and do not follow the ground.
comp::ObjectRef StageBinding::PaintEdgeBubble(const motion::BubbleView& view) {
  double W = view.Box.Width, H = view.Box.Height;
  auto lines = motion::itemsOf(view.Lines);
  std::string locale = locale_;
  auto surface = cast_.Rig()->Paint(W, H, [&](rig::gfx::Canvas& canvas) {
    canvas.RoundedRectangle(0, 0, W, H, H * 0.5, {0.1f, 0.1f, 0.1f, 0.94f});
    // Text width with 14 pixels free on the left and 12 on the right.
    double c = std::max(1.0, W - 26);
    std::string title = lines.empty() ? std::string() : lines[0];
    TextStyle titleStyle = TextStyleOf(locale, 13, 500, false),
              bodyStyle = TextStyleOf(locale, 12, 400, false);
    double h1 = rig::gfx::TextMetrics::Height(title, titleStyle, 1000);
    // The title takes what it needs, up to the full width. With W 200 there are 174 pixels; a
    // title 60.3 wide gets 62, and the second line runs from 76 to 188.
    double g = std::min(c, std::ceil(rig::gfx::TextMetrics::Width(title, titleStyle) + 1));
    canvas.Text(title, titleStyle, 14, (H - h1) * 0.5, g, h1 + 1, {1, 1, 1, 1});
    // With 4 pixels or less to spare the second line is left out rather than shown as a sliver.
    if (lines.size() >= 2 && c - g > 4) {
      std::string t = "  " + lines[1];
      double h2 = rig::gfx::TextMetrics::Height(t, bodyStyle, 1000);
      canvas.Text(t, bodyStyle, g + 14, (H - h2) * 0.5 + 0.5, c - g, h2 + 1, {1, 1, 1, 0.55f});
    }
  });
  return SurfaceBrush(surface);
}

}  // namespace oskel::island

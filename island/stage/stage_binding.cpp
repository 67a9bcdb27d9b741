/*
 * Carries each stage frame over to compositor objects. `Apply` hands the parts of a frame to their
 * own methods, which reuse figures by key and write through `Node`, so that unchanged values cost
 * nothing. Characters belong to the cast: `Place` borrows one and `Give` returns it. A change of
 * ground that alters the ink, or a redress by the cast, clears the figures, and the next `Apply`
 * builds them again. Stage x runs from the middle of the root, so `CentreX` is added to every
 * place.
 */
#include "island/stage/stage_binding.h"

#include <algorithm>
#include <cmath>

#include "base/hash.h"
#include "base/replace_all.h"
#include "base/utf8.h"
#include "motion/vocabulary/geometry.h"

namespace oskel::island {
namespace {

using comp::ObjectKind;
using comp::Quaternion;
using comp::Vector2;
using comp::Vector3;
namespace prop = comp::prop;

rig::CharacterState ToRig(motion::RigState state) {
  int v = static_cast<int>(state);
  // The state is carried over by its number, so both enums must keep the same order. A number out
  // of range becomes `Idle`.
  return v >= 0 && v < rig::kCharacterStates ? static_cast<rig::CharacterState>(v)
                                             : rig::CharacterState::Idle;
}

rig::MotionLevel ToRig(motion::MotionLevel motion) {
  if (motion == motion::MotionLevel::Still) return rig::MotionLevel::Still;
  if (motion == motion::MotionLevel::Full) return rig::MotionLevel::Full;
  // Every level other than `Still` and `Full` becomes `Accents`.
  return rig::MotionLevel::Accents;
}

// qZ · qY: a turn about the vertical axis, then the tilt in the screen plane.
Quaternion Orientation(double rotY, double rotZ) {
  double cy = std::cos(rotY / 2), sy = std::sin(rotY / 2), cz = std::cos(rotZ / 2),
         sz = std::sin(rotZ / 2);
  // qZ = (0, 0, sz, cz), qY = (0, sy, 0, cy); Hamilton product qZ * qY.
  return {static_cast<float>(-sz * sy), static_cast<float>(cz * sy), static_cast<float>(sz * cy),
          static_cast<float>(cz * cy)};
}

std::string Cut(const std::string& s, std::size_t n) {
  return s.size() <= n ? s : s.substr(0, n);
}

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

}  // namespace

float Opacity01(double v) {
  // `std::clamp` would let NaN through, so it is turned into 0 first.
  return static_cast<float>(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0));
}

rig::gfx::TextStyle TextStyleOf(const std::string& locale, double size, int weight, bool centre,
                                bool wrap) {
  rig::gfx::TextStyle s;
  s.Language = locale;
  s.Size = size;
  s.Weight = weight;
  s.Centre = centre;
  s.Wrap = wrap;
  return s;
}

// ----- Node -----

void Node::Glide(const Glides& glides) {
  // `glideSet_` tells "never set" from "set to none", so a first call with empty glides still
  // reaches the object.
  if (glideSet_ && glide_ == glides) return;
  glideSet_ = true;
  glide_ = glides;
  object_->SetImplicitAnimations(glides);
}

void Node::Offset(Vector3 v) {
  // Like the other setters here, this compares with the last value sent through this node. A value
  // set directly on the object goes unnoticed, and a later call with the remembered value would
  // then be skipped.
  if (offset_ == v) return;
  offset_ = v;
  object_->Set(prop::Offset, v);
}

void Node::Scale(Vector3 v) {
  if (scale_ == v) return;
  scale_ = v;
  object_->Set(prop::Scale, v);
}

void Node::Centre(Vector3 v) {
  if (centre_ == v) return;
  centre_ = v;
  object_->Set(prop::CenterPoint, v);
}

void Node::Size(Vector2 v) {
  if (size_ == v) return;
  size_ = v;
  object_->Set(prop::Size, v);
}

void Node::Opacity(float v) {
  if (opacity_ == v) return;
  opacity_ = v;
  object_->Set(prop::Opacity, static_cast<double>(v));
}

void Node::Orientation(Quaternion q) {
  if (orientation_ == q) return;
  orientation_ = q;
  object_->Set(prop::Orientation, q);
}

// Geometries take a two-part offset under the same property name that visuals use with three
// parts, hence the separate method and memory.
void Node::ShapeOffset(Vector2 v) {
  if (shapeOffset_ == v) return;
  shapeOffset_ = v;
  object_->Set(prop::Offset, v);
}

void Node::ShapeSize(Vector2 v) {
  if (shapeSize_ == v) return;
  shapeSize_ = v;
  object_->Set(prop::Size, v);
}

// ----- Construction -----

StageBinding::StageBinding(comp::Compositor& compositor, comp::ObjectRef root, IslandCast& cast,
                           LogLine log)
    : compositor_(compositor), root_(std::move(root)), cast_(cast), log_(std::move(log)) {
  SetLanguage(common::L10n::Current());
  // Made first, this layer lies at the bottom of the root. The material, the pill and the other
  // layers follow, each on top of the one before.
  momentLayer_ = Layer();

  pillVisual_ = Make(ObjectKind::ShapeVisual);
  pillVisual_->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
  pillGeometry_ = Make(ObjectKind::RoundedRectangleGeometry);
  pillGeometry_->Set(prop::CornerRadius, Vector2{11, 11});
  pillShape_ = Make(ObjectKind::SpriteShape);
  pillShape_->Set(prop::Geometry, pillGeometry_);
  pillShape_->Set(prop::FillBrush, ColourBrush({0, 0, 0, 1}));
  pillShape_->Set(prop::StrokeThickness, 1.0);
  pillVisual_->InsertAtTop(pillShape_);

  materialBox_ = Make(ObjectKind::ContainerVisual);
  materialBox_->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
  materialBox_->Set(prop::IsVisible, false);
  // The material is clipped by a geometry of its own, with the pill's corner radius. `ApplyPill`
  // has to move both together.
  materialClipGeometry_ = Make(ObjectKind::RoundedRectangleGeometry);
  materialClipGeometry_->Set(prop::CornerRadius, Vector2{11, 11});
  materialClip_ = Make(ObjectKind::GeometricClip);
  materialClip_->Set(prop::Geometry, materialClipGeometry_);
  materialBox_->Set(prop::Clip, materialClip_);
  backdrop_ = Make(ObjectKind::SpriteVisual);
  backdrop_->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
  backdrop_->Set(prop::Brush, Make(ObjectKind::HostBackdropBrush));
  tone_ = Make(ObjectKind::SpriteVisual);
  tone_->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
  materialBox_->InsertAtTop(backdrop_);
  materialBox_->InsertAtTop(tone_);
  root_->InsertAtTop(materialBox_);
  root_->InsertAtTop(pillVisual_);

  overflowLayer_ = Layer();
  characterLayer_ = Layer();
  coinLayer_ = Layer();
  bubbleLayer_ = Layer();
  // The callback holds `this`, so `Dispose` takes it out of the cast again.
  redressed_ = cast_.AddRedressed([this] { OnRedressed(); });
  // This also creates the pill's nodes, which `ApplyPill` uses without a check.
  SetSmooth(true);
}

StageBinding::~StageBinding() {
  Dispose();
}

comp::ObjectRef StageBinding::Layer() {
  auto layer = Make(ObjectKind::ContainerVisual);
  // Each new layer goes on top, so the order of the calls is the stacking order.
  root_->InsertAtTop(layer);
  return layer;
}

void StageBinding::SetLanguage(common::Language language) {
  locale_ = language == common::Language::SimplifiedChinese ? "zh-cn" : "en-us";
}

comp::ObjectRef StageBinding::ColourBrush(const GroundColour& colour) {
  auto brush = Make(ObjectKind::ColorBrush);
  brush->Set(prop::Color, ToColor(colour));
  return brush;
}

comp::ObjectRef StageBinding::SurfaceBrush(const comp::ObjectRef& surface) {
  auto brush = Make(ObjectKind::SurfaceBrush);
  brush->Set(prop::Surface, surface);
  brush->Set(prop::Stretch, static_cast<std::int32_t>(comp::Stretch::Fill));
  return brush;
}

comp::Color StageBinding::ToColor(const GroundColour& c) {
  auto byte = [](double v) {
    // NaN becomes 0 and values outside 0 to 1 are clamped. For example, 0.2 gives 51 and 1.5 gives
    // 255.
    double r = std::nearbyint(255 * std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0));
    return static_cast<std::uint8_t>(r);
  };
  return comp::Color::FromArgb(byte(c.A), byte(c.R), byte(c.G), byte(c.B));
}

rig::gfx::Ink StageBinding::ToInk(const GroundColour& c) {
  // Unlike in `ToColor`, the channels are passed on without clamping.
  return {static_cast<float>(c.R), static_cast<float>(c.G), static_cast<float>(c.B),
          static_cast<float>(c.A)};
}

std::uint64_t StageBinding::Seed(const std::string& key) {
  std::uint64_t h = base::fnv1a64Units(base::utf8ToUtf16(key));
  // 0 is kept free because `NewFigure` reads a seed of 0 as none given.
  return h == 0 ? 1 : h;
}

// Half the root's width, or 0 while the root has no size. In a root 400 wide, a pill at stage x
// -60 starts at 140.
double StageBinding::CentreX() const {
  auto size = root_->Get(prop::Size);
  if (auto* v = std::get_if<Vector2>(&size)) return v->X / 2.0;
  return 0;
}

// ----- Glides -----

void StageBinding::EnsureGlides() {
  // The collections are built once and shared by every node that glides.
  if (glide_) return;
  auto key = [](comp::ValueKind type, const char* target) {
    auto a = comp::Animation::KeyFrames(type);
    // The only key frame ends at the value just set, so one animation serves whatever value comes
    // next.
    a->InsertExpression(1.0f, "this.FinalValue", comp::Easing::Linear());
    a->Duration = 1.0 / 30.0;
    a->Target = target;
    return comp::AnimationRef(a);
  };
  auto visual = std::make_shared<comp::ImplicitAnimationCollection>();
  (*visual)["Offset"] = key(comp::ValueKind::Vector3, "Offset");
  (*visual)["Scale"] = key(comp::ValueKind::Vector3, "Scale");
  (*visual)["Opacity"] = key(comp::ValueKind::Scalar, "Opacity");
  (*visual)["Orientation"] = key(comp::ValueKind::Quaternion, "Orientation");
  (*visual)["Size"] = key(comp::ValueKind::Vector2, "Size");
  glide_ = visual;
  // Shapes need their own collection, because their offset has two parts where a visual's has
  // three.
  auto shape = std::make_shared<comp::ImplicitAnimationCollection>();
  (*shape)["Offset"] = key(comp::ValueKind::Vector2, "Offset");
  (*shape)["Size"] = key(comp::ValueKind::Vector2, "Size");
  shapeGlide_ = shape;
}

void StageBinding::SetSmooth(bool smooth) {
  smooth_ = smooth;
  EnsureGlides();
  if (!pillNode_) pillNode_ = std::make_unique<Node>(pillVisual_);
  if (!pillGeometryNode_) pillGeometryNode_ = std::make_unique<Node>(pillGeometry_);
  // The glide comes off the shapes here, and `ApplyPill` puts it back once it has placed them. The
  // first placing after this call therefore jumps instead of gliding in from an old place.
  if (shapeGlideAttached_) {
    pillGeometry_->SetImplicitAnimations(nullptr);
    materialClipGeometry_->SetImplicitAnimations(nullptr);
  }
  shapeGlideAttached_ = false;
}

// ----- Apply -----

void StageBinding::Apply(const motion::StageFrame& frame) {
  // A disposed cast has disposed every character the figures hold.
  if (disposed_ || cast_.Disposed()) return;
  // Text made for another scale or generation of the rig is forgotten before any part of the frame
  // is applied.
  if (auto* rig = cast_.Rig();
      rig && (rig->Scale() != lastScale_ || rig->Generation() != lastGeneration_)) {
    lastScale_ = rig->Scale();
    lastGeneration_ = rig->Generation();
    ForgetText();
  }
  // Stored before the parts are applied, because `Place` reads from it whether the frame is at
  // rest.
  last_ = frame;
  double x = CentreX();
  ApplyPill(frame, x);
  ApplyEdgeStrip(frame.Strip, x);
  ApplyStrip(frame, x);
  ApplyOverflow(frame.Overflow, x);
  ApplyCoins(frame, x);
  ApplyMoment(frame.Moment, x);
  // The bubble is moved in and the one to keep comes back, so the result has to be stored again.
  hoverBubble_ = ApplyBubble(std::move(hoverBubble_), frame.Bubble, x);
  ApplyPanel(frame.Panel, x);
  comingBack_ = cast_.ComeBack();
}

void StageBinding::ApplyPill(const motion::StageFrame& frame, double) {
  auto rootSize = root_->Get(prop::Size);
  Vector2 size =
      std::holds_alternative<Vector2>(rootSize) ? std::get<Vector2>(rootSize) : Vector2{};
  double x = size.X / 2.0;
  pillNode_->Size(size);
  Vector2 offset{static_cast<float>(frame.Pill.X + x), static_cast<float>(frame.Pill.Y)};
  Vector2 extent{static_cast<float>(frame.Pill.Width), static_cast<float>(frame.Pill.Height)};
  pillGeometryNode_->ShapeOffset(offset);
  pillGeometryNode_->ShapeSize(extent);
  // The clip is moved only while the ground is frosted, since the material box is hidden
  // otherwise.
  if (ground_.Kind == GroundKind::Frosted) {
    if (!materialClipNode_) materialClipNode_ = std::make_unique<Node>(materialClipGeometry_);
    materialClipNode_->ShapeOffset(offset);
    materialClipNode_->ShapeSize(extent);
  }
  // Attached only after offset and extent are set, so that those first values do not glide.
  if (smooth_ && !shapeGlideAttached_) {
    pillGeometry_->SetImplicitAnimations(shapeGlide_);
    materialClipGeometry_->SetImplicitAnimations(shapeGlide_);
    shapeGlideAttached_ = true;
  }
}

// ----- Ground and halo -----

void StageBinding::ApplyGround() {
  pillShape_->Set(prop::FillBrush, ColourBrush(ground_.Fill()));
  auto rim = ground_.Rim();
  // A rim with no alpha gets an empty brush, which takes away the stroke of an earlier ground.
  pillShape_->Set(prop::StrokeBrush, rim.A > 0 ? ColourBrush(rim) : comp::ObjectRef());
  bool frosted = ground_.Kind == GroundKind::Frosted;
  materialBox_->Set(prop::IsVisible, frosted);
  if (frosted) {
    backdrop_->Set(prop::Opacity, ground_.MaterialAlpha());
    tone_->Set(prop::Brush, ColourBrush(ground_.MaterialTone()));
    tone_->Set(prop::Opacity, ground_.MaterialAlpha());
  }
}

void StageBinding::SetGround(const Ground& look) {
  if (look == ground_) return;
  // Ink and shadow are read before `ground_` changes, to compare them afterwards. While an edge
  // ground is set, neither depends on `ground_`, so nothing is cleared or moved.
  bool ink = InkLight();
  int shadow = ShadowMode();
  ground_ = look;
  ApplyGround();
  if (ShadowMode() != shadow) Rehalo();
  if (InkLight() != ink) Clear();
  log_("island: closed look " + ground_.Text());
}

void StageBinding::SetEdgeGround(const std::optional<Ground>& look) {
  // Nothing happens when both are empty or both hold equal grounds.
  if (look.has_value() == edgeGround_.has_value() && (!look || *look == *edgeGround_)) return;
  bool ink = InkLight();
  int shadow = ShadowMode();
  edgeGround_ = look;
  if (ShadowMode() != shadow) Rehalo();
  if (InkLight() != ink) Clear();
  if (countBox_) {
    overflowLayer_->Remove(countBox_);
    countBox_.reset();
    countNode_.reset();
    countRoll_.reset();
  }
  ApplyStripGround();
  log_("island: edge look " + (edgeGround_ ? edgeGround_->Text() : std::string("none (top)")));
}

Ground StageBinding::InkGround() const {
  // With an edge ground set, ink is chosen as for black, whatever the closed look is.
  return edgeGround_ ? Ground{GroundKind::Black, false, 0} : ground_;
}

bool StageBinding::InkLight() const {
  Ground g = InkGround();
  return g.Kind != GroundKind::Black && g.Light;
}

// 0 means no shadow, 1 an even halo for a clear ground, and 2 a shadow cast downwards for an edge
// ground whose strip is not shown.
int StageBinding::ShadowMode() const {
  if (NoShadows) return 0;
  if (edgeGround_) return stripShown_ ? 0 : 2;
  return ground_.Kind == GroundKind::Clear ? 1 : 0;
}

void StageBinding::Rehalo() {
  int mode = ShadowMode();
  // Listed from bottom to top; the loops below rely on this order and on the moment layer being
  // first.
  const comp::ObjectRef* layers[] = {&momentLayer_, &overflowLayer_, &characterLayer_, &coinLayer_,
                                     &bubbleLayer_};
  if (mode == 1 || mode == 2) {
    if (!haloLayer_) {
      haloLayer_ = Make(ObjectKind::LayerVisual);
      haloLayer_->Set(prop::RelativeSizeAdjustment, Vector2{1, 1});
    }
    auto shadow = Make(ObjectKind::DropShadow);
    // The shadow follows the shapes drawn in the layers and not the layer's rectangle.
    shadow->Set(prop::SourcePolicy,
                static_cast<std::int32_t>(comp::ShadowSourcePolicy::InheritFromVisualContent));
    if (mode == 1) {
      shadow->Set(prop::BlurRadius, 4.0);
      shadow->Set(prop::Offset, Vector3{0, 0, 0});
      bool light = ground_.Light;
      shadow->Set(prop::Color, light ? comp::Color{255, 255, 255, 255} : comp::Color{255, 0, 0, 0});
      shadow->Set(prop::Opacity, light ? 0.9 : 0.7);
    } else {
      shadow->Set(prop::BlurRadius, 3.0);
      shadow->Set(prop::Offset, Vector3{0, 1.5f, 0});
      shadow->Set(prop::Color, comp::Color{255, 0, 0, 0});
      shadow->Set(prop::Opacity, 0.28);
    }
    haloLayer_->Set(prop::Shadow, shadow);
    if (!haloLayer_->Parent()) root_->InsertAtTop(haloLayer_);
    // A visual has one parent at a time, so a layer leaves the root before it enters the halo
    // layer. Layers already inside keep their place.
    for (auto* layer : layers) {
      if ((*layer)->Parent() == haloLayer_.get()) continue;
      if ((*layer)->Parent()) root_->Remove(*layer);
      haloLayer_->InsertAtTop(*layer);
    }
    // The halo layer may just have gone on top of the root, above the panel.
    RaisePanel();
    return;
  }
  // Without a halo layer in the tree, the layers already hang under the root.
  if (!haloLayer_ || !haloLayer_->Parent()) return;
  for (auto* layer : layers)
    if ((*layer)->Parent() == haloLayer_.get()) haloLayer_->Remove(*layer);
  // The moment layer returns to the very bottom, below material and pill, and the other four go on
  // top in their listed order.
  root_->InsertAtBottom(momentLayer_);
  for (std::size_t i = 1; i < 5; ++i) root_->InsertAtTop(*layers[i]);
  root_->Remove(haloLayer_);
  RaisePanel();
}

// ----- Characters -----

void StageBinding::ApplyStrip(const motion::StageFrame& frame, double x) {
  // The new lists are built beside the old ones, which are replaced only after every view has been
  // placed. `used` keeps two views from sharing a figure.
  std::map<std::string, FigureRef> standing;
  std::vector<FigureRef> leaving, order;
  std::set<Figure*> used;
  std::vector<FigureRef> made;
  const auto& views = motion::itemsOf(frame.Characters);
  // Collected beforehand, so that a leaving view does not take the figure that a standing view
  // with the same key needs later in this frame.
  std::set<std::string> standingKeys;
  for (const auto& c : views)
    if (c.Drawing && c.Role == motion::CharacterRole::Standing) standingKeys.insert(c.Key());
  try {
    for (const auto& c : views) {
      if (!c.Drawing) continue;
      const std::string& key = c.Key();
      FigureRef figure;
      if (c.Role != motion::CharacterRole::Standing) {
        // A leaving view looks first for a figure already leaving under its key, then for the
        // standing one that it turns into a leaving one, and only then makes a new figure.
        for (auto& f : leaving_)
          if (f->Key == key && !used.count(f.get())) {
            figure = f;
            break;
          }
        if (!figure) {
          auto it = standing_.find(key);
          if (it != standing_.end() && !used.count(it->second.get()) && !standingKeys.count(key))
            figure = it->second;
        }
        if (!figure) {
          figure = NewFigure(key, c.TeamId, c.Seed, true);
          // A figure that stood when the cast was redressed leaves in the pack it wore before, as
          // long as the cast still has that pack.
          figure->Previous = redressKeys_.count(key) && cast_.PreviousPack();
          figure->Pill = true;
          made.push_back(figure);
        }
        figure->Leaving = true;
        leaving.push_back(figure);
      } else {
        auto it = standing_.find(key);
        // A figure on its way out is not called back: a standing view with the same key gets a new
        // one.
        if (it != standing_.end() && !it->second->Leaving && !used.count(it->second.get())) {
          figure = it->second;
        } else {
          figure = NewFigure(key, c.TeamId, c.Seed, true);
          figure->Pill = true;
          made.push_back(figure);
        }
        standing[key] = figure;
      }
      used.insert(figure.get());
      order.push_back(figure);
      Place(*figure, *c.Drawing, c.State, c.StateSince, c.Motion, c.Box, c.Transform, c.Opacity, x,
            false, std::nullopt, c.Home);
      ApplyBadge(*figure, c.Badge, x);
    }
  } catch (...) {
    // Only figures made in this call give back their characters. The others are still held by the
    // old lists.
    for (auto& f : made) Give(*f);
    throw;
  }
  // A figure found in both old lists is dropped once.
  std::set<Figure*> dropped;
  auto dropUnused = [&](const FigureRef& f) {
    if (used.count(f.get()) || dropped.count(f.get())) return;
    dropped.insert(f.get());
    Drop(*f, characterLayer_);
  };
  for (auto& [k, f] : standing_) dropUnused(f);
  for (auto& f : leaving_) dropUnused(f);
  standing_ = std::move(standing);
  leaving_ = std::move(leaving);
  // The previous pack is let go once no leaving figure wears it any more.
  if (!redressKeys_.empty() && std::none_of(leaving_.begin(), leaving_.end(),
                                            [](const FigureRef& f) { return f->Previous; })) {
    redressKeys_.clear();
    cast_.ForgetPreviousPack();
  }
  // `Drop` has already taken dropped figures out of `order_`, so a figure that merely goes away
  // causes no restacking. Otherwise every figure is put in again, the last one on top.
  if (order != order_) {
    std::set<Figure*> fresh;
    for (auto& f : order) fresh.insert(f.get());
    for (auto& f : order_)
      if (fresh.count(f.get()) && f->Outer->Parent()) characterLayer_->Remove(f->Outer);
    for (auto& f : order) {
      if (f->Outer->Parent()) characterLayer_->Remove(f->Outer);
      characterLayer_->InsertAtTop(f->Outer);
    }
    order_ = std::move(order);
  }
}

void StageBinding::OnRedressed() {
  // The keys are noted before `Clear` empties `standing_`. `ApplyStrip` uses them to dress leaving
  // figures in the previous pack.
  redressKeys_.clear();
  for (auto& [k, f] : standing_) redressKeys_.insert(k);
  Clear();
}

FigureRef StageBinding::NewFigure(const std::string& key, const std::string& teamId,
                                  std::optional<std::uint64_t> seed, bool withBadge) {
  auto f = std::make_shared<Figure>();
  f->Key = key;
  f->TeamId = teamId;
  // Outer hangs in the layer and carries the badge, Middle takes the place, turn and opacity, and
  // Inner makes up the difference between built and shown size. The character itself comes with
  // the first `Place`.
  f->Outer = Make(ObjectKind::ContainerVisual);
  f->Middle = Make(ObjectKind::ContainerVisual);
  f->Inner = Make(ObjectKind::ContainerVisual);
  f->Middle->InsertAtTop(f->Inner);
  f->Outer->InsertAtTop(f->Middle);
  f->Seed = seed && *seed != 0 ? *seed : Seed(key);
  f->MiddleNode = std::make_unique<Node>(f->Middle);
  f->InnerNode = std::make_unique<Node>(f->Inner);
  if (withBadge) f->Badge = std::make_unique<BadgeFigure>(*this, f->Outer);
  return f;
}

void StageBinding::Place(Figure& figure, int drawing, motion::RigState state, double stateSince,
                         motion::MotionLevel motion, const motion::Box& box,
                         const motion::Xform& transform, double opacity, double x, bool notStage,
                         std::optional<double> frozenTime, const std::optional<motion::Box>& home) {
  rig::CharacterState rigState = cast_.Guard(ToRig(state));
  rig::MotionLevel rigMotion = ToRig(motion);
  // The lower bound keeps the built size above zero, as the scale below divides by it.
  double size = std::max(0.5, box.Width);
  bool fresh = figure.Character == nullptr;
  const auto& pack = figure.Previous ? cast_.PreviousPack() : cast_.WornPack();
  std::optional<double> rise;
  if (home && pack && !pack->Characters.empty()) {
    int n = static_cast<int>(pack->Characters.size());
    // The double remainder also wraps negative drawings: -1 of 5 characters gives 4.
    int i = ((drawing % n) + n) % n;
    // A home at y 10 with height 40 and a `Top` of 0.25 gives a limit of 20.
    rise = home->Y + home->Height * pack->Characters[static_cast<std::size_t>(i)].Top;
  }
  // A posed figure is held at its time from its first build: built moving
  // first, every figure of a picture was built twice.
  std::optional<double> held;
  // With a pose time of 5 and a state since 3, a fully moving stage figure is held at 2. A given
  // frozen time goes first, and the remaining figures are held at 1.1.
  if (Posed)
    held = frozenTime                                         ? *frozenTime
           : rigMotion == rig::MotionLevel::Full && !notStage ? std::max(0.0, PoseTime - stateSince)
                                                              : 1.1;
  // A figure on its way to its place (arriving, growing) is as prominent
  // as that place: it is not drawn from a picture while it grows, only to
  // take another's room once it has.
  const double prominence = std::max(box.Width, home ? home->Width : 0.0) + (figure.Pill ? 0.5 : 0);
  if (fresh) {
    auto* character = figure.Previous ? cast_.MakePrevious(drawing, rigState, size, rigMotion,
                                                           figure.Seed, rise, held, prominence)
                                      : cast_.Make(drawing, rigState, size, rigMotion, figure.Seed,
                                                   rise, held, prominence);
    // Without a character the figure stays unplaced, and the next `Place` tries again.
    if (!character) return;
    figure.Character = character;
    figure.BuiltSize = size;
    figure.Inner->InsertAtTop(character->Visual());
    figure.Drawing = drawing;
    figure.State = rigState;
    figure.Motion = rigMotion;
  }
  auto* c = figure.Character;
  cast_.Rank(c, prominence);
  // A figure in the previous pack keeps its drawing, because the number would be looked up in the
  // worn pack.
  if (drawing != figure.Drawing && !figure.Previous && cast_.WornPack()) {
    c->SetDrawing(cast_.WornPack(), drawing);
    figure.Drawing = drawing;
  }
  // With state and motion unchanged, only the rise limit is passed on, and `Set` is not called.
  if (rigState == figure.State && rigMotion == figure.Motion) {
    c->SetRiseLimit(rise);
  } else {
    c->Set(rigState, rigMotion, rise);
    figure.State = rigState;
    figure.Motion = rigMotion;
  }
  // The size a figure is built at follows its place once the place holds
  // still: the same size twice, or a frame at rest (no frame follows it, and
  // a picture scaled up is blurred).
  bool resized = false;
  const bool atRest = last_ && !last_->Animating;
  // Built at 20 and growing to 30, a figure is rebuilt when 30 comes a second time. Until then,
  // Inner scales it.
  if (!fresh && std::abs(size - figure.BuiltSize) > 0.01 &&
      (std::abs(size - figure.LastSize) < 0.000001 || !smooth_ || atRest)) {
    c->SetSize(size);
    figure.BuiltSize = size;
    resized = true;
  }
  figure.LastSize = size;
  if (held) c->SetFrozenTime(held);
  // A new figure appears at its place without gliding there.
  figure.MiddleNode->Glide(smooth_ && !fresh ? glide_ : Glides());
  // After a rebuild the scale has to jump together with the new size; gliding would show the
  // figure at a wrong size for a moment.
  figure.InnerNode->Glide(smooth_ && !fresh && !resized ? glide_ : Glides());
  figure.MiddleNode->Size({static_cast<float>(box.Width), static_cast<float>(box.Height)});
  // Turns and scaling go around the middle of the box.
  figure.MiddleNode->Centre(
      {static_cast<float>(box.Width / 2), static_cast<float>(box.Height / 2), 0});
  figure.MiddleNode->Offset(
      {static_cast<float>(box.X + x + transform.Tx), static_cast<float>(box.Y + transform.Ty), 0});
  figure.MiddleNode->Scale({static_cast<float>(transform.Sx), static_cast<float>(transform.Sy), 1});
  figure.MiddleNode->Orientation(Orientation(transform.RotY, transform.RotZ));
  figure.MiddleNode->Opacity(Opacity01(opacity));
  // A character built at 20 and shown at 30 is scaled by 1.5. Right after a rebuild the ratio is
  // 1.
  float r = static_cast<float>(size / figure.BuiltSize);
  figure.InnerNode->Scale({r, r, 1});
  // The place is kept without the transform, for `LookAt` and `Describe`.
  figure.X = box.X + x;
  figure.Y = box.Y;
  figure.W = box.Width;
  figure.H = box.Height;
  figure.Ratio = r;
}

// Hands the figure's character back to the cast.
void StageBinding::Give(Figure& figure) {
  if (!figure.Character) return;
  // A disposed cast has already disposed the character, so only the pointer is let go.
  if (cast_.Disposed()) {
    figure.Character = nullptr;
    return;
  }
  // A failed removal must not keep the character from going back to the cast.
  try {
    figure.Inner->Remove(figure.Character->Visual());
  } catch (...) {
  }
  cast_.Release(figure.Character);
  figure.Character = nullptr;
}

void StageBinding::Drop(Figure& figure, const comp::ObjectRef& layer) {
  try {
    layer->Remove(figure.Outer);
  } catch (...) {
  }
  Give(figure);
  // This changes `order_`, so `Drop` must not be called from a loop over it. For coins and moments
  // there is no match and nothing happens.
  order_.erase(std::remove_if(order_.begin(), order_.end(),
                              [&](const FigureRef& f) { return f.get() == &figure; }),
               order_.end());
}

void StageBinding::LookAt(std::optional<Vector2> point) {
  if (cast_.Disposed()) return;
  auto look = [&](Figure& f) {
    // Figures without a character or without a positive size are passed over.
    if (!f.Character || !(f.W > 0) || !(f.H > 0)) return;
    if (!point) {
      f.Character->LookAt(std::nullopt);
      return;
    }
    // The point is turned into the character's own built size. With x at 130, a figure at 100 and
    // a ratio of 1.5, it becomes 20. The lower bound avoids dividing by zero.
    double k = std::max(0.01, static_cast<double>(f.Ratio));
    f.Character->LookAt(Vector2{static_cast<float>((point->X - f.X) / k),
                                static_cast<float>((point->Y - f.Y) / k)});
  };
  for (auto& [k, f] : standing_) look(*f);
  for (auto& [k, f] : panelFigures_) look(*f);
}

// Drops figures, bubbles and kept text but leaves the layers, the pill and the panel's root, so a
// later `Apply` can fill them again.
void StageBinding::Clear() {
  // As in `ApplyStrip`, a figure held by both lists is dropped once.
  std::set<Figure*> dropped;
  for (auto& [k, f] : standing_)
    if (dropped.insert(f.get()).second) Drop(*f, characterLayer_);
  for (auto& f : leaving_)
    if (dropped.insert(f.get()).second) Drop(*f, characterLayer_);
  standing_.clear();
  leaving_.clear();
  order_.clear();
  for (auto& [k, f] : coins_) Drop(*f, coinLayer_);
  for (auto& [k, f] : moments_) Drop(*f, momentLayer_);
  coins_.clear();
  moments_.clear();
  DropOverflow();
  ApplyChip(std::nullopt, 0, 0);
  if (hoverBubble_) bubbleLayer_->Remove(hoverBubble_->Visual);
  if (momentBubble_) bubbleLayer_->Remove(momentBubble_->Visual);
  hoverBubble_.reset();
  momentBubble_.reset();
  if (panelRoot_) DropPanelFigures(nullptr);
  ForgetGroups();
  ForgetText();
}

void StageBinding::Dispose() {
  if (disposed_) return;
  // The figures go back while the cast can still take them. The cast is held by reference and has
  // to outlive this object.
  Clear();
  disposed_ = true;
  cast_.Remove(redressed_);
}

std::string StageBinding::Describe() const {
  std::string s = "binding: " + std::to_string(standing_.size()) + " standing, " +
                  std::to_string(leaving_.size()) + " leaving, " + std::to_string(coins_.size()) +
                  " coins, " + std::to_string(moments_.size()) + " in a moment, ";
  s += "+n " + (countRoll_ ? Join(countRoll_->Texts(), "/") : std::string("none"));
  s += ", bubble ";
  s += hoverBubble_ ? "hover" : momentBubble_ ? "moment" : "none";
  s += ", closed look " + ground_.Text() + ", ";
  // The node holds the offset from the root's left edge, so the centre is taken off again: 140 in
  // a root 400 wide reads as -60.
  double left = (pillGeometryNode_ && pillGeometryNode_->LastShapeOffset()
                     ? pillGeometryNode_->LastShapeOffset()->X
                     : 0) -
                CentreX();
  double width = pillGeometryNode_ && pillGeometryNode_->LastShapeSize()
                     ? pillGeometryNode_->LastShapeSize()->X
                     : 0;
  s += "pill " + motion::formatDecimals(left, 1) + ".." + motion::formatDecimals(left + width, 1) +
       ", " + (smooth_ ? "gliding" : "posed");
  for (const auto& f : order_) {
    s += "\n  ";
    s += f->Leaving ? "leaving" : "standing";
    s += " team " + Cut(f->TeamId, 8);
    // The agent is named only where the figure's key differs from its team's id.
    if (f->Key != f->TeamId) s += " agent " + Cut(f->Key, 8);
    s += ": drawing " + std::to_string(f->Drawing) + ", " +
         std::string(motion::toString(static_cast<motion::RigState>(f->State))) + " (" +
         std::string(motion::toString(static_cast<motion::MotionLevel>(f->Motion))) + ") '" +
         (f->Character && !cast_.Disposed() ? f->Character->Performance() : std::string()) +
         "', built " + motion::formatDecimals(f->BuiltSize, 1) + " pt, at " +
         motion::Box{f->X - CentreX(), f->Y, f->W, f->H}.toString();
    if (f->Badge && f->Badge->Shown()) s += ", badge " + Join(f->Badge->Text().Texts(), "/");
  }
  // What the open panel's pixels hold, as opposed to what the stage asked
  // for: a card shown with nothing painted on it says so.
  if (panelShown_ && !paintedScene_) {
    s += "\n  panel shown, nothing painted on it";
  } else if (panelShown_) {
    s += "\n  panel painted: " + std::string(motion::toString(paintedScene_->Tab)) + ", " +
         motion::formatDecimals(paintedScene_->Width, 1) + " x " +
         motion::formatDecimals(paintedScene_->Height, 1);
    std::string lines = paintedScene_->Describe();
    // Line breaks inside the scene's text are indented to stay under the panel's entry.
    if (!lines.empty()) s += "\n    " + base::replaceAll(lines, "\n", "\n    ");
  }
  return s;
}

}  // namespace oskel::island

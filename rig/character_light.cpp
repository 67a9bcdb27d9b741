// The character's light: the breathing halo of a working character that
// glows, the effort pulse of each move, and the bloom when it finishes.

#include <algorithm>
#include <cmath>

#include "rig/character.h"

namespace oskel::rig {

namespace {
using comp::ObjectKind;
using comp::ObjectRef;
using comp::Vector2;
using comp::Vector3;
namespace prop = comp::prop;

// The alpha is fixed at 255; how strongly a halo shows is set by the shadow's Opacity alone.
comp::Color ToColor(const LightColour& c) {
  return comp::Color::FromArgb(255, WorkingLight::Byte(c.R), WorkingLight::Byte(c.G),
                               WorkingLight::Byte(c.B));
}

// The name becomes part of the key in DressLight, so two materials sharing a name would not
// relight the halo when one replaces the other.
const char* MaterialName(WorkingMaterial m) {
  switch (m) {
    case WorkingMaterial::Light:
      return "Light";
    case WorkingMaterial::Soft:
      return "Soft";
    case WorkingMaterial::Ink:
      return "Ink";
    case WorkingMaterial::Flat:
      return "Flat";
    case WorkingMaterial::None:
      return "None";
  }
  return "None";
}
}  // namespace

bool Character::Glows() const {
  auto w = Working();
  return context_.Options().BodyLight && w->Glows() && !w->OwnsActing();
}

// Half the figure's size, rounded up to a whole number: a size of 40 gives 20, a size of 15 gives
// 8.
float Character::LightPad() const {
  return static_cast<float>(std::ceil(size_ * 0.5));
}

// The layer reaches past the box on each side to leave room for the halo, and the content is moved
// back by the same pad, so the drawing stays where it was. With a box and size of 40 the layer
// sits at -20 and is 80 wide, and the content sits at +20. Later calls reuse both objects and only
// renew their geometry; `parent` matters only when they are made.
ObjectRef Character::PrepareLightLayer(const ObjectRef& parent, Vector2 box) {
  if (!lightLayer_ || !lightContent_) {
    lightLayer_ = context_.Compositor().Create(ObjectKind::LayerVisual);
    lightContent_ = context_.Compositor().Create(ObjectKind::ContainerVisual);
    lightLayer_->InsertAtTop(lightContent_);
    parent->InsertAtTop(lightLayer_);
  }
  float pad = LightPad();
  lightLayer_->Set(prop::Offset, Vector3{-pad, -pad, 0});
  lightLayer_->Set(prop::Size, Vector2{box.X + 2 * pad, box.Y + 2 * pad});
  lightContent_->Set(prop::Offset, Vector3{pad, pad, 0});
  lightContent_->Set(prop::Size, box);
  return lightContent_;
}

// A filled slot is returned as it is, without being attached to `layer`, so a slot must stay with
// one layer. A new shadow starts at opacity 0 and shows nothing until the caller sets it.
ObjectRef Character::LightOn(const ObjectRef& layer, ObjectRef& slot) {
  if (slot) return slot;
  slot = context_.Compositor().Create(ObjectKind::DropShadow);
  // The shadow follows the outline of what the layer holds; the default would cast it from the
  // layer's rectangle.
  slot->Set(prop::SourcePolicy,
            static_cast<std::int32_t>(comp::ShadowSourcePolicy::InheritFromVisualContent));
  slot->Set(prop::Offset, Vector3{0, 0, 0});
  slot->Set(prop::Opacity, 0.0);
  layer->Set(prop::Shadow, slot);
  return slot;
}

// Registrations made here are kept so that ClearLight can dispose of them together. The result may
// be null, in which case StartOn starts the animation without a controller.
std::shared_ptr<RigClock::Registration> Character::LightClock(double seconds) {
  auto r = context_.Clock().RegisterClip(seconds, false, MotionPhase(), 1);
  if (r) lightClocks_.push_back(r);
  return r;
}

void Character::StartOn(const ObjectRef& object, std::string_view property,
                        comp::AnimationRef animation,
                        const std::shared_ptr<RigClock::Registration>& registration) {
  object->StartAnimation(property, std::move(animation),
                         registration ? registration->Controller() : nullptr);
}

std::shared_ptr<comp::Animation> Character::Loop(const std::vector<double>& values,
                                                 const std::vector<double>& times, double seconds,
                                                 bool eased) const {
  auto a = comp::Animation::KeyFrames(comp::ValueKind::Scalar);
  auto linear = comp::Easing::Linear();
  auto inOut = comp::Easing::CubicBezier({0.42f, 0}, {0.58f, 1});
  // The shorter list sets the number of keys. The first key has nothing before it to ease from, so
  // it is linear either way.
  for (std::size_t i = 0; i < times.size() && i < values.size(); ++i)
    a->Insert(static_cast<float>(times[i]), values[i], i == 0 || !eased ? linear : inOut);
  a->Duration = seconds;
  a->Iteration = comp::IterationBehavior::Forever;
  return a;
}

// StillHalo comes first, so a figure that does not move is finished there, and a moving one has
// its animations started over the resting values. Without a layer or a look the halo stays cleared
// and lightKind_ stays empty, which makes Effort return early.
void Character::Light(bool moves) {
  ClearLight();
  if (!lightLayer_) return;
  auto look = WorkingLight::Look(Working()->Material, BoxSize().X);
  if (!look) return;
  auto palette = context_.Palette(*pack_, index_);
  const WorkingStyle& style = WorkingTemperaments::Style(Temperament());
  ObjectRef shadow = LightOn(lightLayer_, lightShadow_);
  StillHalo(shadow, *look);
  lightKind_ = "working";
  lightMoves_ = moves;
  if (!moves) return;
  if (!lightProperties_) lightProperties_ = context_.Compositor().Create(ObjectKind::PropertySet);
  // Breath at 0.5 with no Effort gives the same radius and opacity as StillHalo, so motion starts
  // from the resting halo.
  lightProperties_->Set("Breath", 0.5);
  lightProperties_->Set("Effort", 0.0);
  StartOn(lightProperties_, "Breath",
          Loop(WorkingLight::kBreathValues, WorkingLight::kBreathTimes, style.Breath, true),
          LightClock(style.Breath));
  double amp = std::min(1.2, style.Amplitude);
  // `p` refers to the property set, so the expressions follow Breath and Effort and need no clock
  // of their own. With lo 4, hi 8, e 2, Breath 0.5 and Effort 1 the blur is (4 + 2 + 2) * 2 = 16.
  // StillHalo and the bloom double the radius too; the three must agree.
  auto expression = [&](const char* text, double lo, double hi, double e) {
    auto a = comp::Animation::ExpressionOf(text);
    a->Parameters["lo"] = lo;
    a->Parameters["hi"] = hi;
    a->Parameters["e"] = e;
    a->Parameters["p"] = lightProperties_;
    return a;
  };
  shadow->StartAnimation(prop::BlurRadius,
                         expression("(lo + (hi - lo) * p.Breath + e * p.Effort) * 2",
                                    look->RadiusLow, look->RadiusHigh, amp * look->EffortRadius));
  shadow->StartAnimation(
      prop::Opacity, expression("Clamp(lo + (hi - lo) * p.Breath + e * p.Effort, 0, 1)",
                                look->OpacityLow, look->OpacityHigh, amp * look->EffortOpacity));
  auto colour = comp::Animation::KeyFrames(comp::ValueKind::Color);
  auto inOut = comp::Easing::CubicBezier({0.42f, 0}, {0.58f, 1});
  // The palette must have an entry for each index in kColourOrder.
  for (std::size_t i = 0; i < WorkingLight::kColourTimes.size(); ++i)
    colour->Insert(static_cast<float>(WorkingLight::kColourTimes[i]),
                   ToColor(palette[static_cast<std::size_t>(WorkingLight::kColourOrder[i])]),
                   i == 0 ? comp::Easing::Linear() : inOut);
  // One round of colours takes four laps, and its clock is registered for that same length: a lap
  // of 6 s gives 24 s.
  colour->Duration = style.Lap * 4;
  colour->Iteration = comp::IterationBehavior::Forever;
  StartOn(shadow, prop::Color, colour, LightClock(style.Lap * 4));
}

void Character::StillHalo(const ObjectRef& shadow, const LightLook& look) const {
  shadow->Set(prop::Color, ToColor(context_.Palette(*pack_, index_)[0]));
  shadow->Set(prop::BlurRadius, (look.RadiusLow + look.RadiusHigh) * 0.5 * 2);
  shadow->Set(prop::Opacity, (look.OpacityLow + look.OpacityHigh) * 0.5);
}

std::optional<LightLook> Character::PictureHalo() const {
  // As `DressLight` dresses the live figure: only a visible working figure
  // that glows and that its host does not hold at a time.
  if (!visible_ || askedFrozen_ || Presence() != CharacterPresence::Working || !Glows())
    return std::nullopt;
  return WorkingLight::Look(Working()->Material, BoxSize().X);
}

// Needs a halo lit by Light(true). The old pulse stops first, so a move without a curve leaves
// only the breath. The tempo divides the length: 1.2 s at tempo 1.5 repeats every 0.8 s.
void Character::Effort(WorkingMove move) {
  StopEffort();
  if (lightKind_ != "working" || !lightMoves_ || !lightProperties_) return;
  auto curve = WorkingLight::Effort(move);
  if (!curve) return;
  double period = curve->Seconds / WorkingTemperaments::Style(Temperament()).Tempo;
  // Kept out of lightClocks_ so that StopEffort can end the pulse while breath and colour run on.
  effortClock_ = context_.Clock().RegisterClip(period, false, MotionPhase(), 1);
  StartOn(lightProperties_, "Effort", Loop(curve->Values, curve->Times, period, true),
          effortClock_);
  effortOn_ = true;
}

void Character::StopEffort() {
  if (lightProperties_ && effortOn_) {
    lightProperties_->StopAnimation("Effort");
    // Stopping an animation leaves the property at its last value, which the expressions would go
    // on adding to the halo.
    lightProperties_->Set("Effort", 0.0);
  }
  if (effortClock_) effortClock_->Dispose();
  effortClock_.reset();
  effortOn_ = false;
}

// Puts the halo out but keeps the layer, shadow and property set for the next Light. It also
// empties lightKey_, so callers store their key after lighting.
void Character::ClearLight() {
  StopEffort();
  if (lightShadow_) {
    for (auto p : {prop::BlurRadius, prop::Opacity, prop::Color}) lightShadow_->StopAnimation(p);
    lightShadow_->Set(prop::Opacity, 0.0);
  }
  if (lightProperties_) lightProperties_->StopAnimation("Breath");
  for (auto& r : lightClocks_) r->Dispose();
  lightClocks_.clear();
  lightKey_.clear();
  lightKind_.clear();
  lightMoves_ = false;
}

void Character::DressLight(std::optional<CharacterPresence> presence, const std::string& key,
                           bool active, bool moves) {
  std::string fresh = lightLayer_ && active ? key + "|" + MaterialName(Working()->Material) : "";
  // The second test catches a halo lit at rest that should now move: its key is the same, but it
  // has no clocks.
  if (fresh != lightKey_ || (moves && lightLayer_ && lightClocks_.empty())) ClearLight();
  if (!active || !lightLayer_ || !presence) return;
  if (presence != CharacterPresence::Working) return;
  // A key that survived means this halo is already lit; leaving it alone keeps its breath from
  // starting over.
  if (!lightKey_.empty()) return;
  Light(moves);
  lightKey_ = fresh;
}

void Character::RefreshLight() {
  if (disposed_) return;
  // A picture's halo is in its pixels: it is drawn again in the new colours.
  if (picture_) {
    if (haloPictured_) Rebuild(false);
    return;
  }
  if (!lightLayer_) return;
  // Copied before Light clears it, and put back at the end. Light also stops the pulse, hence the
  // call to Effort for the current clip.
  std::string key = lightKey_;
  if (key.empty()) return;
  bool moves = Active() && MovesFully();
  Light(moves);
  if (moves && clip_) Effort(clip_->Move);
  lightKey_ = key;
}

// The shadow is dropped along with the layer because LightOn would otherwise return the old one
// without attaching it to the next layer.
void Character::TeardownLight() {
  ClearLight();
  if (lightLayer_) lightLayer_->Set(prop::Shadow, ObjectRef{});
  if (lightContent_) lightContent_->Dispose();
  if (lightLayer_) lightLayer_->Dispose();
  lightLayer_.reset();
  lightContent_.reset();
  lightShadow_.reset();
  lightProperties_.reset();
}

// Blooms once per stay in Done; a call in another state arms it again. The early returns leave
// bloomed_ unset, so a figure hidden when it finished can still bloom on a later call.
void Character::BloomOnFinish() {
  if (state_ != CharacterState::Done) {
    bloomed_ = false;
    return;
  }
  if (bloomed_ || !visible_ || disposed_ || frozen_ || motion_ == MotionLevel::Still) return;
  if (!Glows()) return;
  auto look = WorkingLight::Look(Working()->Material, BoxSize().X);
  if (!look) return;
  bloomed_ = true;
  float pad = LightPad();
  // Hands back the children of a bloom still running before they are moved again below.
  TeardownBloom();
  Vector2 box = BoxSize();
  bloomLayer_ = context_.Compositor().Create(ObjectKind::LayerVisual);
  bloomContent_ = context_.Compositor().Create(ObjectKind::ContainerVisual);
  bloomLayer_->Set(prop::Offset, Vector3{-pad, -pad, 0});
  bloomLayer_->Set(prop::Size, Vector2{box.X + 2 * pad, box.Y + 2 * pad});
  bloomContent_->Set(prop::Offset, Vector3{pad, pad, 0});
  bloomContent_->Set(prop::Size, box);
  bloomLayer_->InsertAtTop(bloomContent_);
  // The figure's own children move into the content so that the shadow takes their shape.
  // bloomLayer_ joins visual_ only afterwards, or it would be moved into its own content.
  for (const auto& child : visual_->Children()) bloomContent_->InsertAtTop(child);
  visual_->InsertAtTop(bloomLayer_);
  ObjectRef slot;
  bloomShadow_ = LightOn(bloomLayer_, slot);
  LightBurst burst = WorkingLight::Finish(*look, context_.Palette(*pack_, index_));
  bloomShadow_->Set(prop::Color, ToColor(burst.Colours[0]));
  WorkingLoop opacity{WorkingChannel::TranslationY, burst.Opacity, burst.Times, burst.Seconds,
                      true};
  bloomShadow_->StartAnimation(prop::Opacity, Stepped(opacity));
  WorkingLoop radius = opacity;
  for (auto& v : radius.Values = burst.Radius) v *= 2;
  bloomShadow_->StartAnimation(prop::BlurRadius, Stepped(radius));
  double fps = context_.Clock().FrameRate();
  // One colour key per frame, with at least one step: 30 frames a second over 0.75 s is 22.5, so
  // 23 steps, and the last time is capped at 1.
  int n = std::max(1, static_cast<int>(std::ceil(fps * burst.Seconds)));
  auto colour = comp::Animation::KeyFrames(comp::ValueKind::Color);
  for (int i = 0; i <= n; ++i) {
    double t = std::min(1.0, i / fps / burst.Seconds);
    // k counts the colour times already reached, which must ascend. With times 0, 0.4 and 1, t =
    // 0.6 gives k = 2 and blends the second colour a third of the way to the third.
    std::size_t k = 0;
    while (k < burst.ColourTimes.size() && !(burst.ColourTimes[k] > t)) ++k;
    LightColour c = burst.Colours.back();
    if (k == 0)
      c = burst.Colours[0];
    else if (k < burst.ColourTimes.size())
      c = burst.Colours[k - 1].Blended(
          burst.Colours[k],
          (t - burst.ColourTimes[k - 1]) / (burst.ColourTimes[k] - burst.ColourTimes[k - 1]));
    colour->Insert(static_cast<float>(t), ToColor(c),
                   i == 0 ? comp::Easing::Linear() : comp::Easing::Step());
  }
  colour->Duration = burst.Seconds;
  bloomShadow_->StartAnimation(prop::Color, colour);
  bloomSlot_.Start(burst.Seconds + 0.05, [this] { TeardownBloom(); });
}

// Runs from the timer and before a new bloom. The slot stops first, so an old timer cannot end a
// later bloom, and the children return to visual_ before their container is disposed of.
void Character::TeardownBloom() {
  bloomSlot_.Stop();
  if (!bloomLayer_) return;
  if (bloomContent_)
    for (const auto& child : bloomContent_->Children()) visual_->InsertAtTop(child);
  visual_->Remove(bloomLayer_);
  if (bloomShadow_)
    for (auto p : {prop::Opacity, prop::BlurRadius, prop::Color}) bloomShadow_->StopAnimation(p);
  bloomLayer_->Set(prop::Shadow, ObjectRef{});
  if (bloomContent_) bloomContent_->Dispose();
  bloomLayer_->Dispose();
  bloomLayer_.reset();
  bloomContent_.reset();
  bloomShadow_.reset();
}

}  // namespace oskel::rig

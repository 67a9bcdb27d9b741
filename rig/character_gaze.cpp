// The character's eyes: the gaze that follows the pointer, the eye bounds
// the host learns drawings by, blinks, glances and the hasty hop.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/json_writer.h"
#include "rig/character.h"

namespace oskel::rig {

namespace {
using comp::ObjectRef;
using comp::Vector2;
using comp::Vector3;
namespace prop = comp::prop;
}  // namespace

// Asked by both LookAt and ApplyGaze, so entering one of these three states recentres the eyes the
// next time the gaze is applied, not only on the next pointer move.
bool Gaze::CanLook(CharacterState s) {
  return s != CharacterState::Done && s != CharacterState::Dizzy && s != CharacterState::Asleep;
}

// The pull grows linearly with distance and is full from 60 DIP on. For a Soft rig of size 200
// with the pointer 30 DIP to the right, reach is 0.5 and x is 0.5 * 200 * 9 / 200 = 4.5. A pointer
// exactly on the centre has no direction and gives a zero offset.
Vector2 Gaze::Offset(Vector2 centre, double size, Vector2 point, RigKind rig, double bodyFill,
                     bool gazeEyes) {
  double dx = static_cast<double>(point.X) - centre.X;
  // Up is positive from here until the return, which flips the sign back to y down; the uneven
  // clamps below rely on that.
  double up = -(static_cast<double>(point.Y) - centre.Y);
  double d = std::sqrt(dx * dx + up * up);
  if (!(size > 0) || !(d > 0) || std::isinf(d)) return {};
  double reach = std::min(1.0, d / 60);
  double x, y;
  if (rig == RigKind::Soft) {
    x = dx / d * reach * size * 9 / 200;
    y = std::clamp(up / d * reach, -0.7, 0.6) * size * 7 / 200;
  } else if (gazeEyes) {
    x = dx / d * reach * size * 4 / 192;
    y = std::clamp(up / d * reach, -0.7, 0.6) * size * 3.4 / 192;
  } else {
    bool full = bodyFill >= 1;
    double k = reach * size * (full ? 0.06 : 0.015);
    x = dx / d * k;
    y = up / d * k;
    // Only an upward look is cut here: at size 100 with the body not full, a pointer 60 DIP
    // straight above gives 1.5 * 0.3 = 0.45, while one below keeps 1.5.
    if (y > 0) y *= full ? 1 : 0.3;
  }
  return {static_cast<float>(x), static_cast<float>(-y)};
}

void Character::LookAt(std::optional<Vector2> point) {
  if (disposed_) return;
  // Points are taken about ten times a second at most, and one that comes sooner is dropped. A
  // call without a point skips this limit, so looking ahead again is never held back.
  if (point) {
    double t = context_.Queue().Now() - created_;
    if (t - lastLook_ < 0.099999999) return;
    lastLook_ = t;
  }
  Vector2 offset;
  if (point && motion_ != MotionLevel::Still && Gaze::CanLook(state_)) {
    Vector2 box = BoxSize();
    offset = Gaze::Offset({box.X / 2, box.Y / 2}, size_, *point, pack_->Rig, pack_->BodyFill,
                          pack_->GazeEyes);
  }
  // An unchanged offset must not restart the glide that may still be running towards it.
  if (offset == gazeOffset_) return;
  gazeOffset_ = offset;
  ApplyGaze(true);
}

void Character::ApplyGaze(bool animate) {
  if (!scene_) return;
  // Clears the stored gaze too, so a later glance starts from the centre.
  if (motion_ == MotionLevel::Still || !Gaze::CanLook(state_)) gazeOffset_ = {};
  double fps = context_.Clock().FrameRate();
  for (const auto& layer : scene_->GazeLayers) {
    if (!layer || !layer->Visual) continue;
    Vector2 local = GazeLocal(*layer, gazeOffset_);
    if (!animate || frozen_ || !visible_ || disposed_) {
      layer->Visual->StopAnimation(prop::Offset);
      layer->Visual->Set(prop::Offset, Vector3{local.X, local.Y, 0});
      continue;
    }
    // One key per rig frame, so the eyes move in steps at that rate. At 24 fps, 0.3 s gives
    // ceil(7.2) = 8 keys, the last clamped to 1 so that it lands on the target.
    int n = static_cast<int>(std::ceil(0.3 * fps));
    auto a = comp::Animation::KeyFrames(comp::ValueKind::Vector3);
    a->InsertExpression(0, "this.StartingValue", comp::Easing::Linear());
    for (int i = 1; i <= n; ++i) {
      double t = std::min(1.0, i / fps / 0.3);
      a->InsertExpression(static_cast<float>(t),
                          "Lerp(this.StartingValue, target, " + base::formatShortestDouble(t) + ")",
                          comp::Easing::Step());
    }
    a->Parameters["target"] = Vector3{local.X, local.Y, 0};
    a->Duration = 0.3;
    layer->Visual->StartAnimation(prop::Offset, a);
  }
}

Vector2 Character::GazeLocal(const traced::Layer& layer, Vector2 v) const {
  if (!scene_ || !layer.Parent) return {};
  comp::Matrix3x2 m;
  const traced::Layer* stop = scene_->Root ? scene_->Root->Parent : nullptr;
  // Gathers the transforms from the layer's parent up to and including the root. Below, the
  // inverse of their linear part turns a box displacement into the layer's own units: under a
  // parent scaled by 2, (4, 0) becomes (2, 0). Translation plays no part, since v is a
  // displacement.
  for (const traced::Layer* l = layer.Parent; l && l != stop; l = l->Parent) m = m * l->Transform;
  double det = static_cast<double>(m.M11) * m.M22 - static_cast<double>(m.M21) * m.M12;
  // A parent flattened to nothing has no inverse, so its eyes stay put.
  if (std::fabs(det) < FLT_MIN) return {};
  return {static_cast<float>((v.X * m.M22 - v.Y * m.M21) / det),
          static_cast<float>((-v.X * m.M12 + v.Y * m.M11) / det)};
}

std::optional<EyesRect> Character::EyesBounds() const {
  if (!scene_ || scene_->BlinkTargets.empty()) return std::nullopt;
  std::optional<traced::Box> joined;
  for (const auto& [layer, centre] : scene_->BlinkTargets) {
    if (!layer) continue;
    auto b = layer->DrawnBounds(pack_->Rig == RigKind::Soft);
    // Empty boxes are passed over so that they can't stretch the union.
    if (!b || !(b->W > 0) || !(b->H > 0)) continue;
    comp::Matrix3x2 m;
    // Starts at the layer itself and stops short of the root, whose transform is left out.
    for (const traced::Layer* l = layer.get(); l && l != scene_->Root.get(); l = l->Parent)
      m = m * l->Transform;
    traced::Box box = b->Apply(m);
    joined = joined ? joined->Union(box) : box;
  }
  if (!joined) return std::nullopt;
  return EyesRect{static_cast<float>(joined->X), static_cast<float>(joined->Y),
                  static_cast<float>(joined->W), static_cast<float>(joined->H)};
}

// Plays `values` as a vertical scale, linear between `times`, which are rising fractions of
// `seconds` starting at 0. With PlayAccent's lists, t = 0.09 is halfway to the second time and
// gives 1 - 0.92 * 0.5 = 0.54.
void Character::Squash(const ObjectRef& visual, Vector2 centre, const std::vector<double>& values,
                       const std::vector<double>& times, double seconds) {
  if (!visual || values.empty() || times.empty()) return;
  visual->Set(prop::CenterPoint, Vector3{centre.X, centre.Y, 0});
  double fps = context_.Clock().FrameRate();
  int n = static_cast<int>(std::ceil(seconds * fps));
  auto a = comp::Animation::KeyFrames(comp::ValueKind::Vector3);
  for (int i = 0; i <= n; ++i) {
    double t = std::min(1.0, i / fps / seconds);
    std::size_t j = 0;
    for (std::size_t k = 0; k < times.size(); ++k)
      if (times[k] <= t) j = k;
    double v = values.back();
    if (j + 1 < times.size() && j + 1 < values.size())
      v = values[j] + (values[j + 1] - values[j]) * (t - times[j]) / (times[j + 1] - times[j]);
    a->Insert(static_cast<float>(t), Vector3{1, static_cast<float>(v), 1},
              i == 0 ? comp::Easing::Linear() : comp::Easing::Step());
  }
  a->Duration = seconds;
  visual->StartAnimation(prop::Scale, a);
}

void Character::ScheduleAccent() {
  // Stopped before the checks, so a call made when accents are no longer due also cancels the
  // pending one.
  accentSlot_.Stop();
  if (motion_ != MotionLevel::Accents || MovesFully() || !visible_ || disposed_ || frozen_) return;
  accentSlot_.Start(9 + 0.25 * MotionPhase(), [this] {
    PlayAccent();
    ScheduleAccent();
  });
}

void Character::PlayAccent() {
  if (!scene_ || !visible_ || disposed_ || motion_ != MotionLevel::Accents || frozen_) return;
  // Over 0.55 s the eyes are nearly shut at about 0.1 s, open again at about 0.25 s, and then
  // hold.
  for (const auto& [layer, centre] : scene_->BlinkTargets)
    if (layer) Squash(layer->Visual, centre, {1, 0.08, 1, 1}, {0, 0.18, 0.45, 1}, 0.55);
}

void Character::Glance(double seconds) {
  if (!scene_ || !(seconds > 0)) return;
  double fps = context_.Clock().FrameRate();
  int n = std::max(1, static_cast<int>(std::ceil(seconds * fps)));
  for (const auto& layer : scene_->GazeLayers) {
    if (!layer || !layer->Visual) continue;
    Vector2 reach = GazeLocal(*layer, {0.06f * BoxSize().X, 0});
    double amplitude = std::hypot(reach.X, reach.Y);
    if (!(amplitude > 0)) continue;
    WorkingLoop loop = WorkingLayers::Glance(amplitude, seconds);
    // The glance is added to the current gaze, and runs on the same property as ApplyGaze, so
    // whichever starts later takes over.
    Vector2 base = GazeLocal(*layer, gazeOffset_);
    auto a = comp::Animation::KeyFrames(comp::ValueKind::Vector3);
    for (int i = 0; i <= n; ++i) {
      double t = std::min(1.0, i / fps / seconds);
      // Forced to 0 at the end so that the eyes come to rest exactly on the gaze.
      double g = t >= 1 ? 0 : WorkingLoop::At(loop, t * seconds);
      a->Insert(static_cast<float>(t), Vector3{static_cast<float>(base.X + g), base.Y, 0},
                i == 0 ? comp::Easing::Linear() : comp::Easing::Step());
    }
    a->Duration = seconds;
    layer->Visual->StartAnimation(prop::Offset, a);
  }
}

void Character::Hop() {
  if (!actingRoot_) return;
  // Runs on the acting root rather than the gaze layers, so it does not displace a glance.
  actingRoot_->StartAnimation("Offset.Y", Stepped(WorkingLayers::Hop(BoxSize().Y)));
}

}  // namespace oskel::rig

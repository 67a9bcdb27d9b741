// Placing one wing of the island: each team's slot and box, its actor, pose
// and motion level, arrivals, moves, hover pop-outs and the finish exit.

#include <algorithm>
#include <numbers>

#include "motion/stage/pill.h"
#include "motion/stage/stage.h"

namespace oskel::motion {

namespace {

// Fade-in times in seconds, for a character coming through the door and for one coming back out of
// the overflow chip.
constexpr double kArrive = 0.15;
constexpr double kArriveFromOverflow = 0.3;

}  // namespace

// While trying on, working poses are shown as Idle; Idle and Done pass through unchanged.
RigState Stage::Shown(RigState pose) const {
  if (settings_.TryOn && pose != RigState::Idle && pose != RigState::Done) return RigState::Idle;
  return pose;
}

// The order of the tests is the priority: reduced motion beats hovering, and hovering beats the
// setting. A busy pose is raised to Full unless the setting is Still.
MotionLevel Stage::MotionFor(RigState pose, bool hovered) const {
  if (settings_.ReduceMotion) return MotionLevel::Still;
  if (hovered) return MotionLevel::Full;
  bool busy = pose == RigState::Think || pose == RigState::Read || pose == RigState::Edit ||
              pose == RigState::Run || pose == RigState::Help;
  if (busy && settings_.Motion != MotionLevel::Still) return MotionLevel::Full;
  return settings_.Motion;
}

// StateSince restarts when the pose really changes, so repeated renders do not reset the time
// spent in it. An actor's first pose is recorded without a journal line.
void Stage::Pose(Actor& actor, RigState pose, double t, const std::string& subject) {
  if (actor.Posed && pose != actor.State) {
    Say(t, subject,
        "state " + std::string(toString(actor.State)) + " -> " + std::string(toString(pose)));
    actor.State = pose;
    actor.StateSince = t;
  } else if (!actor.Posed) {
    actor.State = pose;
    actor.StateSince = t;
  }
  actor.Posed = true;
}

void Stage::MoveInWing(Actor& actor, const std::optional<Box>& oldHome, Vec p0, const Box& box,
                       bool hovered, const std::string& subject, const std::string& place,
                       double t) {
  // An unchanged box adds no animation; otherwise each render would start the spring again.
  if (oldHome && *oldHome == box) return;
  // Starts at p0, the position sampled at t, not at the old home, so a move that interrupts
  // another continues from where the character is seen.
  actor.Position.Add(
      std::make_unique<SpringAnim<Vec>>("notch.position", t, p0, box.Centre(), SpringSpec::Move));
  if (!oldHome) return;
  Vec before = oldHome->Centre();
  Vec after = box.Centre();
  // A change of x is reported as moving over, even if y changed too. A change of y alone is read
  // as popping out or going back in, depending on the hover.
  if (!sameNumber(before.X, after.X)) {
    Say(t, subject,
        "moves over: x " + Fmt(before.X) + " -> " + Fmt(after.X) + " (" + place +
            "), spring 190/23");
  } else if (!sameNumber(before.Y, after.Y)) {
    if (hovered) {
      Say(t, subject,
          "pops out below the strip: " + Fmt(oldHome->Width) + " -> " + Fmt(box.Width) + " pt, y " +
              Fmt(after.Y) + ", spring 190/23");
    } else {
      Say(t, subject, "goes back into the strip: " + Fmt(box.Width) + " pt, spring 190/23");
    }
  }
  if (!sameNumber(oldHome->Width, box.Width)) {
    actor.Size.Add(std::make_unique<SpringAnim<Num>>("notch.size", t, Num(oldHome->Width),
                                                     Num(box.Width), SpringSpec::Move));
  }
}

// Lays out one wing and brings its actors in line with it. Each member gets a slot, box, hit area
// and seat; then its actor is found or created, given its resting values, and animated from where
// it was. The output containers are added to, not cleared, and changes may be null.
void Stage::RenderCast(const std::vector<const CastMember*>& members, int overflow, double startX,
                       double contentWidth, bool onLeft, double t,
                       const std::map<std::string, int>* changes, bool instant,
                       OrdinalKeyed<Box>& places, std::vector<HitBox>& hits,
                       std::vector<Seat>& seats) {
  const PackInfo& pack = settings_.Pack;
  const bool animates = settings_.Animates();
  const double stride = pack.Stride();
  const Vec door = Pill::Door(onLeft);
  const bool firstState = castIds_.empty() && placedIds_.empty();

  double chip = overflow >= 1 ? Pill::OverflowWidth(overflow, *settings_.Measure) : 0;
  if (overflow > 0) {
    Box slot{startX, 1, chip, 22};
    overflowSlot_ = slot;
    hits.push_back(HitBox{PointerTarget::Overflow(), slot});
    ShowOverflow(overflow, slot, t);
  }

  const int k = static_cast<int>(members.size());
  for (int i = 0; i < k; ++i) {
    const CastMember& member = *members[static_cast<std::size_t>(i)];
    const common::Team& team = member.Team;
    const std::string& id = team.Id;
    // The left wing is packed against its right edge: startX 0, contentWidth 100, stride 24 and
    // two members give slots at 52 and 76, ending at 100. The right wing runs on from the chip:
    // startX 200 and a chip of 20 give 220 and 244.
    double slotX = onLeft ? startX + contentWidth - (k - i) * stride : startX + chip + i * stride;
    Box slot{slotX, 1, stride, 22};
    bool hovered = pointer_.Kind == PointerTargetKind::Character && pointer_.Id == id;
    double v = hovered ? pack.HoveredSize() : pack.CharacterSize();
    // A face rig is taller than wide: 18.6 wide gives 20.1 high, and a top of 1.95 centres it in
    // the strip, which spans y 1 to 23. A hovered character starts at 28, below the strip.
    double h = pack.FaceRig ? v * 3.35 / 3.1 : v;
    double top = hovered ? 28 : (22 - h) * 0.5 + 1;
    Box box{slotX + (stride - v) * 0.5, top, v, h};
    places[id] = box;
    PointerTarget target{PointerTargetKind::Character, id, id, PanelTab::List};
    // The slot stays part of the hovered hit area, since the pointer that caused the hover rests
    // there while the character drops away from it.
    hits.push_back(HitBox{target, hovered ? slot.Union(box) : slot});
    seats.push_back(Seat{member, i, onLeft});
    // A team without an ordinal has no drawing to pick, so it keeps its slot, hit area and seat
    // but gets no actor.
    if (!team.Ordinal) continue;

    RigState pose = Shown(member.LeavesAt ? RigState::Done : WorkingStateOf(team));
    MotionLevel motion = MotionFor(pose, hovered);

    // Erasing uses the mark up, so a re-dressed character makes its entrance once, even though its
    // actor already exists.
    bool wasHired = hired_.erase(id) > 0;
    auto found = actors_.find(id);
    bool fresh = wasHired || found == actors_.end();
    // In the cast but without a place means the team was counted in the +n chip until now.
    bool fromOverflow = fresh && castIds_.count(id) && !placedIds_.count(id);
    if (found == actors_.end()) {
      auto actor = std::make_unique<Actor>(id, team);
      actor->Position.Model(box.Centre());
      actor->Size.Model(Num(v));
      found = actors_.emplace(id, std::move(actor)).first;
    }
    Actor& actor = *found->second;
    // A team called back to work may still carry the exit animation, which would go on to shrink
    // it away.
    if (!member.LeavesAt) actor.Xf.Remove("notch.exit");
    // The old home and the current position must be read before the assignments below overwrite
    // them with the new box.
    std::optional<Box> oldHome;
    if (actor.HasHome) oldHome = actor.Home;
    Vec p0 = actor.Position.At(t);
    actor.Team = team;
    actor.Drawing = pack.Drawing(*team.Ordinal);
    Pose(actor, pose, t, Name(team));
    actor.Motion = motion;
    actor.Hovered = hovered;
    // Later characters lie just above earlier ones, the third at 5.02, and a hovered one lies over
    // them at 12.
    actor.Z = hovered ? 12 : 5 + 0.01 * i;
    actor.Aspect = h / v;
    actor.Home = box;
    actor.HasHome = true;
    actor.Position.Model(box.Centre());
    actor.Size.Model(Num(v));
    // Runs after the resting values are set, so a hidden actor stands at its target at once.
    if (!settings_.Visible) actor.ClearAnimations();

    std::string label =
        std::string(onLeft ? "L" : "R") + std::to_string(i + 1) + " x " + Fmt(box.Centre().X);
    if (!animates) {
      if (fresh) {
        Say(t, Name(team),
            "placed at " + label +
                " (nothing moves: " + (settings_.Visible ? "reduce motion" : "hidden") + ")");
      }
    } else if (fresh && instant) {
      Say(t, Name(team),
          "placed at " + label +
              " (no arrival: " + (firstState ? "first state" : "engine restart") + ")");
    } else if (fresh) {
      double originX = door.X;
      // If no chip has a slot now, the box held in overflow_ supplies the starting point instead.
      if (fromOverflow)
        originX = overflowSlot_ ? overflowSlot_->Centre().X : overflow_.Box.Centre().X;
      Vec origin{originX, box.Centre().Y};
      actor.Position.Add(std::make_unique<SpringAnim<Vec>>("notch.position", t, origin,
                                                           box.Centre(), SpringSpec::Move));
      actor.Opacity.Add(std::make_unique<TweenAnim<Num>>(
          "notch.arrival", t, fromOverflow ? kArriveFromOverflow : kArrive, Num(0), Num(1)));
      if (fromOverflow) {
        actor.Xf.Add(std::make_unique<TweenAnim<Xform>>("wing.squash", t, 0.38, Xform::Scale(0.3),
                                                        Xform::Identity(), Bezier::SoftOut));
        Say(t, Name(team),
            "comes back out of +n into " + label +
                ": grows from 30 % (0.38 s), fades in (0.3 s), spring 190/23");
      } else {
        Squash(actor, 0.55, t + 0.3);
        Say(t, Name(team),
            std::string(wasHired ? "re-dressed, comes" : "arrives: slides") +
                " out of the middle (x " + Fmt(door.X) + ") into " + label +
                ": spring 190/23, fade in 0.15 s, lands with a squash at +0.30 s");
      }
    } else {
      MoveInWing(actor, oldHome, p0, box, hovered, Name(team), label, t);
    }
    // The check for a running exit keeps later renders from starting it over. Over a full 1.6 s
    // the character stays as it is until 0.96 s, reaches `away` at about 1.47 s and shrinks to 1 %
    // by the end. A deadline that is due or past still gets 0.01 s.
    if (animates && member.LeavesAt && !actor.Xf.Has("notch.exit")) {
      Xform away{1, 1, std::numbers::pi, 0, 0, 0};
      actor.Xf.Add(std::make_unique<KeyAnim<Xform>>(
          "notch.exit", t, std::max(0.01, *member.LeavesAt - t),
          std::vector<Xform>{Xform::Identity(), Xform::Identity(), away, Xform::Scale(0.01)},
          std::vector<double>{0, 0.6, 0.92, 1}, Bezier::Linear, true));
    }
    int causes = 0;
    if (changes) {
      if (auto c = changes->find(id); c != changes->end()) causes = c->second;
    }
    UpdateBadge(member, actor, box, fresh, animates, door.X, causes, t);
  }
}

}  // namespace oskel::motion

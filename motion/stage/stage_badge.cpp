// Count badges and the coins that change them, characters walking off the
// wing, the hire departure, the "+n" chip and the pill's two edges.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "motion/stage/pill.h"
#include "motion/stage/stage.h"

namespace oskel::motion {

namespace {

constexpr int kJoined = static_cast<int>(BadgeCause::Joined);
constexpr int kEnded = static_cast<int>(BadgeCause::Ended);
constexpr double kLanding = 0.34;
// Both lives are a little longer than the motion they cover, 0.75 s for the coin and 0.36 s for
// the departure, so nothing is removed while it still moves.
constexpr double kCoinLife = 0.8;
constexpr double kDepartLife = 0.4;

}  // namespace

// Decides how a new number reaches the badge. A fall shows at once and a coin may drop out of it;
// a rise caused by a join waits until a runner lands; a change without its cause just rolls;
// arriving, leaving or unanimated members get the number without any motion.
void Stage::UpdateBadge(const CastMember& member, Actor& actor, const Box& head, bool arriving,
                        bool animate, double leaveX, int causes, double t,
                        std::optional<int> count) {
  int n = count ? *count : member.LeavesAt ? 1 : member.Agents;
  const std::string& id = member.Team.Id;
  if (auto runner = runners_.find(id); runner != runners_.end()) {
    // While a runner is under way the number is only parked for its landing. If a badge at 2 is
    // sent 3 and then 4 before contact, a single runner lands and the badge goes straight from 2
    // to 4.
    landings_[id] = n;
    Vec target = settings_.Edge ? actor.BadgeBox.Centre()
                                : Vec{head.X + head.Width + 1.5, head.Y + head.Height - 1.5};
    Retarget(runner->second, target, true, t);
    return;
  }
  auto& badge = actor.Badge;
  int old = badge.Count;
  if (n == old && badge.Hidden == (n <= 1)) return;
  if (!animate || arriving || member.LeavesAt) {
    Show(badge, n, false, t);
    return;
  }
  const std::string subject = Name(member.Team);
  if (n <= old) {
    // Measured with the old count, since that is the badge on screen: going from 10 to 9 the box
    // narrows from 17 to 13, and the coin starts from the centre of the wider one.
    Box box = settings_.Edge ? actor.BadgeBox : BadgeBox(head, actor.Hovered, old);
    Vec centre = box.Centre();
    Show(badge, n, true, t);
    if (causes & kEnded) {
      if (settings_.Edge) {
        LaunchEdgeLeaver(member, actor, centre, t);
      } else {
        LaunchLeaver(member, actor, centre, t);
      }
      Squash(actor, 0.5, t);
      Say(t, subject,
          "-1: badge " + std::to_string(old) + " -> " + std::to_string(n) + " at once" +
              (n > 1 ? " (rolls down, 0.28 s)" : " (shrinks into the corner, 0.22 s)") +
              "; a coin with the finished face drops out of the badge and turns away (0.75 s); "
              "squash 0.5");
    } else {
      Say(t, subject,
          "badge rolls " + std::to_string(old) + " -> " + std::to_string(n) + " (no end to show)");
    }
    return;
  }
  if (causes & kJoined) {
    landings_[id] = n;
    if (settings_.Edge) {
      LaunchEdgeRunner(member, actor, t);
    } else {
      LaunchRunner(member, actor, leaveX, head, t);
    }
  } else {
    Say(t, subject,
        "badge rolls " + std::to_string(old) + " -> " + std::to_string(n) +
            " (no join to show: no runner)");
    Show(badge, n, true, t);
  }
}

// Sets the count at once, even when the picture takes time to follow. Below 2 the badge shrinks
// and hides; from 2 up it rolls if it is already standing, or comes up afresh if it was hidden or
// still shrinking.
void Stage::Show(struct Badge& badge, int n, bool animate, double t) {
  int prev = badge.Count;
  badge.Count = n;
  if (n < 2) {
    if (badge.Hidden) return;
    if (animate) {
      badge.Scale.Add(std::make_unique<TweenAnim<Num>>("wing.badge", t, 0.22, Num(1), Num(0.01),
                                                       Bezier::Linear, true));
      struct Badge* target = &badge;
      // The badge lives in an actor that may be gone by then: find it again.
      After(t + 0.22, "badge hides", [this, target](double) {
        // Only addresses are compared, so a dead pointer is never followed. An actor that has
        // moved to departing_ keeps its address, because just the unique_ptr moved, and its badge
        // is still found there.
        auto mine = [&](const Actor& actor) { return &actor.Badge == target; };
        bool alive = std::any_of(actors_.begin(), actors_.end(),
                                 [&](const auto& a) { return mine(*a.second); }) ||
                     std::any_of(departing_.begin(), departing_.end(),
                                 [&](const auto& d) { return mine(*d.first); });
        // The count is read again because the badge may have risen meanwhile: 2 to 1 at 0 s and
        // back to 3 at 0.1 s leaves 3 here at 0.22 s, and the badge stays.
        if (alive && target->Count <= 1) {
          target->Hidden = true;
          target->Scale.Clear();
        }
      });
    } else {
      badge.Hidden = true;
    }
    return;
  }
  if (!badge.Hidden && !badge.Scale.Has("wing.badge")) {
    int direction = (n > prev) - (n < prev);
    badge.Figure.Set(std::to_string(n), direction, animate, t);
    return;
  }
  badge.Scale.Remove("wing.badge");
  badge.Hidden = false;
  badge.Figure.Set(std::to_string(n), 0, false, t);
  if (animate) {
    badge.Scale.Add(std::make_unique<KeyAnim<Num>>("wing.badge.grow", t, 0.32,
                                                   std::vector<Num>{0.01, 1.2, 1},
                                                   std::vector<double>{0, 0.6, 1}));
  }
}

Box Stage::BadgeBox(const Box& head, bool big, int count) const {
  double width = count <= 9 ? 13 : 17;
  double fill = settings_.Pack.BodyFill;
  // On a big head whose body fills only part of it, the badge is set from the head's centre by the
  // body's size. With a width of 40 and a fill of 0.5 the middle of a 13 wide badge lies 7.6 right
  // and 5.6 below.
  if (fill < 1 && big) {
    return {head.X + head.Width / 2 + 0.38 * fill * head.Width - 6.5,
            head.Y + head.Height / 2 + 0.28 * fill * head.Width - 6.5, width, 13};
  }
  double y = head.Y + head.Height - 8;
  if (!big) {
    Box middle = Pill::MiddleBox();
    // The badge would hang 5 below the head; in the strip it is lifted so that its bottom stays
    // inside the middle box.
    y = std::min(y, middle.Y + middle.Height - 13);
  }
  return {head.X + head.Width - 5, y, width, 13};
}

void Stage::LaunchRunner(const CastMember& member, Actor& actor, double leaveX, const Box& head,
                         double t) {
  if (!actor.Drawing) return;
  // This is the centre of a one digit badge that BadgeBox has not lifted: 6.5 - 5 = 1.5 right of
  // the head's edge, and 6.5 - 8 = -1.5 from its bottom.
  Vec target{head.X + head.Width + 1.5, head.Y + head.Height - 1.5};
  auto runner = std::make_shared<Runner>();
  runner->TeamId = member.Team.Id;
  runner->Drawing = *actor.Drawing;
  runner->Target = target;
  runner->Position.Model(target);
  runner->Position.Add(std::make_unique<SpringAnim<Vec>>("wing.runner", t, Vec{leaveX, target.Y},
                                                         target, SpringSpec::Runner));
  runner->Opacity.Add(
      std::make_unique<TweenAnim<Num>>("wing.runner.fade", t, 0.12, Num(0), Num(1)));
  runners_[member.Team.Id] = runner;
  Say(t, Name(member.Team),
      "+1: a runner (its own character, 11 pt) leaves the middle (x " + Fmt(leaveX) +
          ") for the badge (x " + Fmt(target.X) + "): spring 300/31; the badge waits");
  ScheduleLanding(runner, t, kLanding);
}

void Stage::Retarget(const std::shared_ptr<Runner>& runner, Vec target, bool animate, double t) {
  // An unchanged target must return here, otherwise each update would start the flight time again
  // and put off the landing.
  if (sameNumber(target.X, runner->Target.X) && sameNumber(target.Y, runner->Target.Y)) return;
  Vec p = runner->Position.At(t);
  runner->Target = target;
  runner->Position.Model(target);
  runner->Position.Remove("wing.runner");
  if (animate) {
    runner->Position.Add(
        std::make_unique<SpringAnim<Vec>>("wing.runner", t, p, target, SpringSpec::Runner));
  }
  Say(t, NameOf(runner->TeamId),
      "the runner follows its team to x " + Fmt(target.X) + "; lands a full flight later");
  // Counts from now: outside the edge form, a runner started at 0 and turned at 0.2 lands at 0.54,
  // not 0.34.
  ScheduleLanding(runner, t, settings_.Edge ? 0.6 : kLanding);
}

void Stage::ScheduleLanding(const std::shared_ptr<Runner>& runner, double t, double delay) {
  // Earlier timers are not cancelled. Each call takes a new serial, and a timer whose serial is no
  // longer the runner's does nothing.
  std::int64_t serial = ++landingSerial_;
  runner->Landing = serial;
  std::weak_ptr<Runner> weak = runner;
  After(t + delay, "runner lands", [this, weak, serial](double at) {
    auto self = weak.lock();
    if (!self) return;
    auto it = runners_.find(self->TeamId);
    if (it == runners_.end() || it->second != self || self->Landing != serial) return;
    std::string id = self->TeamId;
    runners_.erase(it);
    auto landing = landings_.find(id);
    if (landing == landings_.end()) return;
    int n = landing->second;
    landings_.erase(landing);
    auto actor = actors_.find(id);
    if (actor == actors_.end()) return;
    auto& badge = actor->second->Badge;
    int old = badge.Count;
    bool wasHidden = badge.Hidden;
    bool animate = settings_.Animates();
    Show(badge, n, animate, at);
    if (animate) Squash(*actor->second, 1, at);
    Say(at, NameOf(id),
        "the runner lands: badge " + std::to_string(old) + " -> " + std::to_string(n) +
            " at contact (" +
            (wasHidden && n > 1 ? "grows out of the corner 0.01 -> 1.2 -> 1, 0.32 s"
                                : "rolls 0.28 s") +
            "); squash 1.0");
  });
}

// Drops a coin from the badge. It grows from 0.3 to full size by 0.19 s, holds until 0.34 s, then
// shrinks to a tenth; it falls 18 over the whole 0.75 s and fades only after 0.64 s.
void Stage::LaunchLeaver(const CastMember& member, Actor& actor, Vec start, double t) {
  if (!actor.Drawing) return;
  auto leaver = std::make_unique<Leaver>();
  leaver->TeamId = member.Team.Id;
  leaver->Drawing = *actor.Drawing;
  leaver->Position.Model(start);
  leaver->Position.Add(std::make_unique<TweenAnim<Vec>>("wing.leaver", t, 0.75, start,
                                                        start + Vec{0, 18}, Bezier::EaseIn, true));
  Xform away{0.1, 0.1, std::numbers::pi, 0, 0, 0};
  leaver->Xf.Add(std::make_unique<KeyAnim<Xform>>(
      "wing.leaver", t, 0.75,
      std::vector<Xform>{Xform::Scale(0.3), Xform::Identity(), Xform::Identity(), away},
      std::vector<double>{0, 0.25, 0.45, 1}, Bezier::Linear, true));
  leaver->Opacity.Add(
      std::make_unique<KeyAnim<Num>>("wing.leaver", t, 0.75, std::vector<Num>{1, 1, 0},
                                     std::vector<double>{0, 0.85, 1}, Bezier::Linear, true));
  const Leaver* key = leaver.get();
  leavers_.emplace_back(std::move(leaver), t + kCoinLife);
  After(t + kCoinLife, "coin gone", [this, key](double) {
    std::erase_if(leavers_, [&](const auto& pair) { return pair.first.get() == key; });
  });
}

// k sets the strength: 1 presses to 1.1 by 0.85 and rebounds to 0.97 by 1.06, while 0.5 gives half
// of each change. The last key is the identity, so no scale is left behind.
void Stage::Squash(Actor& actor, double k, double start) {
  actor.Xf.Add(std::make_unique<KeyAnim<Xform>>(
      "wing.squash", start, 0.34,
      std::vector<Xform>{Xform::Identity(), Xform::Scale(1 + 0.1 * k, 1 - 0.15 * k),
                         Xform::Scale(1 - 0.03 * k, 1 + 0.06 * k), Xform::Identity()},
      std::vector<double>{0, 0.3, 0.65, 1}));
}

// Takes over the actor and picks its way out. The runner and the parked number go first, so a
// landing timer still pending finds nothing to land.
void Stage::Depart(std::unique_ptr<Actor> actor, double t, bool gone) {
  const std::string key = actor->Key;
  if (runners_.erase(key) > 0) Say(t, Name(actor->Team), "its runner is gone with it");
  landings_.erase(key);
  const CastMember* member = nullptr;
  for (const auto& m : cast_) {
    if (m.Team.Id == actor->Team.Id) member = &m;
  }
  bool handed = member && Handed(*member);
  if (settings_.Edge && settings_.Animates() && !handed) {
    EdgeSink(std::move(actor), t);
    return;
  }
  // A member still in cast_ has only lost its place, so it goes into the +n chip; gone rules that
  // out.
  Leave(std::move(actor), t, !gone && member != nullptr, handed);
}

void Stage::Leave(std::unique_ptr<Actor> actor, double t, bool toOverflow, bool handed) {
  std::string subject = actor->Label ? *actor->Label : Name(actor->Team);
  if (!settings_.Animates() || handed) {
    Say(t, subject,
        handed ? "handed to its moment: it leaves its place from this spot; the neighbours close "
                 "the gap"
        : toOverflow ? "goes into +n (nothing moves)"
                     : "is gone (nothing moves)");
    return;
  }
  double floor;
  Vec offset;
  std::string prefix;
  Vec home = actor->Home.Centre();
  if (toOverflow && overflowSlot_) {
    actor->Role = CharacterRole::ToOverflow;
    floor = 0.3;
    double chipX = overflowSlot_->Centre().X;
    offset = {chipX - home.X, 0};
    prefix = "sinks into +n (x " + Fmt(chipX) + "): ";
  } else {
    actor->Role = CharacterRole::Leaving;
    floor = 0.8;
    offset = {0, 14};
    prefix = "goes down through the bottom edge: 14 pt, ";
  }
  Xform now = actor->Xf.At(t);
  // The smaller value wins, so an actor caught at 0.2 on its way in stays at 0.2, while one at
  // full size shrinks to 0.8 or, towards the chip, 0.3.
  double tx = std::min(now.Sx, floor);
  double ty = std::min(now.Sy, floor);
  std::string scale = (now.Sx < floor || now.Sy < floor)
                          ? "stays at " + Fmt(std::max(tx, ty) * 100) + " % (it never grows)"
                          : Fmt(floor * 100) + " %";
  Say(t, subject, prefix + scale + ", fades, 0.36 s ease-in");
  // The motion starts from the place and opacity seen now, but ends relative to Home, wherever an
  // unfinished move has left the actor.
  Vec p = actor->Position.At(t);
  double opacity = actor->Opacity.At(t).V;
  actor->Position.Add(std::make_unique<TweenAnim<Vec>>("wing.depart", t, 0.36, p, home + offset,
                                                       Bezier::EaseIn, true));
  actor->Xf.Add(std::make_unique<TweenAnim<Xform>>("wing.depart", t, 0.36, now,
                                                   Xform::Scale(tx, ty), Bezier::EaseIn, true));
  actor->Opacity.Add(std::make_unique<TweenAnim<Num>>("wing.depart", t, 0.36, Num(opacity), Num(0),
                                                      Bezier::EaseIn, true));
  const Actor* key = actor.get();
  departing_.emplace_back(std::move(actor), t + kDepartLife);
  After(t + kDepartLife, "departure gone", [this, key](double) {
    std::erase_if(departing_, [&](const auto& pair) { return pair.first.get() == key; });
  });
}

// Sends off copies of the standing actors, while the originals stay in actors_ under their keys
// for the newcomers. Position, size, transform and opacity are sampled at t into the copy's
// models, so it leaves from exactly what is on screen.
void Stage::HireLeave(const PackInfo& oldPack, double t) {
  Say(t, "island",
      "the hired team moves in: the standing cast leaves, the new one comes out of the middle");
  std::vector<Actor*> order;
  for (auto& [key, actor] : actors_) order.push_back(actor.get());
  std::stable_sort(order.begin(), order.end(), [](const Actor* a, const Actor* b) {
    return a->Home.Centre().X < b->Home.Centre().X;
  });
  for (Actor* old : order) {
    auto copy = std::make_unique<Actor>(old->Key, old->Team);
    if (settings_.PerAgent) {
      copy->Drawing = old->Drawing;
    } else if (old->Team.Ordinal) {
      copy->Drawing = oldPack.Drawing(*old->Team.Ordinal);
    }
    copy->Caller = old->Caller;
    copy->Seed = old->Seed;
    copy->Label = old->Label;
    copy->Home = old->Home;
    copy->HasHome = true;
    copy->State = old->State;
    copy->Posed = old->Posed;
    copy->StateSince = old->StateSince;
    copy->Motion = old->Motion;
    copy->Aspect = old->Aspect;
    copy->Z = old->Z - 0.001;
    copy->Badge.Count = old->Badge.Count;
    copy->Badge.Hidden = old->Badge.Hidden;
    copy->Badge.Figure = old->Badge.Figure;
    copy->Badge.Scale.Model(old->Badge.Scale.At(t));
    copy->Position.Model(old->Position.At(t));
    copy->Size.Model(old->Size.At(t));
    copy->Xf.Model(old->Xf.At(t));
    copy->Opacity.Model(old->Opacity.At(t));
    // The kept actor starts over with a hidden badge at 1, so the next number counts as a rise
    // from nothing and not as a change to the old team's.
    old->Badge.Scale.Clear();
    old->Badge.Scale.Model(Num(1));
    old->Badge.Figure = RollingFigure();
    old->Badge.Count = 1;
    old->Badge.Hidden = true;
    hired_.insert(old->Key);
    // Passing true keeps the copy out of +n even if its team id is still in cast_.
    Depart(std::move(copy), t, true);
  }
}

void Stage::ShowOverflow(int n, std::optional<Box> chip, double t) {
  int prev = overflow_.Shown;
  overflow_.Shown = n;
  const bool animate = settings_.Animates();
  if (chip) {
    Box box{chip->X, chip->Y + 3, chip->Width, chip->Height - 6};
    Vec p = overflow_.Position.At(t);
    overflow_.Box = box;
    overflow_.Position.Model(box.Centre());
    std::string text = "+" + std::to_string(n);
    if (overflow_.Figure.Text() != text) {
      Say(t, "+n",
          prev <= 0 ? "shows " + text
                    : "rolls " + std::to_string(prev) + " -> " + std::to_string(n) +
                          (animate ? " (0.28 s)" : ""));
    }
    overflow_.Figure.Set(text, prev < n ? 1 : -1, prev > 0 && animate, t);
    // Slides only if the chip was already showing, which the opacity model still tells at this
    // point because it is updated last; a chip that reappears does not glide in from its old spot.
    if (overflow_.Opacity.Model().V > 0 && animate && !(p == box.Centre())) {
      overflow_.Position.Add(std::make_unique<SpringAnim<Vec>>("wing.overflow.place", t, p,
                                                               box.Centre(), SpringSpec::Move));
    }
  }
  double target = n > 0 ? 1 : 0;
  double rest = overflow_.Opacity.Model().V;
  if (sameNumber(target, rest)) return;
  if (animate) {
    overflow_.Opacity.Add(
        std::make_unique<TweenAnim<Num>>("wing.overflow.fade", t, 0.3, Num(rest), Num(target)));
  }
  if (n == 0) Say(t, "+n", "empties: fades out (0.3 s)");
  overflow_.Opacity.Model(Num(target));
}

// Moves each edge with its own spring towards pillBox_. The comparison is with the models, where
// the edges are heading, so a repeated call with the same box does not restart them.
void Stage::UpdatePill(double t, bool animate) {
  double left = pillBox_.X;
  double right = pillBox_.X + pillBox_.Width;
  double oldLeft = pillLeft_.Model().V;
  double oldRight = pillRight_.Model().V;
  if (sameNumber(left, oldLeft) && sameNumber(right, oldRight)) return;
  if (animate) {
    pillLeft_.Add(std::make_unique<SpringAnim<Num>>("pill.edge", t, pillLeft_.At(t), Num(left),
                                                    SpringSpec::Move));
    pillRight_.Add(std::make_unique<SpringAnim<Num>>("pill.edge", t, pillRight_.At(t), Num(right),
                                                     SpringSpec::Move));
  } else {
    pillLeft_.Clear();
    pillRight_.Clear();
  }
  Say(t, "pill",
      formatDecimals(oldLeft, 1) + ".." + formatDecimals(oldRight, 1) + " -> " +
          formatDecimals(left, 1) + ".." + formatDecimals(right, 1) +
          (animate ? " (spring 190/23)" : " (at once)"));
  // Set last, because the springs above start from the edges as seen before the change.
  pillLeft_.Model(Num(left));
  pillRight_.Model(Num(right));
}

}  // namespace oskel::motion

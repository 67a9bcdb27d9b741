// The island as a row of heads along a screen edge: each team peeks out of
// the edge, comes fully out under the pointer, sinks back when it leaves and
// celebrates there; an optional strip behind the heads grows with the row.

#include <algorithm>
#include <cmath>

#include "common/text/text_accessors.h"
#include "motion/stage/stage.h"

namespace oskel::motion {

namespace {

// Lays out and animates the row of heads along a screen edge, for teams or for single agents.
// RenderEdge and RenderEdgeAgents both lead to PlaceEdgeRow, which picks the heads, compares them
// with the last pass, and moves, adds or removes actors. edgeOrder_, edgeRests_ and edgeFigures_
// carry slots, resting spots and figures from one pass to the next, so a head lent to a moment
// finds its place again. They are replaced late in the pass, and RenderEdgeMoment runs after that
// because it builds its scene from them. StripView, EdgeBubble and the describing methods then
// read the stored state.
constexpr double kSinkLife = 0.45;

std::string lowerName(common::ScreenEdge edge) {
  std::string name(edgeName(edge));
  // The cast to unsigned char is required, since std::tolower is undefined for negative char
  // values.
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Callers may pass a start in the future, such as t + 0.3, after the model has already been set to
// the final value. FillBackwards makes the value hold at from until the spring begins, instead of
// jumping to the end and back.
template <typename T>
std::unique_ptr<SpringAnim<T>> edgeSpring(const char* name, double start, T from, T to,
                                          const SpringSpec& spring = SpringSpec::Edge) {
  auto anim = std::make_unique<SpringAnim<T>>(name, start, std::move(from), std::move(to), spring);
  anim->FillBackwards = true;
  return anim;
}

}  // namespace

// Shapes from the settings come first; without them, or for a drawing they do not know, a shape is
// made from the pack's BodyFill.
BodyShape Stage::ShapeOf(int drawing) const {
  if (settings_.Shapes) {
    if (auto shape = settings_.Shapes->Shape(drawing)) return *shape;
  }
  return BodyShape::Fallback(settings_.Pack.BodyFill);
}

void Stage::ClearEdge() {
  edgeLayout_.reset();
  if (edgeMoment_) edgeMoment_.reset();
}

// The test is the same as in RenderEdgeMoment and has to stay so: a team held here gets no head in
// the row because the moment's scene draws it.
std::set<std::string, common::OrdinalLess> Stage::EdgeHeld() const {
  std::set<std::string, common::OrdinalLess> held;
  if (moments_.Active && MomentsAllowed() && !settings_.Quiet) {
    for (const auto& finish : moments_.Active->Items) held.insert(finish.TeamId);
  }
  return held;
}

void Stage::RenderEdge(common::ScreenEdge edge, double t, const std::map<std::string, int>* changes,
                       bool instant) {
  PlaceEdgeRow(edge, t, changes, instant, false);
}

void Stage::RenderEdgeAgents(common::ScreenEdge edge, double t, bool instant) {
  PlaceEdgeRow(edge, t, nullptr, instant, true);
}

// Maps a figure's key to the run that finished, for the heads a moment takes over. It reads
// edgeOrder_ and edgeFigures_, so within a pass it must run after the figures are noted and before
// the order is replaced.
OrdinalKeyed<std::string> Stage::EdgeHeldAgents() const {
  OrdinalKeyed<std::string> held;
  if (!(moments_.Active && MomentsAllowed() && !settings_.Quiet)) return held;
  for (const auto& finish : moments_.Active->Runs()) {
    std::optional<std::string> key;
    // The best match is the figure whose key is the run itself, if it is no helper and belongs to
    // the same team.
    if (auto it = edgeFigures_.find(finish.RunId); it != edgeFigures_.end() &&
                                                   !it->second.IsHelper() &&
                                                   it->second.TeamId() == finish.TeamId) {
      key = it->first;
    } else {
      // Otherwise the first unclaimed main figure of that team stands in, in slot order. With
      // figures a1 and a2 on the team and a1 already claimed, the next such run takes a2. A run
      // that finds none is left out.
      for (const auto& candidate : edgeOrder_) {
        if (held.count(candidate)) continue;
        auto figure = edgeFigures_.find(candidate);
        if (figure != edgeFigures_.end() && figure->second.TeamId() == finish.TeamId &&
            !figure->second.IsHelper()) {
          key = candidate;
          break;
        }
      }
    }
    if (key) held.try_emplace(*key, finish.RunId);
  }
  return held;
}

// One row along the edge, a head per team or (perAgent) per agent figure.
void Stage::PlaceEdgeRow(common::ScreenEdge edge, double t,
                         const std::map<std::string, int>* changes, bool instant, bool perAgent) {
  const EdgeLayout layout =
      EdgeLayout::Make(edge, settings_.WindowWidth, settings_.WindowHeight, settings_.EdgeStrip);
  // Stored at once, because EdgeSink further down in this pass works from edgeLayout_ and drops
  // the actor when it is not set.
  edgeLayout_ = layout;
  const bool strip = layout.Strip.has_value();
  const bool bottom = layout.IsBottom();
  const bool animates = settings_.Animates();
  const PackInfo& pack = settings_.Pack;
  const auto kind = pointer_.Kind;
  // In one-head mode the row opens up while the pointer is on a head or on the overflow mark, and
  // folds back to one head afterwards.
  edgeFanned_ = settings_.OneHead &&
                (kind == PointerTargetKind::Character || kind == PointerTargetKind::Overflow);
  const bool oneHead = settings_.OneHead && !edgeFanned_;

  // Who stands in the row, in slot order.
  std::vector<std::string> order;
  std::set<std::string, common::OrdinalLess> held;
  OrdinalKeyed<std::string> heldAgents;
  std::map<std::string, const CastMember*, common::OrdinalLess> members;
  OrdinalKeyed<const AgentFigure*> figures;
  std::vector<std::string> shownKeys;
  int overflow = 0;
  int oneHeadCount = 0;
  // Puts held heads back at the index they had in the last pass, so the row does not close over
  // them. If the old order was a, b, c with b held and the new one is a, c, then b goes back in at
  // 1. The index is capped at the end of a row that became shorter.
  auto keepHeldSlots = [&](std::vector<std::string>& into) {
    for (std::size_t i = 0; i < edgeOrder_.size(); ++i) {
      const auto& id = edgeOrder_[i];
      if (!held.count(id) || std::find(into.begin(), into.end(), id) != into.end()) continue;
      into.insert(into.begin() + static_cast<std::ptrdiff_t>(std::min(i, into.size())), id);
    }
  };
  if (perAgent) {
    std::vector<const AgentFigure*> all;
    const AgentFigure* lastMain = nullptr;
    const AgentFigure* lastVisible = nullptr;
    for (const auto& figure : agents_->Figures()) {
      all.push_back(&figure);
      figures[figure.Key] = &figure;
      // Figures with a face are remembered by copy, so a head can still be described and placed in
      // a moment after its agent is gone from the list.
      if (agents_->Face(figure, pack)) {
        edgeFigures_[figure.Key] = figure;
        lastVisible = &figure;
        if (!figure.IsHelper()) lastMain = &figure;
      }
    }
    heldAgents = EdgeHeldAgents();
    for (const auto& [key, run] : heldAgents) held.insert(key);
    CastLine line = AgentLine(all);
    CastLine::KeySet visible;
    for (const auto& entry : line.Entries()) visible.insert(entry.Key);
    for (const auto& head : line.Arrange(visible)) order.push_back(head.Key);
    keepHeldSlots(order);
    const int count = static_cast<int>(order.size());
    const bool lone = layout.Lone(count);
    // When one head stands for all, the last main figure that has a face is preferred, and a
    // helper is used only if there is no such main figure.
    if (lone || oneHead) {
      if (const AgentFigure* one = lastMain ? lastMain : lastVisible) shownKeys.push_back(one->Key);
    } else {
      CastLine::KeySet fits;
      // A held head stays among the shown keys even when it does not fit, so that it gets a
      // resting spot below.
      for (const auto& head : line.FitCount(layout.Places(count))) fits.insert(head.Key);
      for (const auto& key : order) {
        if (fits.count(key) || held.count(key)) shownKeys.push_back(key);
      }
    }
    // Figures without a face count as overflow too: 6 figures with 4 shown give 2. A lone head
    // shows no count. Held keys may belong to figures already gone, hence the floor at 0.
    overflow =
        lone ? 0 : std::max(0, static_cast<int>(all.size()) - static_cast<int>(shownKeys.size()));
  } else {
    held = EdgeHeld();
    int undrawable = 0;
    // The cast is walked from its end, so the last member takes slot 0. The pointers in members
    // lead into cast_, which must not change during this pass.
    for (auto it = cast_.rbegin(); it != cast_.rend(); ++it) {
      members[it->Team.Id] = &*it;
      if (it->Drawable()) {
        order.push_back(it->Team.Id);
        oneHeadCount += it->Agents;
      } else {
        ++undrawable;
      }
    }
    keepHeldSlots(order);
    const int count = static_cast<int>(order.size());
    // With 7 drawable teams, 1 undrawable and 5 places, k is 5 and the overflow is 1 + 7 - 5 = 3.
    // In one-head mode the overflow is 0, as the single head's badge carries the sum of agents
    // instead.
    const int k = std::min(count, oneHead ? 1 : layout.Places(count));
    shownKeys.assign(order.begin(), order.begin() + k);
    overflow = oneHead ? 0 : undrawable + count - k;
  }
  const int shownCount = static_cast<int>(shownKeys.size());
  edgeShown_ = shownCount;
  overflowCount_ = overflow;
  // The overflow mark takes a cell of its own: 4 heads and an overflow make 5 cells. Without a
  // strip the target is 0.
  const double cells = strip ? shownCount + (overflow > 0 ? 1 : 0) : 0;

  std::set<std::string, common::OrdinalLess> shown(shownKeys.begin(), shownKeys.end());
  bool someoneLeaving = false;
  // places_ still holds the last pass here. A head that loses its place counts as leaving unless a
  // moment holds it; others that move up, and a shrinking strip, then wait 0.3 s for it.
  for (const auto& [key, box] : places_) {
    if (!shown.count(key) && actors_.count(key) && !held.count(key)) someoneLeaving = true;
  }
  bool neighboursMove = false;
  // Compares the new spots with the remembered ones, so a newcomer can wait until its neighbours
  // have made room.
  for (int i = 0; i < shownCount; ++i) {
    auto rest = edgeRests_.find(shownKeys[static_cast<std::size_t>(i)]);
    if (rest != edgeRests_.end() && !sameNumber(rest->second.first, layout.Along(i)))
      neighboursMove = true;
  }

  overflowSlot_.reset();
  OrdinalKeyed<Box> places;
  std::vector<HitBox> hits;
  std::vector<Seat> seats;
  std::vector<AgentSeat> agentSeats;
  OrdinalKeyed<std::pair<double, double>> rests;
  // This has to be read before castIds_ and placedIds_ are refilled below. It only decides how a
  // placement without arrival is worded in the journal.
  const bool firstState = castIds_.empty() && placedIds_.empty();
  const std::string edgeWord = lowerName(edge);
  // Gives how far the body's inner side stands from the edge at rest. In a strip the body's centre
  // is to lie 18 past the inset: with an inset of 4 and an extent of 20 the reach is 32, and 32 -
  // 10 puts the centre at 22. Without a strip, Reveal decides from body and eyes how much peeks
  // out.
  auto restingReach = [&](const BodyShape& shape, double peek) {
    const BodyShape at = shape.At(peek);
    const double extent = bottom ? at.Body.Height : at.Body.Width;
    return strip ? layout.StripInset() + 18 + extent / 2
                 : EdgeMetrics::Reveal(at.Body, at.Eyes, edge);
  };

  for (int i = 0; i < shownCount; ++i) {
    const std::string& id = shownKeys[static_cast<std::size_t>(i)];
    const double along = layout.Along(i);
    const CastMember* member = nullptr;
    const AgentFigure* figure = nullptr;
    std::optional<int> face;
    if (perAgent) {
      if (auto it = figures.find(id); it != figures.end()) figure = it->second;
      if (figure && !held.count(id)) face = agents_->Face(*figure, pack);
    } else if (auto it = members.find(id);
               it != members.end() && !held.count(id) && it->second->Team.Ordinal) {
      member = it->second;
      face = pack.Drawing(*member->Team.Ordinal);
    }
    // No head is drawn for a held key, but its spot is still recorded, as the moment's scene
    // starts from it. As places gets no entry, TakeUnplaced removes any actor it had. Without an
    // earlier resting reach, one is worked out from the remembered figure.
    if (!face) {
      if (auto rest = edgeRests_.find(id); rest != edgeRests_.end()) {
        rests[id] = {along, rest->second.second};
      } else if (perAgent && actors_.count(id)) {
        auto seen = edgeFigures_.find(id);
        if (seen != edgeFigures_.end()) {
          if (auto seenFace = agents_->Face(seen->second, pack)) {
            BodyShape shape = ShapeOf(*seenFace);
            rests[id] = {along, restingReach(shape, (strip ? 22 : 26) / shape.Larger())};
          }
        }
      }
      continue;
    }
    const common::Team& team = perAgent ? figure->Team : member->Team;
    const int drawing = *face;
    const BodyShape shape = ShapeOf(drawing);
    const double larger = shape.Larger();
    const double f = perAgent && figure->IsHelper() ? 0.6 : 1;
    const bool hovered = kind == PointerTargetKind::Character && !settings_.ReduceMotion &&
                         (perAgent ? pointer_.Agent == id : pointer_.Id == id);
    // The target length is for the body, so it is divided by the body's larger share of the box:
    // 26 points at a share of 0.65 give a box 40 wide. Helpers are drawn at 0.6, so 15.6 is
    // rounded to 16 before the division. Hovering uses 30, or 18 for a helper.
    const double peek = std::round((strip ? 22 : 26) * f) / larger;
    const double s = hovered ? std::round(30 * f) / larger : peek;
    const double h = pack.FaceRig ? s * 3.35 / 3.1 : s;
    const Box bodyS = shape.At(s).Body;
    const double extentS = bottom ? bodyS.Height : bodyS.Width;
    const double r = restingReach(shape, peek);
    rests[id] = {along, r};
    double reach = r;
    // Fully out means the whole body plus a gap of 8 from the edge; from a strip, the body stands
    // 44 past the inset.
    if (hovered) reach = strip ? layout.StripInset() + 44 + extentS : extentS + 8;

    const Vec c = layout.Point(along, reach - extentS / 2);
    // The drawing is flipped on a mirrored edge, so the body's centre must be measured from the
    // other side of the box, or the head would sit off its spot whenever the body is not central.
    const double bx =
        layout.Mirrored() ? s - (bodyS.X + bodyS.Width / 2) : bodyS.X + bodyS.Width / 2;
    // The box is placed so that the body's centre, not the box's, falls on c. Subtracting half the
    // window's width turns window x into stage x, whose zero is the window's middle.
    const Box home{c.X - bx - settings_.WindowWidth / 2, c.Y - (bodyS.Y + bodyS.Height / 2), s, h};
    places[id] = home;
    Box hit =
        strip ? layout.StripHitRect(along, hovered ? std::optional<double>(reach) : std::nullopt)
              : layout.HitRect(along, reach, bodyS.Width, bodyS.Height);
    PointerTarget target{PointerTargetKind::Character, team.Id,
                         perAgent ? std::optional<std::string>(id) : team.Id, PanelTab::List};
    hits.push_back(HitBox{target, ToStage(hit)});
    if (perAgent) {
      agentSeats.push_back(AgentSeat{*figure, i, false});
    } else {
      seats.push_back(Seat{*member, i, false});
    }

    RigState pose = Shown(perAgent           ? AgentState(*figure)
                          : member->LeavesAt ? RigState::Done
                                             : WorkingStateOf(team));
    MotionLevel motion = MotionFor(pose, hovered);

    std::optional<Xform> sinking;
    std::optional<Vec> takenBack;
    bool existed = actors_.count(id) > 0;
    // The scale is read before TakeBack, which clears the animation it comes from. Later it lets a
    // half shrunk head grow from the size it has now.
    if (!existed) {
      for (const auto& [actor, goneAt] : departing_) {
        if (actor->Key == id && actor->Role == CharacterRole::Leaving) {
          sinking = actor->Xf.At(t);
          break;
        }
      }
      takenBack = TakeBack(id, t);
    }
    // Marks heads past the first that appear in one-head mode; they come out one after another,
    // 0.05 s apart per slot.
    const bool fanned = settings_.OneHead && i >= 1 && !existed && !takenBack;
    const bool madeNow = !existed && !takenBack;
    if (madeNow) {
      auto actor = std::make_unique<Actor>(id, team);
      actor->Position.Model(home.Centre());
      actor->Size.Model(Num(s));
      actors_.emplace(id, std::move(actor));
    }
    Actor& actor = *actors_.at(id);
    std::optional<Box> oldHome;
    if (actor.HasHome) oldHome = actor.Home;
    // Position and size must be sampled before the models are set to the new home below, since
    // these values are where the springs start.
    Vec p0 = takenBack ? *takenBack : actor.Position.At(t);
    double size0 = actor.Size.At(t).V;
    const std::string subject = perAgent ? AgentLabel(*figure) : Name(team);
    actor.Team = team;
    actor.Drawing = drawing;
    if (perAgent) {
      actor.Caller = figure->Caller;
      actor.Seed = AgentStand::Seed(*figure);
      actor.Label = subject;
    }
    Pose(actor, pose, t, subject);
    actor.Motion = motion;
    actor.Hovered = hovered;
    // The hovered head comes in front of the row. The others rise slightly by slot, so slot 3 gets
    // 5.03 and overlaps slot 2 the same way in each frame.
    actor.Z = hovered ? 12 : 5 + 0.01 * i;
    actor.Aspect = h / s;
    actor.Home = home;
    actor.HasHome = true;
    actor.EdgeAlong = along;
    actor.EdgeBodyWidth = bodyS.Width;
    actor.EdgeBodyHeight = bodyS.Height;
    actor.EdgeReach = reach;
    if (!perAgent) {
      Vec badge = ToStage(layout.BadgeCentre(along, reach, bodyS.Width, bodyS.Height));
      double badgeWidth = member->Agents > 9 ? 21 : 16;
      actor.BadgeBox = {badge.X - badgeWidth / 2, badge.Y - 8, badgeWidth, 16};
    }
    actor.Position.Model(home.Centre());
    actor.Size.Model(Num(s));
    // With the models already at their final values, clearing the tracks puts a hidden stage
    // straight into its end state.
    if (!settings_.Visible) actor.ClearAnimations();

    const std::string place = "place " + std::to_string(i + 1) + " at " + formatDecimals(along, 1) +
                              " along the " + edgeWord + " edge, showing " +
                              formatDecimals(reach, 1) + " of " + formatDecimals(extentS, 1);
    // Four cases follow: nothing may move, a new head placed without arrival, a head that was
    // already there or is taken back, and a real arrival. In the first two the models set above
    // are the whole change and only the journal is written.
    if (!animates) {
      if (madeNow) {
        Say(t, subject,
            "placed at " + place +
                " (nothing moves: " + (settings_.Visible ? "reduce motion" : "hidden") + ")");
      }
    } else if (madeNow && instant) {
      Say(t, subject,
          "placed at " + place +
              " (no arrival: " + (firstState ? "first state" : "engine restart") + ")");
    } else if (!madeNow) {
      Vec to = home.Centre();
      bool widthChanged = oldHome && !sameNumber(oldHome->Width, s);
      if (!(p0 == to)) {
        // Only a plain move along the row waits for the leaving head. A change of width means
        // hovering or going back, which has to answer at once, and a head taken back from sinking
        // has no delay unless it too merely moves.
        bool delayed = someoneLeaving && oldHome && !widthChanged;
        actor.Position.Add(edgeSpring<Vec>("edge.position", delayed ? t + 0.3 : t, p0, to));
        if (takenBack) {
          Say(t, subject,
              std::string(perAgent ? "stands" : "works") +
                  " again while sinking: it is taken back, from where it " + "is, to " + place);
        } else if (widthChanged && hovered) {
          Say(t, subject,
              "comes fully out of the edge: " + Fmt(oldHome->Width) + " -> " + Fmt(s) + " pt");
        } else if (widthChanged) {
          Say(t, subject, "goes back to peeking: " + Fmt(s) + " pt");
        } else {
          Say(t, subject,
              "moves to " + place + (delayed ? " after the one leaving has sunk (0.3 s)" : ""));
        }
      }
      if (std::abs(size0 - s) > 1e-6)
        actor.Size.Add(edgeSpring<Num>("edge.size", t, Num(size0), Num(s)));
      if (takenBack && sinking && !(*sinking == Xform::Identity())) {
        actor.Xf.Add(edgeSpring<Xform>("edge.grow", t, *sinking, Xform::Identity()));
      }
    } else {
      // The delays add up: a head fanned out in slot 2 while its neighbours move starts after 0.18
      // + 0.10 = 0.28 s.
      double d = (neighboursMove ? 0.18 : 0) + (fanned ? 0.05 * i : 0);
      if (strip) {
        actor.Xf.Add(edgeSpring<Xform>("edge.grow", t + d, Xform::Scale(0.05), Xform::Identity()));
        Say(t, subject,
            "arrives: grows in its cell, " + place + (fanned ? " (fanned out)" : "") +
                ": spring 300/24");
      } else {
        // The hidden start has the body's inner side 2 beyond the edge. Only the difference sunk -
        // c is applied to the home centre, because both points are body centres in the window
        // while home is the box in stage coordinates.
        Vec sunk = layout.Point(along, -2 - extentS / 2);
        Vec from = home.Centre() + (sunk - c);
        actor.Position.Add(edgeSpring<Vec>("edge.position", t + d, from, home.Centre()));
        if (!fanned) Squash(actor, 0.55, t + d + 0.28);
        Say(t, subject,
            "arrives: slides out of the edge into " + place +
                (fanned  ? " (fanned out)"
                 : d > 0 ? " after its neighbours made room (0.18 s)"
                         : "") +
                ": spring 300/24" + (fanned ? "" : ", a squash at +0.28 s"));
      }
    }

    // Badges belong to teams, so the agent form stops here.
    if (perAgent) continue;
    int causes = 0;
    if (changes) {
      if (auto found = changes->find(id); found != changes->end()) causes = found->second;
    }
    // The single head shows the agents of all drawable teams, so its badge gets the sum, and the
    // changes of its own team are not passed on.
    if (oneHead && i == 0) {
      UpdateBadge(*member, actor, home, madeNow, animates, 0, 0, t, oneHeadCount);
    } else {
      UpdateBadge(*member, actor, home, madeNow, animates, 0, causes, t);
    }
  }

  // InStrip is set before ShowOverflow is called. In a strip the mark fills a cell, 21 high and
  // centred. Otherwise it is a chip whose hit area reaches 4 beyond its frame on each side, and
  // only then does overflow_.Chip carry that frame.
  if (overflow > 0) {
    overflow_.InStrip = strip;
    if (strip) {
      Box cell = layout.CellFrame(shownCount);
      Box chip = ToStage(Box{cell.X, cell.MidY() - 10.5, cell.Width, 21});
      overflowSlot_ = chip;
      hits.push_back(HitBox{PointerTarget::Overflow(),
                            ToStage(layout.StripHitRect(layout.Along(shownCount)))});
      ShowOverflow(overflow, chip, t);
      overflow_.Chip.reset();
    } else {
      Box frame = layout.ChipFrame(shownCount);
      Box chip = ToStage(layout.ChipShown(frame));
      overflowSlot_ = chip;
      hits.push_back(HitBox{PointerTarget::Overflow(), ToStage(frame.Inset(-4, -4))});
      ShowOverflow(overflow, chip, t);
      overflow_.Chip = ToStage(frame);
    }
  } else if (overflow_.Shown > 0) {
    ShowOverflow(0, std::nullopt, t);
  }

  // The spring starts from the length shown right now and is added before the model changes.
  // Growing begins at once, while shrinking waits 0.3 s if a head is leaving, so the strip does
  // not shorten under it: from 4 cells to 3 it stays at 4 for that time.
  if (std::abs(stripCells_.Model().V - cells) > 1e-9) {
    if (strip && animates) {
      bool grows = cells > stripCells_.Model().V;
      stripCells_.Add(edgeSpring<Num>("edge.strip", someoneLeaving && !grows ? t + 0.3 : t,
                                      stripCells_.At(t), Num(cells)));
    } else {
      stripCells_.Clear();
    }
    stripCells_.Model(Num(cells));
  }

  // Ownership of the unplaced actors ends here. One held by a moment is destroyed with this loop's
  // list, since the scene draws its head, and in the team form its runner and landing go too. The
  // rest are passed on to leave in the way of their form.
  for (auto& [key, actor] : TakeUnplaced(places)) {
    if (held.count(key)) {
      Say(t, actor->Label ? *actor->Label : Name(actor->Team),
          "handed to its moment: its head is the moment's, its place waits");
      if (!perAgent) {
        runners_.erase(key);
        landings_.erase(key);
      }
    } else if (!perAgent) {
      // The flag is true when the team left the cast altogether, and false when it is still a
      // member but has no place in the row.
      Depart(std::move(actor), t, !members.count(key));
    } else if (animates) {
      EdgeSink(std::move(actor), t);
    } else {
      Leave(std::move(actor), t, figures.count(key) > 0, false);
    }
  }

  std::set<std::string, common::OrdinalLess> ordered(order.begin(), order.end());
  // New spots are merged in, not swapped in, so a head that is in order but not shown keeps its
  // last one. Entries are dropped once they are neither in order nor placed in this pass, so the
  // maps do not grow without end.
  for (auto& [id, rest] : rests) edgeRests_[id] = rest;
  std::erase_if(edgeRests_, [&](const auto& entry) {
    return !ordered.count(entry.first) && !rests.count(entry.first);
  });
  std::erase_if(edgeFigures_, [&](const auto& entry) {
    return !ordered.count(entry.first) && !places.count(entry.first);
  });
  // The edge form has no pill. Zeroing both sides makes the pill in the frame 0 wide, and clearing
  // the tracks keeps an earlier pill animation from going on.
  pillBox_ = Box{0, 1, 0, 0};
  pillLeft_.Clear();
  pillRight_.Clear();
  pillLeft_.Model(Num(0));
  pillRight_.Model(Num(0));
  places_ = std::move(places);
  hits_ = std::move(hits);
  seats_ = std::move(seats);
  agentSeats_ = std::move(agentSeats);
  castIds_.clear();
  if (perAgent) {
    for (const auto& figure : agents_->Figures()) castIds_.insert(figure.Key);
  } else {
    for (const auto& member : cast_) castIds_.insert(member.Team.Id);
  }
  placedIds_.clear();
  for (const auto& [key, box] : places_) placedIds_.insert(key);
  // Replaced this late because keepHeldSlots and EdgeHeldAgents need the previous order.
  edgeOrder_ = std::move(order);

  // The pointer is dropped first, since that can allow a moment again. The scene then reads the
  // spots and figures stored above, and the journal line describes the finished pass.
  DropLostPointer(t, "edge");
  RenderEdgeMoment(t, layout, perAgent ? &heldAgents : nullptr);
  JournalPlaces(t);
}

// Brings a leaving actor back into actors_ and returns the position it had reached, or nullopt if
// none is leaving under this key. The position is frozen as the model and the tracks are cleared,
// so the caller can start a new spring from that point without a jump.
std::optional<Vec> Stage::TakeBack(const std::string& id, double t) {
  auto it = std::find_if(departing_.begin(), departing_.end(), [&](const auto& pair) {
    return pair.first->Key == id && pair.first->Role == CharacterRole::Leaving;
  });
  if (it == departing_.end()) return std::nullopt;
  std::unique_ptr<Actor> actor = std::move(it->first);
  departing_.erase(it);
  Vec p = actor->Position.At(t);
  actor->Position.Clear();
  actor->Position.Model(p);
  actor->Xf.Clear();
  actor->Opacity.Clear();
  actor->Opacity.Model(Num(1));
  actor->Role = CharacterRole::Standing;
  actors_[id] = std::move(actor);
  return p;
}

// Takes ownership and keeps the actor in departing_ for 0.45 s, so it is still drawn while it
// goes. It needs the edge fields that PlaceEdgeRow stored on the actor.
void Stage::EdgeSink(std::unique_ptr<Actor> actor, double t) {
  if (!edgeLayout_) return;
  const EdgeLayout& layout = *edgeLayout_;
  const std::string subject = actor->Label ? *actor->Label : Name(actor->Team);
  actor->Role = CharacterRole::Leaving;
  const bool strip = layout.Strip.has_value();
  if (strip) {
    actor->Xf.Add(std::make_unique<TweenAnim<Xform>>("edge.shrink", t, 0.28, actor->Xf.At(t),
                                                     Xform::Scale(0.05), Bezier::EaseIn, true));
    Say(t, subject, "shrinks out in its cell (0.28 s); the strip shortens after it");
  } else {
    double extent = layout.IsBottom() ? actor->EdgeBodyHeight : actor->EdgeBodyWidth;
    // Moves the home centre by the way from the present reach to 2 beyond the edge. With an extent
    // of 20 and a reach of 12, the body's centre goes from 2 inside to 12 outside, a shift of 14.
    Vec target =
        actor->Home.Centre() + (layout.Point(actor->EdgeAlong, -2 - extent / 2) -
                                layout.Point(actor->EdgeAlong, actor->EdgeReach - extent / 2));
    actor->Position.Add(std::make_unique<SpringAnim<Vec>>("edge.position", t, actor->Position.At(t),
                                                          target, SpringSpec::EdgeSink));
    actor->Position.Model(target);
    Say(t, subject, "sinks back into the edge (spring 400/34, gone at 0.45 s)");
  }
  // The raw pointer serves only to recognise the entry later and is not followed, so the timer may
  // run when the actor no longer exists.
  const Actor* key = actor.get();
  departing_.emplace_back(std::move(actor), t + kSinkLife);
  After(t + kSinkLife, strip ? "shrunk" : "sunk", [this, key](double) {
    std::erase_if(departing_, [&](const auto& pair) { return pair.first.get() == key; });
  });
}

// Sends a small copy of the head to its badge when the count goes up. Without a drawing or an edge
// layout there is nothing to send and no landing is scheduled.
void Stage::LaunchEdgeRunner(const CastMember& member, Actor& actor, double t) {
  if (!actor.Drawing || !edgeLayout_) return;
  const EdgeLayout& layout = *edgeLayout_;
  Vec b = actor.BadgeBox.Centre();
  Vec start;
  if (layout.Strip) {
    start = layout.Point(actor.EdgeAlong + layout.Pitch() / 2, layout.StripInset() + 18);
  } else {
    // This is the body's side along the edge, the opposite choice from the extent used for
    // sinking. The coin starts 10 past that side and 5.5 outside, so its 11 points are just
    // hidden.
    double e = layout.IsBottom() ? actor.EdgeBodyWidth : actor.EdgeBodyHeight;
    start = layout.Point(actor.EdgeAlong + e / 2 + 10, -5.5);
  }
  start = ToStage(start);
  // Smaller y is higher, so the top of the hop is 16 above the higher end: from (0, 40) to a badge
  // at (20, 30) it passes (10, 14) halfway through.
  Vec apex{(start.X + b.X) / 2, std::min(start.Y, b.Y) - 16};
  auto runner = std::make_shared<Runner>();
  runner->TeamId = member.Team.Id;
  runner->Drawing = *actor.Drawing;
  runner->Target = b;
  runner->Position.Model(b);
  runner->Position.Add(
      std::make_unique<KeyAnim<Vec>>("edge.runner", t, 0.6, std::vector<Vec>{start, apex, b},
                                     std::vector<double>{0, 0.5, 1}, Bezier{0.3, 0.6, 0.4, 1}));
  // One runner per team: a newer one takes the slot of the one before. The runner is shared with
  // ScheduleLanding, so it can outlive its entry here.
  runners_[member.Team.Id] = runner;
  Say(t, Name(member.Team),
      "+1: a runner (its own character, 11 pt) comes out of the edge beside the head and hops onto "
      "the badge "
      "(0.6 s); the badge waits");
  ScheduleLanding(runner, t, 0.6);
}

// Drops a coin from the badge when the count goes down. The badge comes in stage coordinates,
// while the layout works in the window's, so it is converted there and the target back. In a strip
// the coin shrinks beside the badge; on a bare edge it goes 11 beyond the edge.
void Stage::LaunchEdgeLeaver(const CastMember& member, Actor& actor, Vec badge, double t) {
  if (!actor.Drawing || !edgeLayout_) return;
  const EdgeLayout& layout = *edgeLayout_;
  Vec w = ToWindow(badge);
  Vec target;
  if (layout.Strip) {
    target = layout.Point(layout.AlongOf(w) + 12, layout.StripInset() + 18);
  } else if (layout.IsBottom()) {
    target = {w.X + 6, layout.Door() + 11};
  } else {
    target = {layout.Door() - layout.Inward() * 11, w.Y + 14};
  }
  target = ToStage(target);
  auto leaver = std::make_unique<Leaver>();
  leaver->TeamId = member.Team.Id;
  leaver->Drawing = *actor.Drawing;
  leaver->Position.Model(badge);
  leaver->Position.Add(
      std::make_unique<TweenAnim<Vec>>("edge.leaver", t, 0.4, badge, target, Bezier::EaseIn, true));
  if (layout.Strip) {
    leaver->Xf.Add(std::make_unique<TweenAnim<Xform>>(
        "edge.leaver.shrink", t, 0.4, Xform::Identity(), Xform::Scale(0.1), Bezier::Linear, true));
  }
  const Leaver* key = leaver.get();
  // The coin stays listed 0.05 s longer than its 0.4 s flight, so it has arrived before it is
  // removed.
  leavers_.emplace_back(std::move(leaver), t + kSinkLife);
  After(t + kSinkLife, "coin gone", [this, key](double) {
    std::erase_if(leavers_, [&](const auto& pair) { return pair.first.get() == key; });
  });
}

void Stage::RenderEdgeMoment(double t, const EdgeLayout& layout,
                             const OrdinalKeyed<std::string>* heldAgents) {
  momentPlaying_.reset();
  if (moments_.Active && MomentsAllowed() && !settings_.Quiet) {
    const MomentGroup& group = *moments_.Active;
    // A scene already built for this group is left running; building it again on each render would
    // start it over.
    if (edgeMoment_ && edgeMoment_->Serial == group.Serial) return;
    EdgeMomentScene::RestPlaces rests;
    OrdinalKeyed<int> drawings;
    if (!heldAgents) {
      for (const auto& finish : group.Items) {
        if (auto rest = edgeRests_.find(finish.TeamId); rest != edgeRests_.end())
          rests[finish.TeamId] = rest->second;
      }
    } else {
      // In the agent form the scene is keyed by run, so spots and faces are moved from figure keys
      // to run keys. The face comes from the run itself if it has one, otherwise from the
      // remembered figure.
      for (const auto& [key, run] : *heldAgents) {
        if (auto rest = edgeRests_.find(key); rest != edgeRests_.end()) rests[run] = rest->second;
        std::optional<int> face = agents_->Cast().Faces().Face(run, settings_.Pack);
        if (auto figure = edgeFigures_.find(key); !face && figure != edgeFigures_.end()) {
          face = agents_->Face(figure->second, settings_.Pack);
        }
        if (face) drawings[run] = *face;
      }
    }
    edgeMoment_ = std::make_unique<EdgeMomentScene>(
        group, settings_, layout, rests, [this](int drawing) { return ShapeOf(drawing); },
        heldAgents ? &drawings : nullptr, heldAgents != nullptr);
    std::string speakers;
    for (const auto& name : edgeMoment_->Speakers())
      speakers += (speakers.empty() ? "" : ", ") + name;
    Say(t, "moment",
        "begins (" + Fmt(group.Length) + " s): " + speakers +
            " comes fully out of the edge at its place, hops, says \"" + edgeMoment_->Words +
            "\" and sinks back");
  } else if (edgeMoment_) {
    // The group has ended, or hovering, an open panel, hiding or quiet mode has stopped it, so the
    // scene goes even if it was not finished.
    Say(t, "moment", "the scene is taken down");
    edgeMoment_.reset();
  }
}

// The length is read from the animated cell count, so it can be a fraction while the strip grows
// or shrinks. At almost 0 no strip is returned at all.
std::optional<EdgeStripView> Stage::StripView(double t) const {
  if (!settings_.Edge || !edgeLayout_ || !edgeLayout_->Strip) return std::nullopt;
  double cells = stripCells_.At(t).V;
  if (cells <= 0.001) return std::nullopt;
  const EdgeLayout& layout = *edgeLayout_;
  Box box = layout.StripFrame(cells);
  // An attached strip is made 18 longer past the edge, the same as its corner radius, so the outer
  // corners are out of sight. On the left, x 0 and width 40 become x -18 and width 58, which
  // leaves the inner side at 40.
  if (*layout.Strip == common::EdgeShape::Attached) {
    switch (layout.Edge) {
      case common::ScreenEdge::Left:
        box = {box.X - 18, box.Y, box.Width + 18, box.Height};
        break;
      case common::ScreenEdge::Right:
        box.Width += 18;
        break;
      case common::ScreenEdge::Bottom:
        box.Height += 18;
        break;
    }
  }
  EdgeStripView view;
  view.Box = ToStage(box);
  view.Pill = *layout.Strip == common::EdgeShape::Pill;
  view.Edge = layout.Edge;
  view.Radius = 18;
  return view;
}

// Returns nothing when the pointer's target has no actor or seat, or when there are no words for
// it.
std::optional<BubbleView> Stage::EdgeBubble(double t) const {
  if (!edgeLayout_) return std::nullopt;
  const EdgeLayout& layout = *edgeLayout_;
  std::string first;
  std::string second;
  std::string team;
  Box anchor;
  // Works out where the body stands when fully out, from the stored sizes and not from the
  // animated position. The bubble thus appears at its final spot instead of riding along with the
  // spring.
  auto outBox = [&](const Actor& actor) {
    double extent = layout.IsBottom() ? actor.EdgeBodyHeight : actor.EdgeBodyWidth;
    double reach = layout.Strip ? layout.StripOutReveal(extent) : extent + 8;
    Vec c = layout.Point(actor.EdgeAlong, reach - extent / 2);
    return Box{c.X - actor.EdgeBodyWidth / 2, c.Y - actor.EdgeBodyHeight / 2, actor.EdgeBodyWidth,
               actor.EdgeBodyHeight};
  };
  if (pointer_.Kind == PointerTargetKind::Character && settings_.PerAgent) {
    auto hovered = HoveredAgent();
    if (!hovered) return std::nullopt;
    auto found = actors_.find(hovered->first->Key);
    if (found == actors_.end()) return std::nullopt;
    std::tie(first, second) = BubbleWords::EdgeAgentWords(*hovered->first, settings_.Names,
                                                          EngineNow(t), settings_.Language);
    anchor = outBox(*found->second);
    team = hovered->first->TeamId();
  } else if (pointer_.Kind == PointerTargetKind::Character) {
    const Seat* seat = nullptr;
    for (const auto& s : seats_) {
      if (s.Member.Team.Id == pointer_.Id) seat = &s;
    }
    if (!seat) return std::nullopt;
    auto found = actors_.find(seat->Member.Team.Id);
    if (found == actors_.end()) return std::nullopt;
    const Actor& actor = *found->second;
    const CastMember* member = &seat->Member;
    // The seat holds the member as it was at the last render. The entry in cast_ is preferred, so
    // the words use the present count and state, and the seat's copy serves if the member is gone.
    for (const auto& m : cast_) {
      if (m.Team.Id == member->Team.Id) member = &m;
    }
    std::optional<common::MemberActivity> activity;
    // A member that is celebrating gets no activity in its words.
    if (!member->LeavesAt) {
      if (const auto* representative = RepresentativeOf(member->Team))
        activity = representative->Activity;
    }
    std::tie(first, second) = BubbleWords::EdgeWords(member->Team, member->Agents, settings_.Names,
                                                     EngineNow(t), settings_.Language, activity);
    anchor = outBox(actor);
    team = member->Team.Id;
  } else if (pointer_.Kind == PointerTargetKind::Overflow) {
    common::IslandText text(settings_.Language);
    first =
        settings_.PerAgent ? text.MoreAgents(overflowCount_) : text.MoreProjects(overflowCount_);
    anchor = layout.ChipFrame(edgeShown_);
  } else {
    return std::nullopt;
  }
  if (first.empty()) return std::nullopt;
  Box box = ToStage(layout.BubbleFrame(
      anchor, EdgeLayout::EdgeBubbleWidth(first, second, *settings_.Measure), 30));
  std::vector<std::string> lines{first};
  if (!second.empty()) lines.push_back(second);
  BubbleView bubble;
  bubble.TeamId = team;
  bubble.Lines = shareList(std::move(lines));
  bubble.Box = box;
  bubble.Tail = box.Centre();
  bubble.Opacity = 1;
  bubble.Z = 20;
  bubble.Style = BubbleStyle::Edge;
  return bubble;
}

// Follows slot order, so the line reads along the edge. A count joins the state only above 1, as
// in "[... x3]", and a place without an actor shows "-".
std::string Stage::DescribeEdge() const {
  std::string out = lowerName(settings_.Edge.value_or(common::ScreenEdge::Left)) + " edge |";
  for (const auto& id : edgeOrder_) {
    if (places_.count(id)) {
      out += " " + NameOf(id) + "[";
      auto actor = actors_.find(id);
      if (actor == actors_.end()) {
        out += "-";
      } else {
        out += toString(actor->second->State);
        const auto& badge = actor->second->Badge;
        if (!badge.Hidden && badge.Count > 1) out += " x" + std::to_string(badge.Count);
      }
      out += "]";
      if (pointer_.Kind == PointerTargetKind::Character && pointer_.Id == id) out += " (out)";
    } else if (edgeRests_.count(id)) {
      out += " (" + NameOf(id) + ": in its moment)";
    }
  }
  if (overflowCount_ > 0) out += " +" + std::to_string(overflowCount_);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Stage::DescribeEdgeAgents() const {
  // Helpers are marked "h" and main agents by their seat, such as "s2", or "s?" when the seat is
  // not known. A key without a remembered figure is written as it is.
  auto label = [&](const std::string& key) {
    auto figure = edgeFigures_.find(key);
    if (figure == edgeFigures_.end()) return key;
    const AgentFigure& f = figure->second;
    std::string out = Name(f.Team) + ":";
    if (f.IsHelper()) return out + "h";
    return out + (f.Seat ? "s" + std::to_string(*f.Seat) : std::string("s?"));
  };
  const auto held = EdgeHeldAgents();
  std::string out = lowerName(settings_.Edge.value_or(common::ScreenEdge::Left)) + " edge |";
  for (const auto& key : edgeOrder_) {
    if (places_.count(key)) {
      auto actor = actors_.find(key);
      out += " " + label(key) + "[" +
             (actor == actors_.end() ? std::string("-")
                                     : std::string(toString(actor->second->State))) +
             "]";
      if (pointer_.Kind == PointerTargetKind::Character && pointer_.Agent == key) out += " (out)";
    } else if (held.count(key)) {
      out += " (" + label(key) + ": in its moment)";
    }
  }
  if (overflowCount_ > 0) out += " +" + std::to_string(overflowCount_);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace oskel::motion

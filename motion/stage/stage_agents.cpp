// One character per agent on the island wing: the stand of agent figures,
// their line of heads with helpers beside their callers, the help pose, the
// finish that turns an agent away in place, and the agents' journal.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "motion/stage/pill.h"
#include "motion/stage/stage.h"

namespace oskel::motion {

namespace {

// Infinity compares later than every finite time, so it stands for "no deadline".
constexpr double kNoAgentDeadline = std::numeric_limits<double>::infinity();
// Seconds the help pose lasts after an agent's count of working helpers rises.
constexpr double kHelpBurst = 1.6;

// The first `count` characters, never cutting a UTF-8 sequence.
std::string firstCharacters(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    // Steps over one leading byte; the loop below then takes its continuation bytes (10xxxxxx), so
    // a two-byte letter counts as one character. Both loops stop at the end of the text.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

// Time is advanced even when the stand is null or already the host; only a real change goes on to
// swap it. The swap itself draws nothing here.
void Stage::HostAgents(std::shared_ptr<AgentStand> stand, double now) {
  Advance(now);
  if (!stand || stand == agents_) return;
  // The stand is shared and may outlive this pointer, so it is paused while agents_ still refers
  // to it.
  agents_->Pause();
  agents_ = std::move(stand);
  // Counts and burst ends belong to the old stand's agents. With them cleared, HelpBurst only
  // records the first count it sees for an agent and cannot mistake it for a rise.
  helperCounts_.clear();
  helpUntil_.clear();
  Say(now_, "agents", "another cast hosts the island's agents");
}

// The smallest of three limits, less 6. A screen 1440 wide and a window 600 wide give min(220,
// 216, 280) - 6 = 210. The outer max keeps a tiny window from yielding a negative width.
double Stage::AgentWingWidth(const StageSettings& settings) {
  return std::max(0.0, std::min({220.0, 0.15 * settings.ScreenWidth,
                                 std::max(0.0, settings.WindowWidth / 2 - 20)}) -
                           6);
}

// stateAt_ (engine milliseconds) and stateTime_ (stage seconds) name the same instant on two
// clocks. With 5000 and 2, engine second 6.5 is 1500 ms later, so stage time 3.5.
double Stage::ToStageTime(double engineSeconds) const {
  // Engine times are whole milliseconds; at today's epoch a double in seconds
  // is only good to a quarter microsecond, so the difference is rounded back.
  double ms = engineSeconds * 1000 - static_cast<double>(stateAt_);
  // A time that is not finite stays so, which is why AgentDeadline and the exit in RenderAgentWing
  // test what they get back.
  if (std::isfinite(ms)) ms = std::round(ms);
  return stateTime_ + ms / 1000;
}

// Journals the cast only when its description changed. The text is not even built while the
// journal is off, and since lastAgentNote_ starts without a value, the first description is
// written whatever it says.
void Stage::NoteAgents(double t) {
  if (!journal_) return;
  std::string text = DescribeAgents(t);
  if (text == lastAgentNote_) return;
  lastAgentNote_ = text;
  Say(t, "agents", text);
}

// Tests PerAgent rather than AgentForm(), so the agents' deadline also counts along a screen edge.
// NaN is replaced by infinity because it would make every comparison with other deadlines false.
double Stage::AgentDeadline() const {
  if (!settings_.PerAgent) return kNoAgentDeadline;
  auto next = agents_->Roll().Next();
  if (!next) return kNoAgentDeadline;
  double at = ToStageTime(*next);
  return std::isnan(at) ? kNoAgentDeadline : at;
}

std::string Stage::DescribeAgents(double) const {
  const auto& figures = agents_->Figures();
  if (figures.empty()) return "nobody";
  // The map sorts by team id, so the order of first appearance is kept apart in this list. The
  // result groups agents by team, as in "A: k1 seat 1 face 4, helper k2 face none; B: k3 face 2".
  std::vector<std::string> order;
  OrdinalKeyed<std::string> texts;
  for (const auto& figure : figures) {
    auto [it, added] = texts.try_emplace(figure.TeamId());
    if (added) {
      order.push_back(figure.TeamId());
      it->second = Name(figure.Team) + ": ";
    } else {
      it->second += ", ";
    }
    std::string& out = it->second;
    if (figure.IsHelper()) out += "helper ";
    out += firstCharacters(figure.Key, 10);
    if (figure.Seat) out += " seat " + std::to_string(*figure.Seat);
    auto face = agents_->Face(figure, settings_.Pack);
    out += " face " + (face ? std::to_string(*face) : std::string("none"));
    if (figure.Leaving()) out += " (done)";
  }
  std::string out;
  for (const auto& id : order) {
    if (!out.empty()) out += "; ";
    out += texts[id];
  }
  return out;
}

// Helpers are left out, and an agent that has no face yet is absent from the map instead of
// holding a placeholder number.
OrdinalKeyed<int> Stage::WornFaces() const {
  OrdinalKeyed<int> faces;
  if (!settings_.PerAgent) return faces;
  for (const auto& figure : agents_->Figures()) {
    if (figure.IsHelper()) continue;
    // Looked up, never handed out here: the stage gives faces as it draws.
    if (auto face = agents_->Cast().Faces().Face(figure.Key, settings_.Pack))
      faces[figure.Key] = *face;
  }
  return faces;
}

// True for a leaving agent whose run, or whose caller's run, is in the active finish moment, so a
// helper is handed over along with its caller. RenderAgents keeps such agents out of the line and
// tells Leave about them.
bool Stage::HandedAgent(const AgentFigure& figure) const {
  if (!figure.Leaving() || !moments_.Active) return false;
  for (const auto& finish : moments_.Active->Runs()) {
    if (finish.RunId == figure.Key || (figure.Caller && finish.RunId == *figure.Caller))
      return true;
  }
  return false;
}

// Leaving outranks any activity. Idle becomes Think whether it came from the activity or from the
// settings, so an agent at work does not look idle unless Shown() later makes it so.
RigState Stage::AgentState(const AgentFigure& figure) const {
  if (figure.Leaving()) return RigState::Done;
  auto activity = figure.Activity();
  RigState state = activity ? RigStateOf(activity) : settings_.WorkingState;
  return state == RigState::Idle ? RigState::Think : state;
}

std::string Stage::AgentLabel(const AgentFigure& figure) {
  return Name(figure.Team) + (figure.IsHelper() ? " helper " : " agent ") +
         firstCharacters(figure.Key, 10);
}

// Builds the line from the agents that have a face. It takes two passes because a helper may come
// before its caller in the list: all faced keys must be known before parents are set.
CastLine Stage::AgentLine(const std::vector<const AgentFigure*>& figures) const {
  std::vector<const AgentFigure*> faced;
  common::OrdinalKeyView facedKeys;
  for (const auto* figure : figures) {
    if (agents_->Face(*figure, settings_.Pack)) {
      faced.push_back(figure);
      facedKeys.add(figure->Key);
    }
  }
  facedKeys.seal();
  std::vector<CastEntry> entries;
  entries.reserve(faced.size());
  for (std::size_t i = 0; i < faced.size(); ++i) {
    const auto& figure = *faced[i];
    CastEntry entry;
    entry.Key = figure.Key;
    entry.Team = figure.TeamId();
    // A helper whose caller is not in this line gets no parent, so no entry names a parent that is
    // absent.
    if (figure.Caller && facedKeys.contains(*figure.Caller)) entry.Parent = figure.Caller;
    entry.Arrived = figure.ArrivedAt;
    entry.Rank = static_cast<int>(i);
    entries.push_back(std::move(entry));
  }
  // The function below keeps its own copy of this pointer, so it does not depend on settings_
  // staying as it is now.
  auto measure = settings_.Measure;
  // The total is taken from all figures, not only the faced ones: five figures with four faces
  // pass four entries and a total of 5.
  return CastLine(
      std::move(entries), CastMetrics::Closed(1, 22),
      [measure](int n) { return Pill::OverflowWidth(n, *measure); },
      static_cast<int>(figures.size()));
}

// Fits the line, draws the wings, sends off actors that lost their place, and only then replaces
// the stage's record of the scene. RenderAgentWing reads castIds_ and placedIds_ from the previous
// render to tell arrivals from returns, so they must not be updated earlier.
void Stage::RenderAgents(double t, bool instant, bool initial) {
  ClearEdge();
  overflow_.Chip.reset();

  std::vector<const AgentFigure*> figures;
  OrdinalKeyed<const AgentFigure*> byKey;
  for (const auto& figure : agents_->Figures()) {
    if (HandedAgent(figure)) continue;
    figures.push_back(&figure);
    byKey[figure.Key] = &figure;
  }
  CastLine line = AgentLine(figures);
  double w = AgentWingWidth(settings_);
  // Fitting tries many subsets of the line; most renders see the same line.
  AgentFits key{line.Entries(), line.Total(), w, settings_.Arrangement, settings_.Measure};
  // The cached fit is reused only while entries, total, width, arrangement and measure are all
  // equal. Anything else that comes to influence fitting has to join AgentFits, or a stale layout
  // would be drawn. The measure is compared by pointer.
  if (!(agentFits_ && agentFits_->first == key)) {
    CastFit left;
    CastFit right;
    if (settings_.Arrangement == Arrangement::LeftOnly) {
      if (!line.Entries().empty()) {
        CastFit fit = line.Fit(w);
        // A fit that is still too long is dropped whole, leaving the wing without heads or chip.
        if (fit.Length <= w) left = std::move(fit);
      }
    } else {
      std::tie(left, right) = line.Split(w, w);
    }
    agentFits_.emplace(std::move(key), std::make_pair(std::move(left), std::move(right)));
  }
  // These refer into the cache, not to the locals above, which may just have been moved from.
  const CastFit& left = agentFits_->second.first;
  const CastFit& right = agentFits_->second.second;

  // Cleared before the wings are drawn, since RenderAgentWing sets the slot only when it places a
  // chip. If it is still empty afterwards, a "+n" left from an earlier render is taken down.
  overflowSlot_.reset();
  overflowCount_ = 0;
  OrdinalKeyed<Box> places;
  std::vector<HitBox> hits;
  std::vector<AgentSeat> seats;
  const Box middle = Pill::MiddleBox();
  // A wing with nothing but a chip still counts as shown.
  bool leftShown = !left.Heads.empty() || left.Overflow > 0;
  bool rightShown = !right.Heads.empty() || right.Overflow > 0;
  if (leftShown) {
    overflowCount_ += left.Overflow;
    // Each wing grows away from the middle: a left length of 54 spans -66 to -12, while a right
    // wing starts at 12.
    RenderAgentWing(left, byKey, Box{middle.X - left.Length, 1, left.Length, 22}, true, t, instant,
                    places, hits, seats);
  }
  if (rightShown) {
    overflowCount_ += right.Overflow;
    RenderAgentWing(right, byKey, Box{middle.X + middle.Width, 1, right.Length, 22}, false, t,
                    instant, places, hits, seats);
  }
  pillBox_ = Pill::Closed(leftShown ? left.Length : 0, rightShown ? right.Length : 0);
  UpdatePill(t, settings_.Animates() && !initial);
  if (!overflowSlot_ && overflow_.Shown > 0) ShowOverflow(0, std::nullopt, t);

  // An agent still in the stand goes towards the overflow; one that is no longer there leaves
  // standing null and counts as gone.
  for (auto& [key, actor] : TakeUnplaced(places)) {
    const AgentFigure* standing = nullptr;
    for (const auto& figure : agents_->Figures()) {
      if (figure.Key == key) standing = &figure;
    }
    Leave(std::move(actor), t, standing != nullptr, standing && HandedAgent(*standing));
  }

  places_ = std::move(places);
  hits_ = std::move(hits);
  agentSeats_ = std::move(seats);
  seats_.clear();
  castIds_.clear();
  // castIds_ takes every agent in the stand, placedIds_ only those with a box. An agent in the
  // first but not the second is what the next render may bring back out of "+n".
  for (const auto& figure : agents_->Figures()) castIds_.insert(figure.Key);
  placedIds_.clear();
  for (const auto& [key, box] : places_) placedIds_.insert(key);
  // Forgetting departed agents keeps these maps from growing and lets a returning key start
  // without an old count.
  std::erase_if(helperCounts_, [&](const auto& entry) { return !castIds_.count(entry.first); });
  std::erase_if(helpUntil_, [&](const auto& entry) { return !castIds_.count(entry.first); });

  // These calls come after the swap above so that they work on this render's places and seats.
  DropLostPointer(t, "island");
  RenderMoment(t);
  JournalPlaces(t);
}

void Stage::RenderAgentWing(const CastFit& fit, const OrdinalKeyed<const AgentFigure*>& figures,
                            const Box& box, bool onLeft, double t, bool instant,
                            OrdinalKeyed<Box>& places, std::vector<HitBox>& hits,
                            std::vector<AgentSeat>& seats) {
  const PackInfo& pack = settings_.Pack;
  const bool animates = settings_.Animates();
  const CastMetrics metrics = CastMetrics::Closed(1, 22).Scaled(fit.Shrink);
  // When the body fills only part of the drawing, the drawing is enlarged to make up for it: Body
  // 18 with BodyFill 0.75 gives 24.
  const double standing =
      pack.BodyFill < 1 ? std::round(metrics.Body / pack.BodyFill) : metrics.Body;
  const double hoverSize = pack.HoveredSize();
  const bool firstState = castIds_.empty() && placedIds_.empty();

  if (fit.Overflow > 0 && fit.OverflowOffset) {
    // Offsets count outward from the middle, so the left wing mirrors them. In a box from -72 to
    // -12, a chip 17 wide at offset 43 starts at -72, the outer end.
    double chipX = onLeft ? box.X + box.Width - *fit.OverflowOffset - fit.OverflowWidth
                          : box.X + *fit.OverflowOffset;
    Box chip{chipX, 1, fit.OverflowWidth, 22};
    overflowSlot_ = chip;
    hits.push_back(HitBox{PointerTarget::Overflow(), chip});
    ShowOverflow(fit.Overflow, chip, t);
  }
  const Vec door = Pill::Door(onLeft);

  for (std::size_t i = 0; i < fit.Heads.size(); ++i) {
    const CastHead& head = fit.Heads[i];
    auto found = figures.find(head.Key);
    if (found == figures.end()) continue;
    const AgentFigure& figure = *found->second;
    const std::string& key = figure.Key;

    double headX = onLeft ? box.X + box.Width - head.Offset - head.Body : box.X + head.Offset;
    double gap = head.Subagent ? metrics.Tuck : metrics.InTeam;
    // The hit area takes in half a gap on either side of the head: a body of 20 at x 10 with gap 4
    // covers 8 to 32.
    Box slot{headX - gap / 2, 1, gap + head.Body, 22};
    bool hovered = pointer_.Kind == PointerTargetKind::Character && pointer_.Agent == key;
    // A head smaller than the full body shrinks in proportion, hovered or not: 11 against a body
    // of 22 halves the size.
    double v = std::round(head.Body / metrics.Body * (hovered ? hoverSize : standing));
    double h = pack.FaceRig ? v * 3.35 / 3.1 : v;
    // A hovered head drops to 28, below the pill's lower edge at 23. Otherwise smaller heads are
    // lowered to share a bottom line: with body 22, a head of 14 is centred at 16 and both end at
    // 23 when the drawing is as tall as its body.
    double top = hovered ? 28 : (metrics.Body - head.Body) / 2 + 12 - h / 2;
    Box b{headX + head.Body / 2 - v / 2, top, v, h};
    places[key] = b;
    PointerTarget target{PointerTargetKind::Character, figure.TeamId(), key, PanelTab::List};
    // The slot stays in the hovered area, so popping out does not pull the target away from under
    // the pointer.
    hits.push_back(HitBox{target, hovered ? slot.Union(b) : slot});
    // The seat holds a copy of the figure, which HoveredAgent and the journal can use after this
    // render.
    seats.push_back(AgentSeat{figure, static_cast<int>(i), onLeft});

    auto face = agents_->Face(figure, pack);
    if (!face) continue;

    // Erasing consumes the mark, so a hire makes an agent arrive afresh once, even if its actor
    // already exists.
    bool wasHired = hired_.erase(key) > 0;
    auto existing = actors_.find(key);
    bool fresh = wasHired || existing == actors_.end();
    bool fromOverflow = fresh && castIds_.count(key) && !placedIds_.count(key);

    // HelpBurst also records the helper count and ends old bursts, so it has to run for each head
    // drawn, whatever pose results.
    RigState pose =
        Shown(HelpBurst(figure, fresh, animates, t) ? RigState::Help : AgentState(figure));
    MotionLevel motion = MotionFor(pose, hovered);

    if (existing == actors_.end()) {
      auto actor = std::make_unique<Actor>(key, figure.Team);
      actor->Position.Model(b.Centre());
      actor->Size.Model(Num(v));
      existing = actors_.emplace(key, std::move(actor)).first;
    }
    Actor& actor = *existing->second;
    // An agent that is not leaving sheds an exit begun earlier; otherwise it would go on turning
    // away while at work.
    if (!figure.Leaving()) actor.Xf.Remove("notch.exit");
    // The old home and current position are read before both are overwritten below, because
    // MoveInWing needs them as its starting point.
    std::optional<Box> oldHome;
    if (actor.HasHome) oldHome = actor.Home;
    Vec p0 = actor.Position.At(t);
    const std::string label = AgentLabel(figure);
    actor.Team = figure.Team;
    actor.Caller = figure.Caller;
    actor.Seed = AgentStand::Seed(figure);
    actor.Label = label;
    actor.Drawing = face;
    Pose(actor, pose, t, label);
    actor.Motion = motion;
    actor.Hovered = hovered;
    // Later heads lie slightly above earlier ones (the third at 5.02), and the hovered head above
    // them all.
    actor.Z = hovered ? 12 : 5 + 0.01 * static_cast<double>(i);
    actor.Aspect = h / v;
    actor.Home = b;
    actor.HasHome = true;
    actor.Position.Model(b.Centre());
    actor.Size.Model(Num(v));
    if (!settings_.Visible) actor.ClearAnimations();

    std::string place =
        std::string(onLeft ? "L" : "R") + std::to_string(i + 1) + " x " + Fmt(b.Centre().X);
    // Without animation the model values set above are already the final picture. The continue
    // also skips the exit further down, so a finished agent just holds its pose.
    if (!animates) {
      if (fresh) {
        Say(t, label,
            "placed at " + place +
                " (nothing moves: " + (settings_.Visible ? "reduce motion" : "hidden") + ")");
      }
      continue;
    }
    // Only arrivals are suppressed by instant; a head that already stood here still goes through
    // MoveInWing.
    if (fresh && instant) {
      Say(t, label,
          "placed at " + place +
              " (no arrival: " + (firstState ? "first state" : "engine restart") + ")");
    } else if (fresh) {
      double originX = door.X;
      // The chip may have vanished in this very render, in which case the head starts from where
      // the overflow figure was.
      if (fromOverflow)
        originX = overflowSlot_ ? overflowSlot_->Centre().X : overflow_.Box.Centre().X;
      Vec origin{originX, b.Centre().Y};
      actor.Position.Add(std::make_unique<SpringAnim<Vec>>("notch.position", t, origin, b.Centre(),
                                                           SpringSpec::Move));
      actor.Opacity.Add(std::make_unique<TweenAnim<Num>>(
          "notch.arrival", t, fromOverflow ? 0.3 : 0.15, Num(0), Num(1)));
      if (fromOverflow) {
        actor.Xf.Add(std::make_unique<TweenAnim<Xform>>("wing.squash", t, 0.38, Xform::Scale(0.3),
                                                        Xform::Identity(), Bezier::SoftOut));
        Say(t, label,
            "comes back out of +n into " + place +
                ": grows from 30 % (0.38 s), fades in (0.3 s), spring 190/23");
      } else {
        // The journal text repeats this delay, the fade and the spring's figures, so they have to
        // change together.
        Squash(actor, 0.55, t + 0.3);
        Say(t, label,
            std::string(wasHired ? "re-dressed, comes" : "arrives: slides") +
                " out of the middle (x " + Fmt(door.X) + ") into " + place +
                (head.Subagent ? ", beside its caller" : "") +
                ": spring 190/23, fade in 0.15 s, lands with a squash at +0.30 s");
      }
    } else {
      MoveInWing(actor, oldHome, p0, b, hovered, label, place, t);
    }
    // The check for a running exit keeps later renders from starting the turn again.
    if (figure.Leaving() && !actor.Xf.Has("notch.exit")) {
      double exitAt = ToStageTime(*figure.LeavesAt);
      Say(t, label, "finished: done in place, turns away by " + Fmt(exitAt));
      Xform away{1, 1, std::numbers::pi, 0, 0, 0};
      // An exit time that is past or not finite still gets a span of 0.01 s, never zero or less.
      double span = std::isfinite(exitAt) ? std::max(0.01, exitAt - t) : 0.01;
      // With a span of 2 s the agent stands still until 1.2 s, is turned by half a circle at 1.84
      // s and has shrunk to 1 % at 2 s.
      actor.Xf.Add(std::make_unique<KeyAnim<Xform>>(
          "notch.exit", t, span,
          std::vector<Xform>{Xform::Identity(), Xform::Identity(), away, Xform::Scale(0.01)},
          std::vector<double>{0, 0.6, 0.92, 1}, Bezier::Linear, true));
    }
  }
}

// Starts a burst when more helpers are working than at the last render, and reports whether one is
// still running. Helpers themselves never wear the pose.
bool Stage::HelpBurst(const AgentFigure& figure, bool fresh, bool animates, double t) {
  if (figure.IsHelper()) return false;
  int n = 0;
  if (!figure.Leaving() && figure.Member) {
    for (const auto& helper : figure.Member->Helpers) {
      if (helper.State == common::MemberState::Working) ++n;
    }
  }
  auto prev = helperCounts_.find(figure.Key);
  bool grew = prev != helperCounts_.end() && n > prev->second;
  // Stored even when no burst follows, so a rise seen while nothing animates is not played later.
  helperCounts_[figure.Key] = n;
  if (grew && animates && !fresh && !figure.Leaving()) {
    double until = t + kHelpBurst;
    // Going from one working helper to two at t = 10 sets the end to 11.6. Another rise moves the
    // end on; the earlier timer then merely renders.
    helpUntil_[figure.Key] = until;
    Say(t, AgentLabel(figure), "calls a sub agent: wears its helper face until " + Fmt(until));
    // The timer forces a render at the end, as nothing else might happen then. PerAgent is checked
    // again because the settings can change in the meantime.
    After(until, "help burst ends", [this](double at) {
      if (settings_.PerAgent) Render(at, nullptr, false, false);
    });
  }
  // The comparison includes equality so that the timer's own render, at exactly the end, drops the
  // pose.
  if (auto until = helpUntil_.find(figure.Key); until != helpUntil_.end() && t >= until->second) {
    helpUntil_.erase(until);
  }
  return helpUntil_.count(figure.Key) > 0 && !figure.Leaving();
}

void Stage::AddAgentOrigins(OrdinalKeyed<Vec>& origins) const {
  std::vector<const AgentSeat*> order;
  for (const auto& seat : agentSeats_) {
    if (!seat.Figure.IsHelper()) order.push_back(&seat);
  }
  // Sorted by arrival so that later agents overwrite earlier ones: of two placed agents of a team
  // that arrived at 3 and 8, the second gives the team's origin.
  std::stable_sort(order.begin(), order.end(), [](const AgentSeat* a, const AgentSeat* b) {
    return a->Figure.ArrivedAt < b->Figure.ArrivedAt;
  });
  for (const auto* seat : order) {
    if (auto place = places_.find(seat->Figure.Key); place != places_.end()) {
      origins[seat->Figure.TeamId()] = place->second.Centre();
    }
  }
}

// The returned pointer refers into agentSeats_ and is good only until a render replaces the seats.
std::optional<std::pair<const AgentFigure*, Box>> Stage::HoveredAgent() const {
  if (pointer_.Kind != PointerTargetKind::Character || !pointer_.Agent) return std::nullopt;
  for (const auto& seat : agentSeats_) {
    if (seat.Figure.Key != *pointer_.Agent) continue;
    if (auto place = places_.find(seat.Figure.Key); place != places_.end()) {
      return std::make_pair(&seat.Figure, place->second);
    }
  }
  return std::nullopt;
}

std::string Stage::DescribeAgentPlaces() const {
  std::vector<const AgentSeat*> ordered;
  for (const auto& seat : agentSeats_) {
    if (places_.count(seat.Figure.Key)) ordered.push_back(&seat);
  }
  // Left-wing seats run outward from the middle, so sorting by x makes the text read as on screen.
  // Only seats with a place were kept, so at() finds each key.
  std::stable_sort(ordered.begin(), ordered.end(), [&](const AgentSeat* a, const AgentSeat* b) {
    return places_.at(a->Figure.Key).X < places_.at(b->Figure.Key).X;
  });
  auto tag = [&](const AgentSeat& seat) {
    const auto& figure = seat.Figure;
    std::string out = Name(figure.Team) + ":";
    if (figure.IsHelper()) {
      out += "h";
    } else {
      // An agent without a seat number reads "s?", and "[-]" below marks one that has no actor.
      out += figure.Seat ? "s" + std::to_string(*figure.Seat) : std::string("s?");
    }
    auto actor = actors_.find(figure.Key);
    out +=
        "[" +
        (actor == actors_.end() ? std::string("-") : std::string(toString(actor->second->State))) +
        "]";
    if (pointer_.Kind == PointerTargetKind::Character && pointer_.Agent == figure.Key)
      out += " (popped out)";
    return out;
  };
  std::string leftTags;
  std::string rightTags;
  for (const auto* seat : ordered) {
    std::string& into = seat->OnLeft ? leftTags : rightTags;
    if (!into.empty()) into += " ";
    into += tag(*seat);
  }
  std::vector<std::string> parts;
  // The count comes first whichever wing holds the chip. Empty parts are skipped when joining, so
  // an empty wing leaves no double space.
  if (overflowCount_ > 0) parts.push_back("+" + std::to_string(overflowCount_));
  parts.push_back(leftTags);
  parts.push_back("||");
  parts.push_back(rightTags);
  std::string out = "pill " + formatDecimals(pillBox_.X, 1) + ".." +
                    formatDecimals(pillBox_.X + pillBox_.Width, 1) + " |";
  for (const auto& part : parts) {
    if (!part.empty()) out += " " + part;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace oskel::motion

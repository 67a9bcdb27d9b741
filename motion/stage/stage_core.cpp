// The stage's core: its clock and timers, the render pass that chooses the
// form and places the wings, sampling a frame, and the journal.

#include <algorithm>
#include <cmath>
#include <limits>

#include "motion/stage/pill.h"
#include "motion/stage/stage.h"

namespace oskel::motion {

namespace {

// Runs the stage's clock and turns its state into frames. Advance walks now_ through due timers,
// moment changes, departures and agent deadlines in time order, and Tick ends in Render. Render
// picks the edge, agent or wing form; the wing form stores its result in places_, hits_ and seats_
// and sends off actors that lost their place. Sample calls Advance first and then reads actors,
// coins, pill and panel at now_, so a frame shows the state after the events due by then. Say and
// JournalPlaces note beats along the way while journal_ is set.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Upper bound on the events handled in one Advance call, so that deadlines which keep falling at
// or before the target cannot hold the loop forever. Advance still moves the clock to its target
// when the bound is reached.
constexpr int kMaxAdvanceSteps = 100000;

}  // namespace

bool Beat::operator==(const Beat& o) const {
  return sameNumber(Time, o.Time) && Subject == o.Subject && Text == o.Text;
}

std::string Beat::toString() const {
  return "Beat { Time = " + formatNumber(Time) + ", Subject = " + Subject + ", Text = " + Text +
         " }";
}

bool Actor::Moving(double t) const {
  return Position.Moving(t) || Size.Moving(t) || Xf.Moving(t) || Opacity.Moving(t) ||
         Badge.Scale.Moving(t) || Badge.Figure.MovingAt(t);
}

void Actor::Prune(double t) {
  Position.Prune(t);
  Size.Prune(t);
  Xf.Prune(t);
  Opacity.Prune(t);
  Badge.Scale.Prune(t);
}

// Clears the five animated tracks. Badge.Figure is not touched here, nor in Prune, although Moving
// does ask it.
void Actor::ClearAnimations() {
  Position.Clear();
  Size.Clear();
  Xf.Clear();
  Opacity.Clear();
  Badge.Scale.Clear();
}

// Missing settings become default ones. moments_ reads settings_.Edge, so settings_ has to be
// declared before it in the class: members are initialised in declaration order, not in the order
// written here.
Stage::Stage(std::optional<StageSettings> settings)
    : settings_(settings ? std::move(*settings) : StageSettings{}),
      moments_(settings_.Edge ? 3.7 : 2.0),
      pillBox_(Pill::Closed(0, 0)) {}

std::vector<std::string> Stage::TeamIds() const {
  std::vector<std::string> ids;
  ids.reserve(cast_.size());
  for (const auto& member : cast_) ids.push_back(member.Team.Id);
  return ids;
}

// A moment may play only while the stage is visible, nothing is under the pointer and the panel is
// fully closed. Tick hands the answer to moments_.Advance, and the edge form uses the same test to
// decide which heads a moment takes.
bool Stage::MomentsAllowed() const {
  return settings_.Moments && settings_.Visible && pointer_.Kind == PointerTargetKind::None &&
         panelPhase_ == PanelPhase::Closed;
}

std::string Stage::Fmt(double value) {
  return formatDecimals(value, 2);
}

// The narrowest of three limits wins: 15% of the screen, 220, or half the window less 20. A 1440
// wide screen with a 600 wide window gives min(216, 220, 280) = 216. A window narrower than 40
// gives 0 rather than a negative width.
double Stage::WingWidth(const StageSettings& settings) {
  return std::min(
      {settings.ScreenWidth * 0.15, 220.0, std::max(0.0, settings.WindowWidth * 0.5 - 12 - 8)});
}

// ---------------------------------------------------------------- time

void Stage::After(double at, std::string label, std::function<void(double)> action) {
  // The time is absolute on the stage's clock, not a delay. The growing serial keeps timers set
  // for the same time in the order they were added.
  timers_.push_back(StageTimer{std::move(label), std::move(action), at, ++timerSerial_});
}

// Returns an index into timers_, and 0 for an empty list too, so callers must check for emptiness
// first. Equal times are settled by the lower serial: of two timers at 1.5 with serials 3 and 4,
// serial 3 runs first.
std::size_t Stage::EarliestTimer() const {
  std::size_t best = 0;
  for (std::size_t i = 1; i < timers_.size(); ++i) {
    const auto& a = timers_[i];
    const auto& b = timers_[best];
    if (a.At < b.At || (a.At == b.At && a.Serial < b.Serial)) best = i;
  }
  return best;
}

// In quiet mode only the end of a moment already running counts, so waiting groups do not wake the
// clock. Infinity stands for "nothing due" and drops out of the min in the callers.
double Stage::MomentDeadline() const {
  if (settings_.Quiet) {
    if (!moments_.Active) return kInf;
    return moments_.Active->EndsAt().value_or(kInf);
  }
  return moments_.NextDeadline().value_or(kInf);
}

double Stage::EarliestLeave() const {
  double e = kInf;
  for (const auto& member : cast_) {
    if (member.LeavesAt) e = std::min(e, *member.LeavesAt);
  }
  return e;
}

void Stage::Advance(double t) {
  // The clock never runs back; a call from the past happens now.
  double target = (std::isnan(t) || t < now_) ? now_ : t;
  for (int step = 0; step < kMaxAdvanceSteps; ++step) {
    // The four deadlines are read afresh on each pass, because the step just taken may have added
    // a timer, ended a moment or removed a member.
    double c = timers_.empty() ? kInf : timers_[EarliestTimer()].At;
    double d = MomentDeadline();
    double e = EarliestLeave();
    double v = AgentDeadline();
    double at = std::min({c, d, e, v});
    if (std::isnan(at) || std::isinf(at) || at > target) break;
    // An event whose time has already passed runs at now_, so the time handed to handlers does not
    // go back: with now_ = 5 and a timer set for 4, the action receives 5.
    now_ = std::max(now_, at);
    // The agents go first only when they are strictly earliest. On a tie with a timer the timer
    // runs now and the agents follow on a later pass; a tie with a moment or a departure goes to
    // Tick when no timer is due as early.
    if (v < c && v < d && v < e) {
      std::size_t before = agents_->Figures().size();
      agents_->Advance(*agents_->Roll().Next());
      NoteAgents(now_);
      // A new render is needed here only if the number of figures changed; the journal note above
      // is made either way.
      if (settings_.PerAgent && agents_->Figures().size() != before)
        Render(now_, nullptr, false, false);
    } else if (c <= d && c <= e) {
      std::size_t index = EarliestTimer();
      // The timer is moved out and erased before its action runs, since the action may call After
      // and reallocate timers_, and must not find itself still in the list.
      StageTimer timer = std::move(timers_[index]);
      timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(index));
      if (timer.Action) timer.Action(now_);
    } else {
      Tick(now_);
    }
  }
  // The clock ends on the requested time even when the last event came earlier, and finished
  // animations are pruned against that final time.
  now_ = target;
  for (auto& [key, actor] : actors_) actor->Prune(now_);
  PrunePanel(now_);
}

// Tells when the stage next needs attention, or nullopt when nothing is due or the earliest time
// lies beyond limit. The bubble's deadline counts here though Advance does not step to it: it
// changes what a sample shows, not the stage's state.
std::optional<double> Stage::NextDeadline(double limit) const {
  double m = std::min({MomentDeadline(), EarliestLeave(), AgentDeadline()});
  for (const auto& timer : timers_) m = std::min(m, timer.At);
  if (auto bubble = BubbleDeadline(now_)) m = std::min(m, *bubble);
  if (std::isinf(m) || std::isnan(m) || m > limit) return std::nullopt;
  return m;
}

void Stage::Tick(double t) {
  // A copy is needed, because moments_.Advance can replace or clear the active group and the two
  // states are compared afterwards. One group following another directly gives both an "ends" and
  // a "starts" beat.
  auto before = moments_.Active;
  moments_.Advance(t, MomentsAllowed(), settings_.Quiet);
  if (before && moments_.Active != before) Say(t, "moment", "ends");
  if (moments_.Active && moments_.Active != before) {
    auto characters = moments_.Active->Characters();
    std::string names;
    for (const auto& finish : characters) {
      if (!names.empty()) names += ", ";
      names += finish.Name.empty() ? finish.TeamId : finish.Name;
    }
    std::string where = characters.size() > 1                           ? "their places"
                        : (!characters.empty() && characters[0].Origin) ? "its place"
                                                                        : "the middle";
    Say(t, "moment",
        "starts after the 0.65 s grouping window: it takes " + names + " down from " + where);
  }
  // Walking from the back keeps the remaining indices valid while members are erased. The beat is
  // written before the erase, as it needs the member's name.
  for (std::size_t i = cast_.size(); i-- > 0;) {
    if (cast_[i].LeavesAt && *cast_[i].LeavesAt <= t) {
      Say(t, Name(cast_[i].Team), "its celebration ends: it leaves its place");
      cast_.erase(cast_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  Render(t, nullptr, false, false);
}

// ---------------------------------------------------------------- render

void Stage::Render(double t, const std::map<std::string, int>* changes, bool instant,
                   bool initial) {
  // The edge setting outranks the agent setting: with both on, agents are drawn along the edge.
  // ClearEdge runs only past this branch, so leftover edge layout and scenes do not outlive a
  // change to another form.
  if (settings_.Edge) {
    if (settings_.PerAgent) {
      RenderEdgeAgents(*settings_.Edge, t, instant);
    } else {
      RenderEdge(*settings_.Edge, t, changes, instant);
    }
    return;
  }
  ClearEdge();
  if (settings_.PerAgent) {
    RenderAgents(t, instant, initial);
    return;
  }
  overflow_.Chip.reset();

  // These pointers lead into cast_, so cast_ must stay unchanged until the seats are built.
  // Members that Handed accepts are left out of both lists; undrawable ones still count as visible
  // and so reach the wing sizing.
  std::vector<const CastMember*> visible;
  std::vector<const CastMember*> drawable;
  for (const auto& member : cast_) {
    if (Handed(member)) continue;
    visible.push_back(&member);
    if (member.Drawable()) drawable.push_back(&member);
  }
  double w = WingWidth(settings_);
  const auto& measure = *settings_.Measure;
  int visibleCount = static_cast<int>(visible.size());
  int drawableCount = static_cast<int>(drawable.size());
  Pill::Wing left;
  Pill::Wing right;
  if (settings_.Arrangement == Arrangement::LeftOnly) {
    left = Pill::Make(visibleCount, drawableCount, w, settings_.Pack, measure);
  } else {
    std::tie(left, right) = Pill::Split(visibleCount, drawableCount, w, w, settings_.Pack, measure);
  }
  int leftPlaces = left.Selected ? left.Places : 0;
  int rightPlaces = right.Selected ? right.Places : 0;
  // The end of the drawable list gets the places. With five drawable members, two places left and
  // one right, shownCount is 3: shown holds members 2 to 4, the left wing takes 2 and 3 and the
  // right wing takes 4.
  int shownCount = std::min(leftPlaces + rightPlaces, drawableCount);
  std::vector<const CastMember*> shown(drawable.end() - shownCount, drawable.end());

  OrdinalKeyed<Box> places;
  std::vector<HitBox> hits;
  std::vector<Seat> seats;
  // Reset before RenderCast runs, because a slot still missing after both wings is how the code
  // below knows that the overflow mark must go.
  overflowSlot_.reset();
  overflowCount_ = 0;
  if (left.Selected) {
    std::vector<const CastMember*> members;
    if (settings_.Arrangement == Arrangement::LeftOnly) {
      members = shown;
    } else {
      members.assign(shown.begin(),
                     shown.begin() + std::min<std::ptrdiff_t>(leftPlaces, shownCount));
    }
    // Both wings can overflow, and the counts add up: 2 on the left and 1 on the right are
    // journaled as +3.
    overflowCount_ += left.Overflow;
    RenderCast(members, left.Overflow, -12 - left.ContentWidth, left.ContentWidth, true, t, changes,
               instant, places, hits, seats);
  }
  if (right.Selected) {
    std::ptrdiff_t from = std::max<std::ptrdiff_t>(0, shownCount - rightPlaces);
    std::vector<const CastMember*> members(shown.begin() + from, shown.end());
    overflowCount_ += right.Overflow;
    RenderCast(members, right.Overflow, 12, right.ContentWidth, false, t, changes, instant, places,
               hits, seats);
  }
  pillBox_ =
      Pill::Closed(left.Selected ? left.ContentWidth : 0, right.Selected ? right.ContentWidth : 0);
  UpdatePill(t, !initial && settings_.Animates());
  if (!overflowSlot_ && overflow_.Shown > 0) ShowOverflow(0, std::nullopt, t);

  // This must come before places is moved into places_, since the lookup reads the local map.
  for (auto& [key, actor] : TakeUnplaced(places)) Depart(std::move(actor), t, false);

  places_ = std::move(places);
  hits_ = std::move(hits);
  seats_ = std::move(seats);
  castIds_.clear();
  for (const auto& member : cast_) castIds_.insert(member.Team.Id);
  placedIds_.clear();
  for (const auto& [key, box] : places_) placedIds_.insert(key);

  // The last three steps need the fresh results stored above. A dropped pointer may allow a moment
  // again, so RenderMoment follows it, and the journal comes last because its line reads places_,
  // seats_, the actors and the pointer.
  DropLostPointer(t, "island");
  RenderMoment(t);
  JournalPlaces(t);
}

// Moves ownership out of actors_ to the caller: whatever the caller does not hand on is destroyed
// with the returned list. Taking them out first also lets the caller change actors_ while it goes
// through them.
std::vector<std::pair<std::string, std::unique_ptr<Actor>>> Stage::TakeUnplaced(
    const OrdinalKeyed<Box>& places) {
  std::vector<std::pair<std::string, std::unique_ptr<Actor>>> gone;
  for (auto it = actors_.begin(); it != actors_.end();) {
    if (places.count(it->first)) {
      ++it;
      continue;
    }
    gone.emplace_back(it->first, std::move(it->second));
    it = actors_.erase(it);
  }
  return gone;
}

void Stage::DropLostPointer(double t, const std::string& where) {
  if (pointer_.Kind == PointerTargetKind::None) return;
  auto current = CurrentHits();
  if (std::any_of(current.begin(), current.end(),
                  [&](const HitBox& h) { return h.Target == pointer_; }))
    return;
  Say(t, "pointer", "its target left the " + where + ": no hover");
  pointer_ = PointerTarget::None();
}

// A line is written only when it differs from the last one, so repeated renders with the same
// picture add no beats.
void Stage::JournalPlaces(double t) {
  if (!journal_) return;
  std::string p = DescribePlaces();
  if (p == lastPlaces_) return;
  Say(t, "places", p);
  lastPlaces_ = std::move(p);
}

// ---------------------------------------------------------------- sample

Xform Stage::Mirror(Xform transform) const {
  // Figures on the right edge are flipped to face the other way. The transform is a copy, so the
  // actor's own animation keeps its unflipped value.
  if (settings_.Edge == common::ScreenEdge::Right) transform.Sx = -transform.Sx;
  return transform;
}

CharacterView Stage::View(const Actor& actor, double t) const {
  Vec p = actor.Position.At(t);
  double s = actor.Size.At(t).V;
  Xform xf = actor.Xf.At(t);
  CharacterView view;
  view.TeamId = actor.Team.Id;
  view.Ordinal = actor.Team.Ordinal;
  view.Drawing = actor.Drawing;
  view.State = actor.State;
  view.StateSince = actor.StateSince;
  view.Motion = actor.Motion;
  // Position is the centre and Size the width; the height follows from Aspect. A centre of (100,
  // 20), width 20 and aspect 1.1 give a box at (90, 9) of 20 by 22.
  view.Box = {p.X - s / 2, p.Y - s * actor.Aspect / 2, s, s * actor.Aspect};
  view.Transform = Mirror(xf);
  view.Opacity = actor.Opacity.At(t).V;
  view.Z = actor.Z;
  view.Hovered = actor.Hovered;
  view.Role = actor.Role;
  if (actor.HasHome && !settings_.Edge) view.Home = actor.Home;
  if (actor.Key != actor.Team.Id) view.KeyOverride = actor.Key;
  view.Caller = actor.Caller;
  view.Seed = actor.Seed;
  if (!actor.Badge.Hidden && !(settings_.Edge && actor.Hovered)) {
    // The badge is laid out for the resting place and then shifted by the actor's present distance
    // from it, so it travels along during a move.
    Box box =
        settings_.Edge ? actor.BadgeBox : BadgeBox(actor.Home, actor.Hovered, actor.Badge.Count);
    Vec home = actor.Home.Centre();
    box = box.Offset(p.X - home.X, p.Y - home.Y);
    // An actor that is not standing may be shrinking, so the badge is scaled about the actor's
    // centre: at scale 0.5, a badge starting 10 to the right starts 5 to the right. It uses xf,
    // not the mirrored transform, so the right edge does not flip it.
    if (actor.Role != CharacterRole::Standing) {
      box = {p.X + (box.X - p.X) * xf.Sx, p.Y + (box.Y - p.Y) * xf.Sy, box.Width * xf.Sx,
             box.Height * xf.Sy};
    }
    BadgeView badge;
    badge.Box = box;
    badge.Scale = actor.Badge.Scale.At(t).V;
    badge.Opacity = view.Opacity;
    badge.Figure = actor.Badge.Figure.At(t);
    view.Badge = std::move(badge);
  }
  return view;
}

// Not a pure read: it runs due events and steps the counters. Everything is then sampled at now_,
// so a t in the past yields the present frame.
StageFrame Stage::Sample(double t) {
  Advance(t);
  double n = now_;
  const bool closed = panelPhase_ == PanelPhase::Closed;
  const double presence = closed ? 1 : closedFade_.At(n).V;

  std::vector<CharacterView> characters;
  characters.reserve(actors_.size() + departing_.size());
  for (const auto& [key, actor] : actors_) characters.push_back(View(*actor, n));
  for (const auto& [actor, goneAt] : departing_) characters.push_back(View(*actor, n));
  if (!closed) {
    for (auto& view : characters) view = ClosedView(view, presence);
  }
  // Back to front by Z, with ties settled by key, so that heads of equal Z do not swap depth
  // between frames.
  std::stable_sort(characters.begin(), characters.end(),
                   [](const CharacterView& a, const CharacterView& b) {
                     if (a.Z != b.Z) return a.Z < b.Z;
                     return common::compareOrdinal(a.Key(), b.Key()) < 0;
                   });

  bool right = settings_.Edge == common::ScreenEdge::Right;
  std::vector<CoinView> coins;
  for (const auto& [team, runner] : runners_) {
    Vec p = runner->Position.At(n);
    CoinView coin;
    coin.TeamId = runner->TeamId;
    coin.Key = runner->TeamId;
    coin.Drawing = runner->Drawing;
    coin.Kind = CoinKind::Runner;
    coin.State = RigState::Idle;
    // Coins are 11 points square and their position is the centre, hence the 5.5.
    coin.Box = {p.X - 5.5, p.Y - 5.5, 11, 11};
    coin.Transform = Xform::Scale(right ? -1 : 1, 1);
    coin.Opacity = runner->Opacity.At(n).V * presence;
    coin.Perspective = 0;
    coin.Z = 7;
    coins.push_back(std::move(coin));
  }
  for (const auto& [leaver, goneAt] : leavers_) {
    Vec p = leaver->Position.At(n);
    CoinView coin;
    coin.TeamId = leaver->TeamId;
    coin.Key = leaver->TeamId;
    coin.Drawing = leaver->Drawing;
    coin.Kind = CoinKind::Leaver;
    coin.State = RigState::Done;
    coin.Box = {p.X - 5.5, p.Y - 5.5, 11, 11};
    Xform xf = leaver->Xf.At(n);
    if (right) xf.Sx = -xf.Sx;
    coin.Transform = xf;
    coin.Opacity = leaver->Opacity.At(n).V * presence;
    coin.Perspective = settings_.Edge ? 0 : 60;
    coin.Z = 7;
    coins.push_back(std::move(coin));
  }

  StageFrame frame;
  frame.Time = n;
  double overflowOpacity = overflow_.Opacity.At(n).V;
  // A count of 0 is still sent while the mark fades out, until its opacity reaches 0.
  if (overflowOpacity > 0 || overflow_.Shown > 0) {
    Vec c = overflow_.Position.At(n);
    OverflowView view;
    view.Count = overflow_.Shown;
    view.Box = {c.X - overflow_.Box.Width / 2, c.Y - overflow_.Box.Height / 2, overflow_.Box.Width,
                overflow_.Box.Height};
    view.Opacity = presence * overflowOpacity;
    view.Figure = overflow_.Figure.At(n);
    if (settings_.Edge && !overflow_.InStrip) view.Chip = overflow_.Chip;
    view.InStrip = settings_.Edge ? overflow_.InStrip : false;
    frame.Overflow = std::move(view);
  }
  if (closed && settings_.Edge && edgeMoment_) {
    frame.Moment = edgeMoment_->At(n);
  } else if (closed && momentPlaying_) {
    frame.Moment = momentPlaying_->At(n);
  }
  double left = pillLeft_.At(n).V;
  frame.Pill = {left, 1, pillRight_.At(n).V - left, 22};

  // Each counter is stepped to n before its Motion is read, both for Animating here and for the
  // figures in frame.Counts further down.
  bool countersMoving = false;
  for (auto& counter : counters_) {
    counter.StepTo(n);
    countersMoving = countersMoving || counter.Motion().Moving();
  }
  bool moving = std::any_of(actors_.begin(), actors_.end(),
                            [&](const auto& a) { return a.second->Moving(n); });
  frame.Animating = moving || !departing_.empty() || !leavers_.empty() || !runners_.empty() ||
                    overflow_.Position.Moving(n) || overflow_.Opacity.Moving(n) ||
                    overflow_.Figure.MovingAt(n) || pillLeft_.Moving(n) || pillRight_.Moving(n) ||
                    momentPlaying_ != nullptr || edgeMoment_ != nullptr || stripCells_.Moving(n) ||
                    countersMoving || PanelMoving(n);
  const auto kind = pointer_.Kind;
  if (closed) {
    frame.LookAtPointer =
        (kind == PointerTargetKind::Character || kind == PointerTargetKind::Overflow) &&
        !settings_.Edge && !settings_.ReduceMotion;
  } else {
    bool stageTab = (panelScene_ && panelScene_->Tab == PanelTab::Stage) ||
                    (settings_.Board && panelScene_ && !panelScene_->Groups->empty());
    bool onPanel = kind == PointerTargetKind::Middle || kind == PointerTargetKind::Panel ||
                   kind == PointerTargetKind::PanelTab || kind == PointerTargetKind::PanelTeam ||
                   kind == PointerTargetKind::PanelCharacter;
    frame.LookAtPointer = PanelAttended() && stageTab && onPanel && !settings_.ReduceMotion;
  }
  frame.Empty = cast_.empty();
  if (closed) frame.Bubble = HoverBubble(n);
  frame.Panel = PanelViewAt(n);
  frame.Hits = shareList(CurrentHits());
  frame.Counts.Target = lastCounts_;
  frame.Counts.Working = counters_[0].Motion().Value;
  frame.Counts.Teams = counters_[1].Motion().Value;
  frame.Counts.FinishedToday = counters_[2].Motion().Value;
  frame.NextChange = NextDeadline(kInf);
  frame.Strip = StripView(n);
  frame.Characters = shareList(std::move(characters));
  frame.Coins = shareList(std::move(coins));
  return frame;
}

// ---------------------------------------------------------------- journal

void Stage::Say(double t, const std::string& subject, const std::string& text) {
  // Without a journal this does nothing, so callers need no check of their own.
  if (journal_) beats_.push_back(Beat{t, subject, text});
}

std::string Stage::Name(const common::Team& team) {
  return team.Name.empty() ? team.Id : team.Name;
}

// The cast is asked first; a key no longer in it can still be named through its actor, and failing
// that the key itself is returned.
std::string Stage::NameOf(const std::string& key) const {
  for (const auto& member : cast_) {
    if (member.Team.Id == key) return Name(member.Team);
  }
  if (auto it = actors_.find(key); it != actors_.end()) return Name(it->second->Team);
  return key;
}

std::string Stage::Short(const common::IslandUpdate& update, const std::string& teamId) {
  if (const auto* team = update.State.Find(teamId)) return Name(*team);
  return teamId;
}

std::string Stage::DescribePlaces() const {
  if (settings_.Edge) return settings_.PerAgent ? DescribeEdgeAgents() : DescribeEdge();
  if (AgentForm()) return DescribeAgentPlaces();
  std::vector<const Seat*> ordered;
  for (const auto& seat : seats_) {
    // Seats without a place are skipped, which also keeps the at() calls in the sort from
    // throwing.
    if (places_.count(seat.Member.Team.Id)) ordered.push_back(&seat);
  }
  std::stable_sort(ordered.begin(), ordered.end(), [&](const Seat* a, const Seat* b) {
    return places_.at(a->Member.Team.Id).X < places_.at(b->Member.Team.Id).X;
  });
  auto tag = [&](const Seat& seat) {
    const auto& id = seat.Member.Team.Id;
    std::string out = Name(seat.Member.Team) + "[";
    auto it = actors_.find(id);
    if (it == actors_.end()) {
      out += "-";
    } else {
      out += toString(it->second->State);
      const auto& badge = it->second->Badge;
      if (!badge.Hidden && badge.Count > 1) out += " x" + std::to_string(badge.Count);
    }
    out += "]";
    if (pointer_.Kind == PointerTargetKind::Character && pointer_.Id == id) out += " (popped out)";
    return out;
  };
  std::vector<std::string> parts;
  if (overflowCount_ > 0) parts.push_back("+" + std::to_string(overflowCount_));
  std::string leftTags;
  std::string rightTags;
  for (const auto* seat : ordered) {
    std::string& into = seat->OnLeft ? leftTags : rightTags;
    if (!into.empty()) into += " ";
    into += tag(*seat);
  }
  parts.push_back(leftTags);
  parts.push_back("||");
  parts.push_back(rightTags);
  // Empty parts are left out, so a lone right wing reads like "pill 0.0..48.0 || B[...]". The
  // overflow count stands before both sides, whichever wing it came from.
  std::string out = "pill " + formatDecimals(pillBox_.X, 1) + ".." +
                    formatDecimals(pillBox_.X + pillBox_.Width, 1);
  for (const auto& part : parts) {
    if (!part.empty()) out += " " + part;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace oskel::motion

/*
 * Turns finished runs into a timed bubble scene. Moments collects finishes in Pending, and once
 * the grouping window has passed and nothing is playing or held, Advance moves that group to
 * Active and stamps BeganAt. MomentScene then lays the group out in its constructor, and At
 * computes the picture for a given time from that fixed layout without changing it. BubbleWords
 * supplies the speech text, and also the hover and edge texts along with the time at which their
 * minute count next changes. Stage times are in seconds, while the start times of members and
 * figures are in milliseconds.
 */
#include "motion/stage/moments.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>

#include "common/text/ordinal_order.h"
#include "common/text/text_accessors.h"
#include "motion/stage/pill.h"
#include "motion/vocabulary/easing.h"

namespace oskel::motion {

namespace {

// The earliest item of a run or team wins and later ones are skipped, so the result keeps the
// order of arrival. The size is tested before the insert, which ends the scan once three are
// found.
std::vector<FinishMoment> firstDistinct(const std::vector<FinishMoment>& items, bool byRun) {
  std::vector<FinishMoment> out;
  std::set<std::string> seen;
  for (const auto& item : items) {
    if (static_cast<int>(out.size()) >= MomentGroup::kMaxSpeakers) break;
    if (seen.insert(byRun ? item.RunId : item.TeamId).second) out.push_back(item);
  }
  return out;
}

std::int32_t clampToInt(double value) {
  // Written as a negation so that NaN also gives 0. Converting NaN or an out-of-range double to an
  // integer is undefined, so both ends are settled before the cast.
  if (!(value > 0)) return 0;
  if (value >= std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Has no value until Advance has started the group, because BeganAt means nothing before then.
std::optional<double> MomentGroup::EndsAt() const {
  if (!Began) return std::nullopt;
  return BeganAt + Length;
}

std::vector<FinishMoment> MomentGroup::Runs() const {
  return firstDistinct(Items, true);
}
std::vector<FinishMoment> MomentGroup::Characters() const {
  return firstDistinct(Items, false);
}

// A playing group hides the pending one's deadline, since the pending group cannot start before
// the active one ends. A group opened at 10.0 with nothing playing gives 10.65.
std::optional<double> Moments::NextDeadline() const {
  if (Active) return Active->EndsAt();
  if (Pending) return Pending->OpenedAt + kWindow;
  return std::nullopt;
}

void Moments::Receive(const std::vector<FinishMoment>& finishes, const TeamIdSet& workingAgain,
                      double t, bool allowed, bool hold) {
  // The first call sets Primed and discards its finishes, whatever the other arguments say.
  if (!Primed) {
    // Finishes already in the first state were never seen happening.
    Primed = true;
    return;
  }
  if (!allowed) {
    Drop();
    return;
  }
  // Pruning comes before appending, so a team's earlier finishes go when it works again, while a
  // finish delivered in this same call stays. Advance runs last so that it sees the updated group.
  PruneReturning(workingAgain);
  for (const auto& finish : finishes) Append(finish, t);
  Advance(t, allowed, hold);
}

void Moments::Append(const FinishMoment& finish, double time) {
  // The window counts from the finish that opened the group; later ones do not move OpenedAt, so a
  // steady stream cannot postpone the moment.
  if (!Pending) {
    Pending = std::make_shared<MomentGroup>();
    Pending->Serial = ++serial_;
    Pending->OpenedAt = time;
  }
  auto& items = Pending->Items;
  auto same = std::find_if(items.begin(), items.end(),
                           [&](const FinishMoment& f) { return f.RunId == finish.RunId; });
  // A repeated run is overwritten in place and keeps its position. A new run is dropped once the
  // group holds 256, but repeats still update.
  if (same != items.end()) {
    *same = finish;
  } else if (items.size() < MomentGroup::kMaxItems) {
    items.push_back(finish);
  }
}

void Moments::PruneReturning(const TeamIdSet& ids) {
  // A group still collecting loses just the returning teams' items. If none remain it is removed,
  // or its window would later start an empty moment.
  if (Pending) {
    std::erase_if(Pending->Items, [&](const FinishMoment& f) { return ids.count(f.TeamId) > 0; });
    if (Pending->Items.empty()) Pending.reset();
  }
  // A playing group goes as a whole as soon as one of its teams is back at work, because its scene
  // and words were made for the full set.
  if (Active && std::any_of(Active->Items.begin(), Active->Items.end(),
                            [&](const FinishMoment& f) { return ids.count(f.TeamId) > 0; })) {
    Active.reset();
  }
}

void Moments::Advance(double t, bool allowed, bool hold) {
  if (!allowed) {
    Drop();
    return;
  }
  // Expiry comes before the hold test: a hold stops a new group from starting but does not prolong
  // the one playing. When a group ends here, the pending one can start in this same call.
  if (Active) {
    auto ends = Active->EndsAt();
    if (ends && *ends <= t) Active.reset();
  }
  if (hold || Active) return;
  if (Pending && t >= Pending->OpenedAt + kWindow) {
    Pending->Began = true;
    // Uses the actual time, not the deadline, so a late call still plays the moment for its full
    // length.
    Pending->BeganAt = t;
    Pending->Length = Length;
    Active = std::move(Pending);
    Pending.reset();
  }
}

// Puts the playing group back in the queue so that it can play again from the start. If nothing is
// pending, Append opens a new group with a fresh Serial but the old OpenedAt, so its window has
// normally passed already and the next Advance without a hold starts it. If a group is pending,
// the items join that one and its OpenedAt stands.
void Moments::HoldActive() {
  if (!Active) return;
  auto held = std::move(Active);
  Active.reset();
  for (const auto& item : held->Items) Append(item, held->OpenedAt);
}

// ---------------------------------------------------------------- words

std::string BubbleWords::Label(const std::string& name, const std::optional<std::string>& alias,
                               bool names) {
  // An alias that is present but empty counts as none, so the name is used.
  if (names && alias && !alias->empty()) return *alias;
  return name;
}

// Shows the largest fitting unit, rounded down: 3725 s gives m = 62 and so 1 hour 2 minutes, 150 s
// gives 2 minutes and 59.9 s gives 59 seconds. Negative values and NaN fail both comparisons and
// end as 0 seconds.
std::string BubbleWords::Duration(double seconds, common::Language language) {
  common::IslandText text(language);
  double m = std::floor(seconds / 60);
  if (m >= 60) {
    double hours = std::min(596523.0, std::floor(m / 60));
    return text.HoursMinutes(static_cast<std::int32_t>(hours),
                             static_cast<std::int32_t>(std::fmod(m, 60)));
  }
  if (m >= 1) return text.Minutes(static_cast<std::int32_t>(m));
  return text.Seconds(clampToInt(std::floor(seconds)));
}

std::string BubbleWords::FinishWords(const FinishMoment& finish, bool names,
                                     common::Language language) {
  std::string label = Label(finish.Name, finish.Alias, names);
  std::string finished(common::L10n::T("island.finished", language));
  std::string out = label.empty() ? finished : label + " · " + finished;
  // An absent, negative or non-finite duration is left out and the sentence ends after the
  // finished word. This also keeps infinity away from the integer casts in Duration.
  if (finish.DurationSeconds && std::isfinite(*finish.DurationSeconds) &&
      *finish.DurationSeconds >= 0) {
    out += " · " + Duration(*finish.DurationSeconds, language);
  }
  return out;
}

std::string BubbleWords::MomentWords(const std::vector<FinishMoment>& items, bool names,
                                     common::Language language) {
  // A single finish is described in full; otherwise just the number of items is given, so names
  // and durations are not listed.
  if (items.size() == 1) return FinishWords(items[0], names, language);
  return common::IslandText(language).Ended(static_cast<std::int32_t>(items.size()));
}

std::optional<std::string> BubbleWords::ActivityLine(std::optional<common::MemberActivity> activity,
                                                     common::Language language) {
  if (!activity) return std::nullopt;
  const char* key = nullptr;
  switch (*activity) {
    case common::MemberActivity::Thinking:
      key = "island.thinking";
      break;
    case common::MemberActivity::Reading:
      key = "island.reading";
      break;
    case common::MemberActivity::Editing:
      key = "island.editing";
      break;
    case common::MemberActivity::Command:
      key = "island.command";
      break;
    case common::MemberActivity::Search:
      key = "island.searching";
      break;
    case common::MemberActivity::Fetch:
      key = "island.fetching";
      break;
  }
  // An activity value outside the cases above leaves key null and gives no line.
  if (!key) return std::nullopt;
  return std::string(common::L10n::T(key, language));
}

// Picks the working member with the lowest id in ordinal order, so the choice, and the time shown
// for it, does not change when the list is reordered. Null when nobody is working.
const common::Member* BubbleWords::Representative(const common::Team& team) {
  const common::Member* best = nullptr;
  for (const auto& member : team.MemberItems()) {
    if (member.State != common::MemberState::Working) continue;
    if (!best || common::compareOrdinal(member.Id, best->Id) < 0) best = &member;
  }
  return best;
}

// Despite its name this returns the member's start time in milliseconds, not a number of minutes.
// With more than one agent there is no single start time to show, so it has no value.
std::optional<std::int64_t> BubbleWords::MinutesSince(const common::Team& team, int count) {
  if (count > 1) return std::nullopt;
  const auto* member = Representative(team);
  if (!member) return std::nullopt;
  return member->Since;
}

namespace {

// The next whole minute after `since` that `now` has not reached.
std::optional<std::int64_t> nextMinuteFrom(std::optional<std::int64_t> since, std::int64_t now) {
  if (!since) return std::nullopt;
  // A start in the future is itself the next change. Otherwise the result is strictly later than
  // now: since 1000 and now 61000 give one full minute, plus 1, so 121000.
  if (now < *since) return *since;
  // In floating point: the difference of two extreme times overflows 64 bits.
  double minutes =
      std::floor((static_cast<double>(now) - static_cast<double>(*since)) / 60000.0) + 1;
  double next = static_cast<double>(*since) + 60000.0 * minutes;
  // The limit lies just below the largest 64-bit value, so the cast that follows stays in range.
  if (next >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(next);
}

}  // namespace

// Has no value when MinutesSince has none, for example with several agents, since the text then
// shows a count that does not change with the clock.
std::optional<std::int64_t> BubbleWords::NextMinute(const common::Team& team, int count,
                                                    std::int64_t now) {
  return nextMinuteFrom(MinutesSince(team, count), now);
}

std::string BubbleWords::Elapsed(std::int64_t minutes, common::Language language) {
  common::IslandText text(language);
  // Negative input reads as 0 minutes. From 60 on it splits: 62 gives 1 hour and 2 minutes.
  if (minutes < 60)
    return text.Minutes(static_cast<std::int32_t>(std::max<std::int64_t>(minutes, 0)));
  std::int64_t hours =
      std::min<std::int64_t>(minutes / 60, std::numeric_limits<std::int32_t>::max());
  return text.HoursMinutes(static_cast<std::int32_t>(hours),
                           static_cast<std::int32_t>(minutes % 60));
}

namespace {

std::string elapsedSince(std::int64_t since, std::int64_t now, common::Language language) {
  // A start later than now counts as 0, and the upper bound is applied while still in floating
  // point so the cast cannot overflow. The cast drops the fraction: 119999 ms is 1 minute.
  double minutes = std::max(0.0, (static_cast<double>(now) - static_cast<double>(since)) / 60000.0);
  constexpr double kMost = std::numeric_limits<std::int32_t>::max();
  return BubbleWords::Elapsed(static_cast<std::int64_t>(std::min(minutes, kMost)), language);
}

std::pair<std::string, std::string> titled(const std::string& label,
                                           const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : " · ") + part;
  // Without a label the joined parts move up to be the title, so the bubble does not show a
  // subtitle under an empty heading.
  if (label.empty()) return {joined, ""};
  return {label, joined};
}

}  // namespace

// Several agents are shown as a count, one agent as elapsed time. A start later than now is left
// out here, whereas EdgeAgentWords shows it as 0 minutes through elapsedSince.
std::pair<std::string, std::string> BubbleWords::EdgeWords(
    const common::Team& team, int count, bool names, std::int64_t now, common::Language language,
    std::optional<common::MemberActivity> activity) {
  std::vector<std::string> parts;
  if (auto line = ActivityLine(activity, language)) parts.push_back(*line);
  if (count > 1) {
    parts.push_back(common::IslandText(language).Agents(count));
  } else if (auto since = MinutesSince(team, count); since && *since <= now) {
    parts.push_back(elapsedSince(*since, now, language));
  }
  return titled(Label(team.Name, team.Alias, names), parts);
}

std::pair<std::string, std::string> BubbleWords::EdgeAgentWords(const AgentFigure& figure,
                                                                bool names, std::int64_t now,
                                                                common::Language language) {
  std::vector<std::string> parts;
  if (auto line = ActivityLine(figure.Activity(), language)) parts.push_back(*line);
  if (figure.IsHelper()) parts.emplace_back(common::L10n::T("island.helper", language));
  if (auto since = figure.Since()) parts.push_back(elapsedSince(*since, now, language));
  return titled(Label(figure.Team.Name, figure.Team.Alias, names), parts);
}

// Puts label and count or time on one line, separated by three spaces, and the activity on a
// second. Either line is left out when it has nothing to say, so the result may be empty.
std::vector<std::string> BubbleWords::HoverLines(const common::Team& team, int count, bool names,
                                                 std::int64_t now, common::Language language,
                                                 std::optional<common::MemberActivity> activity) {
  std::vector<std::string> parts;
  std::string label = Label(team.Name, team.Alias, names);
  if (!label.empty()) parts.push_back(label);
  if (count > 1) {
    parts.push_back(common::IslandText(language).Agents(count));
  } else if (auto since = MinutesSince(team, count); since && *since <= now) {
    double minutes = (static_cast<double>(now) - static_cast<double>(*since)) / 60000.0;
    parts.push_back(Elapsed(minutes >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                              : static_cast<std::int64_t>(minutes),
                            language));
  }
  std::vector<std::string> lines;
  if (!parts.empty()) {
    std::string first = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) first += "   " + parts[i];
    lines.push_back(first);
  }
  if (auto line = ActivityLine(activity, language)) lines.push_back(*line);
  return lines;
}

// Differs from HoverLines in taking its start time from the figure instead of a representative
// member, so no agent count is involved.
std::vector<std::string> BubbleWords::AgentLines(const AgentFigure& figure, bool names,
                                                 std::int64_t now, common::Language language) {
  std::vector<std::string> parts;
  std::string label = Label(figure.Team.Name, figure.Team.Alias, names);
  if (!label.empty()) parts.push_back(label);
  if (figure.IsHelper()) parts.emplace_back(common::L10n::T("island.helper", language));
  if (auto since = figure.Since()) parts.push_back(elapsedSince(*since, now, language));
  std::vector<std::string> lines;
  if (!parts.empty()) {
    std::string first = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) first += "   " + parts[i];
    lines.push_back(first);
  }
  if (auto line = ActivityLine(figure.Activity(), language)) lines.push_back(*line);
  return lines;
}

std::optional<std::int64_t> BubbleWords::AgentNextMinute(const AgentFigure& figure,
                                                         std::int64_t now) {
  return nextMinuteFrom(figure.Since(), now);
}

// ---------------------------------------------------------------- scene

MomentScene::MomentScene(const MomentGroup& group, const StageSettings& settings,
                         const Box& pillBox, FaceLookup faces,
                         std::optional<double> characterSize) {
  const PackInfo& pack = settings.Pack;
  double size = characterSize ? *characterSize : pack.CharacterSize();
  // Frames below are laid out for size 30. Scale relates the real character size to that, and At
  // uses it so a character coming from its own place starts at the size it had there: size 45
  // gives 1.5.
  Scale = size / 30;
  Serial = group.Serial;
  BeganAt = group.BeganAt;
  ReduceMotion = settings.ReduceMotion;
  Clip = pillBox;

  // With a face lookup each run can have its own face, so speakers are distinct by run; without
  // one they are distinct by team. Part.Key below follows the same choice.
  auto speakers = faces ? group.Runs() : group.Characters();
  int n = static_cast<int>(speakers.size());
  // The fan is centred under the first speaker's place when that is known, otherwise under the
  // middle of the pill.
  double f = (n > 0 && speakers[0].Origin) ? speakers[0].Origin->X : Pill::MiddleBox().Centre().X;
  auto [bw, bh] = pack.Box(30);
  double top = Pill::MiddleBox().Y + Pill::MiddleBox().Height + 5;
  double right = f;
  for (int i = 0; i < n; ++i) {
    const auto& finish = speakers[static_cast<std::size_t>(i)];
    std::optional<int> drawing;
    if (faces) drawing = faces(finish.RunId);
    // The lookup takes precedence and the ordinal is the fallback. A speaker with neither is
    // skipped but still counts in n and i, so the others keep their slots and a gap remains.
    if (!drawing && finish.Ordinal) drawing = pack.Drawing(*finish.Ordinal);
    if (!drawing) continue;
    // Centres the slots on zero: three speakers get -1, 0 and 1, hence offsets of -19, 0 and 19
    // and tilts of -7, 0 and 7 degrees; two get -0.5 and 0.5.
    double k = i - (n - 1) / 2.0;
    Part part;
    part.Finish = finish;
    part.Drawing = *drawing;
    part.Frame = {f - bw / 2 + 19 * k, top + ((n >= 2 && i % 2 == 0) ? 2 : 0), bw, bh};
    part.Tilt = n < 2 ? 0 : k * 7 * std::numbers::pi / 180;
    part.FromPlace = finish.Origin.has_value();
    part.Origin = finish.Origin.value_or(Vec{0, 12});
    part.Index = i;
    part.Key = faces ? finish.RunId : finish.TeamId;
    right = std::max(right, part.Frame.X + part.Frame.Width);
    Parts.push_back(std::move(part));
  }

  Words = BubbleWords::MomentWords(group.Items, settings.Names, settings.Language);
  double w = settings.Measure->width(Words, 13, 500);
  double half = settings.WindowWidth / 2;
  // The 26 is horizontal padding, taken off again when counting lines. With a window of 332 and
  // text 500 wide, width is 300, the text has 274 per line, 500 / 274 rounds up to 2 lines and
  // height is 31 + 12 = 43. The 1e-9 stops rounding noise from adding a line to text that fits
  // exactly, and the inner max avoids dividing by zero or less in a narrow window.
  double width = std::min(settings.WindowWidth - 32, std::ceil(w) + 26);
  double lines = std::max(1.0, std::ceil(w / std::max(1.0, width - 26) - 1e-9));
  double height = std::ceil(lines * 15.5) + 12;
  // x is measured from the window's centre. The bubble wants to sit 16 right of the last character
  // and no nearer than 16 to the left edge, but the outer min wins, keeping 8 free on the right.
  // With half 166, right 50 and width 100, 66 is cut to 58.
  double x = std::min(half - width - 8, std::max(16 - half, right + 16));
  BubbleBox = {x, top, width, height};
}

std::vector<FinishMoment> MomentScene::Speakers() const {
  std::vector<FinishMoment> out;
  for (const auto& part : Parts) out.push_back(part.Finish);
  return out;
}

// Expects times in ascending order, not empty when values is not, and as long as values. Outside
// the range the nearest end value holds. In the character opacity of At, p = 0.04 lies halfway
// between 0 and 0.08 and gives 0.5.
double MomentScene::Keys(double p, const std::vector<double>& values,
                         const std::vector<double>& times) {
  if (values.empty()) return 0;
  if (p <= times[0]) return values[0];
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (times[i] >= p) {
      double span = times[i] - times[i - 1];
      if (span <= 0) return values[i];
      return values[i - 1] + (values[i] - values[i - 1]) * (p - times[i - 1]) / span;
    }
  }
  return values.back();
}

Xform MomentScene::Keys(double p, const std::vector<Xform>& values,
                        const std::vector<double>& times) {
  if (values.empty()) return Xform::Identity();
  if (p <= times[0]) return values[0];
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (times[i] >= p) {
      double span = times[i] - times[i - 1];
      if (span <= 0) return values[i];
      return Xform::Mix(values[i - 1], values[i], (p - times[i - 1]) / span);
    }
  }
  return values.back();
}

MomentView MomentScene::At(double t) const {
  double s = t - BeganAt;
  // The timeline is a fixed 2 seconds, so p = 0.25 is half a second in. Clamping makes times
  // before the start or after the end show the first or last key.
  double p = std::clamp(s / 2, 0.0, 1.0);
  std::vector<MomentCharacterView> characters;
  for (const auto& part : Parts) {
    Vec centre = part.Frame.Centre();
    Xform xf = Xform::Tilt(part.Tilt);
    // With reduced motion a character stands in its final place and tilt, and only opacity
    // changes.
    if (!ReduceMotion) {
      centre = Vec::Mix(part.Origin, centre, SpringSpec::MoveLong.Progress(s));
      double u = part.FromPlace ? Scale : 0.4;
      Xform away{0.1, 0.1, std::numbers::pi, 0, 0, -8};
      // Grows to the resting tilt by 0.5 s, holds until 1.46 s, then makes a half turn while
      // shrinking and shifting by -8. The opacity keys below reach 0 at 0.99, before this last
      // shrink ends.
      xf = Keys(p,
                {Xform::Scale(u), Xform::Tilt(part.Tilt), Xform::Tilt(part.Tilt), away,
                 Xform::Scale(0.01)},
                {0, 0.25, 0.73, 0.97, 1});
    }
    MomentCharacterView view;
    view.TeamId = part.Finish.TeamId;
    view.Drawing = part.Drawing;
    view.State = RigState::Done;
    view.Pose = 1.1;
    view.Box = {centre.X - part.Frame.Width / 2, centre.Y - part.Frame.Height / 2, part.Frame.Width,
                part.Frame.Height};
    view.Transform = xf;
    view.Opacity = Keys(p, {0, 1, 1, 0, 0}, {0, 0.08, 0.92, 0.99, 1});
    // Later speakers overlap earlier ones. With at most three the highest is 18, which leaves the
    // bubble at 25 in front.
    view.Z = 16 + part.Index;
    view.Key = part.Key;
    characters.push_back(std::move(view));
  }
  double drop = 0;
  // Starts at 0.24 s, which is p = 0.12, the moment the bubble begins to fade in, so it settles
  // into place while appearing. Box and Tail both take the offset and move together.
  if (!ReduceMotion && s >= 0.24 && s < 0.52)
    drop = 3 * (1 - SpringSpec::MoveShort.Progress(s - 0.24));
  BubbleView bubble;
  // A bubble speaking for several characters belongs to no single team, so the id is set for
  // exactly one.
  if (Parts.size() == 1) bubble.TeamId = Parts[0].Finish.TeamId;
  bubble.Lines = shareList<std::string>({Words});
  bubble.Box = {BubbleBox.X, BubbleBox.Y + drop, BubbleBox.Width, BubbleBox.Height};
  bubble.Tail = {BubbleBox.X - 9, BubbleBox.Y + drop + 14};
  bubble.Opacity = Keys(p, {0, 0, 1, 1, 0, 0}, {0, 0.12, 0.22, 0.75, 0.87, 1});
  bubble.Z = 25;
  bubble.Style = BubbleStyle::Speech;

  MomentView view;
  view.Serial = static_cast<std::uint64_t>(Serial);
  view.BeganAt = BeganAt;
  view.EndsAt = BeganAt + 2;
  view.Characters = shareList(std::move(characters));
  view.Bubble = std::move(bubble);
  view.Clip = Clip;
  return view;
}

}  // namespace oskel::motion

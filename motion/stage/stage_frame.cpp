/*
 * Compares and prints the views that make up a sampled frame, and works out how long a host may
 * wait before taking the next one. Equality runs field by field from StageFrame down into the
 * nested views, with sameNumber used for the floating-point fields. Text is built by chaining
 * TextForm calls that end in done(); nested records are written out inside their parent, while
 * lists appear only as their size. Equal text therefore does not prove equal values. Both halves
 * are written by hand, so a new field has to be added to operator== and to toString to take part.
 */
#include "motion/stage/stage_frame.h"

#include <algorithm>

#include "common/text/text_form.h"

namespace oskel::motion {
namespace {

using common::TextForm;

// The enumerator's value is the index, so the names must stay in the enum's order and a new edge
// needs an entry here. The view returned points at static text and stays valid after the call. The
// name tables further down work the same way.
std::string_view frameEdgeName(common::ScreenEdge edge) {
  static constexpr std::string_view kNames[] = {"Left", "Right", "Bottom"};
  return kNames[static_cast<int>(edge)];
}

// Gives badges and the overflow count one shared form for their rolling figure, nested as a single
// field.
std::string rollText(const RollView& roll) {
  return TextForm("RollView")
      .field("Text", roll.Text)
      .optionalText("Previous", roll.Previous)
      .real("Progress", roll.Progress)
      .number("Direction", roll.Direction)
      .done();
}

// Prints the whole-number counts that CountsView nests as its Target.
std::string countsText(const common::Counts& counts) {
  return TextForm("Counts")
      .number("Working", counts.Working)
      .number("Teams", counts.Teams)
      .number("FinishedToday", counts.FinishedToday)
      .done();
}

// Two rolls with the same text still differ if they come from another previous text, run the other
// way or stand at another progress, so a frame taken in the middle of a roll is not mistaken for
// the settled one.
bool sameRoll(const RollView& a, const RollView& b) {
  return a.Text == b.Text && a.Previous == b.Previous && sameNumber(a.Progress, b.Progress) &&
         a.Direction == b.Direction;
}

}  // namespace

std::string_view toString(CharacterRole value) {
  static constexpr std::string_view kNames[] = {"Standing", "Leaving", "ToOverflow"};
  return kNames[static_cast<int>(value)];
}
// The cause is a pair of bits, not a plain list: 1 is Joined, 2 is Ended, and both together give
// 3, the combined name. The mask keeps the index within the four entries by dropping higher bits,
// so a value of 5 would print as Joined.
std::string_view toString(BadgeCause value) {
  static constexpr std::string_view kNames[] = {"None", "Joined", "Ended", "Joined, Ended"};
  return kNames[static_cast<int>(value) & 3];
}
std::string_view toString(CoinKind value) {
  static constexpr std::string_view kNames[] = {"Runner", "Leaver"};
  return kNames[static_cast<int>(value)];
}
std::string_view toString(BubbleStyle value) {
  static constexpr std::string_view kNames[] = {"Speech", "Edge"};
  return kNames[static_cast<int>(value)];
}

bool BadgeView::operator==(const BadgeView& o) const {
  return Box == o.Box && sameNumber(Scale, o.Scale) && sameNumber(Opacity, o.Opacity) &&
         sameRoll(Figure, o.Figure);
}
std::string BadgeView::toString() const {
  return TextForm("BadgeView")
      .field("Box", Box.toString())
      .real("Scale", Scale)
      .real("Opacity", Opacity)
      .field("Figure", rollText(Figure))
      .done();
}

// Key() is a call here, unlike the plain Key field of the coin and moment views, so the comparison
// uses the key as the method gives it.
bool CharacterView::operator==(const CharacterView& o) const {
  return TeamId == o.TeamId && Ordinal == o.Ordinal && Drawing == o.Drawing && State == o.State &&
         sameNumber(StateSince, o.StateSince) && Motion == o.Motion && Box == o.Box &&
         Transform == o.Transform && sameNumber(Opacity, o.Opacity) && sameNumber(Z, o.Z) &&
         Hovered == o.Hovered && Role == o.Role && Badge == o.Badge && Home == o.Home &&
         Key() == o.Key() && Caller == o.Caller && Seed == o.Seed;
}
// The motion:: prefix is needed on the enum calls: inside a member named toString, the bare name
// finds the member first and hides the namespace's functions. The other views that print an enum
// this way need it for the same reason.
std::string CharacterView::toString() const {
  return TextForm("CharacterView")
      .field("TeamId", TeamId)
      .optionalNumber("Ordinal", Ordinal)
      .optionalNumber("Drawing", Drawing)
      .field("State", motion::toString(State))
      .real("StateSince", StateSince)
      .field("Motion", motion::toString(Motion))
      .field("Box", Box.toString())
      .field("Transform", Transform.toString())
      .real("Opacity", Opacity)
      .real("Z", Z)
      .flag("Hovered", Hovered)
      .field("Role", motion::toString(Role))
      .optionalRecord("Badge", Badge)
      .optionalRecord("Home", Home)
      .field("Key", Key())
      .optionalText("Caller", Caller)
      .optionalNumber("Seed", Seed)
      .done();
}

bool CoinView::operator==(const CoinView& o) const {
  return TeamId == o.TeamId && Drawing == o.Drawing && Kind == o.Kind && State == o.State &&
         Box == o.Box && Transform == o.Transform && sameNumber(Opacity, o.Opacity) &&
         sameNumber(Perspective, o.Perspective) && sameNumber(Z, o.Z) && Key == o.Key;
}
std::string CoinView::toString() const {
  return TextForm("CoinView")
      .field("TeamId", TeamId)
      .number("Drawing", Drawing)
      .field("Kind", motion::toString(Kind))
      .field("State", motion::toString(State))
      .field("Box", Box.toString())
      .field("Transform", Transform.toString())
      .real("Opacity", Opacity)
      .real("Perspective", Perspective)
      .real("Z", Z)
      .field("Key", Key)
      .done();
}

// Count and Figure are compared separately, since the figure can still be rolling when the count
// is already the new one.
bool OverflowView::operator==(const OverflowView& o) const {
  return Count == o.Count && Box == o.Box && sameNumber(Opacity, o.Opacity) &&
         sameRoll(Figure, o.Figure) && Chip == o.Chip && InStrip == o.InStrip;
}
std::string OverflowView::toString() const {
  return TextForm("OverflowView")
      .number("Count", Count)
      .field("Box", Box.toString())
      .real("Opacity", Opacity)
      .field("Figure", rollText(Figure))
      .optionalRecord("Chip", Chip)
      .flag("InStrip", InStrip)
      .done();
}

bool BubbleView::operator==(const BubbleView& o) const {
  return TeamId == o.TeamId && Lines == o.Lines && Box == o.Box && Tail == o.Tail &&
         sameNumber(Opacity, o.Opacity) && sameNumber(Z, o.Z) && Style == o.Style;
}
// Only the number of lines is printed. Two bubbles with one line each but different words can give
// the same text, although operator== tells them apart.
std::string BubbleView::toString() const {
  return TextForm("BubbleView")
      .field("TeamId", TeamId)
      .list("Lines", itemsOf(Lines).size())
      .field("Box", Box.toString())
      .field("Tail", Tail.toString())
      .real("Opacity", Opacity)
      .real("Z", Z)
      .field("Style", motion::toString(Style))
      .done();
}

// Pose is a number compared through sameNumber, so a change of pose alone makes two views unequal
// even when State and Box match.
bool MomentCharacterView::operator==(const MomentCharacterView& o) const {
  return TeamId == o.TeamId && Drawing == o.Drawing && State == o.State &&
         sameNumber(Pose, o.Pose) && Box == o.Box && Transform == o.Transform &&
         sameNumber(Opacity, o.Opacity) && sameNumber(Z, o.Z) && Key == o.Key && Seed == o.Seed;
}
std::string MomentCharacterView::toString() const {
  return TextForm("MomentCharacterView")
      .field("TeamId", TeamId)
      .number("Drawing", Drawing)
      .field("State", motion::toString(State))
      .real("Pose", Pose)
      .field("Box", Box.toString())
      .field("Transform", Transform.toString())
      .real("Opacity", Opacity)
      .real("Z", Z)
      .field("Key", Key)
      .optionalNumber("Seed", Seed)
      .done();
}

bool MomentView::operator==(const MomentView& o) const {
  return Serial == o.Serial && sameNumber(BeganAt, o.BeganAt) && sameNumber(EndsAt, o.EndsAt) &&
         Characters == o.Characters && Bubble == o.Bubble && Clip == o.Clip;
}
// The characters show up as a count, while the bubble, if there is one, is written out in full.
std::string MomentView::toString() const {
  return TextForm("MomentView")
      .unsignedNumber("Serial", Serial)
      .real("BeganAt", BeganAt)
      .real("EndsAt", EndsAt)
      .list("Characters", itemsOf(Characters).size())
      .optionalRecord("Bubble", Bubble)
      .field("Clip", Clip.toString())
      .done();
}

std::string HitBox::toString() const {
  return TextForm("HitBox").field("Target", Target.toString()).field("Box", Box.toString()).done();
}

// The three shown figures are floating-point and can stand between whole numbers, while Target
// holds whole counts. Comparing both keeps two views apart when they show the same figures but
// head for different targets.
bool CountsView::operator==(const CountsView& o) const {
  return sameNumber(Working, o.Working) && sameNumber(Teams, o.Teams) &&
         sameNumber(FinishedToday, o.FinishedToday) && Target == o.Target;
}
std::string CountsView::toString() const {
  return TextForm("CountsView")
      .real("Working", Working)
      .real("Teams", Teams)
      .real("FinishedToday", FinishedToday)
      .field("Target", countsText(Target))
      .done();
}

bool EdgeStripView::operator==(const EdgeStripView& o) const {
  return Box == o.Box && Pill == o.Pill && Edge == o.Edge && sameNumber(Radius, o.Radius);
}
std::string EdgeStripView::toString() const {
  return TextForm("EdgeStripView")
      .field("Box", Box.toString())
      .flag("Pill", Pill)
      .field("Edge", frameEdgeName(Edge))
      .real("Radius", Radius)
      .done();
}

bool PanelCharacterView::operator==(const PanelCharacterView& o) const {
  return Key == o.Key && TeamId == o.TeamId && Drawing == o.Drawing && State == o.State &&
         Box == o.Box && sameNumber(Opacity, o.Opacity) && Animates == o.Animates &&
         Helper == o.Helper && Seed == o.Seed && Agent == o.Agent;
}
std::string PanelCharacterView::toString() const {
  return TextForm("PanelCharacterView")
      .field("Key", Key)
      .field("TeamId", TeamId)
      .number("Drawing", Drawing)
      .field("State", motion::toString(State))
      .field("Box", Box.toString())
      .real("Opacity", Opacity)
      .flag("Animates", Animates)
      .flag("Helper", Helper)
      .optionalNumber("Seed", Seed)
      .optionalText("Agent", Agent)
      .done();
}

// The panel's own shape, its content and its characters all take part, so a change in the
// content's offset or opacity alone is enough to make two panels unequal.
bool PanelView::operator==(const PanelView& o) const {
  return Shape == o.Shape && sameNumber(Radius, o.Radius) && Corners == o.Corners &&
         Frame == o.Frame && ContentOffset == o.ContentOffset &&
         sameNumber(ContentOpacity, o.ContentOpacity) &&
         sameNumber(ClosedOpacity, o.ClosedOpacity) && Scene == o.Scene &&
         Characters == o.Characters && Attended == o.Attended;
}
std::string PanelView::toString() const {
  return TextForm("PanelView")
      .field("Shape", Shape.toString())
      .real("Radius", Radius)
      .field("Corners", motion::toString(Corners))
      .field("Frame", Frame.toString())
      .field("ContentOffset", ContentOffset.toString())
      .real("ContentOpacity", ContentOpacity)
      .real("ClosedOpacity", ClosedOpacity)
      .field("Scene", Scene.toString())
      .list("Characters", itemsOf(Characters).size())
      .flag("Attended", Attended)
      .done();
}

// Returns the wait in the same unit as now, not a point in time. With nothing animating, now at 10
// and NextChange at 12.5, the result is 2.5; with NextChange at 9 the difference is -1 and
// kShortestWait is returned.
std::optional<double> StageFrame::SampleAfter(double now) const {
  // Animation comes first: the fixed interval is returned even when NextChange is set, whether
  // that change is nearer or further off.
  if (Animating) return kAnimatingInterval;
  // No value means that this frame gives no time for another sample, which is different from a
  // wait of zero.
  if (!NextChange) return std::nullopt;
  // A change already due (or a clock that went back past it) still waits the
  // shortest step, so the host never spins; NaN waits the shortest step too.
  double wait = *NextChange - now;
  // The comparison is written this way round for NaN: any ordering test against NaN is false, so
  // the second branch is taken. std::max(wait, kShortestWait) would hand the NaN back to the host
  // instead.
  return wait > kShortestWait ? wait : kShortestWait;
}

// Time takes part, so a later sample can be unequal even if nothing visible changed. NextChange is
// compared by presence first; if both are absent, !NextChange ends the test, so the values are
// read only when both exist. Spelling it out lets the two times go through sameNumber, which a
// plain comparison of the optionals would not do.
bool StageFrame::operator==(const StageFrame& o) const {
  return sameNumber(Time, o.Time) && Pill == o.Pill && Empty == o.Empty &&
         Characters == o.Characters && Coins == o.Coins && Overflow == o.Overflow &&
         Bubble == o.Bubble && Moment == o.Moment && Hits == o.Hits && Counts == o.Counts &&
         Animating == o.Animating &&
         (NextChange.has_value() == o.NextChange.has_value() &&
          (!NextChange || sameNumber(*NextChange, *o.NextChange))) &&
         LookAtPointer == o.LookAtPointer && Strip == o.Strip && Panel == o.Panel;
}
// An absent NextChange is passed on as an empty string, and a present one is formatted by
// realText. Characters, coins and hits are reduced to counts, so use operator== to find out
// whether two frames differ.
std::string StageFrame::toString() const {
  return TextForm("StageFrame")
      .real("Time", Time)
      .field("Pill", Pill.toString())
      .flag("Empty", Empty)
      .list("Characters", itemsOf(Characters).size())
      .list("Coins", itemsOf(Coins).size())
      .optionalRecord("Overflow", Overflow)
      .optionalRecord("Bubble", Bubble)
      .optionalRecord("Moment", Moment)
      .list("Hits", itemsOf(Hits).size())
      .field("Counts", Counts.toString())
      .flag("Animating", Animating)
      .field("NextChange", NextChange ? TextForm::realText(*NextChange) : std::string())
      .flag("LookAtPointer", LookAtPointer)
      .optionalRecord("Strip", Strip)
      .optionalRecord("Panel", Panel)
      .done();
}

}  // namespace oskel::motion

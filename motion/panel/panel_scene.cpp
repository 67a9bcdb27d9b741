/*
 * Gives the scene's primitives their equality and their text forms. The text is more than a
 * debugging aid: a group's `Signature` joins the `toString` of its primitives, and
 * `PanelScene::Describe` takes in those signatures beside shorter lines for loose labels and
 * places. A field dropped from a grouped primitive's `toString` therefore stops counting as a
 * change there. Equality is kept apart from this, field by field, with `sameNumber` for most of
 * the real values.
 */
#include "motion/panel/panel_scene.h"

#include "common/text/text_form.h"

namespace oskel::motion {
namespace {

using common::TextForm;

std::string boxText(const Box& box) {
  return box.toString();
}

// The caller passes the same `first` to call after call, so line breaks fall between items across
// lists as well. Two blocks, no rounded areas and one label give three lines, with no blank line
// for the empty list and no break at the end.
template <class T>
void appendEach(std::string& out, bool& first, const SharedList<T>& list) {
  for (const T& item : itemsOf(list)) {
    if (!first) out += '\n';
    first = false;
    out += item.toString();
  }
}

}  // namespace

// The enum's value is the index, so the names must stand in the enumerators' order and a new
// enumerator needs its entry here. The views point at literals and stay valid after the call.
std::string_view toString(PanelFont value) {
  static constexpr std::string_view kNames[] = {"Regular", "Semibold", "Number", "Medium"};
  return kNames[static_cast<int>(value)];
}
// The builder measures text at this weight too, so a change here moves layout as well as drawing.
// There is no default case, which lets a compiler warn when a new font is not handled. Regular
// leaves the switch for the 400 at the end.
int WeightOf(PanelFont font) {
  switch (font) {
    case PanelFont::Semibold:
      return 600;
    case PanelFont::Number:
    case PanelFont::Medium:
      return 500;
    case PanelFont::Regular:
      break;
  }
  return 400;
}
std::string_view toString(PanelAlign value) {
  static constexpr std::string_view kNames[] = {"Left", "Centre", "Right"};
  return kNames[static_cast<int>(value)];
}
std::string_view toString(PanelCorners value) {
  static constexpr std::string_view kNames[] = {"All", "Left", "Right", "Top"};
  return kNames[static_cast<int>(value)];
}
std::string_view toString(PanelHitKind value) {
  static constexpr std::string_view kNames[] = {"Tab", "Team", "Character"};
  return kNames[static_cast<int>(value)];
}

std::string PanelColour::toString() const {
  return TextForm("PanelColour").number("R", R).number("G", G).number("B", B).done();
}

// `Colour` is compared as an optional: a label with none and a label set to white differ, although
// `Ink` is white for both.
bool PanelLabel::operator==(const PanelLabel& o) const {
  return Text == o.Text && Frame == o.Frame && sameNumber(Size, o.Size) &&
         sameNumber(Opacity, o.Opacity) && Font == o.Font && Align == o.Align && Lines == o.Lines &&
         Colour == o.Colour && Tabular == o.Tabular;
}

// Prints both the colour as set, blank when there is none, and the ink it resolves to. The enum
// calls need the `motion::` prefix because inside the class the member `toString` hides the free
// functions.
std::string PanelLabel::toString() const {
  return TextForm("PanelLabel")
      .field("Text", Text)
      .field("Frame", boxText(Frame))
      .real("Size", Size)
      .real("Opacity", Opacity)
      .field("Font", motion::toString(Font))
      .field("Align", motion::toString(Align))
      .number("Lines", Lines)
      .field("Colour", Colour ? Colour->toString() : std::string())
      .flag("Tabular", Tabular)
      .field("Ink", Ink().toString())
      .done();
}

bool PanelBlock::operator==(const PanelBlock& o) const {
  return Frame == o.Frame && Colour == o.Colour && sameNumber(Opacity, o.Opacity) &&
         sameNumber(Radius, o.Radius);
}

std::string PanelBlock::toString() const {
  return TextForm("PanelBlock")
      .field("Frame", boxText(Frame))
      .field("Colour", Colour.toString())
      .real("Opacity", Opacity)
      .real("Radius", Radius)
      .done();
}

// Each corner counts by itself, so two areas that differ in one radius are unequal.
bool PanelRounded::operator==(const PanelRounded& o) const {
  return Frame == o.Frame && Colour == o.Colour && sameNumber(Opacity, o.Opacity) &&
         sameNumber(TopLeft, o.TopLeft) && sameNumber(TopRight, o.TopRight) &&
         sameNumber(BottomRight, o.BottomRight) && sameNumber(BottomLeft, o.BottomLeft);
}

std::string PanelRounded::toString() const {
  return TextForm("PanelRounded")
      .field("Frame", boxText(Frame))
      .field("Colour", Colour.toString())
      .real("Opacity", Opacity)
      .real("TopLeft", TopLeft)
      .real("TopRight", TopRight)
      .real("BottomRight", BottomRight)
      .real("BottomLeft", BottomLeft)
      .done();
}

std::string PanelDots::toString() const {
  return TextForm("PanelDots").field("Frame", boxText(Frame)).done();
}
std::string PanelHatch::toString() const {
  return TextForm("PanelHatch").field("Frame", boxText(Frame)).done();
}

std::string PanelBadge::toString() const {
  return TextForm("PanelBadge").field("Frame", boxText(Frame)).number("Count", Count).done();
}

bool PanelFigure::operator==(const PanelFigure& o) const {
  return Value == o.Value && Frame == o.Frame && sameNumber(Scale, o.Scale);
}

// The value is part of the text, so a new number changes the signature of the group that holds the
// figure.
std::string PanelFigure::toString() const {
  return TextForm("PanelFigure")
      .number("Value", Value)
      .field("Frame", boxText(Frame))
      .real("Scale", Scale)
      .done();
}

// An unset optional differs from a set one, even from 0: no `Ordinal` is not the same as ordinal
// 0.
bool PanelPlace::operator==(const PanelPlace& o) const {
  return Key == o.Key && ProjectId == o.ProjectId && Ordinal == o.Ordinal && State == o.State &&
         Centre == o.Centre && sameNumber(Size, o.Size) && Animates == o.Animates &&
         Helper == o.Helper && Lead == o.Lead && Drawing == o.Drawing && Agent == o.Agent &&
         Seed == o.Seed && Primary == o.Primary;
}

// Places lie outside the groups, so this full form reaches no signature; `Describe` writes its own
// shorter line for them.
std::string PanelPlace::toString() const {
  return TextForm("PanelPlace")
      .field("Key", Key)
      .field("ProjectId", ProjectId)
      .optionalNumber("Ordinal", Ordinal)
      .field("State", motion::toString(State))
      .field("Centre", Centre.toString())
      .real("Size", Size)
      .flag("Animates", Animates)
      .flag("Helper", Helper)
      .flag("Lead", Lead)
      .optionalNumber("Drawing", Drawing)
      .optionalText("Agent", Agent)
      .optionalNumber("Seed", Seed)
      .flag("Primary", Primary)
      .done();
}

std::string BoardSlot::toString() const {
  return TextForm("BoardSlot").number("Index", Index).field("Frame", boxText(Frame)).done();
}

// Order counts: swapping two overlapping blocks changes the text, as it would change the picture.
// The key is left out, so groups with equal content have equal signatures, and an empty group
// gives an empty string.
std::string PanelGroup::Signature() const {
  std::string out;
  bool first = true;
  appendEach(out, first, Blocks);
  appendEach(out, first, Rounded);
  appendEach(out, first, Labels);
  appendEach(out, first, Dots);
  appendEach(out, first, Figures);
  return out;
}

// The lists appear as counts because the signature at the end already spells out their items.
std::string PanelGroup::toString() const {
  return TextForm("PanelGroup")
      .field("Key", Key)
      .list("Blocks", itemsOf(Blocks).size())
      .list("Rounded", itemsOf(Rounded).size())
      .list("Labels", itemsOf(Labels).size())
      .list("Dots", itemsOf(Dots).size())
      .list("Figures", itemsOf(Figures).size())
      .field("Signature", Signature())
      .done();
}

// `Tab` is printed for every kind of hit, and reads as List, the member's default, where the maker
// set none.
std::string PanelHit::toString() const {
  return TextForm("PanelHit")
      .field("Kind", motion::toString(Kind))
      .field("Frame", boxText(Frame))
      .optionalText("ProjectId", ProjectId)
      .field("Tab", motion::toString(Tab))
      .done();
}

std::string PanelScene::Describe() const {
  std::string out;
  bool any = false;
  // Starts a record: it puts a line break before every record but the first and returns `out`. The
  // rest of the record must then go to `out` directly, since a second `next()` would split it.
  auto next = [&]() -> std::string& {
    if (any) out += '\n';
    any = true;
    return out;
  };
  // Size is written to one decimal and opacity to two, so a size going from 13.01 to 13.04 reads
  // as no change. Colour, line count and `Tabular` are not part of this line.
  for (const PanelLabel& label : itemsOf(Labels)) {
    next() += '"';
    out += label.Text;
    out += "\" ";
    label.Frame.appendTo(out);
    out += ' ';
    appendDecimals(out, label.Size, 1);
    out += ' ';
    appendDecimals(out, label.Opacity, 2);
    out += ' ';
    out += motion::toString(label.Font);
    out += ' ';
    out += motion::toString(label.Align);
  }
  // A signature has its own line breaks: a group of three primitives fills three lines, the first
  // of them beside the key. An empty group still leaves its key.
  for (const PanelGroup& group : itemsOf(Groups)) {
    next() += "group ";
    out += group.Key;
    out += ": ";
    out += group.Signature();
  }
  // A tenth of a point is the finest step here, so a centre drifting from 100.01 to 100.04 gives
  // the same text. Key and state are written whole.
  for (const PanelPlace& place : itemsOf(Places)) {
    next() += "place ";
    out += place.Key;
    out += ' ';
    out += motion::toString(place.State);
    out += ' ';
    appendDecimals(out, place.Centre.X, 1);
    out += ',';
    appendDecimals(out, place.Centre.Y, 1);
    out += ' ';
    appendDecimals(out, place.Size, 1);
  }
  return out;
}

// Finer than `Describe`: scenes that differ only in a hit target or in `Turn` describe alike but
// are unequal. The plain values come first, so a different tab or height settles it before the
// lists are compared.
bool PanelScene::operator==(const PanelScene& o) const {
  return Tab == o.Tab && sameNumber(Width, o.Width) && sameNumber(Height, o.Height) &&
         sameNumber(HeadHeight, o.HeadHeight) && sameNumber(FooterY, o.FooterY) &&
         Blocks == o.Blocks && Hatches == o.Hatches && Labels == o.Labels && Badges == o.Badges &&
         Places == o.Places && Glow == o.Glow && Figure == o.Figure && Hits == o.Hits &&
         Groups == o.Groups && Turn == o.Turn && Periods == o.Periods && Slots == o.Slots;
}

// Lists are reduced to their sizes, so two scenes with four different labels each can print the
// same; `Describe` has the label texts. Glow and figure are written out, or left blank when unset.
std::string PanelScene::toString() const {
  return TextForm("PanelScene")
      .field("Tab", motion::toString(Tab))
      .real("Width", Width)
      .real("Height", Height)
      .real("HeadHeight", HeadHeight)
      .real("FooterY", FooterY)
      .list("Blocks", itemsOf(Blocks).size())
      .list("Hatches", itemsOf(Hatches).size())
      .list("Labels", itemsOf(Labels).size())
      .list("Badges", itemsOf(Badges).size())
      .list("Places", itemsOf(Places).size())
      .field("Glow", Glow ? Glow->toString() : std::string())
      .field("Figure", Figure ? Figure->toString() : std::string())
      .list("Hits", itemsOf(Hits).size())
      .list("Groups", itemsOf(Groups).size())
      .flag("Turn", Turn)
      .list("Periods", itemsOf(Periods).size())
      .list("Slots", itemsOf(Slots).size())
      .done();
}

}  // namespace oskel::motion

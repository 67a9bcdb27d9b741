/*
 * Computes where heads, strip, chip, hit areas, badges and bubbles lie along a screen edge. Make
 * fixes the edge, the window size and the usable stretch from Start to End; the other methods
 * derive their frames from those fields and change nothing. Point and Rect turn the pair of along
 * and out into window coordinates through Door, so strip frames and hit areas need no edge cases
 * of their own. Chips, badges and bubbles handle the edges themselves because their offsets
 * differ.
 */
#include "motion/stage/edge_layout.h"

#include <algorithm>
#include <cmath>

#include "motion/stage/stage_settings.h"

namespace oskel::motion {

namespace {

const char* truth(bool v) {
  return v ? "True" : "False";
}

}  // namespace

EdgeLayout EdgeLayout::Make(common::ScreenEdge edge, double width, double height,
                            std::optional<common::EdgeShape> strip) {
  EdgeLayout layout;
  layout.Edge = edge;
  layout.Width = width;
  layout.Height = height;
  layout.Strip = strip;
  layout.Start = 24;
  if (edge == common::ScreenEdge::Bottom) {
    layout.Anchor = 64;
    layout.End = width - 24;
  } else {
    layout.End = height - 24;
    // Strip and Edge must be set before this, as HeadReach depends on Strip. The first head sits a
    // third of the way down, but never so high that it begins before Start: a height of 90 without
    // a strip gives max(30, 24 + 15) = 39.
    layout.Anchor = std::max(std::round(height / 3), 24 + layout.HeadReach());
  }
  return layout;
}

double EdgeLayout::Door() const {
  switch (Edge) {
    case common::ScreenEdge::Left:
      return 0;
    case common::ScreenEdge::Right:
      return Width;
    case common::ScreenEdge::Bottom:
      return Height;
  }
  return 0;
}

// Counts the slots whose head ends by End, up to kMaxPlaces, then gives one up if more heads
// remain and the overflow marker in the next slot would pass End. For a positive count the result
// is at least 1, even if no head fits.
int EdgeLayout::Places(int count) const {
  if (count <= 0) return 0;
  int fit = 0;
  while (fit < kMaxPlaces && Along(fit) + HeadReach() <= End) ++fit;
  int c = std::min(std::max(fit, 1), count);
  double farEnd;
  if (Strip) {
    farEnd = Along(c) + HeadReach();
  } else {
    Box chip = ChipFrame(c);
    farEnd = IsBottom() ? chip.X + chip.Width : chip.Y + chip.Height;
  }
  // At the bottom with width 255, End is 231 and a fifth head ends at 64 + 152 + 15 = 231, so five
  // fit. With eight heads the chip at slot 5 would end at 262, which leaves four.
  if (count > c && c > 1 && farEnd > End) return c - 1;
  return c;
}

Vec EdgeLayout::Point(double along, double out) const {
  if (IsBottom()) return {along, Door() + Inward() * out};
  return {Door() + Inward() * out, along};
}

// The distances grow towards smaller coordinates on the right and at the bottom, so there the
// rectangle's origin comes from farOut. With Width 400, distances 2 to 5 on the right give x = 395
// and width 3.
Box EdgeLayout::Rect(double from, double to, double nearOut, double farOut) const {
  switch (Edge) {
    case common::ScreenEdge::Left:
      return {Door() + nearOut, from, farOut - nearOut, to - from};
    case common::ScreenEdge::Right:
      return {Door() - farOut, from, farOut - nearOut, to - from};
    case common::ScreenEdge::Bottom:
      return {from, Door() - farOut, to - from, farOut - nearOut};
  }
  return {};
}

// Adds 4 on both sides along the edge and 4 beyond the reach. A negative reach counts as 0, so a
// hidden head keeps a band 4 deep.
Box EdgeLayout::HitRect(double along, double reach, double w, double h) const {
  double s = IsBottom() ? w : h;
  return Rect(along - s / 2 - 4, along + s / 2 + 4, 0, std::max(reach, 0.0) + 4);
}

Box EdgeLayout::ChipFrame(int i) const {
  // Moves the chip back towards the last head, by 6 at a pitch of 34 and by 8 at 38.
  double centre = Along(i) - (Pitch() - 22) / 2;
  if (IsBottom()) return {centre - 16, Height - 22, 32, 30};
  // The frame runs 8 past the screen edge: on the right it ends at Width - 26 + 34 = Width + 8.
  // ChipShown cuts off the same 8, so the two must change together.
  return {Edge == common::ScreenEdge::Left ? -8 : Width - 26, centre - 10, 34, 20};
}

Box EdgeLayout::ChipShown(const Box& chip) const {
  switch (Edge) {
    case common::ScreenEdge::Left:
      return {chip.X + 8, chip.Y, chip.Width - 8, chip.Height};
    case common::ScreenEdge::Right:
      return {chip.X, chip.Y, chip.Width - 8, chip.Height};
    case common::ScreenEdge::Bottom:
      return {chip.X, chip.Y, chip.Width, chip.Height - 8};
  }
  return chip;
}

Vec EdgeLayout::BadgeCentre(double along, double reach, double w, double h) const {
  if (IsBottom()) return {along + w / 2 - 3, Door() - reach + 3};
  return {Door() + Inward() * (reach - 2), along - h / 2 + 2};
}

// A fractional count lets the strip grow smoothly: half a cell is 30 * 0.5 + 4 = 19 long. At 0 the
// 4 of end padding goes too, leaving no length.
Box EdgeLayout::StripFrame(double cells) const {
  double a = Along(0) - Pitch() / 2 - 2;
  double length = cells > 0 ? Pitch() * cells + 4 : 0;
  return Rect(a, a + length, StripInset(), StripInset() + 36);
}

Box EdgeLayout::CellFrame(int i) const {
  return Rect(Along(i) - Pitch() / 2, Along(i) + Pitch() / 2, StripInset(), StripInset() + 36);
}

// Starts at the screen edge itself, so a pill's inset gap is covered as well, and reaches as deep
// as the strip or outReach, whichever is more, plus 4.
Box EdgeLayout::StripHitRect(double along, std::optional<double> outReach) const {
  double half = Pitch() / 2 + 2;
  return Rect(along - half, along + half, 0, std::max(StripInset() + 36, outReach.value_or(0)) + 4);
}

Box EdgeLayout::BubbleFrame(const Box& anchor, double w, double h) const {
  Vec centre = anchor.Centre();
  if (IsBottom()) {
    // The min comes last, so in a window too narrow for both margins the far one wins; std::clamp
    // would be undefined with its bounds crossed.
    double x = std::min(std::max(12.0, centre.X - w / 2), Width - w - 12);
    double y = std::max(0.0, anchor.Y - 10 - h);
    return {x, y, w, h};
  }
  double candidate =
      Edge == common::ScreenEdge::Left ? anchor.X + anchor.Width + 10 : anchor.X - 10 - w;
  double x = std::min(std::max(8.0, candidate), Width - w - 8);
  double y = std::min(std::max(Start, centre.Y - h / 2), End - h);
  return {x, y, w, h};
}

double EdgeLayout::EdgeBubbleWidth(const std::string& first, const std::string& second,
                                   const ITextMeasure& measure) {
  // The measured weight is medium (500); an approximate measurer ignores it.
  double a = measure.width(first, 13, 500);
  // The two leading spaces are measured as the gap between the texts.
  double b = second.empty() ? 0 : measure.width("  " + second, 12, 500);
  return std::min(360.0, std::ceil(a + b) + 28);
}

// Pitch, Door and the other derived values follow from these fields and need no comparing.
bool EdgeLayout::operator==(const EdgeLayout& o) const {
  return Edge == o.Edge && sameNumber(Width, o.Width) && sameNumber(Height, o.Height) &&
         sameNumber(Anchor, o.Anchor) && sameNumber(Start, o.Start) && sameNumber(End, o.End) &&
         Strip == o.Strip;
}

std::string EdgeLayout::toString() const {
  std::string strip = Strip ? std::string(shapeName(*Strip)) : "";
  return "EdgeLayout { Edge = " + std::string(edgeName(Edge)) + ", Width = " + formatNumber(Width) +
         ", Height = " + formatNumber(Height) + ", Anchor = " + formatNumber(Anchor) +
         ", Start = " + formatNumber(Start) + ", End = " + formatNumber(End) +
         ", Strip = " + strip + ", IsBottom = " + truth(IsBottom()) +
         ", Pitch = " + formatNumber(Pitch()) + ", Mirrored = " + truth(Mirrored()) +
         ", Door = " + formatNumber(Door()) + ", Inward = " + formatNumber(Inward()) +
         ", HeadReach = " + formatNumber(HeadReach()) +
         ", StripInset = " + formatNumber(StripInset()) + " }";
}

}  // namespace oskel::motion

#pragma once
// The geometry of heads lined up along a screen edge (left, right or
// bottom), optionally inside a strip: where each slot lies, how many heads
// fit, and the frames of the strip, its cells, the "+n" chip, hit areas,
// badges and bubbles. Window coordinates in DIPs: x from the stage window's
// left side, y down from its top. "Along" runs parallel to the edge; "out"
// is the distance from the screen edge towards the middle of the screen.

#include <optional>
#include <string>

#include "common/settings/settings_values.h"
#include "motion/vocabulary/geometry.h"
#include "motion/vocabulary/text_measure.h"

namespace oskel::motion {

struct EdgeLayout {
  common::ScreenEdge Edge = common::ScreenEdge::Left;
  double Width = 0;
  double Height = 0;
  double Anchor = 0;  // along-coordinate of slot 0
  double Start = 24;
  double End = 0;
  std::optional<common::EdgeShape> Strip;

  static constexpr int kMaxPlaces = 5;

  static EdgeLayout Make(common::ScreenEdge edge, double width, double height,
                         std::optional<common::EdgeShape> strip);

  bool IsBottom() const { return Edge == common::ScreenEdge::Bottom; }
  double Pitch() const { return Strip ? 30 : IsBottom() ? 38 : 34; }
  bool Mirrored() const { return Edge == common::ScreenEdge::Right; }
  double Door() const;
  double Inward() const { return Edge == common::ScreenEdge::Left ? 1 : -1; }
  double HeadReach() const { return Strip ? Pitch() * 0.5 + 2 : 15; }
  double StripInset() const { return Strip == common::EdgeShape::Pill ? 6 : 0; }

  double Along(double i) const { return Anchor + Pitch() * i; }
  int Places(int count) const;
  bool Lone(int count) const { return count > 1 && Places(count) == 1; }
  Vec Point(double along, double out) const;
  double AlongOf(Vec point) const { return IsBottom() ? point.X : point.Y; }
  Box Rect(double from, double to, double nearOut, double farOut) const;
  Box HitRect(double along, double reach, double w, double h) const;
  Box ChipFrame(int i) const;
  Box ChipShown(const Box& chip) const;
  Vec BadgeCentre(double along, double reach, double w, double h) const;
  Box StripFrame(double cells) const;
  Box CellFrame(int i) const;
  double StripOutReveal(double extent) const { return StripInset() + 36 + 8 + extent; }
  Box StripHitRect(double along, std::optional<double> outReach = std::nullopt) const;
  Box BubbleFrame(const Box& anchor, double w, double h) const;

  // The width of an edge bubble with one or two lines of text.
  static double EdgeBubbleWidth(const std::string& first, const std::string& second,
                                const ITextMeasure& measure);

  bool operator==(const EdgeLayout& o) const;
  std::string toString() const;
};

}  // namespace oskel::motion

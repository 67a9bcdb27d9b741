#pragma once
// The closed island's geometry: a fixed middle, 24 wide and 22 high, flanked
// by two wings of heads and, when not every team fits, a "+n" chip.

#include <string>
#include <utility>

#include "motion/vocabulary/geometry.h"
#include "motion/vocabulary/pack_info.h"
#include "motion/vocabulary/text_measure.h"

namespace oskel::motion {

struct Pill {
  struct Wing {
    bool Selected = false;  // unused wings show nothing and hold zeros
    int Places = 0;         // heads shown, 0 to 5
    int Overflow = 0;       // teams of this wing the chip counts
    double ContentWidth = 0;

    bool operator==(const Wing& o) const;
    std::string toString() const;  // "Wing { Selected = True, Places = 1, ... }"
  };

  static constexpr double kGap = 6;     // between the middle and a used wing
  static constexpr int kMaxPlaces = 5;  // heads in one wing, and in both together

  static Box MiddleBox() { return {-12, 1, 24, 22}; }
  static Box MiddleTarget() { return {-12, 0, 24, 23}; }
  // Where characters leave and enter the middle, for the left or right wing.
  static Vec Door(bool left) { return left ? Vec{-6, 12} : Vec{6, 12}; }

  // The chip's width for `hidden` teams: "+n" measured as figures at 13,
  // rounded up, plus 4.
  static double OverflowWidth(int hidden, const ITextMeasure& measure);
  // The closed pill for the content widths of the two wings (0 when unused).
  static Box Closed(double leftWidth, double rightWidth);
  // One wing for `count` teams of which `wanted` may be heads, in `width`.
  static Wing Make(int count, int wanted, double width, const PackInfo& pack,
                   const ITextMeasure& measure);
  // (left, right) when heads use both wings; the right wing never has a chip.
  static std::pair<Wing, Wing> Split(int count, int wanted, double leftWidth, double rightWidth,
                                     const PackInfo& pack, const ITextMeasure& measure);
};

}  // namespace oskel::motion

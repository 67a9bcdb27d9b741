/*
 * Sizes the closed pill and decides how many heads fit in its side wings. Split shares the heads
 * between both sides by calling Make for the right wing first, then giving the rest to the left.
 * Whatever does not fit is shown as a "+N" chip whose width counts against the same room.
 */
#include "motion/stage/pill.h"

#include <algorithm>
#include <cmath>

namespace oskel::motion {

bool Pill::Wing::operator==(const Wing& o) const {
  return Selected == o.Selected && Places == o.Places && Overflow == o.Overflow &&
         sameNumber(ContentWidth, o.ContentWidth);
}

std::string Pill::Wing::toString() const {
  return std::string("Wing { Selected = ") + (Selected ? "True" : "False") +
         ", Places = " + std::to_string(Places) + ", Overflow = " + std::to_string(Overflow) +
         ", ContentWidth = " + formatNumber(ContentWidth) + " }";
}

double Pill::OverflowWidth(int hidden, const ITextMeasure& measure) {
  return std::ceil(measure.width("+" + std::to_string(hidden), 13, false)) + 4;
}

Box Pill::Closed(double leftWidth, double rightWidth) {
  // With no wings the pill is 44 wide. Otherwise a core of 24 stays centred on x = 0 and each side
  // grows by itself, so a left wing alone leaves the right edge at 12.
  if (leftWidth == 0 && rightWidth == 0) return {-22, 1, 44, 22};
  double l = leftWidth > 0 ? leftWidth + kGap : 0;
  double r = rightWidth > 0 ? rightWidth + kGap : 0;
  return {-12 - l, 1, l + 24 + r, 22};
}

Pill::Wing Pill::Make(int count, int wanted, double width, const PackInfo& pack,
                      const ITextMeasure& measure) {
  double room = std::max(width - kGap, 0.0);
  int places = std::clamp(wanted, 0, kMaxPlaces);
  if (count <= 0) return {};
  auto castWidth = [&](int p) {
    return p * pack.Stride() + (count - p > 0 ? OverflowWidth(count - p, measure) : 0);
  };
  while (castWidth(places) > room && places > 0) --places;
  // Reached with no heads left when even the chip is too wide, so the wing stays empty.
  if (castWidth(places) > room) return {};
  // A further head hides one team fewer, so the chip may narrow: find the
  // largest count that fits.
  while (places < std::min(wanted, kMaxPlaces)) {
    ++places;
    if (castWidth(places) > room) {
      --places;
      break;
    }
  }
  return {true, places, std::max(count - places, 0), castWidth(places)};
}

std::pair<Pill::Wing, Pill::Wing> Pill::Split(int count, int wanted, double leftWidth,
                                              double rightWidth, const PackInfo& pack,
                                              const ITextMeasure& measure) {
  int e = std::clamp(wanted, 0, kMaxPlaces);
  Wing right = Make(e / 2, e / 2, rightWidth, pack, measure);
  int f = right.Places;
  // A right wing that hides teams is rebuilt for just the heads it can show, which removes its
  // chip; the hidden ones are counted on the left. With count 7 and e = 5, the right takes 2 if
  // there is room, and the left gets 5 teams for 3 places, so its chip reads +2.
  if (right.Overflow > 0) right = Make(f, f, rightWidth, pack, measure);
  Wing left = Make(std::max(count - f, 0), std::max(std::min(wanted - f, e - f), 0), leftWidth,
                   pack, measure);
  return {left, right};
}

}  // namespace oskel::motion

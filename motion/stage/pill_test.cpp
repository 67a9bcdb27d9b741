#include "motion/stage/pill.h"

#include <gtest/gtest.h>

namespace oskel::motion {
namespace {

using Wing = Pill::Wing;

const ITextMeasure& approx() {
  return *ApproximateMeasure::shared();
}

TEST(Pill, Closed) {
  EXPECT_EQ(Pill::Closed(0, 0), (Box{-22, 1, 44, 22}));
  EXPECT_EQ(Pill::Closed(30, 0), (Box{-48, 1, 60, 22}));
  EXPECT_EQ(Pill::Closed(0, 30), (Box{-12, 1, 60, 22}));
  EXPECT_EQ(Pill::Closed(30, 30).toString(), "[-48,1 96x22]");
}

TEST(Pill, MakeFitsHeadsAndChip) {
  const PackInfo pack = PackInfo::Default();
  EXPECT_EQ(Pill::OverflowWidth(1, approx()), 17);
  EXPECT_EQ(Pill::OverflowWidth(12, approx()), 24);  // "+12": 19.24 rounded up, plus 4
  struct Case {
    int count, wanted;
    double width;
    Wing wing;
  } cases[] = {
      {0, 3, 500, {}},
      {-2, 3, 500, {}},
      {1, 1, 30, {true, 1, 0, 24}},  // 24 is not above the room of 24
      {1, 1, 29, {true, 0, 1, 17}},  // only the chip "+1"
      {1, 1, 22, {}},                // not even the chip
      {7, 7, 1000, {true, 5, 2, 5 * 24 + 17}},
      {7, 9, 1000, {true, 5, 2, 5 * 24 + 17}},
      {3, 3, 6 + 48 + 17, {true, 2, 1, 48 + 17}},
      {3, 3, 6 + 72, {true, 3, 0, 72}},  // the second pass: a third head drops the chip and fits
      {3, -1, 1000, {true, 0, 3, 17}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pill::Make(c.count, c.wanted, c.width, pack, approx()), c.wing)
        << c.count << "/" << c.wanted << " in " << c.width;
  }
}

TEST(Pill, Split) {
  const PackInfo pack = PackInfo::Default();
  struct Case {
    int count, wanted;
    double left, right;
    Wing l, r;
  } cases[] = {
      {1, 1, 200, 200, {true, 1, 0, 24}, {}},
      {2, 2, 200, 200, {true, 1, 0, 24}, {true, 1, 0, 24}},
      {7, 5, 500, 500, {true, 3, 2, 72 + 17}, {true, 2, 0, 48}},
      // The right wing has room for one of its two (with a chip): it keeps one
      // head, drops the chip and gives the other team to the left.
      {5, 5, 200, 6 + 24 + 17, {true, 4, 0, 96}, {true, 1, 0, 24}},
      // ... and a narrow left wing counts what it cannot show in its chip.
      {5, 5, 6 + 48 + 17, 6 + 24 + 17, {true, 2, 2, 48 + 17}, {true, 1, 0, 24}},
      // Room for a head but not for a head and the chip: the right wing gives up both.
      {4, 4, 200, 6 + 30, {true, 4, 0, 96}, {}},
      // A right wing with no room for a head shows nothing, never a chip.
      {4, 4, 500, 10, {true, 4, 0, 96}, {}},
  };
  for (const Case& c : cases) {
    auto [l, r] = Pill::Split(c.count, c.wanted, c.left, c.right, pack, approx());
    EXPECT_EQ(l, c.l) << c.count << " " << l.toString();
    EXPECT_EQ(r, c.r) << c.count << " " << r.toString();
  }
}

}  // namespace
}  // namespace oskel::motion

/*
 * Checks the flow and pane arithmetic with sizes small enough to work out by hand.
 */
#include "settings/logic/appearance/page_pieces.h"

#include <gtest/gtest.h>

namespace oskel::settings {
namespace {

using motion::Box;
using Size = FlowPanel::Size;
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FlowPanel, WrapsIntoCentredLinesAndSkipsHiddenRows) {
  std::vector<Size> rows{{200, 30}, {0, 0}, {150, 20}, {120, 40}};
  EXPECT_EQ(FlowPanel::Measure(rows, 300), (Size{290, 30 + 10 + 40}));
  auto boxes = FlowPanel::Arrange(rows, 300, 300);
  // The hidden row is skipped, so 200 stands alone at (300 - 200) / 2 = 50; the second line is 290
  // wide and starts at 5.
  EXPECT_EQ(boxes[0], (Box{50, 0, 200, 30}));
  EXPECT_EQ(boxes[1], (Box{0, 0, 0, 0}));
  EXPECT_EQ(boxes[2], (Box{5, 40 + 10, 150, 20}));  // centred in the 40 high line
  EXPECT_EQ(boxes[3], (Box{175, 40, 120, 40}));
  EXPECT_EQ(FlowPanel::Arrange(rows, 300, 300, true)[2].X, 0);
}

TEST(FlowPanel, AnInfiniteWidthIsOneLineAndArrangeKeepsTheMeasuredBreaks) {
  std::vector<Size> rows{{200, 30}, {150, 20}, {120, 40}};
  EXPECT_EQ(FlowPanel::Measure(rows, kInf), (Size{510, 40}));
  // Measured wide, arranged narrower: still one line.
  auto boxes = FlowPanel::Arrange(rows, 600, 300);
  // A 30 high child centred in the 40 high line sits at 5. The line's 510 exceeds the final 300,
  // so x stays at 0.
  EXPECT_EQ(boxes[0].Y, 5);
  EXPECT_EQ(boxes[2].Y, 0);
  EXPECT_EQ(boxes[0].X, 0);
}

TEST(AppearancePane, FramesGiveTheStageItsRoomAndTheControlsAtMostHalf) {
  // In turn: controls cut to 55/100 of the height (385), controls given their wish beside a stage
  // at its 980 limit, the stage at its least height, and no height left for the controls.
  struct Case {
    double w, h, controls;
    Box stage, rest;
  } cases[] = {
      {1000, 700, 500, {24, 12, 952, 283}, {0, 303, 1000, 397}},
      {1200, 700, 200, {110, 12, 980, 468}, {0, 488, 1200, 212}},
      {1000, 300, 500, {24, 12, 952, 220}, {0, 240, 1000, 60}},
      {1000, 200, 500, {24, 12, 952, 220}, {0, 240, 1000, 0}},
  };
  for (const auto& c : cases) {
    auto r = AppearancePane::FramesFor(c.w, c.h, c.controls);
    EXPECT_EQ(r.Stage, c.stage) << c.w << "x" << c.h;
    EXPECT_EQ(r.Controls, c.rest) << c.w << "x" << c.h;
  }
  double askedWidth = 0;
  auto r = AppearancePane::Frames(kInf, kInf, [&](double w) {
    askedWidth = w;
    return 500.0;
  });
  // The infinite width is replaced before the controls are measured, so the callback sees 1000.
  EXPECT_EQ(askedWidth, 1000);
  EXPECT_EQ(r.Stage, (Box{24, 12, 952, 283}));
}

}  // namespace
}  // namespace oskel::settings

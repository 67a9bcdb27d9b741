#include "motion/vocabulary/text_measure.h"

#include <gtest/gtest.h>

namespace oskel::motion {
namespace {

TEST(ApproximateMeasure, Widths) {
  const ITextMeasure& m = *ApproximateMeasure::shared();
  struct Case {
    const char* text;
    double size;
    bool proportional;
    double width;
  } cases[] = {
      {"", 10, true, 0},
      {"Hi", 10, true, 9.1},
      {"+12", 13, false, 19.24},
      {"\xE4\xB8\xAD\xE6\x96\x87", 10, true, 20},  // two ideographs
      {"\xF0\x9F\x98\x80", 10, true, 20},          // outside the BMP: two surrogate units
      {"a b.mw\xC2\xB7", 1, true, 0.53 + 0.27 + 0.53 + 0.30 + 0.85 + 0.85 + 0.30},
      {"[~\xC3\xA9", 1, true, 0.55 + 0.55 + 0.55},  // bracket, tilde, e acute
      {"\xD9\xA3"
       "x",
       10, false, 9.4},        // Arabic-Indic three is a figure, x is not
      {"\xFF", 10, true, 10},  // ill-formed byte reads as U+FFFD
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(m.width(c.text, c.size, c.proportional), c.width, 1e-9) << c.text;
  }
}

TEST(ApproximateMeasure, WeightDoesNotChangeTheEstimate) {
  const ITextMeasure& m = *ApproximateMeasure::shared();
  EXPECT_DOUBLE_EQ(m.width("Hi", 10, 600), m.width("Hi", 10, true));
}

}  // namespace
}  // namespace oskel::motion

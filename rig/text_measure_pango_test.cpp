/*
 * Takes one measurer from an empty cache to an overfull one; the steps share that cache, so the
 * size checks depend on their order.
 */
#include "rig/text_measure_pango.h"

#include <gtest/gtest.h>

namespace oskel::rig {
namespace {

TEST(PangoTextMeasureTest, MeasuresCachesAndEmptiesWhenFull) {
  PangoTextMeasure m("en-us");
  EXPECT_EQ(m.width("", 12.0, 500), 0);
  EXPECT_EQ(m.CacheSize(), 1u) << "the empty text is cached like any other";
  double medium = m.width("Claude Code", 12.0, true);
  EXPECT_GT(medium, 30);
  EXPECT_EQ(medium, m.width("Claude Code", 12.0, 500));
  EXPECT_GT(m.width("Claude Code", 12.0, 700), m.width("Claude Code", 12.0, 400));
  // This shared measurer has its own cache, so the call leaves the size of `m` unchanged.
  EXPECT_GT(PangoTextMeasure::Chinese().width("正在思考", 12.0, 500), 30);
  // Each number is a new text and so a new key; the loop stops at 1,025 entries, one past the
  // limit.
  for (int i = 0; m.CacheSize() <= PangoTextMeasure::kCacheLimit; ++i)
    m.width(std::to_string(i), 10.0, 400);
  EXPECT_EQ(m.CacheSize(), PangoTextMeasure::kCacheLimit + 1);
  m.width("one more", 10.0, 400);
  EXPECT_EQ(m.CacheSize(), 1u) << "emptied before the next one went in";
}

}  // namespace
}  // namespace oskel::rig

// Fontconfig (under pango) keeps its font lists for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer matches this against the modules in a leak's stack, so leaks elsewhere still
  // fail the run.
  return "leak:libfontconfig.so\n";
}

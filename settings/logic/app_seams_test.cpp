/*
 * Checks the failure limit with made-up times and the seam plan with one set of options for each
 * kind of run. Nothing waits for a real clock, because `CarryOn` is given the time. A last test
 * covers the fixed demonstration.
 */
#include "settings/logic/app_seams.h"

#include <gtest/gtest.h>

namespace oskel::settings {
namespace {

TEST(UnhandledPolicy, TheSixthWithinAMinuteEndsTheProgram) {
  struct Case {
    const char* name;
    std::vector<double> times;
    std::vector<bool> carry;
  };
  // In the second case no more than three failures share a window: at 72 the one at 0 leaves, at
  // 96 the one at 24, at 120 the one at 48. In the last case 60.5 pushes out the 0 and 70.5 the
  // 10, so five remain each time.
  const Case cases[] = {
      {"six in a minute", {0, 1, 2, 3, 4, 5}, {true, true, true, true, true, false}},
      {"six over two minutes", {0, 24, 48, 72, 96, 120}, {true, true, true, true, true, true}},
      // Exactly 60 s apart still counts as within the window.
      {"the edge of the window", {0, 10, 20, 30, 40, 60}, {true, true, true, true, true, false}},
      {"the oldest falls out",
       {0, 10, 20, 30, 40, 60.5, 70.5},
       {true, true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    UnhandledPolicy policy;
    for (std::size_t i = 0; i < c.times.size(); ++i)
      EXPECT_EQ(policy.CarryOn(c.times[i]), c.carry[i]) << c.name << " #" << i + 1;
    // `Count` goes on counting failures that have left the window, so it equals the number of
    // calls.
    EXPECT_EQ(policy.Count(), static_cast<std::int32_t>(c.times.size())) << c.name;
  }
}

TEST(SeamPlan, EachRunGetsItsSeams) {
  Options normal;
  Options demo;
  demo.Demo = true;
  Options owned;
  owned.Owned = {"gradient"};
  Options bench;
  // The plan asks only whether `Bench` and `Capture` hold a value; the values themselves don't
  // matter here.
  bench.Bench = 20;
  Options capture;
  capture.Capture = "/tmp/x";
  struct Case {
    const char* name;
    Options options;
    bool stills;
    bool store;
    SeamPlan want;
  };
  // Each `want` lists seven values and leaves `Shelf` at its default, which the comparison still
  // covers. The store case differs from the plain demonstration in two seams: the store keeps the
  // real updater, and `stills` picks the picture preview.
  const Case cases[] = {
      {"normal",
       normal,
       false,
       false,
       {"ChannelPackActions", "FileAgentsSource", "Updaters.For", "RigCharacterPreview",
        "IslandDemonstration", "LiveStateReader", true}},
      {"demo",
       demo,
       false,
       false,
       {"ChannelPackActions", "FixedAgentsSource", "FixedUpdater", "RigCharacterPreview",
        "IslandDemonstration", "LiveStateReader", true}},
      {"demo from the store",
       demo,
       true,
       true,
       {"ChannelPackActions", "FixedAgentsSource", "Updaters.For", "PictureCharacterPreview",
        "IslandDemonstration", "LiveStateReader", true}},
      {"owned",
       owned,
       false,
       false,
       {"LocalPackActions", "FileAgentsSource", "Updaters.For", "RigCharacterPreview",
        "IslandDemonstration", "LiveStateReader", true}},
      {"bench",
       bench,
       false,
       false,
       {"ChannelPackActions", "FileAgentsSource", "Updaters.For", "RigCharacterPreview",
        "FixedDemonstration", "TodayFixtures.Bench", false}},
      {"capture",
       capture,
       true,
       false,
       {"ChannelPackActions", "FileAgentsSource", "Updaters.For", "PictureCharacterPreview",
        "IslandDemonstration", "LiveStateReader", false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SeamPlan::For(c.options, c.stills, c.store), c.want) << c.name;
  EXPECT_TRUE(IsReviewRun(bench));
  EXPECT_TRUE(IsReviewRun(capture));
  // A demonstration run is no review run, though it swaps some seams too.
  EXPECT_FALSE(IsReviewRun(demo));
}

// `Play` reports that it was accepted while `Playing` keeps the answer given at construction.
TEST(FixedDemonstration, AcceptsAndKeepsItsAnswer) {
  FixedDemonstration never(false);
  EXPECT_TRUE(never.Play());
  never.End();
  EXPECT_FALSE(never.Playing());
}

}  // namespace
}  // namespace oskel::settings

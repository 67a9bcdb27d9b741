/*
 * Exercises the rate calculation and the sample store with explicit times, so no test waits on a
 * clock. Rates are asked over a 300 s window with a 30 s minimum span, and the store tests feed
 * successive ingest calls whose order matters, since each builds on the state left by the one
 * before.
 */
#include "engine/core/frames/engine_rate_samples.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

const base::Instant kSampleTime = base::Instant::fromUnixSeconds(1'700'000'000);

TEST(EngineRateSamples, RateRules) {
  EngineRateSampleStore store;
  store.ingest({{"k", 100}}, {}, {}, kSampleTime);
  store.ingest({{"k", 250}}, {}, {}, kSampleTime + 60);
  // 250 - 100 = 150 over 60 s, so 150 per minute.
  EXPECT_EQ(store.rate("k", 300, 30, kSampleTime + 60), 150);
  EXPECT_EQ(store.rate("missing", 300, 30, kSampleTime + 60), std::nullopt);

  using S = EngineRateSample;
  // The growth is the same as above, but 20 s is under the 30 s minimum.
  EXPECT_EQ(EngineRateMath::tokenRate({S{kSampleTime, 100}, S{kSampleTime + 20, 250}}, 300, 30,
                                      kSampleTime + 20),
            std::nullopt)
      << "span too short";
  EXPECT_EQ(EngineRateMath::tokenRate({S{kSampleTime, 100}}, 300, 30, kSampleTime), std::nullopt);
  // Samples before the window and after now are ignored.
  EXPECT_EQ(EngineRateMath::tokenRate({S{kSampleTime - 400, 0}, S{kSampleTime, 100},
                                       S{kSampleTime + 60, 250}, S{kSampleTime + 90, 9999}},
                                      300, 30, kSampleTime + 60),
            150);
  // Rounded half away from zero: 1 token over 120 s is 0.5 per minute.
  EXPECT_EQ(EngineRateMath::tokenRate({S{kSampleTime, 0}, S{kSampleTime + 120, 1}}, 300, 30,
                                      kSampleTime + 120),
            1);
  EXPECT_EQ(EngineRateMath::tokenRate({S{kSampleTime, 10}, S{kSampleTime + 60, 5}}, 300, 30,
                                      kSampleTime + 60),
            std::nullopt)
      << "shrinking";
  // The difference of the two extremes does not fit in 64 bits, so the subtraction itself has to
  // detect it.
  EXPECT_EQ(EngineRateMath::tokenRate({S{kSampleTime, INT64_MIN}, S{kSampleTime + 60, INT64_MAX}},
                                      300, 30, kSampleTime + 60),
            std::nullopt);
  // Here the growth fits, but half a minute doubles it to about 2^64, past the largest result.
  EXPECT_EQ(EngineRateMath::tokenRate({S{kSampleTime, 0}, S{kSampleTime + 30, INT64_MAX}}, 300, 30,
                                      kSampleTime + 30),
            std::nullopt)
      << "too large";
}

TEST(EngineRateSamples, ResetsCapAndSuspension) {
  EngineRateSampleStore store;
  store.ingest({{"k", 100}}, {}, {}, kSampleTime);
  store.ingest({{"k", 50}}, {}, {}, kSampleTime + 1);
  ASSERT_TRUE(store.samples("k"));
  EXPECT_EQ(*store.samples("k"), (std::vector<EngineRateSample>{{kSampleTime + 1, 50}}))
      << "a smaller value restarts";

  EngineRateSampleStore capped;
  // The 301 values rise, so none restarts the buffer, and the last one pushes out the oldest, 0.
  // That leaves 1 at the front.
  for (int i = 0; i < 301; ++i) capped.ingest({{"k", i}}, {}, {}, kSampleTime + i * 0.01);
  ASSERT_EQ(capped.samples("k")->size(), 300u);
  EXPECT_EQ(capped.samples("k")->front().value, 1);

  store.ingest({{"k", std::nullopt}}, {}, {}, kSampleTime + 2);
  EXPECT_EQ(store.samples("k")->size(), 1u) << "no value, no sample";
  // The reading and the suspension arrive together: 70 is stored first and then cleared, while it
  // stays on as the last value.
  store.ingest({{"k", 70}}, {}, {"k"}, kSampleTime + 3);
  EXPECT_TRUE(store.samples("k")->empty()) << "suspended";
  store.ingest({{"k", 60}}, {}, {}, kSampleTime + 4);
  EXPECT_EQ(store.samples("k")->size(), 1u) << "the last value (70) was kept, so 60 restarts again";
}

TEST(EngineRateSamples, ForgettingAfterTheGrace) {
  EngineRateSampleStore store;
  // One key is only read and the other only alive; either is enough to be tracked.
  store.ingest({{"v", 1}}, {"a"}, {}, kSampleTime);
  EXPECT_EQ(store.trackedKeyCount(), 2u) << "alive keys count without values";
  // Exactly at the 12 s grace both keys remain; a millisecond later both are gone.
  store.ingest({}, {}, {}, kSampleTime + 12);
  EXPECT_EQ(store.trackedKeyCount(), 2u);
  store.ingest({}, {}, {}, kSampleTime + 12.001);
  EXPECT_EQ(store.trackedKeyCount(), 0u);
  EXPECT_FALSE(store.samples("v"));
  store.ingest({{"v", 0}}, {}, {}, kSampleTime + 13);
  EXPECT_EQ(store.samples("v")->size(), 1u) << "the old last value is gone too";
}

}  // namespace
}  // namespace oskel::engine

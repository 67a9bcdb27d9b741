/*
 * Drives the mailbox through its public calls with real rollout text, so decoding is exercised
 * too. Readings are told apart by the second in their timestamp, their bucket or their root, and
 * the bounds are checked by overfilling the box and looking at what comes out.
 */
#include "engine/sources/limits/passive_limit_mailbox.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

// Must be later than the timestamps made by rateLine, since the decoder gives no reading for a
// time in the future.
const Instant kAfterReadings =
    Instant::fromUnixSeconds(1'800'003'600);  // an hour after the readings

// The second must lie between 0 and 59 to give a valid timestamp.
std::string rateLine(int second, const std::string& bucket = "codex", double percent = 10) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "2027-01-15T08:00:%02dZ", second);
  return std::string(R"({"timestamp":")") + stamp +
         R"(","type":"event_msg","payload":{"type":"token_count",)" +
         R"("rate_limits":{"limit_id":")" + bucket + R"(","primary":{"used_percent":)" +
         std::to_string(percent) + "}}}}";
}

TEST(PassiveLimitMailbox, BuffersBoundedReadings) {
  PassiveLimitMailbox box;
  EXPECT_TRUE(box.drain().empty());
  box.acceptCodexLine(rateLine(1), "/r", kAfterReadings);
  box.acceptCodexLine(rateLine(1), "/r", kAfterReadings);
  box.acceptCodexLine(R"({"type":"event_msg","payload":{"type":"agent_message"}})", "/r",
                      kAfterReadings);
  // The repeated line and the message without limits add nothing, which leaves one reading.
  EXPECT_EQ(box.drain().size(), 1u);
  EXPECT_TRUE(box.drain().empty());

  // Nine readings in any order keep the eight newest; the oldest kept one restarts the series.
  for (int s : {5, 1, 9, 3, 7, 2, 8, 4, 6}) box.acceptCodexLine(rateLine(s), "/r", kAfterReadings);
  // The reading that was marked, met again, is no new reading.
  box.acceptCodexLine(rateLine(2), "/r", kAfterReadings);
  const auto kept = box.drain();
  ASSERT_EQ(kept.size(), 8u);
  // Of the seconds 1 to 9, the first was dropped, so the reading at second 2 is now the front and
  // bears the mark.
  EXPECT_TRUE(kept[0].breaksProjectionSeries);
  EXPECT_FALSE(kept[1].breaksProjectionSeries);
  // Seconds 2 and 9 are seven apart, which shows that the newest eight were kept and came out
  // sorted.
  EXPECT_EQ(kept[0].observedAt, kept[7].observedAt - 7);
}

TEST(PassiveLimitMailbox, RootAndBucketBounds) {
  PassiveLimitMailbox box;
  for (int r = 0; r < 64; ++r)
    box.acceptCodexLine(rateLine(1), "/r" + std::to_string(r), kAfterReadings);
  // A 65th root is refused, yet a second bucket under the known root /r0 is still taken, so 64 + 1
  // readings come out.
  box.acceptCodexLine(rateLine(1), "/r64", kAfterReadings);
  box.acceptCodexLine(rateLine(1, "other"), "/r0", kAfterReadings);
  const auto all = box.drain();
  EXPECT_EQ(all.size(), 65u);
  EXPECT_TRUE(
      std::none_of(all.begin(), all.end(), [](const auto& o) { return o.sourceRoot == "/r64"; }));

  // A reading without windows has no scope to take a bucket from and falls under the fixed key.
  PassiveLimitObservation bare;
  EXPECT_EQ(PassiveLimitMailbox::bucketKey(bare), "account-metadata");
}

TEST(PassiveLimitMailbox, Rollouts) {
  PassiveLimitMailbox box;
  std::vector<LimitRolloutLocator> five;
  for (int i = 0; i < 5; ++i)
    five.push_back({"/r/f" + std::to_string(i), "/r", kAfterReadings + i});
  box.offerRollouts(five);
  const auto files = box.rolloutFiles();
  // Only the two most recently modified files of a root are kept, newest first.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].file, "/r/f4");
  EXPECT_EQ(files[1].file, "/r/f3");

  std::vector<LimitRolloutLocator> many;
  for (int r = 0; r < 70; ++r)
    many.push_back({"/x" + std::to_string(r) + "/f", "/x" + std::to_string(r), kAfterReadings});
  box.offerRollouts(many);
  // The root /r already holds one of the 64 places, so 63 of the 70 new roots fit, with one file
  // each next to the two of /r.
  EXPECT_EQ(box.rolloutFiles().size(), 2u + 63u);
}

}  // namespace
}  // namespace oskel::engine

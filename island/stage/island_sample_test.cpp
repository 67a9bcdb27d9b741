/*
 * Holds the made-up island to fixed numbers: its frame with all teams at work, with one finished
 * and with none, and its panel input. Both are built from the time passed in, so the expected
 * times are offsets from it.
 */
#include "island/stage/island_sample.h"

#include <gtest/gtest.h>

namespace oskel::island {
namespace {

TEST(IslandSample, FrameCountsAndTheFinishedTeam) {
  const std::int64_t at = 1'800'000'000'000;
  auto plain = IslandSample::Frame(4, at, true, false);
  EXPECT_EQ(plain.Counts, (common::Counts{7, 5, 5}));
  ASSERT_EQ(plain.TeamItems().size(), 5u);
  EXPECT_EQ(plain.TeamItems()[0].Id, "sample-0");
  // Five minutes in milliseconds before the frame's time.
  EXPECT_EQ(plain.TeamItems()[0].ArrivedAt, at - 5 * 60000);
  // The fifth run is the only member of team 2 but keeps its run number.
  const auto& website = plain.TeamItems()[2].MemberItems();
  ASSERT_EQ(website.size(), 1u);
  EXPECT_EQ(website[0].Id, "sample-run-4");
  EXPECT_EQ(website[0].Activity, std::nullopt) << "a waiting run has no member activity";
  EXPECT_EQ(website[0].Since, at - 12 * 60000);

  auto finished = IslandSample::Frame(5, at, true, true);
  // Against the plain frame, one run and one team fewer are at work and one more has finished: 7,
  // 5, 5 becomes 6, 4, 6.
  EXPECT_EQ(finished.Counts, (common::Counts{6, 4, 6}));
  const auto& notes = finished.TeamItems()[3];
  EXPECT_EQ(notes.State, common::TeamState::Finished);
  EXPECT_EQ(notes.Agents, 0);
  // The finished team counts no agents but still lists its member, now finished and without an
  // activity.
  ASSERT_EQ(notes.MemberItems().size(), 1u);
  EXPECT_EQ(notes.MemberItems()[0].State, common::MemberState::Finished);
  EXPECT_EQ(notes.MemberItems()[0].Activity, std::nullopt);
  EXPECT_TRUE(common::Frame::SameTeam(finished.TeamItems()[0], plain.TeamItems()[0]))
      << "the other teams stay";

  // Leaving out the teams wins over asking for a finished one, and the counts drop to zero too.
  auto empty = IslandSample::Frame(6, at, false, true);
  EXPECT_TRUE(empty.TeamItems().empty());
  EXPECT_EQ(empty.Counts, (common::Counts{0, 0, 0}));
}

TEST(IslandSample, PanelInput) {
  const std::int64_t now = 1'800'000'000'000;
  auto p = IslandSample::Panel(now, true);
  // Six running and one waiting make up the seven agents; the waiting one is not counted as
  // running.
  EXPECT_EQ(p.Running, 6);
  EXPECT_EQ(p.Waiting, 1);
  EXPECT_TRUE(p.Names);
  ASSERT_EQ(p.AgentItems().size(), 7u);
  EXPECT_EQ(p.AgentItems()[4].Activity, motion::PanelActivity::Waiting);
  EXPECT_EQ(p.AgentItems()[3].Vendor, "openai");
  EXPECT_EQ(p.AgentItems()[6].LastActivityAt, now - 6000);
  const auto& hours = p.Today().HourItems();
  ASSERT_EQ(hours.size(), 24u);
  std::int64_t want[] = {0, 48000, 96000, 12000};
  for (int h = 0; h < 4; ++h)
    EXPECT_EQ(hours[static_cast<std::size_t>(h)].Output->Value, want[h]) << h;
  // The 24 entries run from oldest to newest, and the last ends at the time passed in.
  EXPECT_EQ(hours.back().End, now);
  EXPECT_EQ(p.Today().ApiValue->MinorUnits, 4123);
  EXPECT_EQ(p.Today().ModelItems()[2].Output->Value, 34567);
}

}  // namespace
}  // namespace oskel::island

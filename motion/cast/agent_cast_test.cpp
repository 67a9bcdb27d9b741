#include "motion/cast/agent_cast.h"

#include <gtest/gtest.h>

namespace oskel::motion {
namespace {

// A frame in which `working` agents of team T work; `listed` are other members.
CastDelivery castFrame(double at, std::vector<CastRun> working,
                       std::vector<std::string> listed = {}, OrdinalMap<double> finished = {},
                       bool withTeam = true) {
  CastDelivery d;
  d.At = at;
  if (withTeam) d.Teams["T"] = CastTeam{7, 99};
  for (const CastRun& r : working) {
    d.Runs["T"].push_back(r);
    d.Members.insert(r.Id);
    d.Seen[r.Id] = at;
  }
  for (const std::string& id : listed) d.Members.insert(id);
  for (const auto& [id, time] : finished) {
    d.Members.insert(id);
    d.Finished[id] = time;
  }
  return d;
}

TEST(AgentCast, SeatsGoByStartThenIdAndFreedSlotsAreReused) {
  AgentCast cast;
  cast.Deliver(castFrame(100, {{"none", std::nullopt}, {"late", 50.0}, {"b", 10.0}, {"a", 10.0}}));
  EXPECT_EQ(cast.Slot("T", "a"), 0);
  EXPECT_EQ(cast.Slot("T", "b"), 1);
  EXPECT_EQ(cast.Slot("T", "late"), 2);
  EXPECT_EQ(cast.Slot("T", "none"), 3);
  EXPECT_EQ(cast.Slot("U", "a"), std::nullopt);

  cast.Deliver(
      castFrame(110, {{"b", 10.0}, {"late", 50.0}, {"none", std::nullopt}}, {}, {{"a", 110}}));
  EXPECT_EQ(cast.Slot("T", "a"), std::nullopt);  // finished: freed in that delivery
  cast.Deliver(
      castFrame(120, {{"b", 10.0}, {"late", 50.0}, {"none", std::nullopt}, {"new", 115.0}}));
  EXPECT_EQ(cast.Slot("T", "new"), 0);
  EXPECT_EQ(cast.Slot("T", "b"), 1);
  EXPECT_EQ(cast.Slot("T", "none"), 3);
}

TEST(AgentCast, SeatsLingerSixHundredSecondsAndWhileListed) {
  AgentCast cast;
  cast.Deliver(castFrame(0, {{"gone", 0.0}, {"leaving", 0.0}}));
  cast.Deliver(castFrame(600, {}, {"leaving"}));
  EXPECT_EQ(cast.Slot("T", "gone"), 0);  // exactly 600 s: still held
  cast.Deliver(castFrame(600.5, {}, {"leaving"}));
  EXPECT_EQ(cast.Slot("T", "gone"), std::nullopt);
  cast.Deliver(castFrame(5000, {}, {"leaving"}));
  EXPECT_EQ(cast.Slot("T", "leaving"), 1);  // listed, not working, not finished
}

TEST(AgentCast, TeamFactsOutliveTheTeamsFrames) {
  AgentCast cast;
  cast.Deliver(castFrame(0, {{"a", 0.0}}));
  const PackInfo pack = PackInfo::Default();
  std::optional<int> face = cast.Faces().Face("a", pack);
  ASSERT_TRUE(face);
  cast.Deliver(castFrame(10, {}, {}, {}, false));  // the team left the frame; a lingers
  EXPECT_EQ(cast.Slot("T", "a"), 0);
  EXPECT_EQ(cast.Faces().Face("a", pack), face);
}

TEST(AgentCast, RestoreKeepsExistingSeatsAndSkipsNegativeSlots) {
  AgentCast cast;
  cast.Deliver(castFrame(100, {{"a", 0.0}}));
  CastSaved saved{
      50, std::make_shared<const SeatTable>(SeatTable{{"T", {{"a", 4}, {"b", -1}, {"c", 2}}}}),
      nullptr, nullptr, nullptr};
  cast.Restore(saved, 120);
  EXPECT_EQ(cast.Slot("T", "a"), 0);
  EXPECT_EQ(cast.Slot("T", "b"), std::nullopt);
  EXPECT_EQ(cast.Slot("T", "c"), 2);
  cast.Deliver(castFrame(50 + 600, {{"a", 0.0}}));
  EXPECT_EQ(cast.Slot("T", "c"), 2);  // restored seats count as seen at the saved time
  cast.Deliver(castFrame(50 + 601, {{"a", 0.0}}));
  EXPECT_EQ(cast.Slot("T", "c"), std::nullopt);
}

TEST(AgentCast, SnapshotsOnlyOnChangeAndAgainAfterAFailedSave) {
  AgentCast cast;
  cast.Deliver(castFrame(0, {{"a", 0.0}, {"b", 1.0}}));
  cast.Faces().Face("a", PackInfo::Default());  // the pack's book exists now
  std::optional<CastSaved> first = cast.Snapshot(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Seats->at("T").size(), 2u);
  EXPECT_FALSE(cast.Snapshot(1));  // in flight, nothing changed
  cast.Saved(*first, false);
  std::optional<CastSaved> again = cast.Snapshot(2);  // the failed save is offered again
  ASSERT_TRUE(again);
  cast.Saved(*again, true);
  EXPECT_FALSE(cast.Snapshot(3));
  // b leaves and is forgotten after its linger: its face moves to the
  // remembered ones and its seat goes, so the cast changes.
  cast.Deliver(castFrame(700, {{"a", 0.0}}));
  std::optional<CastSaved> changed = cast.Snapshot(700);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->Seats->at("T").contains("b"));
  EXPECT_TRUE(changed->Ended->at(PackInfo::Default().Id).contains("b"));
  cast.Saved(*changed, true);
  // Time passes with the same seats and worn faces: no snapshot.
  cast.Deliver(castFrame(700 + 86401, {{"a", 0.0}}, {"x"}));
  EXPECT_FALSE(cast.Snapshot(700 + 86401));
}

}  // namespace
}  // namespace oskel::motion

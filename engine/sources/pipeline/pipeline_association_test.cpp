/*
 * Checks how the association table records, refuses and evicts runs, with all times placed around
 * one fixed instant. The table is shared by the whole process, so the fixture empties it before
 * and after each test. The eviction tests depend on exact counts and on the order of registration,
 * because each new registration may itself prune.
 */
#include "engine/sources/pipeline/pipeline_association.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

namespace PA = PipelineAssociation;
const base::Instant kT = base::Instant::fromUnixSeconds(1'750'000'000);

// By default a run starts 1000 s before kT and has no end, so it counts as live until 2 s after
// its last sighting.
PA::Binding binding(const std::string& key, const std::string& out, base::Instant seen,
                    std::optional<base::Instant> ended = std::nullopt,
                    base::Instant start = kT - 1000) {
  return PA::Binding{key,   "/c.yaml", "c",  out, "out", "vantoro.agent:run_request",
                     start, seen,      ended};
}

class PipelineAssociationTest : public ::testing::Test {
 protected:
  void SetUp() override { PA::resetForTesting(); }
  void TearDown() override { PA::resetForTesting(); }
};

TEST_F(PipelineAssociationTest, FirstRegistrationFixesTheRun) {
  PA::registerBinding(binding("k", "/a", kT));
  // Same key, other folder: the folder is ignored and only the sighting moves. The next call
  // brings an older sighting, which must not move it back.
  PA::registerBinding(binding("k", "/b", kT + 5));
  PA::registerBinding(binding("k", "/b", kT + 1));
  EXPECT_EQ(PA::lookup("k")->outputDir, "/a");
  EXPECT_EQ(PA::lookup("k")->lastSeenAt, kT + 5);
  PA::markEnded("k", kT + 10);
  PA::markEnded("k", kT + 20);
  EXPECT_EQ(PA::lookup("k")->endedAt, kT + 10);
  PA::markEnded("k", kT + 8);
  EXPECT_EQ(PA::lookup("k")->endedAt, kT + 8);
  PA::markEnded("unknown", kT);
  EXPECT_FALSE(PA::lookup("unknown"));
  EXPECT_TRUE(PA::entries("/nowhere").empty());
  EXPECT_TRUE(PA::entries("/a/").empty());  // compared as texts
}

TEST_F(PipelineAssociationTest, CapacityAndTombstones) {
  // Pruning is attempted along the way but evicts nothing, since every run was seen at kT and is
  // live. The table therefore fills to its hard capacity of 256.
  for (int i = 0; i < 256; ++i)
    PA::registerBinding(binding("k" + std::to_string(i), "/o" + std::to_string(i), kT));
  EXPECT_TRUE(PA::lookup("k255"));
  PA::registerBinding(binding("new", "/full", kT));
  EXPECT_FALSE(PA::lookup("new"));
  EXPECT_TRUE(PA::isTombstoned("/full"));
  // A known run is still refreshed when the table is full, because that path returns before the
  // capacity check.
  PA::registerBinding(binding("k0", "/o0", kT + 1));
  EXPECT_EQ(PA::lookup("k0")->lastSeenAt, kT + 1);
}

TEST_F(PipelineAssociationTest, PruningEvictsLoneEndedRunsEarliestFirst) {
  for (int i = 0; i < 62; ++i)
    PA::registerBinding(binding("live" + std::to_string(i), "/l" + std::to_string(i), kT));
  // Registered with 62, 63 and 64 runs held, so none of these three calls evicts anything.
  PA::registerBinding(binding("e1", "/e1", kT - 500, kT - 300));
  PA::registerBinding(binding("e2", "/e2", kT - 500, kT - 200));
  PA::registerBinding(binding("e3", "/e3", kT - 500, kT - 100));
  PA::registerBinding(binding("new", "/n", kT));  // 65 held: two go, leaving 63, then the new one
  EXPECT_FALSE(PA::lookup("e1"));
  EXPECT_FALSE(PA::lookup("e2"));
  EXPECT_TRUE(PA::lookup("e3"));
  EXPECT_TRUE(PA::lookup("new"));
}

TEST_F(PipelineAssociationTest, OverlappingRunsOfOneFolderAreKeptAndGraceCounts) {
  for (int i = 0; i < 63; ++i)
    PA::registerBinding(binding("live" + std::to_string(i), "/l" + std::to_string(i), kT));
  // These two lived from kT - 900 and kT - 800 until kT - 300 in one folder. They ended long ago,
  // but their overlap protects them from eviction.
  PA::registerBinding(binding("a", "/shared", kT - 500, kT - 300, kT - 900));
  PA::registerBinding(binding("b", "/shared", kT - 500, kT - 300, kT - 800));
  PA::registerBinding(binding("graced", "/g", kT - 2));
  PA::registerBinding(binding("new", "/n", kT));
  EXPECT_TRUE(PA::lookup("a"));
  EXPECT_TRUE(PA::lookup("b"));
  EXPECT_TRUE(PA::lookup("graced"));  // last seen 2 s ago: still live
  EXPECT_TRUE(PA::lookup("new"));
  // Four runs are in excess here (67 held, target 63), yet only "graced" qualifies, so it alone is
  // removed.
  PA::registerBinding(binding("new2", "/n2", kT + 1));  // now 3 s: evictable
  EXPECT_FALSE(PA::lookup("graced"));
}

}  // namespace
}  // namespace oskel::engine

/*
 * Fixes the exact outputs of the hash, the generator and the face picks, since a changed constant
 * or shuffle step would give teams different faces for the same inputs. Further cases cover empty
 * and single-drawing packs.
 */
#include "motion/vocabulary/team_faces.h"

#include <gtest/gtest.h>

#include <set>

namespace oskel::motion {
namespace {

TEST(TeamFaces, PublishedHashVectors) {
  EXPECT_EQ(TeamFaces::Fnv(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(TeamFaces::Fnv("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(TeamFaces::Fnv("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(TeamFaces::Fnv("a\xFF"),
            TeamFaces::Fnv("a\xEF\xBF\xBD"));  // ill-formed bytes hash as U+FFFD

  std::uint64_t state = 0;
  EXPECT_EQ(TeamFaces::SplitMix(state), 0xe220a8397b1dcdafULL);
  // From state 0, one step leaves the generator's increment itself in state, which shows that the
  // caller's variable is advanced.
  EXPECT_EQ(state, 0x9e3779b97f4a7c15ULL);
  EXPECT_EQ(TeamFaces::SplitMix(state), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(TeamFaces::SplitMix(state), 0x06c45d188009454fULL);
}

TEST(TeamFaces, Drawing) {
  // Home is 5 % 4 = 1, draws 1 to 3 visit 3, 0 and 2, and draw 4 starts that order again.
  const int expected[] = {1, 3, 0, 2, 3, 0, 2};
  for (int draw = 0; draw < 7; ++draw)
    EXPECT_EQ(TeamFaces::Drawing(5, 0, draw, 4), expected[draw]) << draw;
  for (int draw : {-1, 0, 1, 9}) {
    EXPECT_EQ(TeamFaces::Drawing(7, 3, draw, 0), 0);
    EXPECT_EQ(TeamFaces::Drawing(7, 3, draw, -2), 0);
    EXPECT_EQ(TeamFaces::Drawing(7, 3, draw, 1), 0);
  }
  // Draws 1..n visit every drawing but home exactly once, whatever the seed.
  for (std::uint64_t seed : {0ULL, 42ULL, ~0ULL}) {
    std::set<int> seen;
    for (int draw = 1; draw <= 9; ++draw) seen.insert(TeamFaces::Drawing(~0ULL, seed, draw, 10));
    // Nine draws giving nine different values means no repeat before the others run out.
    EXPECT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen.count(static_cast<int>(~0ULL % 10)), 0u);
  }
}

TEST(TeamFaces, ReservedFace) {
  EXPECT_EQ(HomeFace::Reserved(0), std::nullopt);
  EXPECT_EQ(HomeFace::Reserved(1), std::nullopt);
  EXPECT_EQ(HomeFace::Reserved(2), 0);
}

}  // namespace
}  // namespace oskel::motion

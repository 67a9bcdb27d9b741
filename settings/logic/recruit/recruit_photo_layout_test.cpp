/*
 * Tests the team-photo arrangement and the stage's height with worked figures, mostly on a 900 ×
 * 420 stage. Exact values are checked where no jitter applies; where it does, the tolerance is the
 * most the jitter can add. Further cases cover unusable sizes, extreme proportions and the
 * half-DIP threshold of the column.
 */
#include "settings/logic/recruit/recruit_photo_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace oskel::settings {
namespace {

TEST(RecruitPhotoLayoutTest, RowsGoFromManySmallAtTheBackToFewLargeInFront) {
  struct Case {
    std::int32_t count;
    double width, height;
    std::vector<std::int32_t> rows;
  };
  // For 4 on 2000 × 300, sqrt(0.96) rounds to one row and is raised to two; the shares 2.67 and
  // 1.33 then round to 3 and 1.
  const Case cases[] = {
      {12, 900, 420, {5, 4, 3}},  // 6, 4, 3 before one goes from the back row
      {10, 900, 420, {5, 3, 2}},  // no balancing needed
      {4, 2000, 300, {3, 1}},     // wide and short: still two rows
      {2, 900, 420, {1, 1}},     {1, 900, 420, {1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecruitPhotoLayout::RowCounts(c.count, c.width, c.height), c.rows)
        << c.count << " on " << c.width << " x " << c.height;
    auto places = RecruitPhotoLayout::Layout(c.count, c.width, c.height);
    ASSERT_EQ(places.size(), static_cast<std::size_t>(c.count));
    // Back row first; sizes grow towards the front.
    for (std::size_t i = 1; i < places.size(); ++i) {
      EXPECT_LE(places[i - 1].Row, places[i].Row);
      // Sizes are equal within a row, so growth can be asked for only where the row changes.
      if (places[i - 1].Row < places[i].Row) {
        EXPECT_LT(places[i - 1].Size, places[i].Size);
      }
    }
  }
  // A tall stage with many characters has at most six rows.
  EXPECT_EQ(RecruitPhotoLayout::RowCounts(20, 300, 2000).size(), 6u);
  // sqrt(5000 / 300 × 40 × 1.6) is about 33 rows, cut to 6.
  EXPECT_EQ(RecruitPhotoLayout::RowCounts(40, 300, 5000).size(), 6u);
}

TEST(RecruitPhotoLayoutTest, PlacesAreTheSameOnEveryRedraw) {
  auto a = RecruitPhotoLayout::Layout(12, 900, 420);
  EXPECT_EQ(a, RecruitPhotoLayout::Layout(12, 900, 420));
  // 900 × 420, back row: size min(0.5 × 420 × 0.4, 900 × 1.3 / 5) = 84;
  // its feet line o = max(84 + 32, 0.32 × 420) = 134.4.
  EXPECT_DOUBLE_EQ(a[0].Size, 84);
  // The jitter moves the feet by at most 0.06 of the size, here 5.04 DIP; the tiny extra allows
  // for rounding.
  EXPECT_NEAR(a[0].Feet, 134.4, 0.06 * 84 + 1e-9);
  // The front row's feet line is 6 % below the bottom edge.
  EXPECT_NEAR(a.back().Feet, 1.06 * 420, 0.06 * a.back().Size + 1e-9);
  std::set<double> xs;
  for (const auto& p : a) xs.insert(p.X);
  // A set drops equal values, so its full size shows that no two characters share a centre.
  EXPECT_EQ(xs.size(), a.size());
}

TEST(RecruitPhotoLayoutTest, OneCharacterStandsCentredWithItsFeetBelowTheEdge) {
  auto one = RecruitPhotoLayout::Layout(1, 900, 420);
  ASSERT_EQ(one.size(), 1u);
  // A single character is placed without jitter, so the whole record can be compared exactly: 0.4
  // × 420 = 168 and half of 900.
  EXPECT_EQ(one[0], (RecruitPhotoLayout::Place{0, 168, 1.06 * 420, 450}));
}

TEST(RecruitPhotoLayoutTest, NothingOnAStageWithoutCharactersOrSize) {
  EXPECT_TRUE(RecruitPhotoLayout::Layout(0, 900, 420).empty());
  EXPECT_TRUE(RecruitPhotoLayout::Layout(-3, 900, 420).empty());
  EXPECT_TRUE(RecruitPhotoLayout::Layout(5, 0, 420).empty());
  EXPECT_TRUE(RecruitPhotoLayout::Layout(5, 900, -1).empty());
  // NaN fails the "greater than zero" test, while infinity passes it and needs the check for
  // finite sides.
  EXPECT_TRUE(RecruitPhotoLayout::Layout(5, NAN, 420).empty());
  EXPECT_TRUE(RecruitPhotoLayout::Layout(5, INFINITY, 420).empty());
  // Extreme proportions still give one place per character.
  EXPECT_EQ(RecruitPhotoLayout::Layout(40, 1e-9, 1e9).size(), 40u);
  // The first stage gives a row figure of about 8e9, too large for a 32-bit integer, so it must be
  // clamped before the cast; the second gives almost 0 and is raised to two rows.
  EXPECT_EQ(RecruitPhotoLayout::Layout(40, 1e9, 1e-9).size(), 40u);
}

TEST(RecruitPhotoLayoutTest, TheCoprimeStepVisitsEveryCharacterOncePerRound) {
  // 7 shares a factor with itself, so 5 is next; 35 rules out both 7 and 5 and gets 11. The last
  // product contains all five candidates and falls back to 1.
  const std::pair<std::int32_t, std::int32_t> cases[] = {{7, 5},
                                                         {35, 11},
                                                         {1, 7},
                                                         {0, 1},
                                                         {-4, 1},
                                                         {12, 7},
                                                         {5 * 7 * 11 * 13, 3},
                                                         {3 * 5 * 7 * 11 * 13, 1}};
  for (auto [count, step] : cases) EXPECT_EQ(RecruitPhotoLayout::Coprime(count), step) << count;
  for (std::int32_t n : {1, 2, 7, 12, 35, 40}) {
    std::set<std::int32_t> seen;
    // Multiplying by a step without a common factor only reorders the remainders, so n turns give
    // n different ones.
    for (std::int32_t i = 0; i < n; ++i) seen.insert((RecruitPhotoLayout::Coprime(n) * i) % n);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(n));
  }
}

TEST(RecruitColumnTest, TheStageTakesWhatTheFirstScreenLeavesWithinLimits) {
  RecruitColumn column;
  EXPECT_EQ(column.StageHeight(0), 300);  // no column yet, nothing else
  EXPECT_TRUE(column.SetColumn(1000));
  EXPECT_EQ(column.StageHeight(200), 800);  // floor(1000 - 200)
  EXPECT_EQ(column.StageHeight(900), 380);  // round(0.38 × 1000)
  // 799.5 is rounded down, so the stage never takes more than the rest leaves here.
  EXPECT_EQ(column.StageHeight(200.5), 799);
  // Within half a DIP nothing changes.
  EXPECT_FALSE(column.SetColumn(1000.4));
  EXPECT_EQ(column.Column(), 1000);
  // Measured from 1000, not from the 1000.4 turned down before it: 0.6 is enough.
  EXPECT_TRUE(column.SetColumn(1000.6));
  EXPECT_FALSE(column.SetColumn(NAN));
  RecruitColumn small;
  (void)small.SetColumn(250);
  // 38 % of 250 is 95 and the whole column is only 250, so the fixed minimum of 300 decides.
  EXPECT_EQ(small.StageHeight(0), 300);
}

}  // namespace
}  // namespace oskel::settings

#include "island/platform/tray_art.h"

#include <gtest/gtest.h>

#include <cmath>

namespace oskel::island {
namespace {

std::uint32_t At(const std::vector<std::uint32_t>& px, int size, int x, int y) {
  return px[static_cast<std::size_t>(y) * size + x];
}

TEST(TrayArt, PicturesAt16And32) {
  for (int size : {16, 32}) {
    SCOPED_TRACE(size);
    auto px = TrayArt::Create(size);
    ASSERT_TRUE(px);
    ASSERT_EQ(px->size(), static_cast<std::size_t>(size * size));
    for (int x = 0; x < size; ++x) {
      EXPECT_EQ(At(*px, size, x, 0) >> 24, 0u);         // top row outside the capsule
      EXPECT_EQ(At(*px, size, x, size - 1) >> 24, 0u);  // bottom row too
    }
    int c = size / 2;
    // The plate at the right-hand middle is opaque dark grey.
    EXPECT_EQ(At(*px, size, size * 7 / 8, c), 0xFF121214u);
    // The capsule reaches half a pixel from the sides: the edge pixels beside
    // the middle are about half covered (the middle line runs between rows).
    EXPECT_NEAR(static_cast<double>(At(*px, size, 0, c) >> 24), 128, 8);
    EXPECT_NEAR(static_cast<double>(At(*px, size, size - 1, c) >> 24), 128, 8);
    EXPECT_EQ(At(*px, size, 0, c), At(*px, size, size - 1, c));
    // Inside the head, away from the eyes: pink-orange, never grey or white.
    std::uint32_t head =
        At(*px, size, static_cast<int>(0.36 * size), static_cast<int>(c + 0.15 * size));
    EXPECT_EQ(head >> 24, 255u);
    EXPECT_EQ((head >> 16) & 0xFF, 255u);
    EXPECT_GT((head >> 8) & 0xFF, 92u);
    EXPECT_LT((head >> 8) & 0xFF, 150u);
  }
  // A white eye at 32 px: radius 1.76, centred left of the head's middle.
  auto px = TrayArt::Create(32);
  double R = 0.22 * 32;
  std::uint32_t eye =
      At(*px, 32, static_cast<int>(0.36 * 32 - 0.32 * R), static_cast<int>(16 - 0.1 * R));
  EXPECT_EQ(eye & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_FALSE(TrayArt::Create(0));
  EXPECT_FALSE(TrayArt::Create(5000));
}

TEST(TrayArt, RoundedRectDistance) {
  EXPECT_DOUBLE_EQ(TrayArt::RoundedRectDistance(8, 8, 8, 8, 7.5, 5, 5), -5);
  EXPECT_DOUBLE_EQ(TrayArt::RoundedRectDistance(20, 8, 8, 8, 7.5, 5, 5), 4.5);
  EXPECT_NEAR(TrayArt::RoundedRectDistance(16, 16, 8, 8, 7.5, 5, 5), std::hypot(5.5, 8) - 5, 1e-12);
}

}  // namespace
}  // namespace oskel::island

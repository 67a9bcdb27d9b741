/*
 * Takes encoded icons apart byte by byte and compares them with the layout worked out separately
 * here. `Marked` pictures carry two known pixels in opposite corners' rows, so a flipped row
 * order, premultiplied colour or wrong mask bit shows up. Pictures that the format cannot hold are
 * tried one fault at a time.
 */
#include "rig/gfx/ico_file.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "rig/gfx/cairo_renderer.h"

namespace oskel::rig::gfx {
namespace {

using comp::Pixels;

// The casts to unsigned keep a byte such as 0x80 from being sign-extended into the higher bits.
std::uint32_t U16(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}
std::uint32_t U32(const std::string& b, std::size_t at) {
  return U16(b, at) | U16(b, at + 2) << 16;
}

// A square picture: transparent but for a half-transparent red pixel at
// (1, 0) and an opaque blue one at (0, side - 1), premultiplied.
Pixels Marked(int side) {
  Pixels p = Pixels::Make(side, side);
  std::uint8_t* red = p.Row(0) + 4;
  red[2] = 100, red[3] = 128;  // straight red: 100 * 255 / 128 = 199
  std::uint8_t* blue = p.Row(side - 1);
  blue[0] = 255, blue[3] = 255;
  return p;
}

TEST(IcoFile, HoldsEverySizeAsTheShellReadsIt) {
  // 20, 24 and 48 are not multiples of 32, so their mask rows need padding (48 bits fill 6 of 8
  // bytes); 256 takes the PNG route.
  const std::vector<int> sides{16, 20, 24, 32, 48, 256};
  std::vector<Pixels> pictures;
  for (int side : sides) pictures.push_back(Marked(side));
  auto ico = EncodeIco(pictures);
  ASSERT_TRUE(ico) << ico.error().message;
  const std::string& b = *ico;
  ASSERT_GE(b.size(), 6 + 16 * sides.size());
  EXPECT_EQ(U16(b, 0), 0u);
  EXPECT_EQ(U16(b, 2), 1u);
  ASSERT_EQ(U16(b, 4), sides.size());
  std::size_t expectedOffset = 6 + 16 * sides.size();
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const std::size_t e = 6 + 16 * i;
    const int side = sides[i];
    SCOPED_TRACE(side);
    EXPECT_EQ(static_cast<std::uint8_t>(b[e]), side == 256 ? 0 : side);
    EXPECT_EQ(static_cast<std::uint8_t>(b[e + 1]), side == 256 ? 0 : side);
    EXPECT_EQ(U16(b, e + 4), 1u);
    EXPECT_EQ(U16(b, e + 6), 32u);
    const std::uint32_t size = U32(b, e + 8), offset = U32(b, e + 12);
    EXPECT_EQ(offset, expectedOffset);
    // Asserted before the image is cut out, so a bad offset ends the test instead of throwing from
    // `substr`.
    ASSERT_LE(std::size_t{offset} + size, b.size());
    expectedOffset += size;
    const std::string image = b.substr(offset, size);
    if (side == 256) {
      auto png = DecodePng(image);
      ASSERT_TRUE(png) << png.error().message;
      ASSERT_EQ(png->Width, 256);
      // Byte 7 of the top row is the alpha of the pixel at (1, 0).
      EXPECT_EQ(png->Row(0)[4 + 3], 128);
      EXPECT_EQ(png->Row(255)[0], 255);
      continue;
    }
    const int maskRow = (side + 31) / 32 * 4;
    // For a side of 16 that is 40 + 1024 + 64 = 1128 bytes.
    ASSERT_EQ(image.size(), 40u + side * side * 4 + maskRow * side);
    EXPECT_EQ(U32(image, 0), 40u);
    EXPECT_EQ(U32(image, 4), static_cast<std::uint32_t>(side));
    EXPECT_EQ(U32(image, 8), static_cast<std::uint32_t>(2 * side));
    EXPECT_EQ(U16(image, 14), 32u);
    // Rows bottom up, alpha straight.
    auto pixel = [&](int x, int y) {
      // The row y lies side - 1 - y rows into the data, so the top row comes last.
      return image.substr(40 + ((side - 1 - y) * side + x) * 4, 4);
    };
    // The length is given because the text holds zero bytes. C7 is 199, the straight red, and 80
    // is the alpha of 128.
    EXPECT_EQ(pixel(1, 0), std::string("\0\0\xC7\x80", 4));
    EXPECT_EQ(pixel(0, side - 1), std::string("\xFF\0\0\xFF", 4));
    EXPECT_EQ(pixel(0, 0), std::string(4, '\0'));
    // The mask: set where nothing shows, clear under either marked pixel.
    auto masked = [&](int x, int y) {
      auto byte =
          static_cast<std::uint8_t>(image[40 + side * side * 4 + (side - 1 - y) * maskRow + x / 8]);
      // Brings the pixel's bit down to bit 0: x = 1 shifts by 6.
      return (byte >> (7 - x % 8) & 1) == 1;
    };
    EXPECT_TRUE(masked(0, 0));
    EXPECT_FALSE(masked(1, 0));
    EXPECT_FALSE(masked(0, side - 1));
    // The blue pixel is at the left end of this row, so its right end is still clear.
    EXPECT_TRUE(masked(side - 1, side - 1));
  }
  // The images follow one another without gaps, and nothing comes after the last.
  EXPECT_EQ(expectedOffset, b.size());
}

TEST(IcoFile, RefusesPicturesAnIconCannotHold) {
  struct Case {
    const char* what;
    std::vector<Pixels> pictures;
  } cases[] = {
      {"none", {}},
      {"not square", {Pixels::Make(16, 15)}},
      {"too large", {Pixels::Make(257, 257)}},
      {"no pixels", {Pixels{16, 16, nullptr}}},
      {"one size twice", {Pixels::Make(16, 16), Pixels::Make(16, 16)}},
  };
  for (const auto& c : cases) {
    auto ico = EncodeIco(c.pictures);
    // The case's name tells which picture was let through.
    EXPECT_FALSE(ico) << c.what;
  }
}

}  // namespace
}  // namespace oskel::rig::gfx

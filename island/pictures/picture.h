#pragma once
// Pixel work on pictures of the island (premultiplied or straight BGRA, rows
// top to bottom) and our own PNG writer. Every operation but `Paste` returns
// a new picture and leaves its input alone; pictures share their bytes, so a
// picture that stands many times in a list costs one copy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rig/comp/values.h"

namespace oskel::island {

using rig::comp::Pixels;

// An opaque ground colour: red, green, blue.
struct Rgb {
  std::uint8_t R = 0, G = 0, B = 0;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kStillGround{238, 238, 238};  // the light grey of stills
inline constexpr Rgb kFilmGround{196, 198, 202};   // recordings, films and demonstration stills
inline constexpr Rgb kSheetGround{255, 255, 255};  // contact sheets

// Content bounds in pixels of the picture they were measured on.
struct PixelBounds {
  std::int32_t X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const PixelBounds&) const = default;
};

namespace Picture {

// The box around every pixel whose alpha is not 0; the whole picture when
// none is.
PixelBounds AlphaBounds(const Pixels& pixels);
// Composited over the opaque colour (premultiplied input).
Pixels Over(const Pixels& pixels, Rgb colour);
// Premultiplied alpha turned straight; transparent pixels become 0, 0, 0, 0.
Pixels Straight(const Pixels& pixels);
// A width × height cut at (x, y); what lies outside the source is the colour.
Pixels Crop(const Pixels& pixels, int x, int y, int width, int height, Rgb colour);
// Enlarged by a whole factor, each pixel repeated factor × factor times.
Pixels Nearest(const Pixels& pixels, int factor);

// The PNG file of the picture (8-bit RGBA, no filtering, one IDAT chunk).
// Alpha is written as stored. Throws std::runtime_error for a picture with
// no pixels or fewer bytes than its size says.
std::string EncodePng(const Pixels& pixels);
// Writes the PNG beside `path` and renames it over any file there, so a
// failure never leaves a partial picture. Throws std::runtime_error.
void SavePng(const Pixels& pixels, const std::string& path);

// The writer's pieces: a signed 32-bit value big-endian at `offset`; one
// chunk (length, type, data, CRC of type and data) appended to `stream`;
// the CRC-32 of PNG and zlib.
void Big(std::uint8_t* bytes, std::size_t offset, std::int32_t value);
void Chunk(std::string& stream, std::string_view type, std::string_view data);
std::uint32_t Crc(std::string_view bytes);
// Continues a CRC over more bytes: `Crc(a + b) == CrcFinish(CrcUpdate(CrcUpdate(kCrcStart, a),
// b))`.
inline constexpr std::uint32_t kCrcStart = 0xFFFFFFFFu;
std::uint32_t CrcUpdate(std::uint32_t crc, std::string_view bytes);
inline std::uint32_t CrcFinish(std::uint32_t crc) {
  return ~crc;
}

}  // namespace Picture

namespace Pictures {

// A width × height picture of the opaque colour.
Pixels Filled(int width, int height, Rgb colour);
// Copies `source` into `target` with its top-left corner at (x, y), cut at
// the target's right and bottom edges; nothing is blended. Changes `target`.
void Paste(Pixels& target, const Pixels& source, int x, int y);

}  // namespace Pictures

// A new transparent picture (every byte 0); sizes below 0 count as 0. Throws std::length_error for
// a size no picture can have.
Pixels NewPixels(int width, int height);
// The picture's bytes are at least Width × Height × 4 (a picture to read).
bool Whole(const Pixels& pixels);

}  // namespace oskel::island

#pragma once
// Our GIF89a writer: one looping animation with a single global palette of
// at most 256 colours chosen for all its pictures by a median cut over
// 15-bit colours, every pixel mapped to its nearest palette colour through a
// 32,768-entry table, and our own LZW encoder. No transparency, no local
// palettes, no dithering; alpha is ignored (callers pass opaque pictures).

#include <cstdint>
#include <string>
#include <vector>

#include "island/pictures/picture.h"

namespace oskel::island::Gif {

// At most `size` colours for the pictures, every pixel of every picture
// counted (a picture that stands in the list twice weighs twice).
std::vector<Rgb> MedianCut(const std::vector<Pixels>& frames, int size);
// For every 15-bit colour key, the index of the nearest palette colour.
std::vector<std::uint8_t> Lookup(const std::vector<Rgb>& palette);
// One picture's image data: the minimum code size 8, the LZW codes in
// sub-blocks of at most 255 bytes, and the block terminator.
void Lzw(std::string& writer, const std::vector<std::uint8_t>& indices);
// The delays of `count` pictures in hundredths of a second, summing to
// exactly the animation's length at every picture.
std::vector<int> Delays(int count, double framesPerSecond);

// The file's bytes. Every picture must hold at least the first one's pixels.
// Throws std::invalid_argument for an empty list, an empty or oversized
// picture, a short picture or a rate that is not above 0.
std::string Encode(const std::vector<Pixels>& frames, double framesPerSecond);
// Writes the file beside `path` and renames it over any file there.
// Throws std::invalid_argument (as `Encode`) or std::runtime_error.
void Write(const std::string& path, const std::vector<Pixels>& frames, double framesPerSecond);

}  // namespace oskel::island::Gif

#pragma once
// Image filters on premultiplied BGRA pictures, our own: Gaussian blur,
// colour matrices (hue rotation, luminance), arithmetic composite, gamma
// transfer and displacement maps, and the effect graphs that chain them.
// Colour operations work on straight colour and premultiply again.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rig/comp/composition.h"

namespace oskel::rig::gfx {

using comp::Pixels;

// A copy of `in` blurred with standard deviation `sigma` pixels; transparent
// beyond the edges. A sigma of 0 or less (or not a number) gives a copy.
Pixels GaussianBlur(const Pixels& in, double sigma);

// Frees the calling thread's blur scratch (the planes `GaussianBlur` and
// `BlurAlpha` keep for its next pictures), for a thread that stays alive
// but draws no more for a while; the next blur makes it again.
void LetGoOfBlurScratch();

// A rectangle of pixels [X, Right) × [Y, Bottom); empty when Right <= X.
struct BlurRegion {
  int X = 0, Y = 0, Right = 0, Bottom = 0;
  bool operator==(const BlurRegion&) const = default;
};
// The rows of a picture holding a byte other than zero.
comp::RowSpan ContentRows(const Pixels& picture);
// The same, when every row outside `within` is known to be blank.
comp::RowSpan ContentRows(const Pixels& picture, comp::RowSpan within);
// The same, when every pixel outside `within` × `columns` is known to be
// blank: only that box is read.
comp::RowSpan ContentRows(const Pixels& picture, comp::RowSpan within, comp::ColumnSpan columns);
// The columns of the rows `rows` holding a byte other than zero, when every
// pixel of them outside `within` is known to be blank; empty when none
// does. Only the blank columns at either side are read, row by row.
comp::ColumnSpan ContentColumns(const Pixels& picture, comp::RowSpan rows, comp::ColumnSpan within);
// The smallest rectangle holding every pixel whose alpha is not 0.
BlurRegion AlphaBounds(const std::uint8_t* bgra, int width, int height, std::size_t stride);
// The alpha channel of a picture (rows `stride` bytes apart), blurred with
// deviation `sigma`, for drop shadows: one byte per pixel of the returned
// region in `out`, row by row; everything outside it is transparent.
BlurRegion BlurAlpha(const std::uint8_t* bgra, int width, int height, std::size_t stride,
                     double sigma, std::vector<std::uint8_t>& out);

// 5 × 4 matrix: rows red, green, blue, alpha, offset; out = (r g b a 1) × M.
Pixels ColourMatrix(const Pixels& in, const float (&m)[20], bool clamp = true);
// The matrix of a hue rotation by `degrees`.
void HueRotationMatrix(double degrees, float (&m)[20]);
// c1·a·b + c2·a + c3·b + c4 per premultiplied channel; `b` may be smaller
// (it counts as transparent where it has no pixel).
Pixels Arithmetic(const Pixels& a, const Pixels& b, const float (&c)[4], bool clamp = true);
// amplitude · v^exponent + offset for red, green, blue (alpha unchanged).
Pixels GammaTransfer(const Pixels& in, const float (&amplitude)[3], const float (&exponent)[3],
                     const float (&offset)[3]);
// Each pixel taken from (x + scale·(X − ½), y + scale·(Y − ½)), with X and Y
// the map's red and green channels as fractions; bilinear, transparent outside.
Pixels Displace(const Pixels& in, const Pixels& map, double scale);

// Runs an effect graph. `sources` holds the pictures of the named source
// parameters; `property` gives the brush's current value of an animatable
// property ("Blur.BlurAmount"), or none to keep the description's value.
// Sources are asked for only when a step's result depends on them: a colour
// filter at its resting values passes its input through untouched.
using EffectProperty = std::function<comp::Value(const std::string&)>;
using EffectSourcePixels = std::function<Pixels(const std::string&)>;
Pixels RunEffect(const comp::EffectNode& effect, const EffectSourcePixels& source,
                 const EffectProperty& property);
Pixels RunEffect(const comp::EffectNode& effect, const std::map<std::string, Pixels>& sources,
                 const EffectProperty& property);
// The same for a graph drawn frame after frame: the names it asks for and
// the line its steps make are worked out once, while the graph lives. With
// `content`, sets it, where the run knows it on the way, to a box outside
// which every pixel of the result is clear (all four bytes 0).
Pixels RunEffect(const comp::EffectRef& effect, const EffectSourcePixels& source,
                 const EffectProperty& property, std::optional<comp::PixelBox>* content = nullptr);

}  // namespace oskel::rig::gfx

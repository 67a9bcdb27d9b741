#pragma once
// Draws our retained composition tree, as it shows at a time t, in software
// with cairo: visuals with their transforms, clips and group opacity,
// sprite brushes (colour, gradients, surfaces, masks, effects), shapes with
// fills and strokes, and drop shadows. A rotation about the y axis is seen
// from the front, as a cos θ squash. The host backdrop is not visible to us
// on Linux and draws nothing.

#include <cstdint>

#include "base/expected.h"
#include "rig/comp/composition.h"

typedef struct _cairo cairo_t;

namespace oskel::rig::gfx {

using comp::Pixels;

class CairoRenderer {
 public:
  // A picture of width × height pixels of `root` (a visual) at time t, with
  // `scale` pixels per DIP. Sizes are limited to 16384 pixels a side.
  static Pixels Render(const comp::Object& root, double t, int width, int height, double scale);

  // Draws a visual into `cr`, whose current transform maps the visual's
  // parent space to the device; `parentSize` serves relative sizes.
  static void Draw(cairo_t* cr, const comp::Object& visual, double t, comp::Vector2 parentSize);
};

// Draws frame after frame of one tree into the same picture. Only the rows
// that held pixels the frame before are cleared, and the frame says which
// rows may differ from the one before it, so a window copies only those; the
// pictures are the same as `CairoRenderer::Render` makes. While anyone else
// holds the last picture, the next frame is drawn into a new one.
class FrameRenderer {
 public:
  // Draws `root` as `CairoRenderer::Render` does; the picture is `Picture()`.
  // Returns the rows that may differ from the previous frame, all of them
  // when there was none of this size.
  comp::RowSpan Render(const comp::Object& root, double t, int width, int height, double scale);
  const Pixels& Picture() const { return picture_; }
  // The rows of the picture holding a byte other than zero.
  const comp::RowSpan& Content() const { return content_; }

 private:
  Pixels picture_;
  comp::RowSpan content_;
};

// Adds an outline to the context's path as the compositor draws it: a
// figure that starts without a move begins at the current point (0, 0 at
// first), and a close returns the current point to the figure's start.
void AppendPath(cairo_t* cr, const comp::PathData& data);

// Reads and writes PNG pictures (premultiplied BGRA in memory). Reading
// refuses files above 64 MiB and pictures above 16384 pixels a side.
base::Expected<Pixels> ReadPng(const std::string& path);
base::Expected<Pixels> DecodePng(std::string_view bytes);
base::Status WritePng(const Pixels& pixels, const std::string& path);
base::Expected<std::string> EncodePng(const Pixels& pixels);

}  // namespace oskel::rig::gfx

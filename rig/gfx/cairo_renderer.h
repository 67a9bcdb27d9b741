#pragma once
// Draws our retained composition tree, as it shows at a time t, in software
// with cairo: visuals with their transforms, clips and group opacity,
// sprite brushes (colour, gradients, surfaces, masks, effects), shapes with
// fills and strokes, and drop shadows. A rotation about the y axis is seen
// from the front, as a cos θ squash. The host backdrop is not visible to us
// on Linux and draws nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "rig/comp/composition.h"
#include "rig/gfx/work_limit.h"

typedef struct _cairo cairo_t;

namespace oskel::rig::gfx {

using comp::Pixels;

class CairoRenderer {
 public:
  // A picture of width × height pixels of `root` (a visual) at time t, with
  // `scale` pixels per DIP. Sizes are limited to 16384 pixels a side. A
  // frame stops between shapes once its thread's end is asked or it has
  // taken `kFrameSeconds` of processor time (`LastFrameCost` tells).
  static Pixels Render(const comp::Object& root, double t, int width, int height, double scale);

  // Draws a visual into `cr`, whose current transform maps the visual's
  // parent space to the device; `parentSize` serves relative sizes.
  static void Draw(cairo_t* cr, const comp::Object& visual, double t, comp::Vector2 parentSize);

  // The bytes of effect results and surface pictures this thread keeps
  // between frames for parts that stand still (at most 32 MiB).
  static std::size_t KeptPictureBytes();
  // The bytes of the pictures of still runs under a moving transform this
  // thread's frames keep (see `FrameRenderer`; at most 32 MiB).
  static std::size_t KeptLayerBytes();
  // Lets go at once of what this thread keeps for parts that are gone,
  // which it would otherwise keep until it next keeps a picture: a sheet
  // drawn a group at a time lets go of one group before it makes the next.
  static void ForgetGonePictures();
};

// The last frame the calling thread drew (its outermost picture), when it
// ran out of its processor budget (`LastFrameCost().Overran`): the visual
// it was drawing when its time ran out (the one whose shapes, brushes or
// effects it was drawing), and the processor seconds it took. What it
// blames is up to whoever owns the tree: the rig looks up from the visual
// for the character's scene that holds it. None when the frame kept within
// its budget or stopped only for its thread's end; the visual is none when
// it is gone or when no visual was begun by then.
struct FrameOverrun {
  std::shared_ptr<const comp::Object> Visual;
  double Seconds = 0;
};
std::optional<FrameOverrun> LastFrameOverrun();

// Frees what the calling thread keeps from one drawing for the next: kept
// pictures, layers, coverage masks, values of still visuals, the blur's
// planes and the pool of picture buffers (`Pixels::LetGoOfPool`). For a
// thread that stays alive but draws nothing for a while (the cast's thread
// once its checks are over); the next drawing makes them again, so a
// thread that draws frames keeps them.
void LetGoOfDrawingScratch();

// Draws frame after frame of one tree into the same picture. Where the tree
// is a few parts side by side (the children of its first visual with more
// than one, under plain containers that stand still), only the boxes of the
// parts that changed since the frame before (and the one before that: a
// part that stops is drawn once more as it rests) are cleared and drawn
// again, each part with a shadow that reaches into such a box drawn whole
// there; else
// the box that held pixels the frame before is cleared and all drawn. The
// frame says which boxes may differ from the one before it, so a window
// looks at and copies only those; the
// pictures are the same as `CairoRenderer::Render` makes, but for still parts
// under a transform that moves from frame to frame: those are drawn once
// into a picture at twice the device's resolution and painted through the
// transform, which shows them as drawn up to the antialiasing of their
// edges. While anyone else holds the last picture, the next frame is drawn
// into a new one.
struct FrameMemory;
class FrameRenderer {
 public:
  // Draws `root` as `CairoRenderer::Render` does; the picture is `Picture()`.
  // Returns the rows that may differ from the previous frame, all of them
  // when there was none of this size.
  comp::RowSpan Render(const comp::Object& root, double t, int width, int height, double scale);
  // The columns that may differ from the previous frame, as `Render` last
  // found them: outside them, no pixel of the rows it returned changed.
  const comp::ColumnSpan& Columns() const { return columns_; }
  // The boxes that may differ from the previous frame, as `Render` last
  // found them, apart from each other and at most kMostBoxes; together
  // within `Render`'s rows and `Columns()`, none when nothing changed.
  const std::vector<comp::PixelBox>& Boxes() const { return boxes_; }
  static constexpr std::size_t kMostBoxes = 8;
  const Pixels& Picture() const { return picture_; }
  // The rows of the picture holding a byte other than zero.
  const comp::RowSpan& Content() const { return content_; }
  // The columns of the picture holding a byte other than zero; empty for a
  // blank picture.
  const comp::ColumnSpan& ContentColumns() const { return contentColumns_; }
  // Frames whose boxes started from the kept picture of the still parts
  // under what moves, instead of drawing those parts again.
  long GroundFrames() const { return groundFrames_; }

 private:
  Pixels picture_;
  comp::RowSpan content_;
  comp::ColumnSpan contentColumns_, columns_;
  std::vector<comp::PixelBox> boxes_;
  std::shared_ptr<FrameMemory> memory_;
  long groundFrames_ = 0;
};

// Whether the renderer draws `visual` at time t with one paint at most,
// which its opacity carries: then an opacity below 1 pushes no group for it.
// Such a visual is a sprite with no visual children, a shape visual of one
// shape in its containers with one fill or one stroke in a solid colour, or
// a visual whose one shown child is such a visual without a shadow. The
// scene builder counts the groups a frame keeps alive by this same rule.
bool PaintsAlone(const comp::Object& visual, double t);

// Adds an outline to the context's path as the compositor draws it: a
// figure that starts without a move begins at the current point (0, 0 at
// first), and a close returns the current point to the figure's start.
void AppendPath(cairo_t* cr, const comp::PathData& data);

// What a PNG file's header says of the picture.
struct PngHeader {
  std::int64_t Width = 0, Height = 0;
  int BitDepth = 0;
  int ColourType = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
};

// The largest picture read: 16384 pixels a side, and 64 MiB once decoded
// (four bytes a pixel: 4096 x 4096, or 16384 x 1024). This binds the
// pictures read outside a scene (the settings program's previews); a
// pack's picture shown in a scene is bound first by the process's account
// of scenes (48 MiB, held while it decodes), which leaves the largest a
// program draws at about 3,545 pixels square.
inline constexpr int kPngSideLimit = 16384;
inline constexpr std::size_t kPngPixelBytesLimit = 64u * 1024 * 1024;

// The width and height `DecodePng` gives a picture of `width` x `height`
// for `limit`: scaled down to `limit` on its larger side (at least a pixel
// each way) when the limit is above 0 and below that side.
std::pair<int, int> PngDecodedSize(std::int64_t width, std::int64_t height, int limit);

// The signature and the header chunk, checked for sizes, depth and colour
// type that PNG allows; nothing past the header is read.
base::Expected<PngHeader> ReadPngHeader(std::string_view bytes);
// Whether a picture of that header is within the limits above.
base::Status PngFits(const PngHeader& header);

// Reads and writes PNG pictures (premultiplied BGRA in memory). Reading
// refuses files above 64 MiB, and pictures past the limits above by their
// header, before anything is decoded. With a `limit` above 0 the picture is
// scaled down, as it is decoded, so that its larger side is at most `limit`.
base::Expected<Pixels> ReadPng(const std::string& path, int limit = 0);
base::Expected<Pixels> DecodePng(std::string_view bytes, int limit = 0);
base::Status WritePng(const Pixels& pixels, const std::string& path);
base::Expected<std::string> EncodePng(const Pixels& pixels);

}  // namespace oskel::rig::gfx

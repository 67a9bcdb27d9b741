#pragma once
// Paints a picture through an affine transform onto a cairo image target
// with our own loop, as cairo paints a surface pattern with bilinear
// filtering, no extend and the OVER operator: the same sample points, the
// same weights at 7 bits, the same rounding. A frame paints a few hundred
// small pictures (layers of still parts, effect results); through cairo
// each costs a composite, whose set-up (pixman's general path for a turned
// one, its scaled fast path for a straight one) outweighs the few hundred
// pixels it paints. A sample that falls exactly between two 1/128 steps
// (as a straight scale by a round number puts many) may take the other
// step than pixman's fixed-point transform gives it: a channel then moves
// by a step or two where neighbouring pixels differ.

#include "rig/comp/composition.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_matrix cairo_matrix_t;

namespace oskel::rig::gfx {

// Paints `picture` (premultiplied BGRA) at `alpha` over the target of `cr`,
// within its clip, with `toPicture` mapping the target's device space to
// picture pixels. False, having drawn nothing, where the loop does not
// apply: a target that is not an ARGB32 image, an operator other than
// OVER, a clip that is not whole device pixels, or a transform that does
// not invert; cairo then paints it. With
// `content`, every pixel of the picture outside that box is known to be
// clear (all four bytes 0): the samples that read only such pixels are not
// taken, which paints the same at a fraction of the cost where most of a
// picture is clear.
//
// The loop paints several pixels of a row at a time where the processor
// lets it (`Steps::Widest`); every way paints the same bytes, which the
// others let a test show.
enum class Steps { Widest, FourSse2, One };
bool PaintPictureOver(cairo_t* cr, const comp::Pixels& picture, const cairo_matrix_t& toPicture,
                      double alpha, const comp::PixelBox* content = nullptr,
                      Steps steps = Steps::Widest);

}  // namespace oskel::rig::gfx

#include "rig/gfx/cairo_renderer.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/file_io.h"
#include "base/hash.h"
#include "base/per_thread.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/canvas.h"
#include "rig/gfx/picture_over.h"
#include "rig/gfx/pixel_filters.h"

namespace oskel::rig::gfx {

using namespace comp;

namespace {

constexpr int kSideLimit = kPngSideLimit;
constexpr std::size_t kPngFileLimit = 64u * 1024 * 1024;
// Visual surfaces may show visual surfaces; deeper than this is a loop.
constexpr int kSurfaceDepthLimit = 8;
thread_local int surfaceDepth = 0;

// A picture side of `extent` pixels rounded up, within 1 .. kSideLimit; the
// clamp happens in doubles, since an extent can pass what an int holds.
int PictureSide(double extent) {
  double side = std::ceil(extent);
  if (!(side >= 1)) return 1;
  return static_cast<int>(std::min(side, static_cast<double>(kSideLimit)));
}

struct Frame {
  double t;
};

// The opacity of the groups around a paint that draws alone in them: a
// group of one paint shows as that paint at the group's opacity, so it is
// painted so, without a group of its own (see `LonePaint`).
thread_local double loneAlpha = 1;

// The rectangle a shape visual clips its shapes to, held back until a shape
// reaches it: a character's shape visuals are far larger than their shapes,
// and the rectangle, seen through a turn or at a fraction of a pixel, would
// make cairo clip every fill through a mask that cuts nothing.
struct ShapeClip {
  bool Pending = false;
  cairo_matrix_t M{};  // the visual's user space to the device
  double W = 0, H = 0;
};
thread_local ShapeClip shapeClip;

// Whether still content under a moving transform is painted from a layer
// (see `PaintLayer`); off inside a layer's own picture and for the pictures
// that `CairoRenderer::Render` makes alone.
thread_local bool layersOn = false;

class KeptCoverage;

// What a thread keeps from one drawing to the next (see
// `LetGoOfDrawingScratch`); the tables are where they are used.
struct StillVisualsTag;
struct StillShapesTag;
struct KeptPicturesTag;
struct CoverageMasks;
struct KeptFillsTag;
struct ShadowBlurred;
struct ShadowTinted;
struct PathHullsTag;
struct LayersTag;
struct LastCutTag;

}  // namespace

// How far a frame's kept ground (see `FrameMemory::Ground`) reaches past
// what the parts above it can paint, so that they move a while within it:
// at first, and at most once parts that ran out of it made it reach further.
constexpr std::int32_t kGroundMargin = 24, kGroundMostMargin = 96;

// The boxes a part's still pieces keep (see `StillExtents`), in the order
// its extents meet them.
struct KeptBoxes;

// What a `FrameRenderer` remembers of its frame before: the transforms
// visuals with children were drawn under, in the order they were drawn.
// Read in that order, the list is read straight through; a table by visual
// cost a cache miss a visual at every frame.
struct FrameMemory {
  struct Seen {
    const comp::RetainedObject* Visual = nullptr;
    cairo_matrix_t M{};
  };
  static constexpr std::size_t kLookAhead = 64;
  std::vector<Seen> Before, Now;
  std::size_t At = 0;  // how far this frame's walk has read `Before`
  // The tree's parts as the frame before drew them (see `ReadParts`).
  struct Part {
    const comp::RetainedObject* Visual = nullptr;
    // What it shows at the frame's time, and the plain containers above it
    // (their changes and their clips): the same only while it draws the same
    // pixels in the same place and order among the others.
    std::uint64_t Digest = 0;
    comp::PixelBox Box;    // the device pixels it can have painted
    bool Changed = false;  // since the frame before that one
    bool Whole = false;    // drawn whole or not at all (it holds a shadow)
    // Whether this frame draws it; one that is not was there the frame
    // before, and nothing of it reaches the boxes drawn.
    bool Drawn = true;
    // The entries of `Now` its drawing noted, at the frame that drew it.
    std::size_t SeenFrom = 0, SeenTo = 0;
    std::shared_ptr<KeptBoxes> Kept;  // handed on from frame to frame
  };
  struct Parts {
    bool Known = false;
    double Scale = 0;
    int Width = 0, Height = 0;
    std::vector<Part> List;
  };
  Parts Drawn;
  // What the still parts at the bottom of the frame paint where the parts
  // above them can reach, kept while they stay as they are: a frame's boxes
  // start from its pixels instead of clear ones, and those parts are not
  // drawn again.
  using Lead = std::vector<std::pair<const comp::RetainedObject*, std::uint64_t>>;
  struct KeptGround {
    Lead Parts;      // the parts it holds, bottom first, with their digests
    PixelBox Box;    // where it lies in the frame's picture
    Pixels Picture;  // the pixels of `Box`
  };
  KeptGround Ground;
  // The still parts at the bottom as the frames before found them, and in
  // how many frames in a row.
  Lead StillLead;
  int StillFrames = 0;
  std::int32_t GroundMargin = kGroundMargin;  // how far past them the next ground reaches
  // The masks of coverage its frames scanned (see `KeptCoverage`): they go
  // with the renderer, so a thread that drew frames for a while (a drawing
  // being checked) does not hold them once it is done. The same for the
  // pictures of gradients filled through them (see `PaintKeptFill`).
  std::unique_ptr<KeptCoverage> Coverage, Fills;
  void Begin() {
    Before.swap(Now);
    Now.clear();
    At = 0;
  }
};

namespace {

// The memory of the `FrameRenderer` drawing now; none for other pictures.
thread_local FrameMemory* frameMemory = nullptr;

// The parts of the frame being drawn, by visual, while the walk is above
// them in the frame's own picture (not in a part, a surface or a layer).
using PartsByVisual = std::unordered_map<const comp::RetainedObject*, FrameMemory::Part*>;
thread_local PartsByVisual* framePart = nullptr;

// ----- where a frame paints -----

// The device box that paints onto the picture of a `FrameRenderer` frame
// can have touched so far; paints into groups and other pictures land on
// it later, through a paint that is noted itself.
struct PaintedBox {
  cairo_surface_t* Target = nullptr;
  double Left = INFINITY, Top = INFINITY, Right = -INFINITY, Bottom = -INFINITY;
};
thread_local PaintedBox painted;

// Notes a paint over the user-space box between two corners, as far as the clip lets it reach.
void NotePainted(cairo_t* cr, double ax, double ay, double bx, double by) {
  if (!painted.Target || cairo_get_group_target(cr) != painted.Target) return;
  if (std::isnan(ax) || std::isnan(ay) || std::isnan(bx) || std::isnan(by)) ax = ay = bx = by = NAN;
  double cx0, cy0, cx1, cy1;
  cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  double x0 = std::max(std::min(ax, bx), cx0), x1 = std::min(std::max(ax, bx), cx1);
  double y0 = std::max(std::min(ay, by), cy0), y1 = std::min(std::max(ay, by), cy1);
  if (!std::isfinite(x0 + x1 + y0 + y1)) {
    // Nothing is known of where it went: every pixel may hold it.
    painted.Left = painted.Top = -INFINITY;
    painted.Right = painted.Bottom = INFINITY;
    return;
  }
  if (x1 < x0 || y1 < y0) return;
  const double xs[] = {x0, x1, x0, x1}, ys[] = {y0, y0, y1, y1};
  for (int i = 0; i < 4; ++i) {
    double x = xs[i], y = ys[i];
    cairo_user_to_device(cr, &x, &y);
    painted.Left = std::min(painted.Left, x);
    painted.Right = std::max(painted.Right, x);
    painted.Top = std::min(painted.Top, y);
    painted.Bottom = std::max(painted.Bottom, y);
  }
}

// A paint that reaches as far as the clip.
void NoteClipPainted(cairo_t* cr) {
  NotePainted(cr, -INFINITY, -INFINITY, INFINITY, INFINITY);
}

// ----- pictures and cairo surfaces -----

// The picture a surface of ours is over, and the box of its pixels that
// hold anything where that is known already (a kept effect result).
struct HeldPicture {
  Pixels Picture;
  bool KnowsContent = false;
  PixelBox Content;
};

void ReleasePixels(void* data) {
  delete static_cast<HeldPicture*>(data);
}
const cairo_user_data_key_t kPixelsKey{};

// A cairo surface over the picture's bytes, keeping them alive with it;
// `content`, when given, is where the picture holds anything.
cairo_surface_t* SurfaceOver(const Pixels& p, const PixelBox* content = nullptr) {
  if (p.Width <= 0 || p.Height <= 0 || !p.Bgra ||
      p.Bgra->size() < static_cast<std::size_t>(p.Width) * p.Height * 4)
    return nullptr;
  auto* keep = new HeldPicture{p, content != nullptr, content ? *content : PixelBox{}};
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      keep->Picture.Bgra->data(), CAIRO_FORMAT_ARGB32, p.Width, p.Height, p.Width * 4);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    delete keep;
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_set_user_data(s, &kPixelsKey, keep, ReleasePixels);
  return s;
}

// Ends drawing through `cr` into a surface made by `SurfaceOver`: the
// picture's bytes are final once this returns.
void EndPicture(cairo_t* cr, cairo_surface_t* s) {
  cairo_destroy(cr);
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
}

Pixels FromSurface(cairo_surface_t* s) {
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  Pixels p = Pixels::Make(w, h);
  if (!data) return p;
  for (int y = 0; y < h; ++y)
    std::memcpy(p.Row(y), data + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(w) * 4);
  return p;
}

// The box of the picture's pixels that hold a byte other than zero, read
// two pixels at a time, each row only as far as the nearest content found.
PixelBox ContentBox(const Pixels& p) {
  if (p.Width <= 0 || p.Height <= 0 || !p.Bgra ||
      p.Bgra->size() < static_cast<std::size_t>(p.Width) * p.Height * 4)
    return {};
  const int w = p.Width;
  auto pair = [](const std::uint8_t* at) {
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
  };
  auto one = [](const std::uint8_t* at) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
  };
  // The first column from `from` up to `to` holding anything, or `to`.
  auto firstDrawn = [&](const std::uint8_t* row, int from, int to) {
    int x = from;
    while (x + 1 < to && pair(row + x * 4) == 0) x += 2;
    while (x < to && one(row + x * 4) == 0) ++x;
    return x;
  };
  // One past the last column down to `to` holding anything, or `to`.
  auto lastDrawn = [&](const std::uint8_t* row, int from, int to) {
    int x = from;
    while (x - 2 >= to && pair(row + (x - 2) * 4) == 0) x -= 2;
    while (x > to && one(row + (x - 1) * 4) == 0) --x;
    return x;
  };
  // A blank row is read through without a test at each pair.
  auto blank = [&](const std::uint8_t* row) {
    std::uint64_t any = 0;
    int x = 0;
    for (; x + 1 < w; x += 2) any |= pair(row + x * 4);
    if (x < w) any |= one(row + x * 4);
    return any == 0;
  };
  int top = 0, bottom = p.Height;
  while (top < bottom && blank(p.Row(top))) ++top;
  if (top == bottom) return {};
  while (blank(p.Row(bottom - 1))) --bottom;
  int left = w, right = 0;
  for (int y = top; y < bottom; ++y) {
    const std::uint8_t* row = p.Row(y);
    left = firstDrawn(row, 0, left);
    right = lastDrawn(row, w, right);
  }
  return {left, top, right, bottom};
}

// ----- transforms -----

Matrix4x4 Rotation(Quaternion q) {
  float x = q.X, y = q.Y, z = q.Z, w = q.W;
  Matrix4x4 m;
  m.M[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0};
  m.M[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0};
  m.M[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0};
  return m;
}

Matrix4x4 Translate(float x, float y, float z) {
  Matrix4x4 m;
  m.M[3] = {x, y, z, 1};
  return m;
}

cairo_matrix_t ToCairo(const Matrix3x2& m) {
  return {m.M11, m.M12, m.M21, m.M22, m.M31, m.M32};
}

// Whether `cairo_matrix_invert` inverts `m`, by its own test, without the
// call: the walks ask it of every visual and shape they pass.
bool Invertible(const cairo_matrix_t& m) {
  if (m.xy == 0 && m.yx == 0) return m.xx != 0 && m.yy != 0;
  const double det = m.yy * m.xx - m.xy * m.yx;
  return std::isfinite(det) && det != 0;
}

// What `cairo_matrix_multiply(&r, &a, &b)` gives (a, then b), term by term
// in its order, so that it is the same to the bit.
cairo_matrix_t Multiply(const cairo_matrix_t& a, const cairo_matrix_t& b) {
  return {a.xx * b.xx + a.yx * b.xy,        a.xx * b.yx + a.yx * b.yy,
          a.xy * b.xx + a.yy * b.xy,        a.xy * b.yx + a.yy * b.yy,
          a.x0 * b.xx + a.y0 * b.xy + b.x0, a.x0 * b.yx + a.y0 * b.yy + b.y0};
}

// What `cairo_matrix_transform_point` makes of (x, y), the same way.
void TransformPoint(const cairo_matrix_t& m, double& x, double& y) {
  const double dx = x * m.xx + y * m.xy, dy = x * m.yx + y * m.yy;
  x = dx + m.x0;
  y = dy + m.y0;
}

// Applies `m` unless it collapses the plane (then nothing could show).
bool Apply(cairo_t* cr, const Matrix3x2& m) {
  if (!std::isfinite(m.M11 + m.M12 + m.M21 + m.M22 + m.M31 + m.M32)) return false;
  const cairo_matrix_t c = ToCairo(m);
  if (!Invertible(c)) return false;
  cairo_transform(cr, &c);
  return true;
}

// ----- what a visual's and a shape's own values show -----

// A moving object's values that stand still are read once and kept while it
// does not change (`ChangedAt` stays, as it does while no value is set and
// no animation starts or stops on it); at each later time only those that
// animate are read again. Most moving visuals and shapes animate one or two
// of the dozen values a frame reads. Kept by object, for each thread that
// draws, and found again only through a weak reference: an object that dies
// is never taken for one made later at its address.
template <class Values>
struct Still {
  std::weak_ptr<const RetainedObject> Self;
  std::uint64_t ChangedAt = 0;
  std::uint32_t Moving = 0;  // the values that animate, by their bits
  Values Kept;
};

template <class Values>
using StillByObject = std::unordered_map<const RetainedObject*, Still<Values>>;

// The bit of the value whose property `name` animates (or a component of it
// does: "Offset.Y"), among `names`; 0 for none of them.
template <std::size_t N>
std::uint32_t MovingBit(std::string_view name, const std::string_view (&names)[N]) {
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return 1u << i;
  return 0;
}

// The values of `o` that the kept ones stand for at t, read anew where they
// animate; null when `o` cannot be kept (nothing owns it as a share).
// `read(o, t, bits, values)` reads the values of those bits.
template <class Values, std::size_t N, class Read>
Values* StillValues(StillByObject<Values>& kept, const RetainedObject& o, double t,
                    const std::string_view (&names)[N], Read read) {
  auto [it, made] = kept.try_emplace(&o);
  Still<Values>& s = it->second;
  if (!made && s.ChangedAt == o.ChangedAt() && !s.Self.expired()) {
    if (s.Moving) read(o, t, s.Moving, s.Kept);
    return &s.Kept;
  }
  s.Self = o.weak_from_this();
  if (s.Self.expired()) {
    kept.erase(it);
    return nullptr;
  }
  s.ChangedAt = o.ChangedAt();
  s.Moving = 0;
  for (const auto& name : o.AnimatedNames()) s.Moving |= MovingBit(name, names);
  read(o, t, ~0u, s.Kept);
  // Objects that died leave their entries; they go when the table has grown.
  static thread_local std::size_t sweepAt = 256;
  if (kept.size() >= sweepAt) {
    std::erase_if(kept, [](const auto& e) { return e.second.Self.expired(); });
    sweepAt = std::max<std::size_t>(256, 2 * kept.size());
    return &kept.find(&o)->second.Kept;
  }
  return &s.Kept;
}

// The values of `o` at t: those kept for it while it animates (see
// `StillValues`), else read whole into `scratch`.
template <class Values, std::size_t N, class Read>
Values& ValuesAt(StillByObject<Values>& kept, const RetainedObject& o, double t,
                 const std::string_view (&names)[N], Read read, std::optional<Values>& scratch) {
  if (o.Animates())
    if (Values* x = StillValues(kept, o, t, names, read)) return *x;
  read(o, t, ~0u, scratch.emplace());
  return *scratch;
}

// What a visual's own properties show, as its frame reads them.
struct VisualValues {
  double Opacity = 1;
  bool Visible = true;
  Vector2 Size, RelativeSize;
  Vector3 Offset;
  Vector2 RelativeOffset, Anchor;
  Vector3 Center, Scale, Axis;
  double Angle = 0;
  std::optional<Quaternion> Orientation;
  std::optional<Matrix4x4> Transform;  // a 3x2 one taken to 4x4
  const RetainedObject* Clip = nullptr;
  const RetainedObject* Shadow = nullptr;
  // What they make of it up to its offset: its scale, turns and transform
  // about its centre.
  Matrix4x4 Turn;
  // The size and matrix they gave for a parent of `FramedFor`, while none
  // of the values they come from changed since.
  bool Framed = false;
  Vector2 FramedFor, FramedSize;
  Matrix3x2 FramedLocal;
};
// The bits of the values the matrix comes from: those of `Turn`, and all of them.
constexpr std::uint32_t kTurnBits = 0x1f80, kPlaceBits = 0x1ffc;
// In the order of `VisualValues`' bits.
constexpr std::string_view kVisualNames[] = {prop::Opacity,
                                             prop::IsVisible,
                                             prop::Size,
                                             prop::RelativeSizeAdjustment,
                                             prop::Offset,
                                             prop::RelativeOffsetAdjustment,
                                             prop::AnchorPoint,
                                             prop::CenterPoint,
                                             prop::Scale,
                                             prop::RotationAxis,
                                             prop::RotationAngle,
                                             prop::Orientation,
                                             prop::TransformMatrix,
                                             prop::Clip,
                                             prop::Shadow};

Matrix4x4 TurnOf(const VisualValues& x);

void ReadVisualValues(const RetainedObject& v, double t, std::uint32_t bits, VisualValues& x) {
  auto at = [&](int i) { return (bits >> i & 1) != 0; };
  if (at(0)) x.Opacity = v.ScalarAt(prop::Opacity, t, 1);
  if (at(1)) x.Visible = v.BoolAt(prop::IsVisible, t, true);
  if (at(2)) x.Size = v.Vector2At(prop::Size, t);
  if (at(3)) x.RelativeSize = v.Vector2At(prop::RelativeSizeAdjustment, t);
  if (at(4)) x.Offset = v.Vector3At(prop::Offset, t);
  if (at(5)) x.RelativeOffset = v.Vector2At(prop::RelativeOffsetAdjustment, t);
  if (at(6)) x.Anchor = v.Vector2At(prop::AnchorPoint, t);
  if (at(7)) x.Center = v.Vector3At(prop::CenterPoint, t);
  if (at(8)) x.Scale = v.Vector3At(prop::Scale, t, {1, 1, 1});
  if (at(9)) x.Axis = v.Vector3At(prop::RotationAxis, t, {0, 0, 1});
  if (at(10)) x.Angle = v.ScalarAt(prop::RotationAngle, t, 0);
  std::optional<Value> scratch;
  if (at(11)) {
    const Value& q = v.CurrentIn(prop::Orientation, t, scratch);
    auto o = std::get_if<Quaternion>(&q);
    x.Orientation = o ? std::optional(*o) : std::nullopt;
  }
  if (at(12)) {
    const Value& tm = v.CurrentIn(prop::TransformMatrix, t, scratch);
    if (auto m4 = std::get_if<Matrix4x4>(&tm))
      x.Transform = *m4;
    else if (auto m3 = std::get_if<Matrix3x2>(&tm))
      x.Transform = Matrix4x4::From(*m3);
    else
      x.Transform.reset();
  }
  if (at(13)) x.Clip = v.RetainedAt(prop::Clip, t);
  if (at(14)) x.Shadow = v.RetainedAt(prop::Shadow, t);
  if (bits & kTurnBits) x.Turn = TurnOf(x);
  if (bits & kPlaceBits) x.Framed = false;
}

// The matrix up to the offset, multiplied in the order the whole one is:
// the rest follows on it.
// `m = m * b` as `Matrix4x4::operator*` works it out, to the bit, in the
// rows seen from the front alone (0, 1 and 3): a row of a product comes
// from the same row on the left, and depth is dropped at the end.
void ThenBy(Matrix4x4& m, const Matrix4x4& b) {
  for (int i : {0, 1, 3}) {
    std::array<float, 4> r{};
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 4; ++j) r[j] += m.M[i][k] * b.M[k][j];
    m.M[i] = r;
  }
}

// Its row 2 is not kept (see `ThenBy`).
Matrix4x4 TurnOf(const VisualValues& x) {
  const Vector3 c = x.Center, s = x.Scale, axis = x.Axis;
  const double angle = x.Angle;
  Matrix4x4 m = Translate(-c.X, -c.Y, -c.Z);
  Matrix4x4 scale;
  scale.M[0][0] = s.X;
  scale.M[1][1] = s.Y;
  scale.M[2][2] = s.Z;
  ThenBy(m, scale);
  if (x.Orientation) ThenBy(m, Rotation(*x.Orientation));
  if (angle != 0) {
    double n = std::sqrt(axis.X * axis.X + axis.Y * axis.Y + axis.Z * axis.Z);
    if (n > 0) {
      double h = std::sin(angle / 2) / n;
      ThenBy(m,
             Rotation({static_cast<float>(axis.X * h), static_cast<float>(axis.Y * h),
                       static_cast<float>(axis.Z * h), static_cast<float>(std::cos(angle / 2))}));
    }
  }
  ThenBy(m, Translate(c.X, c.Y, c.Z));
  if (x.Transform) ThenBy(m, *x.Transform);
  return m;
}

Matrix3x2 VisualMatrix(const VisualValues& x, Vector2 size, Vector2 parentSize) {
  Vector3 offset = x.Offset;
  offset.X += x.RelativeOffset.X * parentSize.X - x.Anchor.X * size.X;
  offset.Y += x.RelativeOffset.Y * parentSize.Y - x.Anchor.Y * size.Y;
  Matrix4x4 m = x.Turn;
  ThenBy(m, Translate(offset.X, offset.Y, offset.Z));
  // Seen from the front: depth is dropped, so a turn about y squashes x by cos θ.
  return m.To2D();
}

// What a visual's own values make of it for a parent of a size: read once
// and kept while the visual does not change, and on a moving one for the
// time it was read at, since a frame reads each visual several times
// (finding its part's box, drawing each box it reaches) and most stand still.
struct VisualFrame {
  Vector2 ParentSize;
  bool Shown = false;  // visible, and not fully transparent
  double Opacity = 1;
  Vector2 Size;
  Matrix3x2 Local;
  const RetainedObject* Clip = nullptr;
  const RetainedObject* Shadow = nullptr;
};
const char kVisualFrameTag = 0;

void ReadFrame(const RetainedObject& v, double t, Vector2 parentSize, VisualFrame& f) {
  f.ParentSize = parentSize;
  std::optional<VisualValues> read;
  VisualValues* x = &ValuesAt(base::PerThread<StillVisualsTag, StillByObject<VisualValues>>(), v, t,
                              kVisualNames, ReadVisualValues, read);
  f.Opacity = std::clamp(x->Opacity, 0.0, 1.0);
  f.Shown = !v.Disposed() && x->Visible && f.Opacity > 0;
  if (!f.Shown) return;
  if (x->Framed && x->FramedFor.X == parentSize.X && x->FramedFor.Y == parentSize.Y) {
    f.Size = x->FramedSize;
    f.Local = x->FramedLocal;
  } else {
    f.Size = x->Size;
    f.Size.X += x->RelativeSize.X * parentSize.X;
    f.Size.Y += x->RelativeSize.Y * parentSize.Y;
    f.Local = VisualMatrix(*x, f.Size, parentSize);
    x->Framed = true;
    x->FramedFor = parentSize;
    x->FramedSize = f.Size;
    x->FramedLocal = f.Local;
  }
  f.Clip = x->Clip;
  f.Shadow = x->Shadow;
}

[[gnu::noinline]] VisualFrame NoteFrame(const RetainedObject& v, double t, Vector2 parentSize) {
  VisualFrame f;
  ReadFrame(v, t, parentSize, f);
  v.WriteNote(&kVisualFrameTag, t, f);
  return f;
}

// A copy: drawing what a visual holds may draw the visual again elsewhere
// (through a surface of it) and note another frame on it. Found noted at
// most calls, in the caller's own code.
[[gnu::always_inline]] inline VisualFrame FrameOf(const RetainedObject& v, double t,
                                                  Vector2 parentSize) {
  if (const auto* kept = v.Note<VisualFrame>(&kVisualFrameTag, t);
      kept && kept->ParentSize.X == parentSize.X && kept->ParentSize.Y == parentSize.Y)
    return *kept;
  return NoteFrame(v, t, parentSize);
}

// The frame noted on the visual itself, for a walk that only measures:
// nothing it does notes the visual again while it reads the frame.
const VisualFrame& NotedFrame(const RetainedObject& v, double t, Vector2 parentSize) {
  if (const auto* kept = v.Note<VisualFrame>(&kVisualFrameTag, t);
      kept && kept->ParentSize.X == parentSize.X && kept->ParentSize.Y == parentSize.Y)
    return *kept;
  VisualFrame f;
  ReadFrame(v, t, parentSize, f);
  v.WriteNote(&kVisualFrameTag, t, f);
  return *v.Note<VisualFrame>(&kVisualFrameTag, t);
}

// What a shape's own properties show.
struct ShapeValues {
  Vector2 Center, Scale, Offset;
  double Angle = 0;
  std::optional<Matrix3x2> Transform;
  const RetainedObject* Geometry = nullptr;
  const RetainedObject* Fill = nullptr;
  const RetainedObject* Stroke = nullptr;
  double Width = 1, Miter = 10;
  std::int32_t Cap = 0, Join = 0;
};
constexpr std::string_view kShapeNames[] = {
    prop::CenterPoint,      prop::Scale,           prop::RotationAngle,
    prop::Offset,           prop::TransformMatrix, prop::Geometry,
    prop::FillBrush,        prop::StrokeBrush,     prop::StrokeThickness,
    prop::StrokeMiterLimit, prop::StrokeStartCap,  prop::StrokeLineJoin};

void ReadShapeValues(const RetainedObject& s, double t, std::uint32_t bits, ShapeValues& x) {
  auto at = [&](int i) { return (bits >> i & 1) != 0; };
  if (at(0)) x.Center = s.Vector2At(prop::CenterPoint, t);
  if (at(1)) x.Scale = s.Vector2At(prop::Scale, t, {1, 1});
  if (at(2)) x.Angle = s.ScalarAt(prop::RotationAngle, t, 0);
  if (at(3)) x.Offset = s.Vector2At(prop::Offset, t);
  if (at(4)) {
    std::optional<Value> scratch;
    const Value& tm = s.CurrentIn(prop::TransformMatrix, t, scratch);
    auto m = std::get_if<Matrix3x2>(&tm);
    x.Transform = m ? std::optional(*m) : std::nullopt;
  }
  if (s.Kind() != ObjectKind::SpriteShape) return;
  if (at(5)) x.Geometry = s.RetainedAt(prop::Geometry, t);
  if (at(6)) x.Fill = s.RetainedAt(prop::FillBrush, t);
  if (at(7)) x.Stroke = s.RetainedAt(prop::StrokeBrush, t);
  if (at(8)) x.Width = s.ScalarAt(prop::StrokeThickness, t, 1);
  if (at(9)) x.Miter = s.ScalarAt(prop::StrokeMiterLimit, t, 10);
  if (at(10)) x.Cap = s.IntAt(prop::StrokeStartCap, t, 0);
  if (at(11)) x.Join = s.IntAt(prop::StrokeLineJoin, t, 0);
}

Matrix3x2 ShapeMatrix(const ShapeValues& x) {
  const Vector2 c = x.Center, sc = x.Scale, off = x.Offset;
  const double a = x.Angle;
  Matrix3x2 m = Matrix3x2::Translation(-c.X, -c.Y) * Matrix3x2::Scale(sc.X, sc.Y);
  if (a != 0) {
    float co = static_cast<float>(std::cos(a)), si = static_cast<float>(std::sin(a));
    m = m * Matrix3x2{co, si, -si, co, 0, 0};
  }
  m = m * Matrix3x2::Translation(c.X, c.Y);
  if (x.Transform) m = m * *x.Transform;
  return m * Matrix3x2::Translation(off.X, off.Y);
}

// A shape's own values, kept like a visual's frame.
struct ShapeFrame {
  Matrix3x2 Local;
  const RetainedObject* Geometry = nullptr;
  const RetainedObject* Fill = nullptr;
  const RetainedObject* Stroke = nullptr;
  double Width = 1, Miter = 10;
  StrokeCap Cap = StrokeCap::Flat;
  StrokeLineJoin Join = StrokeLineJoin::Miter;
};
const char kShapeFrameTag = 0;

ShapeFrame ShapeFrameOf(const RetainedObject& s, double t) {
  if (const auto* kept = s.Note<ShapeFrame>(&kShapeFrameTag, t)) return *kept;
  std::optional<ShapeValues> read;
  ShapeValues* x = &ValuesAt(base::PerThread<StillShapesTag, StillByObject<ShapeValues>>(), s, t,
                             kShapeNames, ReadShapeValues, read);
  ShapeFrame f;
  f.Local = ShapeMatrix(*x);
  if (s.Kind() == ObjectKind::SpriteShape) {
    f.Geometry = x->Geometry;
    f.Fill = x->Fill;
    f.Stroke = x->Stroke;
    f.Width = x->Width;
    f.Miter = x->Miter;
    f.Cap = static_cast<StrokeCap>(x->Cap);
    f.Join = static_cast<StrokeLineJoin>(x->Join);
  }
  s.WriteNote(&kShapeFrameTag, t, f);
  return f;
}

// ----- paths and geometries -----

}  // namespace

void AppendPath(cairo_t* cr, const PathData& data) {
  double cx = 0, cy = 0;
  bool open = false;
  auto ensure = [&] {
    if (!open) {
      cairo_move_to(cr, cx, cy);
      open = true;
    }
  };
  double sx = 0, sy = 0;
  for (const auto& g : data.Segments) {
    switch (g.Verb) {
      case PathVerb::Move:
        cairo_move_to(cr, g.A.X, g.A.Y);
        cx = sx = g.A.X;
        cy = sy = g.A.Y;
        open = true;
        break;
      case PathVerb::Line:
        ensure();
        cairo_line_to(cr, g.A.X, g.A.Y);
        cx = g.A.X;
        cy = g.A.Y;
        break;
      case PathVerb::Quad: {
        ensure();
        double c1x = cx + 2.0 / 3 * (g.A.X - cx), c1y = cy + 2.0 / 3 * (g.A.Y - cy);
        double c2x = g.B.X + 2.0 / 3 * (g.A.X - g.B.X), c2y = g.B.Y + 2.0 / 3 * (g.A.Y - g.B.Y);
        cairo_curve_to(cr, c1x, c1y, c2x, c2y, g.B.X, g.B.Y);
        cx = g.B.X;
        cy = g.B.Y;
        break;
      }
      case PathVerb::Cubic:
        ensure();
        cairo_curve_to(cr, g.A.X, g.A.Y, g.B.X, g.B.Y, g.C.X, g.C.Y);
        cx = g.C.X;
        cy = g.C.Y;
        break;
      case PathVerb::Close:
        if (open) cairo_close_path(cr);
        open = false;
        cx = sx;
        cy = sy;
        break;
    }
  }
}

namespace {

// Adds the geometry's outline; returns its fill rule (even-odd or not).
bool AddGeometry(cairo_t* cr, const RetainedObject& g, double t) {
  switch (g.Kind()) {
    case ObjectKind::PathGeometry: {
      Value v = g.Current(prop::Path, t);
      auto p = std::get_if<PathRef>(&v);
      if (!p || !*p) return false;
      AppendPath(cr, (*p)->Data);
      return (*p)->EvenOdd;
    }
    case ObjectKind::RectangleGeometry: {
      Vector2 o = g.Vector2At(prop::Offset, t), s = g.Vector2At(prop::Size, t);
      cairo_rectangle(cr, o.X, o.Y, s.X, s.Y);
      return false;
    }
    case ObjectKind::RoundedRectangleGeometry: {
      Vector2 o = g.Vector2At(prop::Offset, t), s = g.Vector2At(prop::Size, t),
              r = g.Vector2At(prop::CornerRadius, t);
      double rx = std::clamp<double>(r.X, 0, s.X / 2), ry = std::clamp<double>(r.Y, 0, s.Y / 2);
      if (s.X <= 0 || s.Y <= 0) return false;
      if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, o.X, o.Y, s.X, s.Y);
        return false;
      }
      cairo_save(cr);
      cairo_new_sub_path(cr);
      auto corner = [&](double x, double y, double a0) {
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, a0, a0 + std::numbers::pi / 2);
        cairo_restore(cr);
      };
      corner(o.X + s.X - rx, o.Y + ry, -std::numbers::pi / 2);
      corner(o.X + s.X - rx, o.Y + s.Y - ry, 0);
      corner(o.X + rx, o.Y + s.Y - ry, std::numbers::pi / 2);
      corner(o.X + rx, o.Y + ry, std::numbers::pi);
      cairo_close_path(cr);
      cairo_restore(cr);
      return false;
    }
    case ObjectKind::EllipseGeometry: {
      Vector2 c = g.Vector2At(prop::Center, t), r = g.Vector2At(prop::Radius, t);
      if (r.X <= 0 || r.Y <= 0) return false;
      cairo_save(cr);
      cairo_translate(cr, c.X, c.Y);
      cairo_scale(cr, r.X, r.Y);
      cairo_new_sub_path(cr);
      cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
      cairo_close_path(cr);
      cairo_restore(cr);
      return false;
    }
    default:
      return false;
  }
}

// Which visual a frame ran out of its budget in. The visual drawn now, the
// one drawn at the frame's last look at the clock that found time left, and
// the latter once a look finds none: the time ran out in what was drawn
// since that look, and so in that visual, even where the look that finds it
// comes as the next visual begins. They are the frame's own visuals, alive
// while it draws.
struct FrameBlame {
  const RetainedObject* Drawing = nullptr;
  const RetainedObject* Looked = nullptr;
  const RetainedObject* Cut = nullptr;
  bool Spent = false;
  int Depth = 0;  // frames drawn inside the outermost one, and it
};
thread_local FrameBlame blame;

// Whether the frame must stop where it is: its end is asked, or its budget spent.
bool DrawingStopped() {
  if (!FrameStopped()) {
    blame.Looked = blame.Drawing;
    return false;
  }
  if (!blame.Spent && !EndAsked()) {
    blame.Spent = true;
    blame.Cut = blame.Looked;
  }
  return true;
}

// The visual being drawn, for the frame's blame, while it is.
class Drawing {
 public:
  explicit Drawing(const RetainedObject& v) : outer_(blame.Drawing) { blame.Drawing = &v; }
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;
  ~Drawing() { blame.Drawing = outer_; }

 private:
  const RetainedObject* outer_;
};

std::weak_ptr<const RetainedObject>& LastCut() {
  return base::PerThread<LastCutTag, std::weak_ptr<const RetainedObject>>();
}

// ----- brushes -----

Pixels SurfacePixels(const RetainedObject& surface, double t);

// False when the frame stopped before every stop was added.
bool AddStops(cairo_pattern_t* p, const RetainedObject& brush, double t) {
  std::vector<std::pair<double, Color>> stops;
  for (const auto& s : brush.Items())
    if (auto* r = AsRetained(s))
      stops.push_back({r->ScalarAt(prop::Offset, t, 0), r->ColorAt(prop::Color, t)});
  std::stable_sort(stops.begin(), stops.end(), [](auto& a, auto& b) { return a.first < b.first; });
  // Each stop added costs as much as the stops before it: a pattern of many
  // looks at the frame's end and budget as it grows.
  std::size_t added = 0;
  for (auto& [o, c] : stops) {
    if (++added % 256 == 0 && DrawingStopped()) return false;
    cairo_pattern_add_color_stop_rgba(p, std::clamp(o, 0.0, 1.0), c.R / 255.0, c.G / 255.0,
                                      c.B / 255.0, c.A / 255.0);
  }
  return true;
}

enum class Sampling { Nearest, Smooth, Good };

cairo_pattern_t* PixelsPattern(const Pixels& px, double w, double h, Stretch stretch,
                               Sampling sampling, const PixelBox* content = nullptr) {
  cairo_surface_t* s = SurfaceOver(px, content);
  if (!s) return nullptr;
  cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
  cairo_surface_destroy(s);
  double sx = 1, sy = 1, ox = 0, oy = 0;
  if (stretch == Stretch::Fill) {
    sx = w / px.Width;
    sy = h / px.Height;
  } else if (stretch == Stretch::Uniform || stretch == Stretch::UniformToFill) {
    double k = stretch == Stretch::Uniform ? std::min(w / px.Width, h / px.Height)
                                           : std::max(w / px.Width, h / px.Height);
    sx = sy = k;
    ox = (w - px.Width * k) / 2;
    oy = (h - px.Height * k) / 2;
  }
  if (!(sx > 0) || !(sy > 0)) {
    cairo_pattern_destroy(p);
    return nullptr;
  }
  cairo_matrix_t m;
  cairo_matrix_init(&m, 1 / sx, 0, 0, 1 / sy, -ox / sx, -oy / sy);
  cairo_pattern_set_matrix(p, &m);
  cairo_pattern_set_filter(p, sampling == Sampling::Nearest  ? CAIRO_FILTER_NEAREST
                              : sampling == Sampling::Smooth ? CAIRO_FILTER_BILINEAR
                                                             : CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_NONE);
  return p;
}

cairo_pattern_t* Pattern(cairo_t* cr, const RetainedObject& brush, double t, double w, double h);

// ----- pictures kept while their inputs stand still -----

// Effect results and the pictures of visual surfaces (which a moving effect
// reads every frame from content that often stands still). What a picture
// was drawn for besides the tree: an effect's size and device scale, or how
// deep in surfaces a surface was drawn.
struct PictureKey {
  double W, H, Kx, Ky;
  bool operator==(const PictureKey&) const = default;
};
struct KeptResult {
  std::weak_ptr<const RetainedObject> Brush;
  std::uint64_t Version = 0;
  double T = 0;
  PictureKey Key{};
  Pixels Out;
  // Where `Out` holds anything, once a frame's own loop asked: each frame
  // paints the kept picture again.
  bool KnowsContent = false;
  PixelBox Content;
};
constexpr std::size_t kKeptPictureLimit = 256;
// Kept results are offscreen-sized: a process that draws one scene after
// another (a sheet of previews) would otherwise hold the last 256 of every
// scene it drew, gone or not.
constexpr std::size_t kKeptPictureBytesLimit = std::size_t{32} << 20;
std::map<const RetainedObject*, KeptResult>& KeptPictures() {
  return base::PerThread<KeptPicturesTag, std::map<const RetainedObject*, KeptResult>>();
}

std::size_t KeptBytes(const std::map<const RetainedObject*, KeptResult>& kept) {
  std::size_t bytes = 0;
  for (const auto& [_, k] : kept) bytes += k.Out.Bgra ? k.Out.Bgra->size() : 0;
  return bytes;
}

// Lets go of the pictures of brushes that are gone.
void ForgetGoneKeptPictures(std::map<const RetainedObject*, KeptResult>& kept) {
  for (auto it = kept.begin(); it != kept.end();)
    it = it->second.Brush.expired() ? kept.erase(it) : ++it;
}

// Lets go of the pictures of brushes that are gone, and of all when too
// many stay or they would hold more than their share with `more` beside them.
void ForgetKeptPictures(std::map<const RetainedObject*, KeptResult>& kept, std::size_t more) {
  ForgetGoneKeptPictures(kept);
  if (kept.size() >= kKeptPictureLimit || KeptBytes(kept) + more > kKeptPictureBytesLimit)
    kept.clear();
}

// Nothing the brush reads (its sources, their visuals, what expressions
// read) moves at t or starts moving later.
bool StandsStill(const RetainedObject& brush, double t) {
  auto m = brush.Owner().Motion(brush, t);
  return !m.Animating && std::isinf(m.NextChange);
}

// The picture kept for the brush or surface when nothing it reaches
// changed since and it stood still from then to t.
KeptResult* KeptPicture(const RetainedObject& brush, double t, const PictureKey& key) {
  auto& keptPictures = KeptPictures();
  auto it = keptPictures.find(&brush);
  if (it == keptPictures.end()) return nullptr;
  KeptResult& k = it->second;
  if (k.Brush.lock().get() != &brush || brush.Owner().LatestChange(brush) > k.Version ||
      !(k.Key == key))
    return nullptr;
  // Kept at a time the brush stood still from: later times see the same;
  // an earlier time must stand still itself.
  if (t < k.T && !StandsStill(brush, t)) return nullptr;
  return &k;
}

// `content`, when given, is where `out` holds anything.
void KeepPicture(const RetainedObject& brush, double t, const PictureKey& key, const Pixels& out,
                 const PixelBox* content = nullptr) {
  auto& keptPictures = KeptPictures();
  if (!StandsStill(brush, t)) {
    keptPictures.erase(&brush);
    return;
  }
  keptPictures.erase(&brush);
  std::size_t more = out.Bgra ? out.Bgra->size() : 0;
  // One result over the whole share is not kept, and does not cost the others theirs.
  if (more > kKeptPictureBytesLimit) return;
  ForgetKeptPictures(keptPictures, more);
  keptPictures[&brush] =
      KeptResult{brush.weak_from_this(), brush.Owner().Version(),        t, key, out,
                 content != nullptr,     content ? *content : PixelBox{}};
}

// The brush painted over (0, 0, w, h) at the device resolution of `cr`, as a picture.
Pixels BrushPixels(cairo_t* cr, const RetainedObject& brush, double t, double w, double h) {
  if (brush.Kind() == ObjectKind::SurfaceBrush) {
    if (auto s = brush.ObjectAt(prop::Surface, t))
      if (auto* r = AsRetained(s)) return SurfacePixels(*r, t);
    return {};
  }
  double ux = 1, uy = 0, vx = 0, vy = 1;
  cairo_user_to_device_distance(cr, &ux, &uy);
  cairo_user_to_device_distance(cr, &vx, &vy);
  double kx = std::hypot(ux, uy), ky = std::hypot(vx, vy);
  int pw = PictureSide(w * kx);
  int ph = PictureSide(h * ky);
  Pixels out = Pixels::Make(pw, ph);
  cairo_surface_t* s = SurfaceOver(out);
  if (!s) return out;
  cairo_t* c2 = cairo_create(s);
  cairo_scale(c2, pw / w, ph / h);
  if (cairo_pattern_t* p = Pattern(c2, brush, t, w, h)) {
    cairo_rectangle(c2, 0, 0, w, h);
    cairo_set_source(c2, p);
    cairo_fill(c2);
    cairo_pattern_destroy(p);
  }
  EndPicture(c2, s);
  return out;
}

// A pattern in the current user space that paints the brush over (0, 0, w, h); null paints nothing.
cairo_pattern_t* Pattern(cairo_t* cr, const RetainedObject& brush, double t, double w, double h) {
  if (!(w > 0) || !(h > 0)) return nullptr;
  switch (brush.Kind()) {
    case ObjectKind::ColorBrush: {
      Color c = brush.ColorAt(prop::Color, t);
      if (c.A == 0) return nullptr;
      return cairo_pattern_create_rgba(c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
    }
    case ObjectKind::LinearGradientBrush: {
      bool relative =
          brush.IntAt(prop::MappingMode, t, 1) == static_cast<int>(MappingMode::Relative);
      Vector2 a = brush.Vector2At(prop::StartPoint, t),
              b = brush.Vector2At(prop::EndPoint, t, {1, 0});
      double kx = relative ? w : 1, ky = relative ? h : 1;
      cairo_pattern_t* p = cairo_pattern_create_linear(a.X * kx, a.Y * ky, b.X * kx, b.Y * ky);
      if (!AddStops(p, brush, t)) {
        cairo_pattern_destroy(p);
        return nullptr;
      }
      cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
      return p;
    }
    case ObjectKind::RadialGradientBrush: {
      bool relative =
          brush.IntAt(prop::MappingMode, t, 1) == static_cast<int>(MappingMode::Relative);
      Vector2 c = brush.Vector2At(prop::EllipseCenter, t, {0.5f, 0.5f});
      Vector2 r = brush.Vector2At(prop::EllipseRadius, t, {0.5f, 0.5f});
      double kx = relative ? w : 1, ky = relative ? h : 1;
      double rx = r.X * kx, ry = r.Y * ky;
      if (!(rx > 0) || !(ry > 0)) return nullptr;
      cairo_pattern_t* p = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
      if (!AddStops(p, brush, t)) {
        cairo_pattern_destroy(p);
        return nullptr;
      }
      cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
      cairo_matrix_t m;
      cairo_matrix_init(&m, rx, 0, 0, ry, c.X * kx, c.Y * ky);
      cairo_matrix_invert(&m);
      cairo_pattern_set_matrix(p, &m);
      return p;
    }
    case ObjectKind::SurfaceBrush: {
      auto s = brush.ObjectAt(prop::Surface, t);
      auto* r = AsRetained(s);
      if (!r) return nullptr;
      Pixels px = SurfacePixels(*r, t);
      auto stretch =
          static_cast<Stretch>(brush.IntAt(prop::Stretch, t, static_cast<int>(Stretch::Fill)));
      bool nearest = brush.IntAt(prop::BitmapInterpolationMode, t, 1) == 0;
      return PixelsPattern(px, w, h, stretch, nearest ? Sampling::Nearest : Sampling::Good);
    }
    case ObjectKind::MaskBrush: {
      auto* src = brush.RetainedAt(prop::Source, t);
      auto* mask = brush.RetainedAt(prop::Mask, t);
      if (!src || !mask) return nullptr;
      cairo_pattern_t* a = Pattern(cr, *src, t, w, h);
      cairo_pattern_t* b = Pattern(cr, *mask, t, w, h);
      cairo_pattern_t* out = nullptr;
      if (a && b) {
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_clip(cr);
        cairo_push_group(cr);
        cairo_set_source(cr, a);
        cairo_mask(cr, b);
        out = cairo_pop_group(cr);
        cairo_restore(cr);
      }
      if (a) cairo_pattern_destroy(a);
      if (b) cairo_pattern_destroy(b);
      return out;
    }
    case ObjectKind::EffectBrush: {
      EffectRef effect = brush.Effect();
      if (!effect) return nullptr;
      double ux = 1, uy = 0, vx = 0, vy = 1;
      cairo_user_to_device_distance(cr, &ux, &uy);
      cairo_user_to_device_distance(cr, &vx, &vy);
      PictureKey key{w, h, std::hypot(ux, uy), std::hypot(vx, vy)};
      Pixels out;
      // A frame's own loop reads where the picture holds anything; a kept
      // picture keeps that with it.
      PixelBox content;
      const PixelBox* known = nullptr;
      if (KeptResult* kept = KeptPicture(brush, t, key)) {
        out = kept->Out;
        if (painted.Target && !kept->KnowsContent) {
          kept->Content = ContentBox(out);
          kept->KnowsContent = true;
        }
        if (kept->KnowsContent) known = &kept->Content;
      } else if (DrawingStopped()) {
        // An effect costs as much over the nothing a stopped frame draws.
        return nullptr;
      } else {
        // Each source brush is drawn once, and only if the effect reads it;
        // several sources may name the same brush.
        std::map<const RetainedObject*, Pixels> drawn;
        auto source = [&](const std::string& name) -> Pixels {
          auto* b = brush.RetainedAt(name, t);
          if (!b || !IsBrush(b->Kind())) return {};
          auto it = drawn.find(b);
          if (it == drawn.end()) it = drawn.emplace(b, BrushPixels(cr, *b, t, w, h)).first;
          return it->second;
        };
        std::optional<PixelBox> reported;
        out = RunEffect(
            effect, source, [&](const std::string& name) { return brush.Current(name, t); },
            painted.Target ? &reported : nullptr);
        if (DrawingStopped()) return nullptr;
        if (painted.Target) {
          content = reported ? *reported : ContentBox(out);
          known = &content;
        }
        KeepPicture(brush, t, key, out, known);
      }
      // Effects run on pictures drawn at about twice the device's resolution;
      // sampling them bilinearly is a box filter there, at a fraction of the cost.
      return PixelsPattern(out, w, h, Stretch::Fill, Sampling::Smooth, known);
    }
    case ObjectKind::HostBackdropBrush:  // the desktop behind us is not ours to read
    default:
      return nullptr;
  }
}

// Whether painting the pattern alone shows what filling (0, 0, w, h) with it
// does: a picture that lies within the rectangle and whose rim is
// transparent as far as the sampling of the pixels the rectangle's edges
// cross reaches into it. Those pixels then sample nothing either way, the
// others are covered whole, so the two are the same; filling a turned
// rectangle costs cairo a composite per row, painting one in all.
// `content` takes the box of the picture's pixels that hold anything, when
// it was worked out.
bool PaintsWithinRect(cairo_t* cr, cairo_pattern_t* p, double w, double h, PixelBox* content) {
  cairo_surface_t* s = nullptr;
  if (cairo_pattern_get_type(p) != CAIRO_PATTERN_TYPE_SURFACE ||
      cairo_pattern_get_extend(p) != CAIRO_EXTEND_NONE ||
      cairo_pattern_get_surface(p, &s) != CAIRO_STATUS_SUCCESS || !s ||
      !cairo_surface_get_user_data(s, &kPixelsKey))
    return false;
  const auto* held = static_cast<const HeldPicture*>(cairo_surface_get_user_data(s, &kPixelsKey));
  const Pixels* px = &held->Picture;
  // The picture's corners in user space must lie within the rectangle.
  cairo_matrix_t m;
  cairo_pattern_get_matrix(p, &m);
  if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS || m.xy != 0 || m.yx != 0) return false;
  double x0 = 0, y0 = 0, x1 = px->Width, y1 = px->Height;
  cairo_matrix_transform_point(&m, &x0, &y0);
  cairo_matrix_transform_point(&m, &x1, &y1);
  constexpr double kSlack = 1e-6;
  if (std::min(x0, x1) < -kSlack || std::min(y0, y1) < -kSlack || std::max(x0, x1) > w + kSlack ||
      std::max(y0, y1) > h + kSlack)
    return false;
  // Picture to device: how far from an edge, in picture pixels, a device
  // pixel can lie and still be crossed by it (its centre within half its
  // width along the edge's normal).
  cairo_matrix_t ctm, d;
  cairo_get_matrix(cr, &ctm);
  cairo_matrix_multiply(&d, &m, &ctm);
  double det = std::abs(d.xx * d.yy - d.xy * d.yx);
  if (!(det > 1e-9) || !std::isfinite(det)) return false;
  auto reachOf = [&](double ex, double ey) {  // an edge along picture direction (ex, ey)
    double dx = d.xx * ex + d.xy * ey, dy = d.yx * ex + d.yy * ey;
    return 0.5 * (std::abs(dx) + std::abs(dy)) / det;
  };
  double near = std::max(reachOf(0, 1), reachOf(1, 0));
  // How far sampling at a point reads around it, in picture pixels.
  double k = std::sqrt(det);
  double spread;
  switch (cairo_pattern_get_filter(p)) {
    case CAIRO_FILTER_NEAREST:
      spread = 0.5;
      break;
    case CAIRO_FILTER_BILINEAR:
      spread = 1;
      break;
    case CAIRO_FILTER_GOOD:
      spread = k < 0.75 ? 0.5 / k + 1.5 : 1;  // a box as wide as a device pixel when shrinking
      break;
    default:
      return false;
  }
  int rim = static_cast<int>(std::ceil(near + spread - 0.5));
  if (rim < 1 || 2 * rim >= px->Width || 2 * rim >= px->Height) return false;
  // Nothing at all in the rim: no alpha there either. The box serves our
  // own loop's painting too, which a frame's pictures take; cairo paints
  // the rest, and for it only the rim is read.
  if (painted.Target) {
    *content = held->KnowsContent ? held->Content : ContentBox(*px);
    if (content->Left >= rim && content->Top >= rim && content->Right <= px->Width - rim &&
        content->Bottom <= px->Height - rim)
      return true;
  }
  auto clear = [&](int x, int y) { return px->Row(y)[x * 4 + 3] == 0; };
  for (int y = 0; y < px->Height; ++y) {
    if (y < rim || y >= px->Height - rim) {
      for (int x = 0; x < px->Width; ++x)
        if (!clear(x, y)) return false;
    } else {
      for (int x = 0; x < rim; ++x)
        if (!clear(x, y) || !clear(px->Width - 1 - x, y)) return false;
    }
  }
  return true;
}

// Paints a bilinear pattern over one of our pictures through our own loop
// (see `PaintPictureOver`); false when cairo must.
bool PaintOurs(cairo_t* cr, cairo_pattern_t* p, double alpha, const PixelBox* content) {
  cairo_surface_t* s = nullptr;
  if (cairo_pattern_get_type(p) != CAIRO_PATTERN_TYPE_SURFACE ||
      cairo_pattern_get_extend(p) != CAIRO_EXTEND_NONE ||
      cairo_pattern_get_filter(p) != CAIRO_FILTER_BILINEAR ||
      cairo_pattern_get_surface(p, &s) != CAIRO_STATUS_SUCCESS || !s)
    return false;
  const auto* held = static_cast<const HeldPicture*>(cairo_surface_get_user_data(s, &kPixelsKey));
  cairo_matrix_t toUser, toPicture, user;
  cairo_get_matrix(cr, &toUser);
  cairo_pattern_get_matrix(p, &user);
  if (!held || cairo_matrix_invert(&toUser) != CAIRO_STATUS_SUCCESS) return false;
  cairo_matrix_multiply(&toPicture, &toUser, &user);
  return PaintPictureOver(cr, held->Picture, toPicture, alpha, content);
}

void PaintRect(cairo_t* cr, const RetainedObject& brush, double t, double w, double h) {
  cairo_pattern_t* p = Pattern(cr, brush, t, w, h);
  if (!p) return;
  cairo_set_source(cr, p);
  PixelBox content{0, 0, INT32_MAX, INT32_MAX};
  if (PaintsWithinRect(cr, p, w, h, &content)) {
    if (!painted.Target || !PaintOurs(cr, p, loneAlpha, &content))
      cairo_paint_with_alpha(cr, loneAlpha);
  } else if (loneAlpha < 1) {
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_save(cr);
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, loneAlpha);
    cairo_restore(cr);
  } else {
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
  }
  cairo_pattern_destroy(p);
  NotePainted(cr, 0, 0, w, h);
}

// ----- shapes -----

// Masks of coverage kept for the next shapes, by what they cover: those of
// a `FrameRenderer`'s frames kept by it, those of other pictures by the
// thread.
// A figure's shapes are drawn again each frame where they were, or moved by
// whole pixels, so the same outline scans to the same mask: the scan, the
// surface and its context are paid for once. The key is all the scan reads
// (the outline in device space relative to the mask's corner, the mask's
// size, the fill rule, antialiasing, tolerance and, for a stroke, the pen in
// device space), so a kept mask is the mask the scan would make. Kept masks
// are never drawn into again.
class KeptCoverage {
 public:
  KeptCoverage() = default;
  KeptCoverage(const KeptCoverage&) = delete;
  KeptCoverage& operator=(const KeptCoverage&) = delete;
  KeptCoverage(KeptCoverage&& o) noexcept
      : masks_(std::move(o.masks_)), bytes_(o.bytes_), made_(o.made_), sweeps_(o.sweeps_) {
    o.masks_.clear();
    o.bytes_ = o.made_ = 0;
  }
  ~KeptCoverage() { Clear(); }

  // A new reference to the mask kept for `key`, or null.
  cairo_surface_t* Find(const std::string& key) {
    auto it = masks_.find(key);
    if (it == masks_.end()) return nullptr;
    it->second.Seen = sweeps_;
    return cairo_surface_reference(it->second.Mask);
  }
  // Keeps a reference to `mask` (`bytes` of coverage). When the masks
  // would pass a bound, which a figure's shapes stay well within, those
  // neither kept nor found since the last sweep go first, and all of them
  // when that leaves too little room. A mask that alone would pass the
  // bound is not kept.
  void Keep(std::string key, cairo_surface_t* mask, std::size_t bytes) {
    bytes += key.size() + kEntryBytes;
    if (bytes > kBytes) return;
    if (bytes_ + bytes > kBytes) {
      Sweep();
      if (bytes_ + bytes > kBytes) Clear();
    }
    bytes_ += bytes;
    made_ += bytes;
    masks_.emplace(std::move(key), Kept{cairo_surface_reference(mask), bytes, sweeps_});
  }
  // A frame begins. A shape that moves by a fraction of a pixel scans a new
  // mask at each frame, which no later frame finds: a crowd of figures
  // filled the bound with those and kept all it allowed. Once the masks kept
  // since the last sweep pass a share of the bound, the sweep comes here,
  // between frames, so every mask a frame finds again is seen by then.
  void NextFrame() {
    if (made_ >= kSweepBytes) Sweep();
  }

  // Lets go of every mask.
  void Clear() {
    for (auto& [key, kept] : masks_) cairo_surface_destroy(kept.Mask);
    masks_.clear();
    bytes_ = 0;
  }

 private:
  struct Kept {
    cairo_surface_t* Mask = nullptr;
    std::size_t Bytes = 0;   // all it costs, as counted against the bound
    std::uint64_t Seen = 0;  // the sweep it was last kept or found after
  };
  // The bound is on what the masks cost in all: most are small, and each
  // holds cairo's and pixman's records of the surface, the key's block and
  // the table's node besides its coverage (about 800 bytes, measured).
  static constexpr std::size_t kBytes = std::size_t{3} << 20, kEntryBytes = 800,
                               kSweepBytes = kBytes / 6;
  // Lets go of the masks neither kept nor found since the last sweep.
  void Sweep() {
    for (auto it = masks_.begin(); it != masks_.end();) {
      if (it->second.Seen == sweeps_) {
        ++it;
        continue;
      }
      cairo_surface_destroy(it->second.Mask);
      bytes_ -= it->second.Bytes;
      it = masks_.erase(it);
    }
    ++sweeps_;
    made_ = 0;
  }
  std::unordered_map<std::string, Kept> masks_;
  std::size_t bytes_ = 0;
  std::size_t made_ = 0;  // the bytes of the masks kept since the last sweep
  std::uint64_t sweeps_ = 0;
};

// The masks and filled gradients of the `FrameRenderer` drawing now; none
// for other pictures, whose masks and fills the thread keeps.
thread_local KeptCoverage* frameCoverage = nullptr;
thread_local KeptCoverage* frameFills = nullptr;

template <class T>
void PutBytes(std::string& key, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  key.append(bytes, sizeof(T));
}

// All that the coverage `CoverageOf` makes reads, as bytes: its key among
// the kept masks, appended to `key`.
void PutCoverageKey(std::string& key, cairo_t* cr, const cairo_path_t* device, double left,
                    double top, int w, int h, bool stroke, const cairo_matrix_t& user) {
  PutBytes(key, w);
  PutBytes(key, h);
  PutBytes(key, static_cast<int>(cairo_get_fill_rule(cr)));
  PutBytes(key, static_cast<int>(cairo_get_antialias(cr)));
  PutBytes(key, cairo_get_tolerance(cr));
  PutBytes(key, stroke);
  if (stroke) {
    // The pen is the line width through the user space's linear part; a
    // move of the user space moves the outline, which the key holds.
    PutBytes(key, cairo_get_line_width(cr));
    PutBytes(key, static_cast<int>(cairo_get_line_cap(cr)));
    PutBytes(key, static_cast<int>(cairo_get_line_join(cr)));
    PutBytes(key, cairo_get_miter_limit(cr));
    PutBytes(key, user.xx);
    PutBytes(key, user.yx);
    PutBytes(key, user.xy);
    PutBytes(key, user.yy);
  }
  // Device points are whole 256ths of a pixel and the corner whole pixels:
  // the differences are exact.
  for (int i = 0; i < device->num_data; i += device->data[i].header.length) {
    const cairo_path_data_t* d = &device->data[i];
    PutBytes(key, static_cast<char>(d->header.type));
    for (int j = 1; j < d->header.length; ++j) {
      PutBytes(key, d[j].point.x - left);
      PutBytes(key, d[j].point.y - top);
    }
  }
}

// The coverage, as a w × h mask whose corner is the device pixel (left,
// top), of `device` (cr's current path, copied in device space) filled by
// cr's fill rule or, where `stroke`, stroked with cr's pen in the user space
// `user`. Callers let go of the mask they get (the thread may keep it too).
cairo_surface_t* CoverageOf(cairo_t* cr, const cairo_path_t* device, double left, double top, int w,
                            int h, bool stroke, cairo_matrix_t user = {}) {
  // Built in the thread's one buffer: a kept mask is found without an allocation.
  std::string& key = base::PerThread<struct CoverageKey, std::string>();
  key.clear();
  PutCoverageKey(key, cr, device, left, top, w, h, stroke, user);
  KeptCoverage& kept =
      frameCoverage ? *frameCoverage : base::PerThread<CoverageMasks, KeptCoverage>();
  if (cairo_surface_t* mask = kept.Find(key)) return mask;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* m = cairo_create(mask);
  // The same outline moved to the mask's corner by whole pixels, so each
  // point stays exactly where it was against the pixel grid.
  cairo_translate(m, -left, -top);
  cairo_append_path(m, device);
  cairo_set_fill_rule(m, cairo_get_fill_rule(cr));
  cairo_set_antialias(m, cairo_get_antialias(cr));
  cairo_set_tolerance(m, cairo_get_tolerance(cr));
  cairo_set_source_rgba(m, 0, 0, 0, 1);
  if (stroke) {
    // The pen of the same user space, moved as the outline was.
    cairo_matrix_t shift;
    cairo_matrix_init_translate(&shift, -left, -top);
    cairo_matrix_multiply(&user, &user, &shift);
    cairo_set_matrix(m, &user);
    cairo_set_line_width(m, cairo_get_line_width(cr));
    cairo_set_line_cap(m, cairo_get_line_cap(cr));
    cairo_set_line_join(m, cairo_get_line_join(cr));
    cairo_set_miter_limit(m, cairo_get_miter_limit(cr));
    cairo_stroke(m);
  } else {
    cairo_fill(m);
  }
  cairo_destroy(m);
  cairo_surface_flush(mask);
  const std::size_t bytes =
      static_cast<std::size_t>(cairo_image_surface_get_stride(mask)) * static_cast<std::size_t>(h);
  kept.Keep(key, mask, bytes);
  return mask;
}

// Appends to `key` all a gradient paints through: its kind, ends, stops,
// extend and filter, and `toPattern`, from the device pixels of the mask it
// fills through (its corner at 0, 0) to the gradient's own space, held to
// the 1/65536 of pixman's fixed point so that the same gradient moved by
// whole pixels, whose transform rounds a little differently, is found. False
// for a source that is not a gradient.
bool PutGradientKey(std::string& key, cairo_pattern_t* p, const cairo_matrix_t& toPattern) {
  const cairo_pattern_type_t type = cairo_pattern_get_type(p);
  int stops = 0;
  if ((type != CAIRO_PATTERN_TYPE_LINEAR && type != CAIRO_PATTERN_TYPE_RADIAL) ||
      cairo_pattern_get_color_stop_count(p, &stops) != CAIRO_STATUS_SUCCESS)
    return false;
  PutBytes(key, static_cast<int>(type));
  double a[6] = {};
  if (type == CAIRO_PATTERN_TYPE_LINEAR)
    cairo_pattern_get_linear_points(p, &a[0], &a[1], &a[2], &a[3]);
  else
    cairo_pattern_get_radial_circles(p, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
  for (double v : a) PutBytes(key, v);
  PutBytes(key, stops);
  for (int i = 0; i < stops; ++i) {
    double o, r, g, b, al;
    cairo_pattern_get_color_stop_rgba(p, i, &o, &r, &g, &b, &al);
    for (double v : {o, r, g, b, al}) PutBytes(key, v);
  }
  PutBytes(key, static_cast<int>(cairo_pattern_get_extend(p)));
  PutBytes(key, static_cast<int>(cairo_pattern_get_filter(p)));
  for (double v :
       {toPattern.xx, toPattern.yx, toPattern.xy, toPattern.yy, toPattern.x0, toPattern.y0}) {
    if (!(std::abs(v) < 1e9)) return false;
    PutBytes(key, std::llround(v * 65536));
  }
  return true;
}

// Pictures of gradients filled through coverage masks (each the gradient
// times its coverage over the mask's box), kept for the thread's next
// fills by all the two read. A figure's gradient shapes stand where they
// were, or move by whole pixels, from frame to frame: painting the kept
// picture over the target is what the gradient through its mask paints
// (pixman takes the product to a byte before it blends, either way), and
// works out the gradient at none of its pixels.

// Paints the gradient source of `cr` (at the identity matrix, within a save;
// `user`, the matrix the source was set under) through the coverage of
// `device` in a w × h mask with its corner at the device pixel (left, top),
// from a kept picture where one was made. False, having painted nothing,
// for a source or operator it does not serve.
bool PaintKeptFill(cairo_t* cr, const cairo_matrix_t& user, const cairo_path_t* device, double left,
                   double top, int w, int h) {
  cairo_pattern_t* source = cairo_get_source(cr);
  if (cairo_get_operator(cr) != CAIRO_OPERATOR_OVER) return false;
  cairo_matrix_t toUser = user, ofPattern, toPattern, corner;
  if (cairo_matrix_invert(&toUser) != CAIRO_STATUS_SUCCESS) return false;
  cairo_pattern_get_matrix(source, &ofPattern);
  cairo_matrix_init_translate(&corner, left, top);
  cairo_matrix_multiply(&toPattern, &corner, &toUser);
  cairo_matrix_multiply(&toPattern, &toPattern, &ofPattern);
  std::string& key = base::PerThread<struct KeptFillKey, std::string>();
  key.clear();
  if (!PutGradientKey(key, source, toPattern)) return false;
  PutCoverageKey(key, cr, device, left, top, w, h, false, {});
  KeptCoverage& kept = frameFills ? *frameFills : base::PerThread<KeptFillsTag, KeptCoverage>();
  cairo_surface_t* fill = kept.Find(key);
  if (!fill) {
    cairo_surface_t* mask = CoverageOf(cr, device, left, top, w, h, false);
    fill = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* c = cairo_create(fill);
    // The gradient under the mask's pixels as the target's would see it.
    cairo_pattern_set_matrix(source, &toPattern);
    cairo_set_source(c, source);
    cairo_mask_surface(c, mask, 0, 0);
    cairo_pattern_set_matrix(source, &ofPattern);
    cairo_destroy(c);
    cairo_surface_destroy(mask);
    cairo_surface_flush(fill);
    if (cairo_surface_status(fill) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(fill);
      return false;
    }
    kept.Keep(key, fill,
              static_cast<std::size_t>(cairo_image_surface_get_stride(fill)) *
                  static_cast<std::size_t>(h));
  }
  // The caller's restore brings its source back.
  cairo_set_source_surface(cr, fill, left, top);
  cairo_paint(cr);
  cairo_surface_destroy(fill);
  return true;
}

// Fills the current path with the current source through a mask of its
// coverage, keeping the path. Cairo fills with a pattern that is not one
// colour one composite per row, each through pixman's general path; one
// mask makes it one composite, of the same coverage.
void FillThroughMask(cairo_t* cr) {
  cairo_matrix_t user;
  cairo_get_matrix(cr, &user);
  cairo_save(cr);
  cairo_identity_matrix(cr);  // the path is kept in device space: work there
  double x0, y0, x1, y1, cx0, cy0, cx1, cy1;
  // The path's box holds all it fills; cairo's fill extents cut the path
  // into trapezoids to be exact, and the mask's zero rim changes nothing.
  cairo_path_extents(cr, &x0, &y0, &x1, &y1);
  cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  double left = std::floor(std::max(x0, cx0)) - 1, top = std::floor(std::max(y0, cy0)) - 1;
  double right = std::ceil(std::min(x1, cx1)) + 1, bottom = std::ceil(std::min(y1, cy1)) + 1;
  if (!(right > left) || !(bottom > top)) {
    cairo_restore(cr);
    return;  // nothing to fill
  }
  cairo_path_t* path = cairo_copy_path(cr);
  // Cairo cuts a fill by a clip that crosses it between pixels along the
  // outline of both; a mask under such a clip would multiply the two
  // coverages instead. Within the shape's box, the clip must be whole pixels.
  cairo_new_path(cr);
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  cairo_clip(cr);
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
  bool pixels = clip->status == CAIRO_STATUS_SUCCESS && right - left <= kSideLimit &&
                bottom - top <= kSideLimit;
  for (int i = 0; pixels && i < clip->num_rectangles; ++i) {
    const cairo_rectangle_t& r = clip->rectangles[i];
    pixels = r.x == std::floor(r.x) && r.y == std::floor(r.y) && r.width == std::floor(r.width) &&
             r.height == std::floor(r.height);
  }
  cairo_rectangle_list_destroy(clip);
  if (pixels) {
    const int w = static_cast<int>(right - left), h = static_cast<int>(bottom - top);
    if (!PaintKeptFill(cr, user, path, left, top, w, h)) {
      cairo_surface_t* mask = CoverageOf(cr, path, left, top, w, h, false);
      cairo_mask_surface(cr, mask, left, top);
      cairo_surface_destroy(mask);
    }
  }
  // The path again, as it was, in device space; it outlives the restore.
  cairo_new_path(cr);
  cairo_append_path(cr, path);
  cairo_path_destroy(path);
  cairo_restore(cr);
  if (!pixels) cairo_fill_preserve(cr);
}

// A box in device pixels.
struct DeviceBox {
  double X0 = INFINITY, Y0 = INFINITY, X1 = -INFINITY, Y1 = -INFINITY;
  bool Empty() const { return !(X1 > X0) || !(Y1 > Y0); }
  // The rectangle from (x1, y1) to (x2, y2) seen through `m`.
  void Add(const cairo_matrix_t& m, double x1, double y1, double x2, double y2) {
    const double xs[] = {x1, x2, x1, x2}, ys[] = {y1, y1, y2, y2};
    for (int i = 0; i < 4; ++i) {
      double x = xs[i], y = ys[i];
      TransformPoint(m, x, y);
      X0 = std::min(X0, x);
      Y0 = std::min(Y0, y);
      X1 = std::max(X1, x);
      Y1 = std::max(Y1, y);
    }
  }
  // The rectangle (0, 0, w, h) seen through `m`.
  void Add(const cairo_matrix_t& m, double w, double h) {
    if (w > 0 && h > 0) Add(m, 0, 0, w, h);
  }
};

// The box in device pixels around a box in user space.
DeviceBox DeviceBoxOf(cairo_t* cr, double x1, double y1, double x2, double y2) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  DeviceBox box;
  box.Add(m, x1, y1, x2, y2);
  return box;
}

// Whether the clip holds a path that cairo cannot keep as whole-pixel
// rectangles: a rounded or drawn clip (a desktop's round corners, a clip
// path), a turned rectangle, or one that cuts pixels.
bool ClipIsPath(cairo_t* cr) {
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
  const bool path = list->status == CAIRO_STATUS_CLIP_NOT_REPRESENTABLE;
  cairo_rectangle_list_destroy(list);
  return path;
}

// Under a clip that holds a path, cairo cuts each outline it fills or
// strokes by the clip's outline before it scans it, in a sweep that finds
// every crossing of the outline's own edges on the way: a star of 770
// points whose edges all cross the middle (some 300,000 crossings) takes a
// third of a second so at 20 pixels, where its fill alone takes
// milliseconds. So there the outline's coverage is scanned into a mask
// without the clip, and the mask painted through it: the clip is then made
// a mask of its own once (its outline is a few curves), and nothing sweeps
// the outline's crossings. Where both edges cross one pixel the two
// coverages multiply, as cairo's own masks do. The current path stays.
// `reach`: how far past the outline (in user space) a stroke paints. For a
// clip that holds a path (`ClipIsPath`); false, painting nothing, when the
// box is past a picture's limit.
bool PaintOutsideAPathClip(cairo_t* cr, bool stroke, double reach) {
  double x1, y1, x2, y2;
  cairo_path_extents(cr, &x1, &y1, &x2, &y2);
  x1 -= reach, y1 -= reach, x2 += reach, y2 += reach;
  const auto [dx0, dy0, dx1, dy1] = DeviceBoxOf(cr, x1, y1, x2, y2);
  double cx0, cy0, cx1, cy1;
  cairo_matrix_t user;
  cairo_get_matrix(cr, &user);
  // The source keeps the user space it was set in; the mask is in pixels.
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  const double left = std::floor(std::max(dx0, cx0)) - 1, top = std::floor(std::max(dy0, cy0)) - 1;
  const double right = std::ceil(std::min(dx1, cx1)) + 1,
               bottom = std::ceil(std::min(dy1, cy1)) + 1;
  bool painted = false;
  if (!std::isfinite(left + top + right + bottom)) {
    painted = false;
  } else if (!(right > left) || !(bottom > top)) {
    painted = true;  // nothing within the clip
  } else if (right - left <= kSideLimit && bottom - top <= kSideLimit) {
    const int w = static_cast<int>(right - left), h = static_cast<int>(bottom - top);
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_surface_t* mask = CoverageOf(cr, path, left, top, w, h, stroke, user);
    cairo_path_destroy(path);
    cairo_mask_surface(cr, mask, left, top);
    cairo_surface_destroy(mask);
    painted = true;
  }
  cairo_restore(cr);
  return painted;
}

// Fills the current path with the current source, keeping the path;
// `pathClip`: whether the clip holds a path.
void FillPreserve(cairo_t* cr, bool pathClip) {
  if (pathClip && PaintOutsideAPathClip(cr, false, 0)) return;
  if (cairo_pattern_get_type(cairo_get_source(cr)) == CAIRO_PATTERN_TYPE_SOLID)
    cairo_fill_preserve(cr);
  else
    FillThroughMask(cr);
}

// Clips to the pending shape visual's rectangle unless everything the shape
// can paint (its outline's box in user space, widened by a stroke's reach,
// rounded out to whole device pixels and a pixel more for antialiasing)
// lies inside it; then the clip would cut nothing. The current path stays.
void ClipShapeIfReached(cairo_t* cr, double x1, double y1, double x2, double y2,
                        const ShapeFrame& f) {
  if (f.Stroke && f.Width > 0) {
    double reach = f.Width / 2 * std::max({std::numbers::sqrt2, f.Miter, 1.5});
    x1 -= reach, y1 -= reach, x2 += reach, y2 += reach;
  }
  bool inside = false;
  cairo_matrix_t back = shapeClip.M;
  if (x2 >= x1 && y2 >= y1 && std::isfinite(x1 + y1 + x2 + y2) &&
      cairo_matrix_invert(&back) == CAIRO_STATUS_SUCCESS) {
    const DeviceBox box = DeviceBoxOf(cr, x1, y1, x2, y2);
    const double dx0 = std::floor(box.X0) - 1, dy0 = std::floor(box.Y0) - 1;
    const double dx1 = std::ceil(box.X1) + 1, dy1 = std::ceil(box.Y1) + 1;
    const double cx[] = {dx0, dx1, dx0, dx1}, cy[] = {dy0, dy0, dy1, dy1};
    inside = std::isfinite(dx0 + dy0 + dx1 + dy1);
    for (int i = 0; inside && i < 4; ++i) {
      double x = cx[i], y = cy[i];
      cairo_matrix_transform_point(&back, &x, &y);
      inside = x >= 0 && y >= 0 && x <= shapeClip.W && y <= shapeClip.H;
    }
  }
  if (inside) return;
  cairo_path_t* path = cairo_copy_path(cr);
  cairo_matrix_t local;
  cairo_get_matrix(cr, &local);
  cairo_new_path(cr);
  cairo_set_matrix(cr, &shapeClip.M);
  cairo_rectangle(cr, 0, 0, shapeClip.W, shapeClip.H);
  cairo_set_matrix(cr, &local);
  cairo_fill_rule_t rule = cairo_get_fill_rule(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr);
  cairo_set_fill_rule(cr, rule);
  cairo_append_path(cr, path);
  cairo_path_destroy(path);
}

void DrawShape(cairo_t* cr, const RetainedObject& shape, double t) {
  if (DrawingStopped()) return;
  const ShapeFrame f = ShapeFrameOf(shape, t);
  cairo_save(cr);
  if (!Apply(cr, f.Local)) {
    cairo_restore(cr);
    return;
  }
  if (shape.Kind() == ObjectKind::ContainerShape) {
    for (const auto& c : shape.Items())
      if (auto* r = AsRetained(c)) DrawShape(cr, *r, t);
    cairo_restore(cr);
    return;
  }
  auto* geometry = f.Geometry;
  if (shape.Kind() != ObjectKind::SpriteShape || !geometry) {
    cairo_restore(cr);
    return;
  }
  cairo_new_path(cr);
  bool evenOdd = AddGeometry(cr, *geometry, t);
  double x1, y1, x2, y2;
  cairo_path_extents(cr, &x1, &y1, &x2, &y2);
  if (shapeClip.Pending) ClipShapeIfReached(cr, x1, y1, x2, y2, f);
  cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  // Relative brush coordinates refer to the geometry's bounds.
  double bw = std::max(x2 - x1, 1e-6), bh = std::max(y2 - y1, 1e-6);
  // What the clip is stays for the fill and the stroke; asked once.
  int pathClip = -1;
  auto underPath = [&] {
    if (pathClip < 0) pathClip = ClipIsPath(cr) ? 1 : 0;
    return pathClip == 1;
  };
  auto sourced = [&](const RetainedObject& brush) {
    // A colour needs no pattern of its own, nor the brush's bounds.
    if (brush.Kind() == ObjectKind::ColorBrush) {
      Color c = brush.ColorAt(prop::Color, t);
      if (c.A == 0) return false;
      cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0 * loneAlpha);
      return true;
    }
    cairo_translate(cr, x1, y1);
    cairo_pattern_t* p = Pattern(cr, brush, t, bw, bh);
    cairo_translate(cr, -x1, -y1);
    if (!p) return false;
    cairo_matrix_t m;
    cairo_pattern_get_matrix(p, &m);
    cairo_matrix_t shift;
    cairo_matrix_init_translate(&shift, -x1, -y1);
    cairo_matrix_multiply(&m, &shift, &m);
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
    return true;
  };
  if (auto* fill = f.Fill; fill && sourced(*fill)) {
    FillPreserve(cr, underPath());
    NotePainted(cr, x1, y1, x2, y2);
  }
  auto* stroke = f.Stroke;
  double width = f.Width;
  if (stroke && width > 0 && sourced(*stroke)) {
    cairo_set_line_width(cr, width);
    auto cap = f.Cap;
    cairo_set_line_cap(cr, cap == StrokeCap::Round    ? CAIRO_LINE_CAP_ROUND
                           : cap == StrokeCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                      : CAIRO_LINE_CAP_BUTT);
    auto join = f.Join;
    cairo_set_line_join(cr, join == StrokeLineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                            : join == StrokeLineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                            : CAIRO_LINE_JOIN_MITER);
    double miter = f.Miter;
    cairo_set_miter_limit(cr, miter);
    // Square caps reach √2 half widths past the outline; mitred joins up to their limit.
    double reach = width / 2 *
                   (join == StrokeLineJoin::Miter ? std::max(std::numbers::sqrt2, miter)
                                                  : std::numbers::sqrt2);
    if (!underPath() || !PaintOutsideAPathClip(cr, true, reach)) cairo_stroke_preserve(cr);
    NotePainted(cr, x1 - reach, y1 - reach, x2 + reach, y2 + reach);
  }
  cairo_new_path(cr);
  cairo_restore(cr);
}

// ----- shadows -----

// Paints the drop shadow of a group's picture beneath it: its alpha, blurred,
// in the shadow's colour, moved by its offset.
void PaintShadow(cairo_t* cr, cairo_pattern_t* group, const RetainedObject& shadow, double t,
                 double opacity) {
  cairo_surface_t* s = nullptr;
  if (cairo_pattern_get_surface(group, &s) != CAIRO_STATUS_SUCCESS || !s ||
      cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE)
    return;
  Color c = shadow.ColorAt(prop::Color, t, {255, 0, 0, 0});
  double alpha = shadow.ScalarAt(prop::Opacity, t, 1) * (c.A / 255.0) * opacity;
  if (alpha <= 0) return;
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  if (!data) return;
  double ux = 1, uy = 0;
  cairo_user_to_device_distance(cr, &ux, &uy);
  double k = std::hypot(ux, uy);
  // Only the alpha matters: the shadow is its blur in one colour. The blur
  // runs over the drawn part and its reach, into buffers kept per thread.
  auto& blurred = base::PerThread<ShadowBlurred, std::vector<std::uint8_t>>();
  auto& tinted = base::PerThread<ShadowTinted, std::vector<std::uint8_t>>();
  // The blur radius reaches about two deviations.
  BlurRegion r =
      BlurAlpha(data, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s),
                static_cast<std::size_t>(cairo_image_surface_get_stride(s)),
                shadow.ScalarAt(prop::BlurRadius, t, 9) * k / 2, blurred);
  const int w = r.Right - r.X, h = r.Bottom - r.Y;
  if (w <= 0 || h <= 0) return;
  tinted.resize(blurred.size() * 4);
  for (std::size_t i = 0; i < blurred.size(); ++i) {
    unsigned a = blurred[i];
    std::uint8_t* o = tinted.data() + i * 4;
    o[0] = static_cast<std::uint8_t>(c.B * a / 255);
    o[1] = static_cast<std::uint8_t>(c.G * a / 255);
    o[2] = static_cast<std::uint8_t>(c.R * a / 255);
    o[3] = static_cast<std::uint8_t>(a);
  }
  cairo_surface_t* b =
      cairo_image_surface_create_for_data(tinted.data(), CAIRO_FORMAT_ARGB32, w, h, w * 4);
  if (cairo_surface_status(b) == CAIRO_STATUS_SUCCESS) {
    double dx = 0, dy = 0;
    cairo_surface_get_device_offset(s, &dx, &dy);
    Vector3 off = shadow.Vector3At(prop::Offset, t);
    double ox = off.X, oy = off.Y;
    cairo_user_to_device_distance(cr, &ox, &oy);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, b, -dx + ox + r.X, -dy + oy + r.Y);
    cairo_paint_with_alpha(cr, std::min(1.0, alpha));
    // A picture placed between pixels is sampled into the one beside it.
    NotePainted(cr, -dx + ox + r.X - 1, -dy + oy + r.Y - 1, -dx + ox + r.X + w + 1,
                -dy + oy + r.Y + h + 1);
    cairo_restore(cr);
    // The buffer is used again by the next shadow: let go of it now.
    cairo_surface_finish(b);
  }
  cairo_surface_destroy(b);
}

// ----- visuals -----

void DrawVisual(cairo_t* cr, const RetainedObject& v, double t, Vector2 parentSize);

// ----- where a group can paint -----

void VisualExtents(const RetainedObject& v, double t, Vector2 parentSize,
                   const cairo_matrix_t& parent, DeviceBox& box);
void StillExtents(const RetainedObject& v, double t, Vector2 parentSize,
                  const cairo_matrix_t& parent, DeviceBox& box);

// Whether extents are asked only to size a group: a box that holds the
// content is enough there, and a shape's is then its control points' (see
// `HullExtents`) rather than the exact outline's that cairo works out.
thread_local bool hullExtents = false;

bool HoldsShadow(const RetainedObject& v, double t, int depth = 0);

// While a part's extents are found, whether a shadow is drawn in it (what
// `HoldsShadow` finds): the walk reads every visual's shadow on its way, so
// that the part is not walked again for it. `Depth` is the visual's below
// the part's.
struct ShadowWatch {
  bool* Found = nullptr;
  int Depth = 0;
};
thread_local ShadowWatch shadowWatch;

// While the box of a still visual is worked out to be kept (see
// `StillExtents`): the objects its extents read, in the order they were
// met, and whether one of them animates or belongs to another compositor,
// which keeps the box from being kept. Only the objects met up to the first
// of those are noted: each of them is held by one met before it (a parent,
// a shape, a value that does not animate), so that while they all stay as
// they were, they all still live and it still animates.
struct StillWatch {
  std::vector<const RetainedObject*>* Reached = nullptr;
  const RetainedCompositor* Owner = nullptr;
  bool Moving = false;
  // Asked of every object the extents read, noted or not.
  [[gnu::always_inline]] void Note(const RetainedObject& o) {
    if (Reached && !Moving) Add(o);
  }
  [[gnu::noinline]] void Add(const RetainedObject& o) {
    Reached->push_back(&o);
    Moving = o.Animates() || &o.Owner() != Owner;
  }
  // Whether the box being worked out is no longer worth working out: it
  // will not be kept.
  bool Moved() const { return Reached && Moving; }
};
thread_local StillWatch stillWatch;

// Whether the extents asked are a part's (see `AddParts`), whose still
// pieces keep their boxes from frame to frame; and the visual last found
// to move (or its part's), whose children are each asked whether they
// stand still.
thread_local bool keepStillBoxes = false;
thread_local const RetainedObject* movingVisual = nullptr;

// Each point that shapes a path's outline, as `AppendPath` walks it: a
// figure may start at the current point.
template <class Add>
void WalkHull(const PathData& data, Add add) {
  double cx = 0, cy = 0, sx = 0, sy = 0;
  for (const auto& seg : data.Segments) {
    switch (seg.Verb) {
      case PathVerb::Move:
        add(seg.A.X, seg.A.Y);
        cx = sx = seg.A.X, cy = sy = seg.A.Y;
        break;
      case PathVerb::Line:
        add(cx, cy), add(seg.A.X, seg.A.Y);
        cx = seg.A.X, cy = seg.A.Y;
        break;
      case PathVerb::Quad:
        add(cx, cy), add(seg.A.X, seg.A.Y), add(seg.B.X, seg.B.Y);
        cx = seg.B.X, cy = seg.B.Y;
        break;
      case PathVerb::Cubic:
        add(cx, cy), add(seg.A.X, seg.A.Y), add(seg.B.X, seg.B.Y), add(seg.C.X, seg.C.Y);
        cx = seg.C.X, cy = seg.C.Y;
        break;
      case PathVerb::Close:
        cx = sx, cy = sy;
        break;
    }
  }
}

// The box of a path's points as a matrix's linear part places them, kept
// by path (a path never changes) for the last linear part asked: the
// shapes of a visual that moves are mostly seen under the same one from
// frame to frame while only their offset changes. Found again only through
// a weak reference, so that a path made later at a dead one's address is
// not taken for it.
struct PathHull {
  std::weak_ptr<const CompositionPath> Path;
  double XX = NAN, XY = NAN, YX = NAN, YY = NAN;
  double X0 = INFINITY, Y0 = INFINITY, X1 = -INFINITY, Y1 = -INFINITY;
};

const PathHull& HullOf(const PathRef& path, const cairo_matrix_t& m) {
  auto& kept =
      base::PerThread<PathHullsTag, std::unordered_map<const CompositionPath*, PathHull>>();
  static thread_local std::size_t sweepAt = 256;
  if (kept.size() >= sweepAt) {
    std::erase_if(kept, [](const auto& e) { return e.second.Path.expired(); });
    sweepAt = std::max<std::size_t>(256, 2 * kept.size());
  }
  PathHull& h = kept[path.get()];
  if (h.XX == m.xx && h.XY == m.xy && h.YX == m.yx && h.YY == m.yy && !h.Path.expired()) return h;
  h.Path = path;
  h.XX = m.xx, h.XY = m.xy, h.YX = m.yx, h.YY = m.yy;
  h.X0 = h.Y0 = INFINITY;
  h.X1 = h.Y1 = -INFINITY;
  WalkHull(path->Data, [&](double x, double y) {
    double dx = m.xx * x + m.xy * y, dy = m.yx * x + m.yy * y;
    h.X0 = std::min(h.X0, dx), h.Y0 = std::min(h.Y0, dy);
    h.X1 = std::max(h.X1, dx), h.Y1 = std::max(h.Y1, dy);
  });
  return h;
}

// The box of the points that shape the geometry, seen through `m`: a curve
// never leaves the hull of its control points, nor an ellipse or a rounded
// rectangle their rectangle, so it holds the outline; false when the
// geometry adds nothing to a path.
bool HullExtents(const RetainedObject& g, double t, const cairo_matrix_t& m, double& x0, double& y0,
                 double& x1, double& y1) {
  x0 = y0 = INFINITY;
  x1 = y1 = -INFINITY;
  auto add = [&](double x, double y) {
    double dx = m.xx * x + m.xy * y + m.x0, dy = m.yx * x + m.yy * y + m.y0;
    x0 = std::min(x0, dx), y0 = std::min(y0, dy);
    x1 = std::max(x1, dx), y1 = std::max(y1, dy);
  };
  auto rectangle = [&](double x, double y, double w, double h) {
    add(x, y), add(x + w, y), add(x, y + h), add(x + w, y + h);
  };
  switch (g.Kind()) {
    case ObjectKind::PathGeometry: {
      std::optional<Value> scratch;
      auto p = std::get_if<PathRef>(&g.CurrentIn(prop::Path, t, scratch));
      if (!p || !*p) return false;
      // Under finite offsets, the box of the points moved by them is the box
      // of the points as the linear part alone places them, moved by them:
      // rounding keeps the order of two sums with a term in common, so the
      // least point moved is the least of the moved points, to the bit.
      if (std::isfinite(m.x0) && std::isfinite(m.y0)) {
        const PathHull& h = HullOf(*p, m);
        x0 = h.X0 + m.x0, y0 = h.Y0 + m.y0;
        x1 = h.X1 + m.x0, y1 = h.Y1 + m.y0;
        break;
      }
      WalkHull((*p)->Data, add);
      break;
    }
    case ObjectKind::RectangleGeometry: {
      Vector2 o = g.Vector2At(prop::Offset, t), s = g.Vector2At(prop::Size, t);
      rectangle(o.X, o.Y, s.X, s.Y);
      break;
    }
    case ObjectKind::RoundedRectangleGeometry: {
      Vector2 o = g.Vector2At(prop::Offset, t), s = g.Vector2At(prop::Size, t);
      if (s.X <= 0 || s.Y <= 0) return false;
      rectangle(o.X, o.Y, s.X, s.Y);
      break;
    }
    case ObjectKind::EllipseGeometry: {
      Vector2 c = g.Vector2At(prop::Center, t), r = g.Vector2At(prop::Radius, t);
      if (r.X <= 0 || r.Y <= 0) return false;
      rectangle(c.X - r.X, c.Y - r.Y, 2.0 * r.X, 2.0 * r.Y);
      break;
    }
    default:
      return false;
  }
  return x1 >= x0 && y1 >= y0;
}

// What `DrawShape` can paint of `shape` under `m`: its outline, widened by
// the farthest a stroke's joins can reach.
void ShapeExtents(const RetainedObject& shape, double t, const cairo_matrix_t& parent,
                  DeviceBox& box) {
  stillWatch.Note(shape);
  if (stillWatch.Moved()) return;
  const ShapeFrame f = ShapeFrameOf(shape, t);
  const Matrix3x2& local = f.Local;
  if (!std::isfinite(local.M11 + local.M12 + local.M21 + local.M22 + local.M31 + local.M32)) return;
  const cairo_matrix_t c = ToCairo(local);
  if (!Invertible(c)) return;
  const cairo_matrix_t m = Multiply(c, parent);
  if (shape.Kind() == ObjectKind::ContainerShape) {
    for (const auto& k : shape.Items())
      if (auto* r = AsRetained(k)) ShapeExtents(*r, t, m, box);
    return;
  }
  auto* geometry = f.Geometry;
  if (shape.Kind() != ObjectKind::SpriteShape || !geometry) return;
  stillWatch.Note(*geometry);
  double x0, y0, x1, y1;
  if (hullExtents) {
    if (!HullExtents(*geometry, t, m, x0, y0, x1, y1)) return;
  } else {
    cairo_t* cr = MeasureContext();
    cairo_set_matrix(cr, &m);
    cairo_new_path(cr);
    AddGeometry(cr, *geometry, t);
    cairo_identity_matrix(cr);  // the path lies in device space: measure it there
    cairo_path_extents(cr, &x0, &y0, &x1, &y1);
    cairo_new_path(cr);
    if (x1 < x0 || y1 < y0 || (x0 == 0 && y0 == 0 && x1 == 0 && y1 == 0)) return;
  }
  double grow = 0;
  if (f.Stroke) {
    double width = std::max(0.0, f.Width);
    double miter = std::max(1.5, f.Miter);  // square caps reach √2
    double stretch = std::sqrt(m.xx * m.xx + m.xy * m.xy + m.yx * m.yx + m.yy * m.yy);
    grow = width / 2 * miter * stretch;
    if (!std::isfinite(grow)) grow = 1e9;
  }
  box.X0 = std::min(box.X0, x0 - grow);
  box.Y0 = std::min(box.Y0, y0 - grow);
  box.X1 = std::max(box.X1, x1 + grow);
  box.Y1 = std::max(box.Y1, y1 + grow);
}

// Everything `DrawContent` can paint for `v` under `m`, in device pixels:
// sprites paint their rectangle, shape visuals are clipped to theirs, the
// rest is their children.
void ContentExtents(const RetainedObject& v, double t, Vector2 size, const cairo_matrix_t& m,
                    DeviceBox& box) {
  if (v.Kind() == ObjectKind::ShapeVisual) {
    // Clipped to its size; often far larger than its shapes.
    DeviceBox frame, shapes;
    frame.Add(m, size.X, size.Y);
    for (const auto& k : v.Items())
      if (auto* r = AsRetained(k)) ShapeExtents(*r, t, m, shapes);
    frame.X0 = std::max(frame.X0, shapes.X0);
    frame.Y0 = std::max(frame.Y0, shapes.Y0);
    frame.X1 = std::min(frame.X1, shapes.X1);
    frame.Y1 = std::min(frame.Y1, shapes.Y1);
    if (frame.Empty()) return;
    box.X0 = std::min(box.X0, frame.X0);
    box.Y0 = std::min(box.Y0, frame.Y0);
    box.X1 = std::max(box.X1, frame.X1);
    box.Y1 = std::max(box.Y1, frame.Y1);
    return;
  }
  if (v.Kind() == ObjectKind::SpriteVisual && v.RetainedAt(prop::Brush, t))
    box.Add(m, size.X, size.Y);
  // Below a part's visual, and below a visual that moves or holds one that
  // does, each child that stands still keeps its box in this one's space.
  const bool keep = keepStillBoxes && (v.Animates() || movingVisual == &v);
  for (const auto& c : v.Items())
    if (auto* r = AsRetained(c); r && IsVisual(r->Kind())) {
      if (keep)
        StillExtents(*r, t, size, m, box);
      else
        VisualExtents(*r, t, size, m, box);
    }
}

// The same reasoning as `DrawVisual`, without painting.
void VisualExtents(const RetainedObject& v, double t, Vector2 parentSize,
                   const cairo_matrix_t& parent, DeviceBox& box) {
  stillWatch.Note(v);
  if (stillWatch.Moved()) return;
  const VisualFrame& f = NotedFrame(v, t, parentSize);
  // Where the walk stops short of the visual's children, they are asked
  // for shadows themselves.
  const int depth = shadowWatch.Depth;
  auto unwalked = [&] {
    if (shadowWatch.Found && !*shadowWatch.Found) *shadowWatch.Found = HoldsShadow(v, t, depth);
  };
  if (!f.Shown) return unwalked();
  const Vector2 size = f.Size;
  const Matrix3x2& local = f.Local;
  if (!std::isfinite(local.M11 + local.M12 + local.M21 + local.M22 + local.M31 + local.M32))
    return unwalked();
  const cairo_matrix_t c = ToCairo(local);
  if (!Invertible(c)) return unwalked();
  const cairo_matrix_t m = Multiply(c, parent);
  auto* shadow = f.Shadow;
  if (shadow) stillWatch.Note(*shadow);
  if (shadowWatch.Found && (shadow || depth > 32)) *shadowWatch.Found = true;
  struct Below {
    Below() { ++shadowWatch.Depth; }
    ~Below() { --shadowWatch.Depth; }
  } below;
  if (shadow && size.X > 0 && size.Y > 0) {
    // A shadowed visual paints within the box it is clipped to (see `DrawVisual`).
    double pad = std::max(size.X, size.Y) * 0.5 +
                 3 * std::max(0.0, shadow->ScalarAt(prop::BlurRadius, t, 9));
    cairo_matrix_t shifted;
    cairo_matrix_t back;
    cairo_matrix_init_translate(&back, -pad, -pad);
    cairo_matrix_multiply(&shifted, &back, &m);
    box.Add(shifted, size.X + 2 * pad, size.Y + 2 * pad);
    return;
  }
  if (!shadow) {
    ContentExtents(v, t, size, m, box);
    return;
  }
  // Unclipped, the shadow spreads past its content by its blur and offset.
  DeviceBox content;
  ContentExtents(v, t, size, m, content);
  if (content.Empty()) return;
  Vector3 off = shadow->Vector3At(prop::Offset, t);
  double stretch = std::sqrt(m.xx * m.xx + m.xy * m.xy + m.yx * m.yx + m.yy * m.yy);
  double reach = 3 * std::max(0.0, shadow->ScalarAt(prop::BlurRadius, t, 9)) + std::abs(off.X) +
                 std::abs(off.Y);
  double grow = reach * stretch + 2;
  if (!std::isfinite(grow)) grow = 1e9;
  box.X0 = std::min(box.X0, content.X0 - grow);
  box.Y0 = std::min(box.Y0, content.Y0 - grow);
  box.X1 = std::max(box.X1, content.X1 + grow);
  box.Y1 = std::max(box.Y1, content.Y1 + grow);
}

}  // namespace

// The box that a visual and all it holds can paint under `parent`, as
// `VisualExtents` finds it. One that stands still (nothing of what its
// extents read animates or has changed since) keeps its box in its
// parent's space from frame to frame, and paints within that box seen
// through `parent`: a moving figure's still pieces are not walked again at
// every frame. That box holds the one found through the whole matrix, up to
// rounding well within the pixel that a part's box adds each way. One that
// moves, or holds a shadow, is walked as before, and known as such while
// what it was found from stays.
struct KeptExtents {
  const RetainedObject* Visual = nullptr;
  std::weak_ptr<const RetainedObject> Self;
  // The compositor's count of changes when everything in `Reached` was
  // last found as it was.
  std::uint64_t Version = 0;
  Vector2 ParentSize;
  int Depth = 0;  // below its part's visual (see `ShadowWatch`)
  bool Moving = false;
  bool Met = false;  // by the part's latest extents
  double X0 = INFINITY, Y0 = INFINITY, X1 = -INFINITY, Y1 = -INFINITY;
  std::vector<const RetainedObject*> Reached;  // see `StillWatch`
};

// Read in the order the extents meet the pieces, as the frame before met
// them: found at `At` or a few further, without a table to look them up in.
struct KeptBoxes {
  static constexpr std::size_t kLookAhead = 16;
  std::vector<KeptExtents> List;
  std::size_t At = 0;
  KeptExtents& Find(const RetainedObject& v) {
    const std::size_t end = std::min(List.size(), At + kLookAhead);
    for (std::size_t i = At; i < end; ++i)
      if (List[i].Visual == &v) {
        At = i + 1;
        return List[i];
      }
    List.insert(List.begin() + static_cast<std::ptrdiff_t>(At), KeptExtents{});
    return List[At++];
  }
  // Those the part's extents did not meet go: a piece taken out, or hidden.
  void Begin() {
    At = 0;
    for (KeptExtents& k : List) k.Met = false;
  }
  void End() {
    std::erase_if(List, [](const KeptExtents& k) { return !k.Met; });
  }
};

namespace {

// The kept boxes of the part whose extents are being found.
thread_local KeptBoxes* partBoxes = nullptr;

void StillExtents(const RetainedObject& v, double t, Vector2 parentSize,
                  const cairo_matrix_t& parent, DeviceBox& box) {
  // Within a box being worked out to be kept, a moving visual met makes it
  // move: nothing below it is kept on its own.
  if (stillWatch.Reached || !partBoxes) return VisualExtents(v, t, parentSize, parent, box);
  KeptExtents& k = partBoxes->Find(v);
  k.Met = true;
  const std::uint64_t version = v.Owner().Version();
  bool good = k.Visual == &v && !k.Self.expired() && k.ParentSize.X == parentSize.X &&
              k.ParentSize.Y == parentSize.Y && k.Depth == shadowWatch.Depth;
  if (good && k.Version != version) {
    for (const RetainedObject* o : k.Reached)
      if (o->ChangedAt() > k.Version) {
        good = false;
        break;
      }
    if (good) k.Version = version;
  }
  if (!good) {
    k.Visual = &v;
    k.Self = v.weak_from_this();
    k.Version = version;
    k.ParentSize = parentSize;
    k.Depth = shadowWatch.Depth;
    k.Reached.clear();
    bool shadowed = false;
    const ShadowWatch outerShadow = shadowWatch;
    shadowWatch = {&shadowed, outerShadow.Depth};
    stillWatch = {&k.Reached, &v.Owner(), false};
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    DeviceBox local;
    VisualExtents(v, t, parentSize, identity, local);
    // One not owned as a share cannot be known again: it is walked as one
    // that moves.
    k.Moving = stillWatch.Moving || shadowed || k.Self.expired();
    stillWatch = {};
    shadowWatch = outerShadow;
    k.X0 = local.X0, k.Y0 = local.Y0, k.X1 = local.X1, k.Y1 = local.Y1;
  }
  if (k.Moving) {
    movingVisual = &v;
    return VisualExtents(v, t, parentSize, parent, box);
  }
  if (k.X1 >= k.X0 && k.Y1 >= k.Y0) box.Add(parent, k.X0, k.Y0, k.X1, k.Y1);
}

// Whether the shape paints at most once: one fill or one stroke in a solid
// colour, alone in its containers.
bool LoneShape(const RetainedObject& shape, double t) {
  if (shape.Kind() == ObjectKind::ContainerShape) {
    const RetainedObject* only = nullptr;
    for (const auto& k : shape.Items())
      if (auto* r = AsRetained(k)) {
        if (only) return false;
        only = r;
      }
    return !only || LoneShape(*only, t);
  }
  if (shape.Kind() != ObjectKind::SpriteShape) return false;
  auto* fill = shape.RetainedAt(prop::FillBrush, t);
  auto* stroke = shape.RetainedAt(prop::StrokeBrush, t);
  if (fill && stroke) return false;
  auto* brush = fill ? fill : stroke;
  return !brush || brush->Kind() == ObjectKind::ColorBrush;
}

// Whether `DrawContent` of `v` makes at most one paint that `loneAlpha`
// can carry (see `PaintsAlone`). Pushing a group for it and painting the
// group at an opacity shows the same as that paint at the opacity, up to
// rounding.
bool LonePaint(const RetainedObject& v, double t, int depth = 0) {
  if (depth > 8) return false;
  const RetainedObject* only = nullptr;
  if (v.Kind() == ObjectKind::ShapeVisual) {
    for (const auto& k : v.Items())
      if (auto* r = AsRetained(k)) {
        if (only) return false;
        only = r;
      }
    return !only || LoneShape(*only, t);
  }
  bool paints = v.Kind() == ObjectKind::SpriteVisual && v.RetainedAt(prop::Brush, t);
  for (const auto& c : v.Items()) {
    auto* r = AsRetained(c);
    if (!r || !IsVisual(r->Kind()) || r->Disposed() || !r->BoolAt(prop::IsVisible, t, true))
      continue;
    if (paints || only) return false;
    only = r;
  }
  if (!only) return true;
  return !only->RetainedAt(prop::Shadow, t) && LonePaint(*only, t, depth + 1);
}

// Narrows the clip to whole device pixels that hold all `v`'s content can
// paint, so a group pushed next is not much larger; false when it paints
// nothing. The clip's edges lie on pixel edges, so nothing drawn changes.
bool ClipToContent(cairo_t* cr, const RetainedObject& v, double t, Vector2 size) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  DeviceBox box;
  const bool outerHull = hullExtents;
  hullExtents = true;
  ContentExtents(v, t, size, m, box);
  hullExtents = outerHull;
  if (box.Empty()) return false;
  double x0 = std::floor(box.X0) - 1, y0 = std::floor(box.Y0) - 1;
  double x1 = std::ceil(box.X1) + 1, y1 = std::ceil(box.Y1) + 1;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_restore(cr);  // the path stays, in device space
  cairo_clip(cr);
  return true;
}

// Whether everything the clip lets through already lies within (0, 0, w, h):
// clipping to that rectangle then changes nothing, and a rectangle seen
// through a turn would cost cairo a mask.
bool ClipWithin(cairo_t* cr, double w, double h) {
  double x0, y0, x1, y1;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  return x0 >= 0 && y0 >= 0 && x1 <= w && y1 <= h;
}

// ----- still content under a moving transform -----

// A run of a visual's children in which nothing animates, while the
// transform above them moves (a character swaying or bobbing holds its face
// still within): the run is drawn once into a picture of the visual's own
// space, at kLayerSupersample times the device's resolution, and that
// picture is painted through the moving transform at each frame. A run that
// stays where it was on the device is drawn as before, shape by shape.
struct Layer {
  std::vector<std::weak_ptr<const RetainedObject>> Items;
  std::uint64_t Latest = 0;  // the newest change in the run when seen
  Vector2 Size;              // the visual's size, which relative children read
  cairo_matrix_t Device{};   // the transform the run was last drawn under
  bool Moved = false;        // the transform moved since the run was seen
  bool Unfit = false;        // nothing to gain: too large, or nothing drawn
  double Resolution = 0;     // picture pixels per unit of the visual's space
  double X = 0, Y = 0;       // the picture's corner in the visual's space
  Pixels Picture;
  PixelBox Content;  // the pixels of `Picture` that hold anything
};
constexpr double kLayerSupersample = 2;
constexpr int kLayerSideLimit = 512;
constexpr std::size_t kLayerLimit = 512;
// The pictures of layers kept together stay within 32 MiB.
constexpr std::size_t kLayerBytesLimit = std::size_t{32} << 20;
using LayerKey = std::pair<const RetainedObject*, std::size_t>;
std::map<LayerKey, Layer>& Layers() {
  return base::PerThread<LayersTag, std::map<LayerKey, Layer>>();
}

// Lets go of the layers of runs that are gone: their pictures, and the
// visuals' own memory, which a weak reference keeps until it goes (a
// visual is made with its reference count in one block).
void ForgetGoneLayers(std::map<LayerKey, Layer>& layers) {
  for (auto it = layers.begin(); it != layers.end();)
    it = it->second.Items.empty() || it->second.Items.front().expired() ||
                 it->second.Items.back().expired()
             ? layers.erase(it)
             : ++it;
}

std::size_t LayerBytes(const std::map<LayerKey, Layer>& layers) {
  std::size_t bytes = 0;
  for (const auto& [_, l] : layers) bytes += l.Picture.Bgra ? l.Picture.Bgra->size() : 0;
  return bytes;
}

// Lets go of the layers of runs that are gone, and of all when too many stay.
void ForgetLayers(std::map<LayerKey, Layer>& layers) {
  ForgetGoneLayers(layers);
  if (layers.size() > kLayerLimit || LayerBytes(layers) > kLayerBytesLimit) layers.clear();
}

bool SameMatrix(const cairo_matrix_t& a, const cairo_matrix_t& b) {
  return a.xx == b.xx && a.yx == b.yx && a.xy == b.xy && a.yy == b.yy && a.x0 == b.x0 &&
         a.y0 == b.y0;
}

// Whether the visual whose content is drawn under `m` was drawn under
// another transform at the frame before: only then can a layer of its
// children pay, and only then are its children asked whether they stand still.
bool Moves(const RetainedObject& v, const cairo_matrix_t& m) {
  FrameMemory* memory = frameMemory;
  if (!memory) return false;
  memory->Now.push_back({&v, m});
  // A frame walks the visuals in the order the frame before did, but for
  // those shown, hidden, added or taken away since: the one asked for is
  // found at the walk's place in the frame before's list, or a few further.
  auto& before = memory->Before;
  const std::size_t end = std::min(before.size(), memory->At + FrameMemory::kLookAhead);
  for (std::size_t i = memory->At; i < end; ++i)
    if (before[i].Visual == &v) {
      memory->At = i + 1;
      return !SameMatrix(before[i].M, m);
    }
  return false;  // seen for the first time, or far from where it was
}

// The end of the run of still visuals that starts at `from`.
std::size_t StillRun(const std::vector<ObjectRef>& items, std::size_t from) {
  std::size_t end = from;
  for (; end < items.size(); ++end) {
    auto* r = AsRetained(items[end]);
    if (!r || !IsVisual(r->Kind()) || r->Owner().AnyAnimation(*r)) break;
  }
  return end;
}

// How many paints (sprites with a brush, shapes) a visual or shape holds,
// counted up to `most`.
int PaintsIn(const RetainedObject& o, double t, int most, int depth = 0) {
  if (depth > 32) return most;
  if (o.Kind() == ObjectKind::SpriteShape) return 1;
  int n = o.Kind() == ObjectKind::SpriteVisual && o.RetainedAt(prop::Brush, t) ? 1 : 0;
  for (const auto& c : o.Items()) {
    if (n >= most) break;
    if (auto* r = AsRetained(c)) n += PaintsIn(*r, t, most - n, depth + 1);
  }
  return n;
}

// Draws the run [from, end) of `v`'s children into the layer's picture;
// false when it is not worth one: a single paint costs no more drawn as it
// is, and stays exact.
bool MakeLayer(Layer& layer, const std::vector<ObjectRef>& items, std::size_t from, std::size_t end,
               double t, Vector2 size, double resolution) {
  int paints = 0;
  for (std::size_t i = from; i < end && paints < 2; ++i)
    if (auto* r = AsRetained(items[i])) paints += PaintsIn(*r, t, 2 - paints);
  if (paints < 2) return false;
  DeviceBox box;
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  for (std::size_t i = from; i < end; ++i)
    if (auto* r = AsRetained(items[i])) VisualExtents(*r, t, size, identity, box);
  if (box.Empty() || !std::isfinite(box.X0 + box.Y0 + box.X1 + box.Y1)) return false;
  // A pixel's margin, in picture pixels, for the antialiasing at the rim.
  double margin = 1 / resolution;
  double x0 = box.X0 - margin, y0 = box.Y0 - margin;
  double w = (box.X1 - box.X0 + 2 * margin) * resolution;
  double h = (box.Y1 - box.Y0 + 2 * margin) * resolution;
  if (!(w <= kLayerSideLimit) || !(h <= kLayerSideLimit)) return false;
  Pixels picture = Pixels::Make(PictureSide(w), PictureSide(h));
  cairo_surface_t* s = SurfaceOver(picture);
  if (!s) return false;
  cairo_t* c = cairo_create(s);
  cairo_scale(c, resolution, resolution);
  cairo_translate(c, -x0, -y0);
  const ShapeClip outerClip = shapeClip;
  shapeClip = {};
  const double outerAlpha = loneAlpha;  // the picture is painted at the opacity
  loneAlpha = 1;
  const bool outerLayers = layersOn;  // still within: nothing moves in the picture
  layersOn = false;
  PartsByVisual* outerParts = framePart;
  framePart = nullptr;
  for (std::size_t i = from; i < end; ++i)
    if (auto* r = AsRetained(items[i])) DrawVisual(c, *r, t, size);
  framePart = outerParts;
  layersOn = outerLayers;
  loneAlpha = outerAlpha;
  shapeClip = outerClip;
  EndPicture(c, s);
  layer.Content = ContentBox(picture);
  layer.Picture = std::move(picture);
  layer.Resolution = resolution;
  layer.X = x0;
  layer.Y = y0;
  return true;
}

// Paints the run [from, end) of `v`'s children through its layer when the
// transform moves; false when the run must be drawn directly.
bool PaintLayer(cairo_t* cr, const RetainedObject& v, const std::vector<ObjectRef>& items,
                std::size_t from, std::size_t end, double t, Vector2 size) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  std::uint64_t latest = 0;
  for (std::size_t i = from; i < end; ++i)
    latest = std::max(latest, v.Owner().LatestChange(*items[i]));
  auto& layers = Layers();
  Layer& layer = layers[{&v, from}];
  bool same = layer.Items.size() == end - from && layer.Latest == latest &&
              layer.Size.X == size.X && layer.Size.Y == size.Y;
  for (std::size_t i = from; same && i < end; ++i)
    same = layer.Items[i - from].lock().get() == AsRetained(items[i]);
  if (!same) {
    // Seen for the first time, or changed: drawn directly until it moves.
    layer = Layer{};
    for (std::size_t i = from; i < end; ++i)
      layer.Items.push_back(AsRetained(items[i])->weak_from_this());
    layer.Latest = latest;
    layer.Size = size;
    layer.Device = m;
    if (layers.size() > kLayerLimit) ForgetLayers(layers);
    return false;
  }
  if (!layer.Moved && SameMatrix(layer.Device, m)) return false;
  layer.Moved = true;
  layer.Device = m;
  if (layer.Unfit) return false;
  // At least kLayerSupersample picture pixels a device pixel, on steps of a
  // quarter octave, so that a scale that breathes a little keeps its picture.
  double resolution = kLayerSupersample * std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
  if (!(resolution > 1e-6) || !(resolution < 1e6)) return false;
  resolution = std::exp2(std::ceil(std::log2(resolution) * 4) / 4);
  if (!layer.Picture.Bgra || layer.Resolution != resolution) {
    std::size_t bytes = 0;
    for (const auto& [_, l] : layers) bytes += l.Picture.Bgra ? l.Picture.Bgra->size() : 0;
    if (bytes > kLayerBytesLimit) {
      ForgetLayers(layers);  // `layer` may be gone with them
      return false;
    }
    if (!MakeLayer(layer, items, from, end, t, size, resolution)) {
      layer.Unfit = true;
      return false;
    }
  }
  cairo_save(cr);
  cairo_translate(cr, layer.X, layer.Y);
  cairo_scale(cr, 1 / layer.Resolution, 1 / layer.Resolution);
  // Bilinear sampling of a picture at twice the device's resolution is a
  // box filter over its pixels two by two.
  cairo_matrix_t toPicture;
  cairo_get_matrix(cr, &toPicture);
  if (cairo_matrix_invert(&toPicture) != CAIRO_STATUS_SUCCESS ||
      !PaintPictureOver(cr, layer.Picture, toPicture, loneAlpha, &layer.Content)) {
    cairo_surface_t* s = SurfaceOver(layer.Picture);
    if (!s) {
      cairo_restore(cr);
      return false;
    }
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint_with_alpha(cr, loneAlpha);
    cairo_surface_destroy(s);
  }
  NotePainted(cr, -1, -1, layer.Picture.Width + 1, layer.Picture.Height + 1);
  cairo_restore(cr);
  return true;
}

void DrawContent(cairo_t* cr, const RetainedObject& v, double t, Vector2 size) {
  if (v.Kind() == ObjectKind::SpriteVisual)
    if (auto* brush = v.RetainedAt(prop::Brush, t)) PaintRect(cr, *brush, t, size.X, size.Y);
  if (v.Kind() == ObjectKind::ShapeVisual) {
    cairo_save(cr);
    const ShapeClip outer = shapeClip;
    shapeClip.Pending = !ClipWithin(cr, size.X, size.Y);
    if (shapeClip.Pending) {
      cairo_get_matrix(cr, &shapeClip.M);
      shapeClip.W = size.X;
      shapeClip.H = size.Y;
    }
    for (const auto& s : v.Items())
      if (auto* r = AsRetained(s)) DrawShape(cr, *r, t);
    shapeClip = outer;
    cairo_restore(cr);
    return;
  }
  const auto& items = v.Items();
  bool moving = false;
  if (layersOn && !items.empty()) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    moving = Moves(v, m);
  }
  for (std::size_t i = 0; i < items.size();) {
    std::size_t end = moving ? StillRun(items, i) : i;
    if (end > i && PaintLayer(cr, v, items, i, end, t, size)) {
      i = end;
      continue;
    }
    // Within a still run drawn here, nothing moves against this visual:
    // its parts need no layers of their own.
    const bool outerLayers = layersOn;
    if (end > i) layersOn = false;
    for (end = std::max(end, i + 1); i < end; ++i)
      if (auto* r = AsRetained(items[i]); r && IsVisual(r->Kind())) DrawVisual(cr, *r, t, size);
    layersOn = outerLayers;
  }
}

void DrawVisual(cairo_t* cr, const RetainedObject& v, double t, Vector2 parentSize) {
  if (DrawingStopped()) return;
  if (PartsByVisual* parts = framePart; parts && frameMemory) {
    if (auto it = parts->find(&v); it != parts->end()) {
      FrameMemory::Part& part = *it->second;
      FrameMemory& memory = *frameMemory;
      if (!part.Drawn) {
        // Its transforms stay as the frame before noted them, for the
        // frame that draws it next to find.
        std::size_t from = std::min(part.SeenFrom, memory.Before.size());
        std::size_t to = std::clamp(part.SeenTo, from, memory.Before.size());
        part.SeenFrom = memory.Now.size();
        memory.Now.insert(memory.Now.end(),
                          memory.Before.begin() + static_cast<std::ptrdiff_t>(from),
                          memory.Before.begin() + static_cast<std::ptrdiff_t>(to));
        part.SeenTo = memory.Now.size();
        memory.At = std::max(memory.At, to);
        return;
      }
      framePart = nullptr;
      part.SeenFrom = memory.Now.size();
      DrawVisual(cr, v, t, parentSize);
      part.SeenTo = memory.Now.size();
      framePart = parts;
      return;
    }
  }
  const VisualFrame f = FrameOf(v, t, parentSize);
  if (!f.Shown) return;
  const Drawing drawing(v);
  const double opacity = f.Opacity;
  const Vector2 size = f.Size;

  // Most visuals of a character lie where their parent does, unclipped and
  // ungrouped: their content is drawn in the parent's state as it stands,
  // which it leaves as it found it but for the source (always set before
  // it is used), with no state of their own to save and restore.
  const Matrix3x2& local = f.Local;
  if (local.M11 == 1 && local.M12 == 0 && local.M21 == 0 && local.M22 == 1 && local.M31 == 0 &&
      local.M32 == 0 && !f.Clip && !f.Shadow) {
    if (opacity >= 1) {
      DrawContent(cr, v, t, size);
      return;
    }
    if (LonePaint(v, t)) {
      const double outer = loneAlpha;
      loneAlpha *= opacity;
      DrawContent(cr, v, t, size);
      loneAlpha = outer;
      return;
    }
  }
  cairo_save(cr);
  if (!Apply(cr, f.Local)) {
    cairo_restore(cr);
    return;
  }
  if (auto* clip = f.Clip) {
    if (clip->Kind() == ObjectKind::InsetClip) {
      double l = clip->ScalarAt(prop::LeftInset, t, 0), tp = clip->ScalarAt(prop::TopInset, t, 0);
      double r = clip->ScalarAt(prop::RightInset, t, 0),
             b = clip->ScalarAt(prop::BottomInset, t, 0);
      cairo_rectangle(cr, l, tp, std::max(0.0, size.X - l - r), std::max(0.0, size.Y - tp - b));
      cairo_clip(cr);
    } else if (clip->Kind() == ObjectKind::GeometricClip) {
      auto* g = clip->RetainedAt(prop::Geometry, t);
      cairo_save(cr);
      Value tm = clip->Current(prop::TransformMatrix, t);
      bool shown = true;
      if (auto m = std::get_if<Matrix3x2>(&tm)) shown = Apply(cr, *m);
      cairo_new_path(cr);
      bool evenOdd = g && shown ? AddGeometry(cr, *g, t) : false;
      cairo_restore(cr);  // the path stays, in device space
      cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      cairo_clip(cr);
    }
  }

  auto* shadow = f.Shadow;
  bool grouped = opacity < 1 || shadow;
  if (grouped && !shadow && LonePaint(v, t)) {
    double outer = loneAlpha;
    loneAlpha *= opacity;
    DrawContent(cr, v, t, size);
    loneAlpha = outer;
    cairo_restore(cr);
    return;
  }
  if (shadow && size.X > 0 && size.Y > 0) {
    // Keep the shadow's group near the visual rather than the whole target.
    double pad = std::max(size.X, size.Y) * 0.5 +
                 3 * std::max(0.0, shadow->ScalarAt(prop::BlurRadius, t, 9));
    cairo_rectangle(cr, -pad, -pad, size.X + 2 * pad, size.Y + 2 * pad);
    cairo_clip(cr);
  }
  if (grouped && !shadow && !ClipToContent(cr, v, t, size)) {
    cairo_restore(cr);
    return;
  }
  if (grouped) cairo_push_group(cr);
  DrawContent(cr, v, t, size);
  if (grouped) {
    cairo_pattern_t* g = cairo_pop_group(cr);
    if (shadow) PaintShadow(cr, g, *shadow, t, opacity);
    cairo_set_source(cr, g);
    cairo_paint_with_alpha(cr, opacity);
    NoteClipPainted(cr);
    cairo_pattern_destroy(g);
  }
  cairo_restore(cr);
}

Pixels SurfacePixels(const RetainedObject& surface, double t) {
  if (surface.Kind() == ObjectKind::DrawingSurface) {
    Value v = surface.Current(prop::Pixels, t);
    auto p = std::get_if<Pixels>(&v);
    return p ? *p : Pixels{};
  }
  if (surface.Kind() != ObjectKind::VisualSurface || surfaceDepth >= kSurfaceDepthLimit) return {};
  auto* source = surface.RetainedAt(prop::SourceVisual, t);
  Vector2 size = surface.Vector2At(prop::SourceSize, t);
  Vector2 offset = surface.Vector2At(prop::SourceOffset, t);
  if (!source || !(size.X >= 1) || !(size.Y >= 1)) return {};
  const PictureKey key{0, 0, 0, static_cast<double>(surfaceDepth)};
  if (const KeptResult* kept = KeptPicture(surface, t, key)) return kept->Out;
  if (DrawingStopped()) return {};
  int w = PictureSide(size.X);
  int h = PictureSide(size.Y);
  Pixels out = Pixels::Make(w, h);
  cairo_surface_t* s = SurfaceOver(out);
  if (!s) return out;
  cairo_t* cr = cairo_create(s);
  cairo_translate(cr, -offset.X, -offset.Y);
  ++surfaceDepth;
  double outerAlpha = loneAlpha;  // a picture of its own shows at its own opacity
  loneAlpha = 1;
  const bool outerLayers = layersOn;  // kept pictures are drawn shape by shape
  layersOn = false;
  PartsByVisual* outerParts = framePart;  // a picture of its own draws all it shows
  framePart = nullptr;
  DrawVisual(cr, *source, t, size);
  framePart = outerParts;
  layersOn = outerLayers;
  loneAlpha = outerAlpha;
  --surfaceDepth;
  EndPicture(cr, s);
  // A picture cut short is not what the surface shows.
  if (!DrawingStopped()) KeepPicture(surface, t, key, out);
  return out;
}

cairo_status_t ReadChunk(void* closure, unsigned char* data, unsigned int length) {
  auto* in = static_cast<std::string_view*>(closure);
  if (in->size() < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, in->data(), length);
  in->remove_prefix(length);
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t WriteChunk(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool PaintsAlone(const Object& visual, double t) {
  const RetainedObject* v = AsRetained(&visual);
  return v && LonePaint(*v, t);
}

namespace {

// Draws `root` into a transparent picture; with `rows` and `columns`, also
// says which box the drawing can have touched (every other pixel is as it was).
// With `within`, only those boxes are drawn: every other pixel stays.
void DrawInto(const Pixels& out, const Object& root, double t, double scale,
              RowSpan* rows = nullptr, ColumnSpan* columns = nullptr, FrameMemory* memory = nullptr,
              const std::vector<PixelBox>* within = nullptr, PartsByVisual* parts = nullptr) {
  const bool outermost = blame.Depth++ == 0;
  if (outermost) blame = {nullptr, nullptr, nullptr, false, 1};
  struct Ended {
    bool outermost;
    ~Ended() {
      --blame.Depth;
      if (!outermost) return;
      LastCut() = blame.Cut ? blame.Cut->weak_from_this() : std::weak_ptr<const RetainedObject>();
      blame = {};
    }
  } ended{outermost};
  TimedFrame timed;
  if (rows) *rows = {0, out.Height};
  if (columns) *columns = {0, out.Width};
  cairo_surface_t* s = SurfaceOver(out);
  if (!s) return;
  cairo_t* cr = cairo_create(s);
  if (rows) {
    // A clip of the whole picture cuts nothing, and lets paints of our
    // own read the clip as whole pixels.
    if (within)
      for (const PixelBox& b : *within)
        cairo_rectangle(cr, b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top);
    else
      cairo_rectangle(cr, 0, 0, out.Width, out.Height);
    cairo_clip(cr);
  }
  if (scale > 0 && std::isfinite(scale)) cairo_scale(cr, scale, scale);
  PaintedBox outer = painted;
  painted = rows ? PaintedBox{s} : PaintedBox{};
  double outerAlpha = loneAlpha;
  loneAlpha = 1;
  const bool outerLayers = layersOn;
  layersOn = rows != nullptr;
  FrameMemory* outerMemory = frameMemory;
  frameMemory = memory;
  if (memory) memory->Begin();
  PartsByVisual* outerParts = framePart;
  framePart = memory ? parts : nullptr;
  if (auto* r = AsRetained(&root))
    DrawVisual(cr, *r, t,
               {static_cast<float>(out.Width / scale), static_cast<float>(out.Height / scale)});
  framePart = outerParts;
  if (rows) {
    // Antialiasing touches the pixels a box's edges cross; one more pixel
    // each way leaves room for rounding.
    auto span = [](double from, double to, int side) {
      double a = std::floor(from) - 1, b = std::ceil(to) + 1;
      if (!(b > a)) return std::pair{0, 0};
      return std::pair{static_cast<int>(std::clamp(a, 0.0, static_cast<double>(side))),
                       static_cast<int>(std::clamp(b, 0.0, static_cast<double>(side)))};
    };
    auto [top, bottom] = span(painted.Top, painted.Bottom, out.Height);
    auto [left, right] = span(painted.Left, painted.Right, out.Width);
    *rows = top < bottom && left < right ? RowSpan{top, bottom} : RowSpan{};
    if (columns) *columns = top < bottom && left < right ? ColumnSpan{left, right} : ColumnSpan{};
  }
  painted = outer;
  loneAlpha = outerAlpha;
  layersOn = outerLayers;
  frameMemory = outerMemory;
  EndPicture(cr, s);
  // A last shape that alone ran past the budget was looked at by nothing
  // after it: this look finds it.
  if (outermost) (void)DrawingStopped();
}

}  // namespace

std::optional<FrameOverrun> LastFrameOverrun() {
  FrameCost cost = LastFrameCost();
  if (!cost.Overran) return std::nullopt;
  return FrameOverrun{LastCut().lock(), cost.Seconds};
}

std::size_t CairoRenderer::KeptPictureBytes() {
  return KeptBytes(KeptPictures());
}

std::size_t CairoRenderer::KeptLayerBytes() {
  return LayerBytes(Layers());
}

void CairoRenderer::ForgetGonePictures() {
  ForgetKeptPictures(KeptPictures(), 0);
}

Pixels CairoRenderer::Render(const Object& root, double t, int width, int height, double scale) {
  width = std::clamp(width, 1, kSideLimit);
  height = std::clamp(height, 1, kSideLimit);
  Pixels out = Pixels::Make(width, height);
  DrawInto(out, root, t, scale);
  return out;
}

namespace {

// The most parts a tree is read as; one of more is drawn whole.
constexpr std::size_t kMostParts = 256;

// Whether a shadow is drawn in `v`: its blur reads the whole group it
// shadows, which a clip through the group would cut.
bool HoldsShadow(const RetainedObject& v, double t, int depth) {
  stillWatch.Note(v);
  if (depth > 32 || v.RetainedAt(prop::Shadow, t)) return true;
  for (const auto& item : v.Items())
    if (auto* r = AsRetained(item); r && IsVisual(r->Kind()) && HoldsShadow(*r, t, depth + 1))
      return true;
  return false;
}

// Where a part was in the frame before's parts, or null; parts come in
// the same order from frame to frame, so the one after the last found is
// looked at first.
struct PartsBefore {
  const FrameMemory::Parts* Parts = nullptr;
  std::size_t Next = 0;
  const FrameMemory::Part* Find(const RetainedObject* v) {
    if (!Parts || !Parts->Known) return nullptr;
    const auto& list = Parts->List;
    for (std::size_t k = 0; k < list.size(); ++k) {
      std::size_t i = (Next + k) % list.size();
      if (list[i].Visual == v) {
        Next = i + 1;
        return &list[i];
      }
    }
    return nullptr;
  }
};

// Adds the parts of `v`, drawn under `parent` in a parent of `parentSize`:
// a container that paints nothing of its own and stands still (no opacity,
// shadow or animation; a clip holds) is read as its children, anything
// else is a part. `above` stands for the containers above `v`: a child
// added to, taken from or moved in one of them changes the digest of every
// part under it, not the way the tree is read, so that only their boxes are
// drawn again. A part that shows what it did the frame before keeps its
// box. False when the tree is not worth reading so.
bool AddParts(const RetainedObject& v, double t, Vector2 parentSize, const cairo_matrix_t& parent,
              int width, int height, int depth, std::uint64_t above, PartsBefore& before,
              FrameMemory::Parts& out) {
  const VisualFrame f = FrameOf(v, t, parentSize);
  const Matrix3x2& local = f.Local;
  bool plain = v.Kind() == ObjectKind::ContainerVisual && !v.Animates() && f.Shown &&
               f.Opacity >= 1 && !f.Shadow &&
               std::isfinite(local.M11 + local.M12 + local.M21 + local.M22 + local.M31 + local.M32);
  cairo_matrix_t m;
  if (plain) {
    const cairo_matrix_t c = ToCairo(local);
    plain = Invertible(c);
    m = Multiply(c, parent);
  }
  if (plain && depth < 16) {
    above = base::mix64(above ^ reinterpret_cast<std::uintptr_t>(&v)) + v.ChangedAt();
    if (f.Clip) above = base::mix64(above ^ f.Clip->Owner().Digest(*f.Clip, t));
    for (const auto& item : v.Items())
      if (auto* r = AsRetained(item); r && IsVisual(r->Kind()))
        if (!AddParts(*r, t, f.Size, m, width, height, depth + 1, above, before, out)) return false;
    return true;
  }
  if (depth == 0 || out.List.size() >= kMostParts) return false;
  // A part not shown paints nothing whatever moves within it: its digest
  // reads none of that, so a hidden character's running animations neither
  // cost their reading nor draw its box again at every frame.
  constexpr std::uint64_t kHidden = 0x68696464656e;
  const std::uint64_t digest =
      base::mix64(above ^ (f.Shown ? v.Owner().Digest(v, t)
                                   : base::mix64(reinterpret_cast<std::uintptr_t>(&v) ^ kHidden)));
  const FrameMemory::Part* was = before.Find(&v);
  if (was && was->Digest == digest) {
    out.List.push_back({&v, digest, was->Box, false, was->Whole});
    out.List.back().Kept = was->Kept;
    return true;
  }
  // The box of the control points holds the outline's, at a fraction of
  // measuring each path.
  DeviceBox box;
  const bool outerHull = hullExtents;
  hullExtents = true;
  bool shadowed = false;
  const ShadowWatch outerWatch = shadowWatch;
  shadowWatch = {&shadowed, 0};
  std::shared_ptr<KeptBoxes> kept = was && was->Kept ? was->Kept : std::make_shared<KeptBoxes>();
  const bool outerKeep = keepStillBoxes;
  KeptBoxes* outerBoxes = partBoxes;
  keepStillBoxes = true;
  partBoxes = kept.get();
  movingVisual = &v;
  kept->Begin();
  VisualExtents(v, t, parentSize, parent, box);
  kept->End();
  partBoxes = outerBoxes;
  keepStillBoxes = outerKeep;
  shadowWatch = outerWatch;
  hullExtents = outerHull;
  PixelBox pixels;
  if (!box.Empty()) {
    if (!std::isfinite(box.X0 + box.Y0 + box.X1 + box.Y1)) return false;
    // Antialiasing touches the pixels the edges cross, and one more each
    // way leaves room for rounding, as for the frame's painted box.
    auto clamp = [](double x, int side) {
      return static_cast<std::int32_t>(std::clamp(x, 0.0, static_cast<double>(side)));
    };
    pixels = {clamp(std::floor(box.X0) - 1, width), clamp(std::floor(box.Y0) - 1, height),
              clamp(std::ceil(box.X1) + 1, width), clamp(std::ceil(box.Y1) + 1, height)};
    if (pixels.Empty()) pixels = {};
  }
  out.List.push_back({&v, digest, pixels, true, shadowed});
  out.List.back().Kept = std::move(kept);
  return true;
}

// Reads the tree as parts side by side, each with what it shows at t and
// the device pixels it can paint (see `AddParts`). False for a tree of
// another shape, which is drawn whole.
bool ReadParts(const Object& root, double t, int width, int height, double scale,
               const FrameMemory::Parts& drawn, FrameMemory::Parts& out) {
  out = {};
  out.Scale = scale;
  out.Width = width;
  out.Height = height;
  const RetainedObject* v = AsRetained(&root);
  if (!v) return false;
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, scale, scale);
  Vector2 size{static_cast<float>(width / scale), static_cast<float>(height / scale)};
  PartsBefore before;
  if (drawn.Scale == scale && drawn.Width == width && drawn.Height == height) before.Parts = &drawn;
  return AddParts(*v, t, size, m, width, height, 0, 0, before, out) && out.List.size() > 1;
}

PixelBox Joined(const PixelBox& a, const PixelBox& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
          std::max(a.Bottom, b.Bottom)};
}

// Whether two boxes overlap or lie within `gap` pixels of each other.
bool Near(const PixelBox& a, const PixelBox& b, std::int32_t gap) {
  return a.Left < b.Right + gap && b.Left < a.Right + gap && a.Top < b.Bottom + gap &&
         b.Top < a.Bottom + gap;
}

std::int64_t Area(const PixelBox& b) {
  return b.Empty() ? 0 : std::int64_t{b.Right - b.Left} * (b.Bottom - b.Top);
}

// Boxes nearer than this are drawn as one: a box costs a clip rectangle and
// a pass over the parts, more than the few pixels between two near ones.
constexpr std::int32_t kBoxGap = 16;

// Whether `before` and `now` are parts of one picture, of one size and scale.
bool SamePicture(const FrameMemory::Parts& before, const FrameMemory::Parts& now) {
  return before.Known && now.Known && before.Scale == now.Scale && before.Width == now.Width &&
         before.Height == now.Height;
}

// The boxes to draw again for the parts `now` after `before` (of the same
// picture), noting which of them changed: the old and new boxes of the parts
// that changed, or that had changed the frame before, and the old boxes of
// the parts gone. Every part with a shadow reaching into
// a box is drawn whole in it (the blur reads all the group it shadows, and
// a clip through that would change what it shows); boxes near each other
// are one, and past `most` the two whose joining adds least are joined.
std::vector<PixelBox> ChangedBoxes(const FrameMemory::Parts& before, FrameMemory::Parts& now,
                                   std::size_t most) {
  std::vector<PixelBox> boxes;
  auto add = [&boxes](const PixelBox& b) {
    if (!b.Empty()) boxes.push_back(b);
  };
  std::vector<bool> kept(before.List.size());
  PartsBefore find{&before};
  for (FrameMemory::Part& part : now.List) {
    const FrameMemory::Part* was = find.Find(part.Visual);
    part.Changed = !was || was->Digest != part.Digest;
    // A part that stays as it was is not drawn where no box reaches it.
    part.Drawn = part.Changed;
    if (was) {
      kept[static_cast<std::size_t>(was - before.List.data())] = true;
      part.SeenFrom = was->SeenFrom;
      part.SeenTo = was->SeenTo;
    }
    if (!part.Changed && !was->Changed) continue;
    add(part.Box);
    if (was) add(was->Box);
  }
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!kept[i]) add(before.List[i].Box);
  for (bool grew = true; grew;) {
    grew = false;
    for (PixelBox& box : boxes)
      for (const FrameMemory::Part& part : now.List)
        if (part.Whole && !part.Box.Empty() && Near(box, part.Box, 0)) {
          PixelBox joined = Joined(box, part.Box);
          if (joined != box) {
            box = joined;
            grew = true;
          }
        }
    for (std::size_t i = 0; i < boxes.size(); ++i)
      for (std::size_t j = i + 1; j < boxes.size();)
        if (Near(boxes[i], boxes[j], kBoxGap)) {
          boxes[i] = Joined(boxes[i], boxes[j]);
          boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
          grew = true;
          j = i + 1;
        } else {
          ++j;
        }
    if (!grew && boxes.size() > most) {
      std::size_t bi = 0, bj = 1;
      std::int64_t least = INT64_MAX;
      for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
          std::int64_t added = Area(Joined(boxes[i], boxes[j])) - Area(boxes[i]) - Area(boxes[j]);
          if (added < least) least = added, bi = i, bj = j;
        }
      boxes[bi] = Joined(boxes[bi], boxes[bj]);
      boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(bj));
      grew = true;
    }
  }
  for (FrameMemory::Part& part : now.List)
    part.Drawn = part.Drawn || std::any_of(boxes.begin(), boxes.end(), [&](const PixelBox& b) {
                   return !part.Box.Empty() && Near(b, part.Box, 0);
                 });
  return boxes;
}

// A ground is made once the parts under it have stood still for this many
// frames in a row: one that changes at every few frames costs more made
// than it saves.
constexpr int kGroundAfter = 3;
// The largest ground kept: an island's open panel of many characters
// reaches most of its picture, and is drawn as before.
constexpr std::size_t kGroundMostBytes = std::size_t{2} << 20;

bool Within(const PixelBox& inner, const PixelBox& outer) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}

// How many of the frame's bottom parts `memory.Ground` paints for `boxes`,
// made anew when need be; 0 when there is none to draw from. Its pixels
// are those parts drawn under a clip of its box, which holds every box.
std::size_t UseGround(FrameMemory& memory, const std::vector<PixelBox>& boxes, const Object& root,
                      double t, double scale) {
  FrameMemory::Parts& drawn = memory.Drawn;
  const auto& list = drawn.List;
  // A part that paints nothing now is of the ground whatever changes in it
  // (a hidden character's next pose, say): it stands there as painting
  // nothing, so that a part that did paint and stops makes a new ground.
  constexpr std::uint64_t kPaintsNothing = 0x6e6f7468696e67;
  auto shows = [](const FrameMemory::Part& part) {
    return part.Box.Empty() ? kPaintsNothing : part.Digest;
  };
  std::size_t lead = 0;
  while (lead < list.size() && (!list[lead].Changed || list[lead].Box.Empty())) ++lead;
  if (lead == list.size()) lead = 0;  // nothing above it moves
  FrameMemory::KeptGround& ground = memory.Ground;
  // Whether `parts` are the first of the still ones as they are now.
  auto leads = [&](const FrameMemory::Lead& parts) {
    if (parts.size() > lead) return false;
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (parts[i].first != list[i].Visual || parts[i].second != shows(list[i])) return false;
    return true;
  };
  auto holds = [&](const FrameMemory::Lead& parts) { return !parts.empty() && leads(parts); };
  if (memory.StillLead.size() == lead && leads(memory.StillLead)) {
    ++memory.StillFrames;
  } else {
    memory.StillLead.clear();
    for (std::size_t i = 0; i < lead; ++i)
      memory.StillLead.emplace_back(list[i].Visual, shows(list[i]));
    memory.StillFrames = 1;
  }
  // More parts have stood still above it for a while: a ground of them all
  // takes its place.
  const bool grown = lead > ground.Parts.size() && memory.StillFrames >= kGroundAfter;
  if (holds(ground.Parts) && !grown) {
    if (std::all_of(boxes.begin(), boxes.end(),
                    [&](const PixelBox& b) { return Within(b, ground.Box); }))
      return ground.Parts.size();
    // What moves left it: a new one, reaching further, is made after a few
    // frames again, so that parts that run far make one now and then, not
    // at every frame.
    memory.StillFrames = 0;
    memory.GroundMargin = std::min(kGroundMostMargin, memory.GroundMargin * 2);
  }
  ground = {};
  if (lead == 0 || memory.StillFrames < kGroundAfter) return 0;
  // Where the parts above can paint, now and the frame before.
  PixelBox reach;
  for (std::size_t i = lead; i < list.size(); ++i) reach = Joined(reach, list[i].Box);
  for (const PixelBox& b : boxes) reach = Joined(reach, b);
  if (reach.Empty()) return 0;
  const std::int32_t margin = memory.GroundMargin;
  PixelBox box{std::max(0, reach.Left - margin), std::max(0, reach.Top - margin),
               std::min(drawn.Width, reach.Right + margin),
               std::min(drawn.Height, reach.Bottom + margin)};
  if (static_cast<std::size_t>(Area(box)) * 4 > kGroundMostBytes) return 0;
  // Drawn as the frame itself draws them, from a copy of the memory of the
  // frame before, which the frame's own walk reads afterwards.
  FrameMemory scratch;
  scratch.Now = memory.Now;
  std::vector<FrameMemory::Part> parts = list;
  for (std::size_t i = 0; i < parts.size(); ++i) parts[i].Drawn = i < lead;
  PartsByVisual by;
  for (FrameMemory::Part& part : parts) by.emplace(part.Visual, &part);
  Pixels whole = Pixels::Make(drawn.Width, drawn.Height);
  RowSpan rows;
  ColumnSpan columns;
  const std::vector<PixelBox> within{box};
  DrawInto(whole, root, t, scale, &rows, &columns, &scratch, &within, &by);
  if (LastFrameCost().Overran) return 0;
  ground.Picture =
      Pixels::Crop(whole, box.Left, box.Top, box.Right - box.Left, box.Bottom - box.Top);
  ground.Box = box;
  ground.Parts = memory.StillLead;
  return lead;
}

// The parts by their visuals, for the walk that draws them.
PartsByVisual ByVisual(FrameMemory::Parts& parts) {
  PartsByVisual by;
  if (!parts.Known) return by;
  by.reserve(parts.List.size());
  for (FrameMemory::Part& part : parts.List) by.emplace(part.Visual, &part);
  return by;
}

}  // namespace

comp::RowSpan FrameRenderer::Render(const Object& root, double t, int width, int height,
                                    double scale) {
  width = std::clamp(width, 1, kSideLimit);
  height = std::clamp(height, 1, kSideLimit);
  bool sameSize = picture_.Bgra && picture_.Width == width && picture_.Height == height;
  bool inPlace = sameSize && picture_.Bgra.use_count() == 1;
  if (!memory_) memory_ = std::make_shared<FrameMemory>();
  if (!memory_->Coverage) memory_->Coverage = std::make_unique<KeptCoverage>();
  if (!memory_->Fills) memory_->Fills = std::make_unique<KeptCoverage>();
  struct Masks {
    KeptCoverage* Before = frameCoverage;
    KeptCoverage* FillsBefore = frameFills;
    ~Masks() {
      frameCoverage = Before;
      frameFills = FillsBefore;
    }
  } masks;
  frameCoverage = memory_->Coverage.get();
  frameFills = memory_->Fills.get();
  frameCoverage->NextFrame();
  frameFills->NextFrame();
  // What was kept for scenes gone since the frame before goes now, not once
  // the caches are full: a figure whose next clip is a new scene left its
  // layers (at twice the device's pixels, and every visual of the run they
  // show) behind at each clip, and a cast at rest grew for minutes.
  // Nothing can have expired while no object went: most frames look at none.
  if (auto& swept = base::PerThread<struct SweptTag, std::uint64_t>();
      swept != RetainedObject::Gone()) {
    swept = RetainedObject::Gone();
    ForgetGoneLayers(Layers());
    ForgetGoneKeptPictures(KeptPictures());
  }
  FrameMemory::Parts parts;
  parts.Known = ReadParts(root, t, width, height, scale, memory_->Drawn, parts);
  if (inPlace && SamePicture(memory_->Drawn, parts)) {
    // Only the changed parts' boxes: every other pixel shows what it did.
    boxes_ = ChangedBoxes(memory_->Drawn, parts, kMostBoxes);
    memory_->Drawn = std::move(parts);
    // The still parts at the bottom come from the ground where there is
    // one: they are not drawn again.
    const std::size_t grounded = boxes_.empty() ? 0 : UseGround(*memory_, boxes_, root, t, scale);
    for (std::size_t i = 0; i < grounded; ++i) memory_->Drawn.List[i].Drawn = false;
    if (grounded) ++groundFrames_;
    const FrameMemory::KeptGround& ground = memory_->Ground;
    PartsByVisual byVisual = ByVisual(memory_->Drawn);
    PixelBox all;
    for (const PixelBox& b : boxes_) {
      all = Joined(all, b);
      auto left = static_cast<std::size_t>(b.Left) * 4;
      auto bytes = static_cast<std::size_t>(b.Right - b.Left) * 4;
      if (grounded) {
        auto from = static_cast<std::size_t>(b.Left - ground.Box.Left) * 4;
        for (int y = b.Top; y < b.Bottom; ++y)
          std::memcpy(picture_.Row(y) + left, ground.Picture.Row(y - ground.Box.Top) + from, bytes);
      } else {
        for (int y = b.Top; y < b.Bottom; ++y) std::memset(picture_.Row(y) + left, 0, bytes);
      }
    }
    RowSpan reached;
    ColumnSpan reachedColumns;
    if (!boxes_.empty()) {
      DrawInto(picture_, root, t, scale, &reached, &reachedColumns, memory_.get(), &boxes_,
               &byVisual);
      // A stopped frame shows only part of its boxes: the next is drawn whole.
      if (LastFrameCost().Overran) memory_->Drawn.Known = false;
    }
    RowSpan rows = content_.Join(all.Rows());
    ColumnSpan columns = contentColumns_.Join(all.Columns());
    content_ = ContentRows(picture_, rows, columns);
    contentColumns_ =
        content_.Empty() ? comp::ColumnSpan{} : gfx::ContentColumns(picture_, content_, columns);
    columns_ = all.Columns();
    return all.Rows();
  }
  memory_->Ground = {};
  memory_->StillLead.clear();
  memory_->GroundMargin = kGroundMargin;
  comp::RowSpan before = sameSize ? content_ : comp::RowSpan{0, height};
  comp::ColumnSpan beforeColumns = sameSize ? contentColumns_ : comp::ColumnSpan{0, width};
  if (inPlace) {
    // Every pixel outside the content's box is blank already: a strip of
    // characters clears what they span, not the whole width.
    if (!content_.Empty() && !contentColumns_.Empty()) {
      auto rowBytes = static_cast<std::size_t>(width) * 4;
      auto left = static_cast<std::size_t>(contentColumns_.Left) * 4;
      auto bytes = static_cast<std::size_t>(contentColumns_.Right - contentColumns_.Left) * 4;
      auto rows = static_cast<std::size_t>(content_.Bottom - content_.Top);
      if (bytes == rowBytes)
        std::memset(picture_.Row(content_.Top), 0, bytes * rows);
      else
        for (int y = content_.Top; y < content_.Bottom; ++y)
          std::memset(picture_.Row(y) + left, 0, bytes);
    }
  } else {
    picture_ = Pixels::Make(width, height);
  }
  // Pixels outside the painted box were blank before and still are.
  RowSpan reached;
  ColumnSpan reachedColumns;
  // Parts that may have changed are drawn again at the next frame too, as
  // after any frame where they changed; after a frame of another picture,
  // all of them.
  if (SamePicture(memory_->Drawn, parts)) (void)ChangedBoxes(memory_->Drawn, parts, kMostBoxes);
  for (FrameMemory::Part& part : parts.List) part.Drawn = true;
  memory_->Drawn = std::move(parts);
  PartsByVisual byVisual = ByVisual(memory_->Drawn);
  DrawInto(picture_, root, t, scale, &reached, &reachedColumns, memory_.get(), nullptr, &byVisual);
  if (LastFrameCost().Overran) memory_->Drawn.Known = false;
  content_ = ContentRows(picture_, reached, reachedColumns);
  contentColumns_ = content_.Empty() ? comp::ColumnSpan{}
                                     : gfx::ContentColumns(picture_, content_, reachedColumns);
  columns_ = sameSize ? beforeColumns.Join(contentColumns_) : comp::ColumnSpan{0, width};
  RowSpan changed = sameSize ? before.Join(content_) : comp::RowSpan{0, height};
  boxes_.clear();
  if (!changed.Empty() && !columns_.Empty())
    boxes_.push_back(comp::PixelBox::Of(changed, columns_));
  return changed;
}

void CairoRenderer::Draw(cairo_t* cr, const Object& visual, double t, Vector2 parentSize) {
  if (auto* r = AsRetained(&visual)) DrawVisual(cr, *r, t, parentSize);
}

base::Expected<PngHeader> ReadPngHeader(std::string_view bytes) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (bytes.substr(0, 8) != kSignature) return base::Error{"png: not a PNG file"};
  // The first chunk is the header: length 13, type "IHDR".
  if (bytes.size() < 8 + 8 + 13 || bytes.substr(8, 8) != std::string_view("\0\0\0\x0dIHDR", 8))
    return base::Error{"png: no header chunk"};
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  auto u32 = [&](std::size_t i) {
    return static_cast<std::uint32_t>(byte(i)) << 24 |
           static_cast<std::uint32_t>(byte(i + 1)) << 16 |
           static_cast<std::uint32_t>(byte(i + 2)) << 8 | byte(i + 3);
  };
  std::uint32_t w = u32(16), h = u32(20);
  PngHeader header{static_cast<std::int64_t>(w), static_cast<std::int64_t>(h), byte(24), byte(25)};
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu)
    return base::Error{"png: a picture side of 0 or past 2^31 - 1 pixels"};
  int d = header.BitDepth;
  bool depthFits = false;
  switch (header.ColourType) {
    case 0:  // grey
      depthFits = d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
      break;
    case 3:  // palette
      depthFits = d == 1 || d == 2 || d == 4 || d == 8;
      break;
    case 2:  // RGB
    case 4:  // grey and alpha
    case 6:  // RGBA
      depthFits = d == 8 || d == 16;
      break;
    default:
      return base::Error{"png: unknown colour type " + std::to_string(header.ColourType)};
  }
  if (!depthFits)
    return base::Error{"png: bit depth " + std::to_string(d) + " with colour type " +
                       std::to_string(header.ColourType)};
  return header;
}

base::Status PngFits(const PngHeader& header) {
  if (header.Width > kPngSideLimit || header.Height > kPngSideLimit)
    return base::Error{"png: " + std::to_string(header.Width) + " x " +
                       std::to_string(header.Height) + " px, more than " +
                       std::to_string(kPngSideLimit) + " px on a side"};
  // Every picture decodes to four bytes a pixel, whatever its depth.
  if (header.Width * header.Height * 4 > static_cast<std::int64_t>(kPngPixelBytesLimit))
    return base::Error{"png: " + std::to_string(header.Width) + " x " +
                       std::to_string(header.Height) + " px need more than " +
                       std::to_string(kPngPixelBytesLimit >> 20) + " MiB decoded"};
  return base::okStatus();
}

namespace {

// The decoded picture as cairo holds it, once its header has passed.
base::Expected<cairo_surface_t*> DecodeSurface(std::string_view bytes) {
  auto header = ReadPngHeader(bytes);
  if (!header) return header.error();
  if (auto fits = PngFits(*header); !fits.ok()) return fits.error();
  std::string_view rest = bytes;
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadChunk, &rest);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    std::string why = cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    return base::Error{"png: " + why};
  }
  return s;
}

}  // namespace

std::pair<int, int> PngDecodedSize(std::int64_t width, std::int64_t height, int limit) {
  auto side = static_cast<double>(std::max(width, height));
  double scale = limit <= 0 || !(side > 0) ? 1.0 : std::min(1.0, limit / side);
  auto scaled = [&](std::int64_t v) {
    return static_cast<int>(std::clamp(std::nearbyint(static_cast<double>(v) * scale), 1.0,
                                       static_cast<double>(kSideLimit)));
  };
  return {scaled(width), scaled(height)};
}

base::Expected<Pixels> DecodePng(std::string_view bytes, int limit) {
  auto decoded = DecodeSurface(bytes);
  if (!decoded) return decoded.error();
  cairo_surface_t* full = *decoded;
  int fw = cairo_image_surface_get_width(full), fh = cairo_image_surface_get_height(full);
  auto [w, h] = PngDecodedSize(fw, fh, limit);
  if (w == fw && h == fh) {
    Pixels p = FromSurface(full);
    cairo_surface_destroy(full);
    return p;
  }
  // Scaled straight from the decoded picture into the one kept.
  Pixels out = Pixels::Make(w, h);
  cairo_surface_t* dst =
      cairo_image_surface_create_for_data(out.Bgra->data(), CAIRO_FORMAT_ARGB32, w, h, w * 4);
  cairo_t* cr = cairo_create(dst);
  cairo_scale(cr, static_cast<double>(w) / fw, static_cast<double>(h) / fh);
  cairo_set_source_surface(cr, full, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(dst);
  cairo_surface_destroy(dst);
  cairo_surface_destroy(full);
  return out;
}

base::Expected<Pixels> ReadPng(const std::string& path, int limit) {
  auto bytes = base::readFileLimited(path, kPngFileLimit);
  if (!bytes) return base::Error{path + ": " + bytes.error().message};
  auto pixels = DecodePng(*bytes, limit);
  if (!pixels) return base::Error{path + ": " + pixels.error().message};
  return pixels;
}

base::Expected<std::string> EncodePng(const Pixels& pixels) {
  cairo_surface_t* s = SurfaceOver(pixels);
  if (!s) return base::Error{"png: empty picture"};
  std::string out;
  cairo_status_t st = cairo_surface_write_to_png_stream(s, WriteChunk, &out);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS)
    return base::Error{std::string("png: ") + cairo_status_to_string(st)};
  return out;
}

base::Status WritePng(const Pixels& pixels, const std::string& path) {
  auto bytes = EncodePng(pixels);
  if (!bytes) return bytes.error();
  return base::writeFileAtomically(path, *bytes);
}

void LetGoOfDrawingScratch() {
  auto drop = [](auto* kept) {
    if (kept) std::remove_reference_t<decltype(*kept)>().swap(*kept);
  };
  drop(base::PerThreadIfMade<StillVisualsTag, StillByObject<VisualValues>>());
  drop(base::PerThreadIfMade<StillShapesTag, StillByObject<ShapeValues>>());
  drop(base::PerThreadIfMade<PathHullsTag, std::unordered_map<const CompositionPath*, PathHull>>());
  drop(base::PerThreadIfMade<ShadowBlurred, std::vector<std::uint8_t>>());
  drop(base::PerThreadIfMade<ShadowTinted, std::vector<std::uint8_t>>());
  if (auto* cut = base::PerThreadIfMade<LastCutTag, std::weak_ptr<const RetainedObject>>())
    cut->reset();
  if (auto* masks = base::PerThreadIfMade<CoverageMasks, KeptCoverage>()) masks->Clear();
  if (auto* fills = base::PerThreadIfMade<KeptFillsTag, KeptCoverage>()) fills->Clear();
  // Pictures first: they go back to the thread's pool, emptied last.
  if (auto* kept =
          base::PerThreadIfMade<KeptPicturesTag, std::map<const RetainedObject*, KeptResult>>())
    kept->clear();
  if (auto* layers = base::PerThreadIfMade<LayersTag, std::map<LayerKey, Layer>>()) layers->clear();
  LetGoOfBlurScratch();
  Pixels::LetGoOfPool();
}

}  // namespace oskel::rig::gfx

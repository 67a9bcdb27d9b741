/*
 * Supplies the working parts behind the composition types: recycled picture buffers, text forms
 * for values and kinds, easing curves and ordered insertion of animation keys. Make, Copy and Crop
 * get their bytes from a per-thread pool, and each picture's shared pointer carries GiveBack as
 * its deleter, so a buffer returns to the pool of whichever thread drops the last reference. The
 * name tables and kind ranges depend on the order of the enums in the header and must change with
 * them. Key insertion relies on the list being sorted already and keeps it so.
 */
#include "rig/comp/composition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/json_writer.h"
#include "base/per_thread.h"

namespace oskel::rig::comp {

namespace {

// Buffers kept for the next pictures of this thread: a few, none too
// large, and not too many bytes in all.
constexpr std::size_t kPoolBuffers = 16;
// 8,388,608 bytes: a 1920x1080 picture needs 8,294,400 and can be kept, while a 2048x1025 one is
// freed at once.
constexpr std::size_t kPoolBufferLimit = 8u << 20;
constexpr std::size_t kPoolBytesLimit = 24u << 20;

struct PixelPool {
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> Free;
  // Sum of the capacities, not the sizes, of the buffers in Free; each insertion and removal has
  // to adjust it, or the byte limit drifts.
  std::size_t Bytes = 0;
};
struct PixelPoolTag;

// A buffer of `bytes` bytes, all 0 unless `clear` is false (then the caller
// writes every byte).
std::vector<std::uint8_t>* TakeBuffer(std::size_t bytes, bool clear = true) {
  {
    // Asking for the pool here also creates it, which is what lets GiveBack keep buffers on this
    // thread later.
    PixelPool& pool = base::PerThread<PixelPoolTag, PixelPool>();
    auto& free = pool.Free;
    // The smallest kept buffer that holds the picture without wasting much.
    auto best = free.end();
    for (auto it = free.begin(); it != free.end(); ++it) {
      std::size_t c = (*it)->capacity();
      // The upper bound stops a small picture from tying up a huge buffer: a request for 1000
      // bytes accepts capacities from 1000 to 6096.
      if (c >= bytes && c <= bytes * 2 + 4096 && (best == free.end() || c < (*best)->capacity()))
        best = it;
    }
    if (best != free.end()) {
      // Ownership is released before the erase, which would otherwise delete the buffer being
      // handed out.
      auto* b = best->release();
      pool.Bytes -= b->capacity();
      free.erase(best);
      // Neither branch reallocates, since the capacity was checked. assign zeroes everything,
      // whereas resize leaves old picture bytes in place, hence the duty to overwrite them all.
      if (clear)
        b->assign(bytes, 0);
      else
        b->resize(bytes);
      return b;
    }
  }
  return new std::vector<std::uint8_t>(bytes, 0);
}

// A thread that takes no buffers keeps none: what it lets go of is freed
// (as is all that is let go of once its pool is gone at its end).
void GiveBack(std::vector<std::uint8_t>* b) {
  // Runs as a shared pointer's deleter, so it owns `b` and must either free it or keep it.
  PixelPool* kept = base::PerThreadIfMade<PixelPoolTag, PixelPool>();
  if (!kept || b->capacity() > kPoolBufferLimit) {
    delete b;
    return;
  }
  PixelPool& pool = *kept;
  // The eviction loop ends with room for `b`: a single buffer is at most 8 MiB, which an emptied
  // pool of 24 MiB can take.
  auto& free = pool.Free;
  // The oldest go first.
  while (!free.empty() &&
         (free.size() >= kPoolBuffers || pool.Bytes + b->capacity() > kPoolBytesLimit)) {
    // The capacity has to be read before the erase destroys the buffer.
    pool.Bytes -= free.front()->capacity();
    free.erase(free.begin());
  }
  pool.Bytes += b->capacity();
  free.emplace_back(b);
}

// A picture from the pool, clear, or with its bytes left as they come for
// a caller that writes every one of them.
Pixels Pooled(std::int32_t width, std::int32_t height, bool clear) {
  // Negative sides count as 0, and the sides are widened before multiplying, so 40000x40000x4 does
  // not overflow 32-bit arithmetic.
  std::size_t bytes = static_cast<std::size_t>(width > 0 ? width : 0) *
                      static_cast<std::size_t>(height > 0 ? height : 0) * 4;
  return Pixels{width, height,
                std::shared_ptr<std::vector<std::uint8_t>>(TakeBuffer(bytes, clear), GiveBack)};
}

}  // namespace

Pixels Pixels::Make(std::int32_t width, std::int32_t height) {
  return Pooled(width, height, true);
}

// Affects the calling thread's kept buffers only. Pictures still in use hold their own buffers,
// and those may refill the pool when dropped.
void Pixels::LetGoOfPool() {
  if (PixelPool* pool = base::PerThreadIfMade<PixelPoolTag, PixelPool>()) {
    pool->Free.clear();
    pool->Bytes = 0;
  }
}

// A deep copy that tolerates a buffer not matching its dimensions. The bytes that fit are copied
// over a zeroed picture: a 2x2 picture with 12 bytes instead of 16 gets a last pixel of 0. With no
// buffer the result is blank.
Pixels Pixels::Copy(const Pixels& from) {
  std::size_t bytes = static_cast<std::size_t>(from.Width > 0 ? from.Width : 0) *
                      static_cast<std::size_t>(from.Height > 0 ? from.Height : 0) * 4;
  if (!from.Bgra || from.Bgra->size() != bytes) {
    Pixels out = Make(from.Width, from.Height);
    if (from.Bgra)
      std::copy_n(from.Bgra->begin(), std::min(bytes, from.Bgra->size()), out.Bgra->begin());
    return out;
  }
  Pixels out = Pooled(from.Width, from.Height, false);
  std::copy(from.Bgra->begin(), from.Bgra->end(), out.Bgra->begin());
  return out;
}

// The rectangle is clipped to the source, so the result can be smaller than asked: x = 90, width =
// 20 on a picture 100 wide gives 10 columns, and x = -5 gives 15.
Pixels Pixels::Crop(const Pixels& from, int x, int y, int width, int height, Pixels spare) {
  int x0 = std::clamp(x, 0, from.Width), y0 = std::clamp(y, 0, from.Height);
  int x1 = std::clamp(x + width, 0, from.Width), y1 = std::clamp(y + height, 0, from.Height);
  const int w = std::max(0, x1 - x0), h = std::max(0, y1 - y0);
  if (!from.Bgra || w == 0 || h == 0) return Make(w, h);
  Pixels out;
  // Sole ownership is required because the buffer is overwritten; this also rules out a spare
  // sharing its bytes with `from`. The caller has to move its picture in, as a copy it keeps
  // raises the count to 2.
  if (spare.Bgra && spare.Bgra.use_count() == 1 && spare.Width == w && spare.Height == h)
    out = std::move(spare);
  else  // every byte of it is written below
    out = Pooled(w, h, false);
  for (int row = 0; row < h; ++row)
    std::memcpy(out.Row(row), from.Row(y0 + row) + static_cast<std::size_t>(x0) * 4,
                static_cast<std::size_t>(w) * 4);
  return out;
}

namespace {

std::string Num(double v) {
  return base::formatShortestDouble(v);
}

// Reads `n` floats starting at `f`, so the types passed by ToText must keep their members adjacent
// and in printing order.
std::string List(const float* f, int n) {
  std::string s = "(";
  for (int i = 0; i < n; ++i) {
    if (i) s += ", ";
    s += Num(f[i]);
  }
  return s + ")";
}

}  // namespace

// Indexed without a bounds check. The order must match ValueKind, which in turn follows the
// alternatives of Value: Vector3 is alternative 3 and names[3].
const char* ToString(ValueKind kind) {
  static const char* const names[] = {"none",       "scalar", "Vector2",   "Vector3",   "Vector4",
                                      "Quaternion", "Color",  "Matrix3x2", "Matrix4x4", "bool",
                                      "int",        "text",   "path",      "pixels",    "object"};
  return names[static_cast<int>(kind)];
}

const char* ToString(ObjectKind kind) {
  static const char* const names[] = {"ContainerVisual",     "SpriteVisual",
                                      "ShapeVisual",         "LayerVisual",
                                      "ColorBrush",          "LinearGradientBrush",
                                      "RadialGradientBrush", "SurfaceBrush",
                                      "MaskBrush",           "EffectBrush",
                                      "HostBackdropBrush",   "ColorStop",
                                      "DropShadow",          "DrawingSurface",
                                      "VisualSurface",       "GeometricClip",
                                      "InsetClip",           "PathGeometry",
                                      "RectangleGeometry",   "RoundedRectangleGeometry",
                                      "EllipseGeometry",     "SpriteShape",
                                      "ContainerShape",      "PropertySet",
                                      "AnimationController", "EffectFactory"};
  return names[static_cast<int>(kind)];
}

// Holds while the visual kinds come first in the enum, with LayerVisual the last of them.
bool IsVisual(ObjectKind kind) {
  return kind <= ObjectKind::LayerVisual;
}
// An inclusive range: new brush kinds belong between these two. ColorStop, right after it, is not
// a brush.
bool IsBrush(ObjectKind kind) {
  return kind >= ObjectKind::ColorBrush && kind <= ObjectKind::HostBackdropBrush;
}

std::string ToText(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return "none";
        else if constexpr (std::is_same_v<T, double>)
          return Num(x);
        else if constexpr (std::is_same_v<T, Vector2>)
          return List(&x.X, 2);
        else if constexpr (std::is_same_v<T, Vector3>)
          return List(&x.X, 3);
        else if constexpr (std::is_same_v<T, Vector4> || std::is_same_v<T, Quaternion>)
          return List(&x.X, 4);
        else if constexpr (std::is_same_v<T, Color>) {
          char buf[16];
          // Alpha comes first, so half-transparent red reads #80FF0000.
          std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", x.A, x.R, x.G, x.B);
          return buf;
        } else if constexpr (std::is_same_v<T, Matrix3x2>) {
          // Swaps the round brackets for square ones and keeps the commas: the identity reads [1,
          // 0, 0, 1, 0, 0].
          std::string l = List(&x.M11, 6);
          l.front() = '[';
          l.back() = ']';
          return l;
        } else if constexpr (std::is_same_v<T, Matrix4x4>) {
          std::string s = "[";
          for (int r = 0; r < 4; ++r) s += (r ? " " : "") + List(x.M[r].data(), 4);
          return s + "]";
        } else if constexpr (std::is_same_v<T, bool>)
          return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::int32_t>)
          return std::to_string(x);
        else if constexpr (std::is_same_v<T, std::string>)
          return "\"" + x + "\"";
        else if constexpr (std::is_same_v<T, PathRef>) {
          if (!x) return "path none";
          return std::string(x->EvenOdd ? "path evenodd " : "path ") + x->Data.toString();
        } else if constexpr (std::is_same_v<T, Pixels>)
          return "pixels " + std::to_string(x.Width) + "x" + std::to_string(x.Height);
        else
          return x ? ToString(x->Kind()) : "object none";
      },
      v);
}

// Writes one letter per segment followed by its points, such as M0 0 L10 0 Z for a move, a line
// and a close.
std::string PathData::toString() const {
  std::string s;
  auto pt = [](Vector2 p) { return Num(p.X) + " " + Num(p.Y); };
  for (const auto& g : Segments) {
    if (!s.empty()) s += " ";
    switch (g.Verb) {
      case PathVerb::Move:
        s += "M" + pt(g.A);
        break;
      case PathVerb::Line:
        s += "L" + pt(g.A);
        break;
      case PathVerb::Quad:
        s += "Q" + pt(g.A) + " " + pt(g.B);
        break;
      case PathVerb::Cubic:
        s += "C" + pt(g.A) + " " + pt(g.B) + " " + pt(g.C);
        break;
      case PathVerb::Close:
        s += "Z";
        break;
    }
  }
  return s;
}

// One shared instance serves all callers, which is possible because it is const.
EasingRef Easing::Linear() {
  static const EasingRef e = std::make_shared<const Easing>();
  return e;
}

EasingRef Easing::Step() {
  static const EasingRef e = std::make_shared<const Easing>(Easing{EasingKind::Step, {}, {}});
  return e;
}

// The control points are taken as given; both X values must lie in [0, 1] for the search in Apply
// to work.
EasingRef Easing::CubicBezier(Vector2 c1, Vector2 c2) {
  return std::make_shared<const Easing>(Easing{EasingKind::CubicBezier, c1, c2});
}

// Input outside [0, 1] is clamped, but a cubic Bézier with control Y values outside that range can
// still return less than 0 or more than 1.
double Easing::Apply(double t) const {
  t = std::clamp(t, 0.0, 1.0);
  switch (Kind) {
    case EasingKind::Linear:
      return t;
    case EasingKind::Step:
      return t >= 1 ? 1 : 0;
    case EasingKind::CubicBezier: {
      // x(s) is monotonic for control x in [0, 1]: bisect for s, then take y(s).
      auto bez = [](double a, double b, double s) {
        // The curve's ends are fixed at 0 and 1, so the first term drops out and the last has no
        // factor.
        double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
      };
      // Forty halvings narrow s to about 1e-12. With both control points at (0, 1), x(s) is s
      // cubed, so t = 0.125 settles on s = 0.5 and returns 0.875.
      double lo = 0, hi = 1, s = t;
      for (int i = 0; i < 40; ++i) {
        s = (lo + hi) / 2;
        if (bez(ControlPoint1.X, ControlPoint2.X, s) < t)
          lo = s;
        else
          hi = s;
      }
      return bez(ControlPoint1.Y, ControlPoint2.Y, s);
    }
  }
  return t;
}

namespace {

// Puts a key before the first at or past its progress, replacing one at the
// same progress. Keys mostly come in order, and a key past the last one
// (which is then past every other) goes at the end without a search: a
// track of many thousand keys is not quadratic to bind.
void Place(std::vector<KeyFrame>& keys, KeyFrame k) {
  // Into keys at 0, 0.5 and 1, a key at 0.25 goes before 0.5, and one at 0.5 replaces the old key
  // whole, easing included. Progress is compared exactly, so nearly equal floats remain separate
  // keys.
  auto it = keys.end();
  if (!keys.empty() && keys.back().Progress <= k.Progress)
    it = keys.back().Progress == k.Progress ? keys.end() - 1 : keys.end();
  else
    it = std::find_if(keys.begin(), keys.end(),
                      [&](const KeyFrame& x) { return x.Progress >= k.Progress; });
  if (it != keys.end() && it->Progress == k.Progress)
    *it = std::move(k);
  else
    keys.insert(it, std::move(k));
}

}  // namespace

// Leaves the expression empty, which is what marks the key as holding a value.
void Animation::Insert(float progress, Value value, EasingRef ease) {
  Place(Keys, KeyFrame{progress, std::move(value), {}, std::move(ease)});
}

void Animation::InsertExpression(float progress, std::string expression, EasingRef ease) {
  Place(Keys, KeyFrame{progress, {}, std::move(expression), std::move(ease)});
}

std::shared_ptr<Animation> Animation::KeyFrames(ValueKind type) {
  auto a = std::make_shared<Animation>();
  a->Type = type;
  return a;
}

// Type keeps its Scalar default here, as it describes key frames only.
std::shared_ptr<Animation> Animation::ExpressionOf(std::string expression) {
  auto a = std::make_shared<Animation>();
  a->Kind = AnimationKind::Expression;
  a->Expression = std::move(expression);
  return a;
}

}  // namespace oskel::rig::comp

#pragma once
// The island's rectangles and hit targets: pixel and DIP rectangles, the
// targets the stage reports, the pointer events made from them, and the
// conversion from DIPs to the input window's pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oskel::island {

// Pixels; right and bottom are exclusive.
struct RectI {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  std::int32_t Width() const { return Right - Left; }
  std::int32_t Height() const { return Bottom - Top; }
  // "[left,top widthxheight]"
  std::string Text() const;
  bool operator==(const RectI&) const = default;
};

// DIPs.
struct RectD {
  double X = 0, Y = 0, Width = 0, Height = 0;
  bool IsEmpty() const { return !(Width > 0) || !(Height > 0); }
  // Every pixel the rectangle touches at `scale`, saturated to 32 bits.
  RectI ToPixels(double scale) const;
  std::string Text() const;
  bool operator==(const RectD& o) const;  // NaN equals NaN
};

struct HitTarget {
  std::int32_t Id = 0;
  RectD Bounds;
  bool Hand = false;
  bool operator==(const HitTarget&) const = default;
};

enum class PointerKind { Enter, Move, Leave, Click };

struct PointerEvent {
  PointerKind Kind = PointerKind::Enter;
  std::int32_t Id = 0;
  double X = 0, Y = 0;
  bool operator==(const PointerEvent&) const = default;
};

struct HitMath {
  // The pixels of every non-empty target, in list order.
  static std::vector<RectI> Pixels(const std::vector<HitTarget>& targets, double scale);
  // The last target containing client pixel (x, y).
  static std::optional<std::int32_t> Find(const std::vector<HitTarget>& targets, int x, int y,
                                          double scale);
};

}  // namespace oskel::island

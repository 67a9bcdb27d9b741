#pragma once
// The small value types of the compositor: float vectors, colours, affine
// matrices and BGRA pixels. Matrices act on row vectors, as the platform
// compositor's do: a point p becomes p × M, so A × B applies A first.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace oskel::rig::comp {

struct Vector2 {
  float X = 0, Y = 0;
  bool operator==(const Vector2&) const = default;
};
struct Vector3 {
  float X = 0, Y = 0, Z = 0;
  bool operator==(const Vector3&) const = default;
};
struct Vector4 {
  float X = 0, Y = 0, Z = 0, W = 0;
  bool operator==(const Vector4&) const = default;
};
struct Quaternion {
  float X = 0, Y = 0, Z = 0, W = 1;
  bool operator==(const Quaternion&) const = default;
};

// 8-bit straight (not premultiplied) colour.
struct Color {
  std::uint8_t A = 0, R = 0, G = 0, B = 0;
  bool operator==(const Color&) const = default;
  static Color FromArgb(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {a, r, g, b};
  }
};

// x' = x·M11 + y·M21 + M31, y' = x·M12 + y·M22 + M32. The compositor's
// matrices hold floats (`Matrix3x2`); `Matrix3x2Of<double>` serves
// arithmetic that places points farther out than a float holds exactly.
template <class T>
struct Matrix3x2Of {
  T M11 = 1, M12 = 0, M21 = 0, M22 = 1, M31 = 0, M32 = 0;
  bool operator==(const Matrix3x2Of&) const = default;

  static Matrix3x2Of Identity() { return {}; }
  static Matrix3x2Of Translation(T x, T y) { return {1, 0, 0, 1, x, y}; }
  static Matrix3x2Of Scale(T x, T y) { return {x, 0, 0, y, 0, 0}; }
  bool IsIdentity() const { return *this == Matrix3x2Of{}; }
  Vector2 Apply(Vector2 p) const requires std::is_same_v<T, float> {
    return {p.X * M11 + p.Y * M21 + M31, p.X * M12 + p.Y * M22 + M32};
  }
  // This transform, then `b`.
  Matrix3x2Of operator*(const Matrix3x2Of& b) const {
    return {M11 * b.M11 + M12 * b.M21,         M11 * b.M12 + M12 * b.M22,
            M21 * b.M11 + M22 * b.M21,         M21 * b.M12 + M22 * b.M22,
            M31 * b.M11 + M32 * b.M21 + b.M31, M31 * b.M12 + M32 * b.M22 + b.M32};
  }
};
using Matrix3x2 = Matrix3x2Of<float>;

// Row-major, M[row][column]; the translation sits in row 3.
struct Matrix4x4 {
  std::array<std::array<float, 4>, 4> M{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  bool operator==(const Matrix4x4&) const = default;

  static Matrix4x4 Identity() { return {}; }
  static Matrix4x4 From(const Matrix3x2& m) {
    Matrix4x4 r;
    r.M[0] = {m.M11, m.M12, 0, 0};
    r.M[1] = {m.M21, m.M22, 0, 0};
    r.M[3] = {m.M31, m.M32, 0, 1};
    return r;
  }
  Matrix4x4 operator*(const Matrix4x4& b) const {
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        float s = 0;
        for (int k = 0; k < 4; ++k) s += M[i][k] * b.M[k][j];
        r.M[i][j] = s;
      }
    return r;
  }
  // The 2-D part as seen from the front (z dropped).
  Matrix3x2 To2D() const { return {M[0][0], M[0][1], M[1][0], M[1][1], M[3][0], M[3][1]}; }
};

// A picture: rows top to bottom, 32-bit premultiplied BGRA, Width × Height × 4 bytes.
struct Pixels {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::shared_ptr<std::vector<std::uint8_t>> Bgra;

  // A transparent picture. Its bytes come from a small per-thread pool of
  // buffers that pictures give back when the last one lets go: a frame
  // makes and drops many pictures of the same few sizes.
  static Pixels Make(std::int32_t width, std::int32_t height);
  // A picture of its own with the same bytes (transparent where `from` has
  // none), from the same pool, written once.
  static Pixels Copy(const Pixels& from);
  // The part of `from` under a rectangle, clipped to it. `spare`, a picture
  // of that size whose bytes nothing else holds, takes it in its own bytes.
  static Pixels Crop(const Pixels& from, int x, int y, int width, int height, Pixels spare);
  static Pixels Crop(const Pixels& from, int x, int y, int width, int height) {
    return Crop(from, x, y, width, height, Pixels());
  }
  // Frees the buffers the calling thread's pool keeps, for a thread that
  // stays alive but makes no more pictures for a while.
  static void LetGoOfPool();
  // Same sizes and the same byte array.
  bool operator==(const Pixels& o) const {
    return Width == o.Width && Height == o.Height && Bgra == o.Bgra;
  }
  std::uint8_t* Row(int y) { return Bgra->data() + static_cast<std::size_t>(y) * Width * 4; }
  const std::uint8_t* Row(int y) const {
    return Bgra->data() + static_cast<std::size_t>(y) * Width * 4;
  }
};

// Rows [Top, Bottom) of a picture; empty when Bottom <= Top.
struct RowSpan {
  std::int32_t Top = 0;
  std::int32_t Bottom = 0;
  bool Empty() const { return Bottom <= Top; }
  // The smallest span holding both.
  RowSpan Join(const RowSpan& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return {Top < o.Top ? Top : o.Top, Bottom > o.Bottom ? Bottom : o.Bottom};
  }
  bool operator==(const RowSpan&) const = default;
};

// Columns [Left, Right) of a picture; empty when Right <= Left.
struct ColumnSpan {
  std::int32_t Left = 0;
  std::int32_t Right = 0;
  // Every column of any picture.
  static constexpr ColumnSpan All() { return {0, INT32_MAX}; }
  bool Empty() const { return Right <= Left; }
  // The smallest span holding both.
  ColumnSpan Join(const ColumnSpan& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return {Left < o.Left ? Left : o.Left, Right > o.Right ? Right : o.Right};
  }
  bool operator==(const ColumnSpan&) const = default;
};

// A box of a picture's pixels, columns [Left, Right) of rows [Top, Bottom);
// empty when either way holds none.
struct PixelBox {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  // The box of `rows` in `columns`.
  static PixelBox Of(RowSpan rows, ColumnSpan columns) {
    return {columns.Left, rows.Top, columns.Right, rows.Bottom};
  }
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  RowSpan Rows() const { return Empty() ? RowSpan{} : RowSpan{Top, Bottom}; }
  ColumnSpan Columns() const { return Empty() ? ColumnSpan{} : ColumnSpan{Left, Right}; }
  bool operator==(const PixelBox&) const = default;
};

}  // namespace oskel::rig::comp

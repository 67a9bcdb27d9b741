#pragma once
// The four value types everything on the stage is placed and animated with.
// Lengths are device-independent pixels; x runs from the island's centre line
// (negative to the left), y downward from the island's top edge.
//
// Equality is member-wise with NaN equal to NaN, so a value that went through
// a bad computation still compares equal to itself; the hashes agree with it.

#include <cstddef>
#include <string>

namespace oskel::motion {

// Member-wise number equality used by the value types: NaN equals NaN.
bool sameNumber(double a, double b);

struct Vec {
  double X = 0;
  double Y = 0;

  static Vec Mix(const Vec& a, const Vec& b, double f);
  friend Vec operator+(const Vec& a, const Vec& b) { return {a.X + b.X, a.Y + b.Y}; }
  friend Vec operator-(const Vec& a, const Vec& b) { return {a.X - b.X, a.Y - b.Y}; }
  bool operator==(const Vec& o) const;
  std::string toString() const;  // "Vec { X = 1, Y = 2 }"
};

struct Box {
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;

  double MidY() const { return Y + Height * 0.5; }
  Vec Centre() const { return {X + 0.5 * Width, Y + 0.5 * Height}; }
  bool IsEmpty() const { return Width <= 0 || Height <= 0; }

  Box Offset(double dx, double dy) const { return {X + dx, Y + dy, Width, Height}; }
  // A negative inset grows the box.
  Box Inset(double dx, double dy) const {
    return {X + dx, Y + dy, Width - 2 * dx, Height - 2 * dy};
  }
  // The smallest box holding both; an empty box adds nothing, so the zero box
  // can seed a running union. With `*this` empty the result is `other` as is.
  Box Union(const Box& other) const;

  static Box Mix(const Box& a, const Box& b, double f);
  bool operator==(const Box& o) const;
  // "[X,Y WxH]", each number with at most two decimals, independent of locale:
  // (-12, 1, 24, 22) reads "[-12,1 24x22]".
  std::string toString() const;
  // The same written onto the end of `out`.
  void appendTo(std::string& out) const;
};

struct Num {
  double V = 0;

  Num() = default;
  Num(double v) : V(v) {}  // NOLINT: a plain number is a Num

  static Num Mix(const Num& a, const Num& b, double f) { return Num(a.V + (b.V - a.V) * f); }
  bool operator==(const Num& o) const { return sameNumber(V, o.V); }
  std::string toString() const;  // "Num { V = 0.5 }"
};

struct Xform {
  double Sx = 1;    // horizontal scale about the figure box's centre
  double Sy = 1;    // vertical scale about the figure box's centre
  double RotY = 0;  // turn about the vertical axis, radians
  double RotZ = 0;  // tilt in the screen plane, radians
  double Tx = 0;    // shift added to the box position
  double Ty = 0;

  static Xform Identity() { return {}; }
  static Xform Scale(double s) { return {s, s, 0, 0, 0, 0}; }
  static Xform Scale(double sx, double sy) { return {sx, sy, 0, 0, 0, 0}; }
  static Xform Tilt(double angle) { return {1, 1, 0, angle, 0, 0}; }
  // Angles mix as plain numbers: no shortest-arc rule.
  static Xform Mix(const Xform& a, const Xform& b, double f);

  bool IsIdentity() const { return *this == Identity(); }
  bool operator==(const Xform& o) const;
  std::string toString() const;  // "Xform { Sx = 1, ..., Ty = 0, IsIdentity = True }"
};

// A number in the shortest form that reads back the same, with a full stop
// whatever the locale; "NaN", "Infinity" and "-Infinity" for the others.
std::string formatNumber(double value);

// A number with at most two decimals, rounded half away from zero, with a
// full stop and a plain minus sign: the form boxes print their numbers in.
std::string formatTwoDecimals(double value);
// The same with at most `most` decimals: "0.#" is formatDecimals(v, 1).
std::string formatDecimals(double value, int most);
// The same written onto the end of `out`.
void appendDecimals(std::string& out, double value, int most);

}  // namespace oskel::motion

template <>
struct std::hash<oskel::motion::Vec> {
  std::size_t operator()(const oskel::motion::Vec& v) const noexcept;
};
template <>
struct std::hash<oskel::motion::Box> {
  std::size_t operator()(const oskel::motion::Box& b) const noexcept;
};
template <>
struct std::hash<oskel::motion::Num> {
  std::size_t operator()(const oskel::motion::Num& n) const noexcept;
};
template <>
struct std::hash<oskel::motion::Xform> {
  std::size_t operator()(const oskel::motion::Xform& x) const noexcept;
};

#pragma once
// Easing curves and springs: the two ways a value gets from one place to
// another over time. Both are pure functions of their argument.

namespace oskel::motion {

// A cubic easing curve from (0, 0) to (1, 1) with two control points.
struct Bezier {
  double X1 = 0;
  double Y1 = 0;
  double X2 = 1;
  double Y2 = 1;

  static const Bezier Linear;
  static const Bezier EaseIn;
  static const Bezier EaseOut;
  static const Bezier EaseInOut;
  static const Bezier QuickOut;
  static const Bezier SoftOut;

  // Progress at time fraction `x`; 0 at or below 0, 1 at or above 1.
  double At(double x) const;

  bool operator==(const Bezier&) const = default;
};

inline const Bezier Bezier::Linear{0, 0, 1, 1};
inline const Bezier Bezier::EaseIn{0.42, 0, 1, 1};
inline const Bezier Bezier::EaseOut{0, 0, 0.58, 1};
inline const Bezier Bezier::EaseInOut{0.42, 0, 0.58, 1};
inline const Bezier Bezier::QuickOut{0.3, 0.8, 0.3, 1};
inline const Bezier Bezier::SoftOut{0.3, 0.7, 0.3, 1};

// A damped spring of unit mass released from 0 toward 1 at rest.
struct SpringSpec {
  double Stiffness = 0;  // k, per second squared
  double Damping = 0;    // c, per second
  double Settle = 0;     // seconds after which progress is exactly 1

  static const SpringSpec Move;
  static const SpringSpec Runner;
  static const SpringSpec MoveLong;
  static const SpringSpec MoveShort;
  static const SpringSpec Edge;      // heads along a screen edge
  static const SpringSpec EdgeSink;  // a head sinking back into the edge

  // Progress `t` seconds after release: 0 up to 0, may overshoot 1 while it
  // swings, and exactly 1 from `Settle` on.
  double Progress(double t) const;

  bool operator==(const SpringSpec&) const = default;
};

inline const SpringSpec SpringSpec::Move{190, 23, 0.42};
inline const SpringSpec SpringSpec::Runner{300, 31, 0.6};
inline const SpringSpec SpringSpec::MoveLong{190, 23, 0.5};
inline const SpringSpec SpringSpec::MoveShort{190, 23, 0.28};
inline const SpringSpec SpringSpec::Edge{300, 24, 0.6};
inline const SpringSpec SpringSpec::EdgeSink{400, 34, 0.45};

}  // namespace oskel::motion

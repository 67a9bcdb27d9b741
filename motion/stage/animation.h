#pragma once
// Animations: pure functions of time over the four value types (`Box`, `Num`,
// `Vec`, `Xform`), each offering a static `Mix`. Nothing runs by itself; every
// query carries the stage time in seconds.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "motion/vocabulary/easing.h"
#include "motion/vocabulary/geometry.h"

namespace oskel::motion {

template <typename T>
class Anim {
 public:
  virtual ~Anim() = default;
  Anim(const Anim&) = delete;
  Anim& operator=(const Anim&) = delete;

  const std::string Name;  // its slot in a channel: a new one replaces the old
  const double Start;      // stage time it begins
  const double Duration;   // seconds, never negative
  const bool Hold;         // after its end it stays active with its end value
  // Before its start it is already active with its starting value. Set only
  // before the animation is added to a channel.
  bool FillBackwards = false;

  double End() const { return Start + Duration; }

  bool ActiveAt(double t) const {
    if (t < Start && !FillBackwards) return false;
    if (t < End()) return true;
    return Hold;
  }

  T At(double t) const {
    double p = 1;
    if (Duration > 0) p = std::clamp((t - Start) / Duration, 0.0, 1.0);
    return Value(p, t - Start);
  }

 protected:
  Anim(std::string name, double start, double duration, bool hold)
      : Name(std::move(name)), Start(start), Duration(duration > 0 ? duration : 0), Hold(hold) {}

  // The value at `progress` (0..1), `elapsed` seconds after `Start`.
  virtual T Value(double progress, double elapsed) const = 0;
};

// Follows the spring's own time, not the progress: it may overshoot `To`
// while it swings, and gives `To` from the spring's settling time on.
template <typename T>
class SpringAnim final : public Anim<T> {
 public:
  SpringAnim(std::string name, double start, T from, T to, SpringSpec spring)
      : Anim<T>(std::move(name), start, spring.Settle, false),
        From(std::move(from)),
        To(std::move(to)),
        Spring(spring) {}

  const T From;
  const T To;
  const SpringSpec Spring;

 protected:
  T Value(double, double elapsed) const override {
    return T::Mix(From, To, Spring.Progress(elapsed));
  }
};

template <typename T>
class TweenAnim final : public Anim<T> {
 public:
  TweenAnim(std::string name, double start, double duration, T from, T to,
            Bezier ease = Bezier::Linear, bool hold = false)
      : Anim<T>(std::move(name), start, duration, hold),
        From(std::move(from)),
        To(std::move(to)),
        Ease(ease) {}

  const T From;
  const T To;
  const Bezier Ease;

 protected:
  T Value(double progress, double) const override { return T::Mix(From, To, Ease.At(progress)); }
};

// Through a list of values at times given in progress units (0..1), in
// non-decreasing order. Two equal times make a jump.
template <typename T>
class KeyAnim final : public Anim<T> {
 public:
  KeyAnim(std::string name, double start, double duration, std::vector<T> values,
          std::vector<double> times, Bezier ease = Bezier::Linear, bool hold = false)
      : Anim<T>(std::move(name), start, duration, hold),
        Values(checked(std::move(values), times)),
        Times(std::move(times)),
        Ease(ease) {}

  const std::vector<T> Values;
  const std::vector<double> Times;
  const Bezier Ease;

 protected:
  T Value(double progress, double) const override {
    double e = Ease.At(progress);
    if (e <= Times[0]) return Values[0];
    for (std::size_t i = 1; i < Times.size(); ++i) {
      if (e <= Times[i]) {
        double span = Times[i] - Times[i - 1];
        double f = span <= 0 ? 1 : (e - Times[i - 1]) / span;
        return T::Mix(Values[i - 1], Values[i], f);
      }
    }
    return Values.back();
  }

 private:
  static std::vector<T> checked(std::vector<T> values, const std::vector<double>& times) {
    if (values.size() != times.size() || values.size() < 2)
      throw std::invalid_argument("key frames");
    return values;
  }
};

}  // namespace oskel::motion

/*
 * Makes a counter climb smoothly to each newly measured value. Measurements become timed samples,
 * and the shown value follows them some seconds behind, so it can move along a line between known
 * points. CounterTrack advances a clock in fixed steps and hands each one through CounterMotion to
 * DrumPhysics. A fall is never animated: it resets the motion at the new value.
 */
#include "motion/counters/counter_track.h"

#include <algorithm>
#include <limits>

#include "motion/vocabulary/geometry.h"

namespace oskel::motion {

std::string Sample::toString() const {
  return "Sample { T = " + formatNumber(T) + ", V = " + formatNumber(V) + " }";
}

DrumPhysics DrumPhysics::Landed(double value, double t) {
  DrumPhysics drum;
  drum.Shown = drum.Target = value;
  drum.Seen = true;
  drum.LastAt = t;
  return drum;
}

double DrumPhysics::ExpectedInterval() const {
  if (Intervals.empty()) return 5;
  double largest = *std::max_element(Intervals.begin(), Intervals.end());
  // An interval of 10 gives 17.5; 2 would give 3.5 and is raised to 5; 40 would give 70 and is cut
  // to 60.
  return std::clamp(1.75 * largest, 5.0, 60.0);
}

void DrumPhysics::Measure(double value, double t) {
  if (!Seen || Shown > value || Target > value) {
    *this = Landed(value, t);
    return;
  }
  // A repeated value leaves LastAt alone, so the next interval runs from the last real change.
  if (value == Target) return;
  Intervals.push_back(t - LastAt);
  if (Intervals.size() > kMaxIntervals) Intervals.erase(Intervals.begin());
  double e = ExpectedInterval();
  // With no samples yet, the infinite age forces a starting point one expected interval back at
  // the shown value.
  Sample last =
      Samples.empty() ? Sample{-std::numeric_limits<double>::infinity(), Shown} : Samples.back();
  // The climb to the new value starts no earlier than one expected interval ago.
  if (t - last.T > e) Samples.push_back({t - e, last.V});
  Samples.push_back({t, value});
  if (Samples.size() > kMaxSamples) Samples.erase(Samples.begin(), Samples.end() - kMaxSamples);
  Target = value;
  Seen = true;
  LastAt = t;
}

std::pair<double, double> DrumPhysics::Series(double t) const {
  if (Samples.empty()) return {Target, 0};
  if (t <= Samples.front().T) return {Samples.front().V, 0};
  for (std::size_t i = 1; i < Samples.size(); ++i) {
    if (Samples[i].T >= t) {
      const Sample& a = Samples[i - 1];
      const Sample& b = Samples[i];
      // The lower bound avoids dividing by zero when two samples have the same time. Between 10 at
      // time 0 and 20 at time 10, time 4 reads 14 with slope 1.
      double slope = (b.V - a.V) / std::max(1e-6, b.T - a.T);
      return {a.V + (t - a.T) * slope, slope};
    }
  }
  return {Samples.back().V, 0};
}

bool DrumPhysics::Step(double dt, double t) {
  bool behind = Target > Shown;
  // A late call counts as at most 0.05 s and a backward one as zero.
  double clamped = std::clamp(dt, 0.0, 0.05);
  double d = clamped / 0.6;
  Level = behind ? std::min(1.0, Level + d) : std::max(0.0, Level - d);
  if (!behind) return Level > 0;
  double e = ExpectedInterval();
  double lag = HasLag ? Lag : e;
  // The lag changes by at most half the elapsed time, so the point being read keeps moving forward
  // even while the lag grows.
  double s = clamped * 0.5;
  lag += std::clamp(e - lag, -s, s);
  HasLag = true;
  Lag = lag;
  double v = Series(t - lag).first;
  if (v > Shown) Shown = std::min(Target, v);
  return Target > Shown || Level > 0;
}

CounterMotion CounterMotion::Landed(double value, double t) {
  CounterMotion motion;
  motion.Value = value;
  motion.Drum = DrumPhysics::Landed(value, t);
  return motion;
}

void CounterMotion::Measure(double value, double t) {
  if (value < Value || value < Drum.Target) {
    *this = Landed(value, t);
    return;
  }
  Drum.Measure(value, t);
  HasStepped = true;
  LastStep = t;
}

bool CounterMotion::Step(double t) {
  double dt = HasStepped ? t - LastStep : CounterTrack::kStep;
  HasStepped = true;
  LastStep = t;
  bool moving = Drum.Step(dt, t);
  Value = Drum.Shown;
  return moving;
}

void CounterTrack::Apply(long long value, double t, bool jump) {
  // Time up to t is played with the old target before the new value comes in.
  StepTo(t);
  auto v = static_cast<double>(value);
  if (!started_ || jump) {
    motion_ = CounterMotion::Landed(v, t);
    started_ = true;
  } else if (motion_.Drum.Target > v) {
    motion_ = CounterMotion::Landed(v, t);  // a fall never rolls
  } else if (v > motion_.Drum.Target) {
    motion_.Measure(v, t);
  }
  clock_ = t;
}

void CounterTrack::StepTo(double t) {
  if (!started_) return;
  for (int steps = 0; motion_.Moving() && steps < kMaxStepsPerCall; ++steps) {
    double next = clock_ + kStep;
    // The small margin lets a step due exactly at t run despite rounding.
    if (t + 1e-12 < next) break;
    clock_ = next;
    motion_.Step(next);
  }
  // At rest the clock jumps to t, so idle time is not replayed as steps when the next climb
  // begins.
  if (!motion_.Moving() && t > clock_) clock_ = t;
}

}  // namespace oskel::motion

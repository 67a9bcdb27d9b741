#pragma once
// One of the island's totals as it is shown. A rise counts up like a drum,
// replaying the measured rises about one expected interval late (1.75 times
// the longest recent gap between rises, 5 to 60 s), so bursts of changes
// become a steady flow; a fall shows at once. Stepped by the caller in fixed
// 1/60 s steps; nothing here reads a clock.

#include <string>
#include <utility>
#include <vector>

namespace oskel::motion {

struct Sample {
  double T = 0;  // stage time, seconds
  double V = 0;

  bool operator==(const Sample&) const = default;
  std::string toString() const;  // "Sample { T = 2, V = 5 }"
};

struct DrumPhysics {
  static constexpr std::size_t kMaxIntervals = 6;
  static constexpr std::size_t kMaxSamples = 16;

  std::vector<double> Intervals;  // seconds between successive rises, newest last
  std::vector<Sample> Samples;    // the path the shown value follows, in time order
  double Shown = 0;
  double Target = 0;  // the last measured value
  double Level = 0;   // 0..1 activity; takes 0.6 s to fill or drain
  bool Seen = false;
  double LastAt = 0;
  bool HasLag = false;
  double Lag = 0;  // seconds the shown value trails the samples

  // A drum at rest at `value`.
  static DrumPhysics Landed(double value, double t);
  double ExpectedInterval() const;
  void Measure(double value, double t);
  // The sampled path at `t`: (value, slope).
  std::pair<double, double> Series(double t) const;
  // Returns whether the drum still moves.
  bool Step(double dt, double t);
};

struct CounterMotion {
  double Value = 0;
  DrumPhysics Drum;
  bool HasStepped = false;
  double LastStep = 0;

  static CounterMotion Landed(double value, double t);
  bool Moving() const { return Drum.Target > Drum.Shown || Drum.Level > 0; }
  void Measure(double value, double t);
  bool Step(double t);
};

class CounterTrack {
 public:
  static constexpr double kStep = 1.0 / 60;
  static constexpr int kMaxStepsPerCall = 6000;  // 100 s of motion per call

  // A new total at `t`; `jump` shows it at once and forgets the history.
  void Apply(long long value, double t, bool jump);
  // Advances the motion to `t` in fixed steps; a track left behind by more
  // than 100 s catches up over later calls.
  void StepTo(double t);

  double Clock() const { return clock_; }
  bool Started() const { return started_; }
  const CounterMotion& Motion() const { return motion_; }

 private:
  double clock_ = 0;
  bool started_ = false;
  CounterMotion motion_;
};

}  // namespace oskel::motion

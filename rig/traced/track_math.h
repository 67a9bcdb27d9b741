#pragma once
// The arithmetic of performance tracks that scene building and characters
// share: where a clip stands at a time, which keys surround a progress, the
// soft limit on rising nodes, amplified acting and the motion phase of a
// character.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rig/traced/performance.h"

namespace oskel::rig::traced {

using Affine = std::array<double, 6>;

struct KeyPosition {
  double T = 0;
  std::size_t I0 = 0, I1 = 0;
  bool operator==(const KeyPosition&) const = default;
};

struct TrackMath {
  // The SVG matrix (a, b, c, d, e, f) that applies `inner` and then `outer`,
  // in doubles: reach checks place points farther out than a float holds.
  static Affine Compose(const Affine& outer, const Affine& inner);
  // Progress 0..1 of a clip at `time` (a looping clip shifted by the phase offset).
  static double Shown(double time, double phaseOffset, double duration, bool once);
  // Throws an Index error for an empty list of times.
  static KeyPosition Locate(const std::vector<double>& times, double p);
  // The track's value at p, blended linearly whatever its discrete flag.
  static double TransferAt(const Track* track, double p, double fallback);
  // 0 .. 32 seconds, stable for a pack, character and seed.
  static double MotionPhase(const std::string& packId, int index, std::int64_t seed);
  // Upward moves beyond 60 % of the limit approach it without passing it.
  static Affine Risen(Affine m, double limit);
  static bool WigglesInPlace(const std::vector<Affine>& frames, double size);
  static std::vector<Affine> Amplified(const std::vector<Affine>& frames, double k);
};

}  // namespace oskel::rig::traced

/*
 * Does the number work of playing tracks: turns a time into a progress, finds the keys around a
 * progress, blends their values, and adjusts the matrices of whole clips. Nothing is stored
 * between calls, so a result depends on the arguments alone.
 */
#include "rig/traced/track_math.h"

#include <algorithm>
#include <cmath>

#include "base/hash.h"
#include "rig/comp/values.h"

namespace oskel::rig::traced {

Affine TrackMath::Compose(const Affine& outer, const Affine& inner) {
  using M = comp::Matrix3x2Of<double>;
  auto of = [](const Affine& a) { return M{a[0], a[1], a[2], a[3], a[4], a[5]}; };
  // Points are row vectors here, so the left factor acts first and inner must stand on the left.
  M m = of(inner) * of(outer);
  return {m.M11, m.M12, m.M21, m.M22, m.M31, m.M32};
}

double TrackMath::Shown(double time, double phaseOffset, double duration, bool once) {
  // A one-shot clip ignores the phase and stays at 1 once its duration has passed.
  if (once) return std::min(time, duration) / duration;
  return std::fmod(time + phaseOffset, duration) / duration;
}

// The upper key is the first one strictly after p. Times 0, 0.5, 1 with p 0.75 give I0 1, I1 2, T
// 0.5; p 1 has no later key and gives the last pair with T 1.
KeyPosition TrackMath::Locate(const std::vector<double>& times, double p) {
  if (times.empty()) throw RigError(RigError::Kind::Index, "track: no key times");
  std::size_t idx = times.size() - 1;
  for (std::size_t i = 0; i < times.size(); ++i)
    if (times[i] > p) {
      idx = i;
      break;
    }
  std::size_t i0 = idx > 0 ? idx - 1 : 0, i1 = idx;
  double t = i0 == i1 ? 0 : (p - times[i0]) / (times[i1] - times[i0]);
  return {t, i0, i1};
}

double TrackMath::TransferAt(const Track* track, double p, double fallback) {
  if (!track) return fallback;
  KeyPosition k = Locate(track->Times, p);
  if (k.I1 >= track->Values.size())
    throw RigError(RigError::Kind::Index, "track: fewer values than key times");
  double a = Values::Scalar(track->Values[k.I0]), b = Values::Scalar(track->Values[k.I1]);
  return a + (b - a) * k.T;
}

double TrackMath::MotionPhase(const std::string& packId, int index, std::int64_t seed) {
  std::uint64_t h =
      base::fnv1a64(packId + ":" + std::to_string(index) + ":" + std::to_string(seed));
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return static_cast<double>(h >> 11) * 0x1.0p-53 * 32;
}

// Up is negative y. With limit 100 a rise of 60 stays as it is, and 100 becomes 60 + 40 * tanh(1),
// about 90.5.
Affine TrackMath::Risen(Affine m, double limit) {
  if (!(limit > 0)) return m;
  double u = -m[5], b = 0.6 * limit;
  if (u <= b) return m;
  m[5] = -(b + (limit - b) * std::tanh((u - b) / (limit - b)));
  return m;
}

bool TrackMath::WigglesInPlace(const std::vector<Affine>& frames, double size) {
  if (frames.size() < 2 || !(size > 0)) return false;
  auto range = [&](int i) {
    double lo = frames[0][i], hi = frames[0][i];
    for (const auto& f : frames) {
      lo = std::min(lo, f[i]);
      hi = std::max(hi, f[i]);
    }
    return hi - lo;
  };
  return std::max(range(4), range(5)) <= 0.3 * size && std::max(range(0), range(3)) <= 0.5;
}

std::vector<Affine> TrackMath::Amplified(const std::vector<Affine>& frames, double k) {
  std::vector<Affine> out;
  if (frames.empty()) return out;
  const Affine& first = frames.front();
  for (const auto& m : frames) {
    Affine c;
    for (int i = 0; i < 6; ++i) c[i] = first[i] + (m[i] - first[i]) * k;
    // A diagonal entry that amplifying would bring to zero or past it keeps the frame's own sign
    // at size 0.02: going from 1 to 0.4 with k 2 gives -0.2, so 0.02 is used.
    for (int i : {0, 3})
      if (m[i] * c[i] <= 0) c[i] = std::signbit(m[i]) ? -0.02 : 0.02;
    out.push_back(c);
  }
  return out;
}

}  // namespace oskel::rig::traced

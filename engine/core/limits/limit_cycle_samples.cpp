// The usage series of one limit window within its reset cycle, and the
// run-out projection through the cycle's first and last sample.

#include <charconv>
#include <cmath>

#include "engine/core/limits/limit_identity.h"
#include "engine/core/limits/limit_policy.h"

namespace oskel::engine {
namespace {

// A reset time drifting by at most this much still names the same cycle.
constexpr double kResetTolerance = 60;
// The rate uses only the two end samples, yet a shorter series gives no projection.
constexpr std::size_t kMinProjectionSamples = 3;

// The shortest text that reads back as the same double, always with a
// fractional part ("1700000000.0").
std::string shortestDecimal(double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::vector<LimitCycleSample> LimitPolicy::samples(const WindowID& window) const {
  const auto it = series_.find(window);
  return it == series_.end() ? std::vector<LimitCycleSample>{} : it->second;
}

// Adds one reading to the window's series. It works on a copy that is stored only at the end, so
// each early return leaves the series as it was. A reading needs a finite, non-negative share and
// a finite reset time; a share above 1 is accepted.
void LimitPolicy::append(const LimitWindow& window) {
  if (!window.usedShare || !std::isfinite(window.usedShare->value) || window.usedShare->value < 0)
    return;
  if (!window.resetsAt || !std::isfinite(window.resetsAt->value.sinceReference)) return;
  const Instant stamp = window.usedShare->evidence.observedAt;
  const std::optional<double> duration =
      window.durationSeconds ? std::optional<double>(window.durationSeconds->value) : std::nullopt;

  const auto existing = series_.find(window.id);
  std::vector<LimitCycleSample> held =
      existing == series_.end() ? std::vector<LimitCycleSample>{} : existing->second;
  if (!held.empty()) {
    const LimitCycleSample& last = held.back();
    const LimitCycleSample& anchor = held.front();
    // Only a strictly later observation counts, so reading the same one again adds nothing and the
    // samples stay in time order.
    if (!(stamp > last.observedAt)) return;
    // The reset time is compared with the first sample, not the last, so that small drifts cannot
    // add up: two steps of 40 s are 80 s from the anchor and begin a new cycle. A fall in usage
    // does so too.
    const bool newCycle = duration != last.durationSeconds ||
                          std::fabs(window.resetsAt->value - anchor.resetsAt) > kResetTolerance ||
                          window.kind != last.kind || window.usedShare->value < last.usedShare;
    if (newCycle) held.clear();
  }
  // The cap holds back only windows without a series; a known window can go on or begin a new
  // cycle.
  if (held.empty() && existing == series_.end() && series_.size() >= kMaxWindows) return;

  // The key is made from the first reset time of the cycle and then carried along, so drift within
  // the tolerance does not change it.
  std::string cycleKey =
      !held.empty()
          ? held.front().cycleKey
          : LimitIdentity::opaque(
                {window.id.rawValue, shortestDecimal(window.resetsAt->value.unixSeconds())});
  // Taken before the push: at the limit one sample comes in and one goes out, so the length stays
  // put.
  const bool full = held.size() >= kMaxSamplesPerWindow;
  held.push_back(LimitCycleSample{window.id, std::move(cycleKey), stamp, window.usedShare->value,
                                  window.resetsAt->value, duration, window.kind});
  // The anchor stays, so the projection keeps its start while the series slides.
  if (full) held.erase(held.begin() + 1);
  series_[window.id] = std::move(held);
}

std::optional<LimitProjection> LimitPolicy::project(const LimitWindow& window, Instant now) const {
  if (!window.durationSeconds || !window.resetsAt || !window.usedShare) return std::nullopt;
  const double duration = window.durationSeconds->value;
  if (!std::isfinite(duration) || duration <= 0 || !(window.resetsAt->value > now))
    return std::nullopt;
  const auto it = series_.find(window.id);
  if (it == series_.end() || it->second.size() < kMinProjectionSamples) return std::nullopt;
  const LimitCycleSample& first = it->second.front();
  const LimitCycleSample& last = it->second.back();
  // The series must end with the very reading passed in; otherwise the rate would describe other
  // data than the window shown.
  if (last.observedAt != window.usedShare->evidence.observedAt ||
      last.usedShare != window.usedShare->value)
    return std::nullopt;
  if (std::fabs(window.resetsAt->value - last.resetsAt) > kResetTolerance) return std::nullopt;
  const double span = last.observedAt - first.observedAt;
  // The samples must span a minute and a twentieth of the window, whichever is longer: 900 s for a
  // window of 18000 s.
  if (!std::isfinite(span) || span < std::max(60.0, 0.05 * duration)) return std::nullopt;
  const double rate = (last.usedShare - first.usedShare) / span;
  if (!std::isfinite(rate) || rate <= 0) return std::nullopt;
  // From 0.2 to 0.5 in 3000 s the rate is 0.0001 a second, so the remaining 0.5 lasts 5000 s from
  // the last sample.
  const double remaining = (1 - last.usedShare) / rate;
  if (!std::isfinite(remaining)) return std::nullopt;
  // At a share of 1 or more nothing remains, and the run-out is set to now rather than to a time
  // already past.
  const Instant runsOutAt = last.usedShare >= 1 ? now : last.observedAt + remaining;
  // A run-out before now, or not before the reset, yields no projection.
  if (!std::isfinite(runsOutAt.sinceReference) || runsOutAt < now ||
      !(runsOutAt < window.resetsAt->value))
    return std::nullopt;
  return LimitProjection{runsOutAt, first.observedAt, last.observedAt,
                         static_cast<std::int64_t>(it->second.size()), rate};
}

}  // namespace oskel::engine

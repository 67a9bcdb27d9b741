/*
 * Turns readings of growing counters into a per-minute rate. Each ingest call appends the new
 * values to a bounded buffer per key, then empties suspended keys and finally forgets those not
 * seen for a while; a rate query looks up the buffer and works on its samples inside the window.
 */
#include "engine/core/frames/engine_rate_samples.h"

#include <algorithm>
#include <cmath>

namespace oskel::engine {

std::optional<std::int64_t> EngineRateMath::tokenRate(const std::vector<EngineRateSample>& samples,
                                                      double window, double minSpan,
                                                      base::Instant now) {
  base::Instant start = now - window;
  auto inWindow = [&](const EngineRateSample& s) { return !(s.at < start || s.at > now); };
  // The first in-window sample from the front and the last from the back:
  // buffers are mostly in time order, so neither walk goes far, and two
  // distinct ones mean at least two samples lie in the window.
  auto first = std::find_if(samples.begin(), samples.end(), inWindow);
  if (first == samples.end()) return std::nullopt;
  auto last = std::find_if(samples.rbegin(), samples.rend(), inWindow);
  if (&*last == &*first) return std::nullopt;
  double span = last->at - first->at;
  // Written as a negation so that a NaN span is refused as well.
  if (!(span >= minSpan)) return std::nullopt;
  std::int64_t growth = 0;
  if (__builtin_sub_overflow(last->value, first->value, &growth) || growth < 0) return std::nullopt;
  double rate = std::round(static_cast<double>(growth) / span * 60.0);  // halves away from zero
  // Also catches a zero span let through by a zero minimum, where the division gives infinity or
  // NaN. The bound is 2^63, the first double too large for the cast below.
  if (!std::isfinite(rate) || rate >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(rate);
}

void EngineRateSampleStore::ingest(const std::vector<Reading>& readings,
                                   const std::set<std::string>& alive,
                                   const std::set<std::string>& suspended, base::Instant now) {
  for (const std::string& key : alive) lastAlive_[key] = now;
  for (const auto& [key, value] : readings) {
    lastAlive_[key] = now;
    if (!value) continue;
    std::vector<EngineRateSample>& buffer = buffers_[key];
    // Compared with the remembered value and not the buffer's end, because suspension empties the
    // buffer but keeps that value.
    if (auto last = lastValues_.find(key); last != lastValues_.end() && *value < last->second)
      buffer.clear();
    lastValues_[key] = *value;
    buffer.push_back(EngineRateSample{now, *value});
    if (buffer.size() > capacity) buffer.erase(buffer.begin(), buffer.end() - capacity);
  }
  // Runs after the readings, so a sample added in this same call is dropped too.
  for (const std::string& key : suspended) {
    buffers_[key].clear();
    lastAlive_[key] = now;
  }
  for (auto it = lastAlive_.begin(); it != lastAlive_.end();) {
    // Strictly greater: a key last seen exactly 12 s ago stays.
    if (now - it->second > aliveGrace) {
      buffers_.erase(it->first);
      lastValues_.erase(it->first);
      it = lastAlive_.erase(it);
    } else {
      ++it;
    }
  }
}

// Null means that the key has no buffer; a suspended key has an empty one.
const std::vector<EngineRateSample>* EngineRateSampleStore::samples(const std::string& key) const {
  auto it = buffers_.find(key);
  return it == buffers_.end() ? nullptr : &it->second;
}

std::optional<std::int64_t> EngineRateSampleStore::rate(const std::string& key, double window,
                                                        double minSpan, base::Instant now) const {
  const std::vector<EngineRateSample>* s = samples(key);
  if (!s) return std::nullopt;
  return EngineRateMath::tokenRate(*s, window, minSpan, now);
}

}  // namespace oskel::engine

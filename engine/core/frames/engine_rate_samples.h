#pragma once
// Per-key histories of growing counters (such as a run's token count) and
// the rate at which they grew over a trailing window, per minute.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"

namespace oskel::engine {

struct EngineRateSample {
  base::Instant at;
  std::int64_t value = 0;
  bool operator==(const EngineRateSample&) const = default;
};

struct EngineRateMath {
  // Growth between the first and the last sample (list order) inside
  // [now - window, now], per minute, rounded half away from zero. None with
  // fewer than two samples, a span under `minSpan`, a shrinking counter or
  // a result that does not fit.
  static std::optional<std::int64_t> tokenRate(const std::vector<EngineRateSample>& samples,
                                               double window, double minSpan, base::Instant now);
};

class EngineRateSampleStore {
 public:
  static constexpr std::size_t capacity = 300;
  static constexpr double aliveGrace = 12;

  using Reading = std::pair<std::string, std::optional<std::int64_t>>;

  void ingest(const std::vector<Reading>& readings, const std::set<std::string>& alive,
              const std::set<std::string>& suspended, base::Instant now);
  const std::vector<EngineRateSample>* samples(const std::string& key) const;
  std::optional<std::int64_t> rate(const std::string& key, double window, double minSpan,
                                   base::Instant now) const;
  std::size_t trackedKeyCount() const { return lastAlive_.size(); }

  bool operator==(const EngineRateSampleStore&) const = default;

 private:
  std::map<std::string, std::vector<EngineRateSample>> buffers_;
  std::map<std::string, std::int64_t> lastValues_;
  std::map<std::string, base::Instant> lastAlive_;
};

}  // namespace oskel::engine

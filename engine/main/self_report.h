#pragma once
// What the engine itself costs, on standard error: one line per pass while
// the self-report flag is set, and the exit report when the frame loop or the
// probe ends.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/main/console.h"

namespace oskel::engine {

struct SelfUsage {
  std::uint64_t privateWorkingSet = 0;  // bytes
  std::int64_t cpu100ns = 0;            // kernel + user
  bool operator==(const SelfUsage&) const = default;
};

class SelfReporter {
 public:
  using Usage = std::function<std::optional<SelfUsage>()>;
  using Counter = std::function<std::int64_t()>;
  using Clock = std::function<base::Instant()>;

  SelfReporter(bool selfStats, MessageOutput& output, Usage usage = liveUsage(),
               Counter holderQueries = {}, Clock clock = base::now);

  bool selfStats() const { return selfStats_; }
  void reportSelf(std::string_view label, base::Instant start, base::Instant scanStart);
  void reportExit(std::int64_t scans, base::Instant start);

  static Usage liveUsage();
  static std::string selfLine(std::string_view label, double t, double scanMillis,
                              const SelfUsage& usage, std::int64_t holderQueries);
  static std::string exitLine(std::int64_t scans, double wallSeconds, const SelfUsage& usage);

 private:
  bool selfStats_;
  MessageOutput& output_;
  Usage usage_;
  Counter holderQueries_;
  Clock clock_;
};

}  // namespace oskel::engine

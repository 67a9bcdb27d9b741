#pragma once
// The engine-wide table that ties each running evaluation-runner process to
// its output folder, with when the process was last seen and when its run
// ended. Several runs may share one output folder over time; the table keeps
// each binding's life span so that a report can be refused when more than one
// run could have written it. Every operation holds the table's one mutex.

#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace oskel::engine {

namespace PipelineAssociation {

struct Binding {
  std::string key;  // the runner process's identity key
  std::string configPath;
  std::string configLabel;
  std::string outputDir;
  std::string runLabel;
  std::string adapterSpec;
  base::Instant processStart;
  base::Instant lastSeenAt;
  std::optional<base::Instant> endedAt;
  bool operator==(const Binding&) const = default;

  // `endedAt`, else `lastSeenAt` plus the 2 s grace.
  base::Instant lifeEnd() const { return endedAt.value_or(lastSeenAt + graceSeconds); }
  bool liveAt(base::Instant t) const { return processStart <= t && t <= lifeEnd(); }

  static constexpr double graceSeconds = 2;
};

inline constexpr std::size_t pruneThreshold = 64;
inline constexpr std::size_t pruneTarget = 63;
inline constexpr std::size_t hardCapacity = 256;

// Records a new run, or only advances a known run's last sighting.
// (`register`, which C++ reserves.)
void registerBinding(const Binding& binding);
// The earliest reported end of a known run wins.
void markEnded(const std::string& processKey, base::Instant endedAt);
std::optional<Binding> lookup(const std::string& processKey);
std::vector<Binding> entries(const std::string& outputDir);
bool isTombstoned(const std::string& outputDir);
// Empties the table and the tombstones (tests only).
void resetForTesting();

}  // namespace PipelineAssociation

}  // namespace oskel::engine

#pragma once
// The runs of a T3Code state database (read only after the schema gate has
// enabled it): those queued or under way, and runs asked for by id.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "base/time.h"
#include "engine/core/access/session_database_reading.h"

namespace oskel::engine {

struct T3CodeRun {
  std::string runID;
  std::string threadID;
  std::string status;
  base::Instant requestedAt;
  std::optional<base::Instant> startedAt;
  std::optional<base::Instant> completedAt;
  std::optional<std::string> driver;
  bool instanceMatches = false;
  std::optional<std::string> workspaceRoot;  // only an absolute path
  std::vector<std::string> pendingKinds;
  bool operator==(const T3CodeRun&) const = default;
};

struct T3CodeStateStore {
  static constexpr std::size_t kMaxIDs = 64;

  struct ActiveRuns {
    std::vector<T3CodeRun> active;
    std::vector<T3CodeRun> byID;
  };
  static base::Expected<ActiveRuns> activeRuns(SessionDatabaseReading& database,
                                               const std::vector<std::string>& alsoRunIDs);
  static base::Expected<std::vector<T3CodeRun>> runs(SessionDatabaseReading& database,
                                                     const std::vector<std::string>& ids);
  static std::optional<T3CodeRun> run(const SessionDatabaseReading::Row& row);
};

}  // namespace oskel::engine

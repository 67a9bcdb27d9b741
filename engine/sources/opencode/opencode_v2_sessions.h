#pragma once
// OpenCode 2's session table (session_v2) and what its rows prove: which
// open file is a session database, how the table is read (columns checked
// first, at most 64 claimed and 64 recently idle rows), and how rows, the
// processes holding the database and the one-shot "opencode run" processes
// become observations. `OpenCodeV2Reader` reads each database off the scan
// thread, at most once a second, and answers scans from its last read.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "engine/core/access/session_database_reading.h"
#include "engine/core/model/agent_observation.h"
#include "engine/core/model/process.h"
#include "engine/sources/opencode/background_work.h"

namespace oskel::engine {

struct OpenCodeV2Sessions {
  struct Row {
    std::string id;
    std::optional<std::string> parentID;
    std::optional<std::string> directory;
    std::optional<std::string> title;
    std::optional<base::Instant> claimedAt;  // time_suspended
    std::optional<base::Instant> busyAt;
    std::optional<base::Instant> idleAt;
    std::optional<std::string> outcome;
    bool operator==(const Row&) const = default;
  };
  struct Result {
    std::vector<AgentObservation> observations;
    std::set<std::string> claimedRuns;  // keys of one-shot processes a session took over
    std::int64_t ambiguous = 0;         // claimed rows more than one holder could own
  };

  static constexpr int kRowLimit = 64;

  // The database a process's open file belongs to ("-wal", "-shm" and
  // "-journal" side files count as their database).
  static std::optional<std::string> databasePath(std::string_view ofOpenFile);
  // Absent when the table or its key columns are missing or the claimed-rows
  // query fails.
  static std::optional<std::vector<Row>> read(SessionDatabaseReading& database, base::Instant now);
  static Result observations(const std::vector<Row>& rows,
                             const std::vector<ProcessRecord>& holders,
                             const std::vector<ProcessRecord>& runs, base::Instant now);
};

class OpenCodeV2Reader {
 public:
  using MakeStore = std::function<std::shared_ptr<SessionDatabaseReading>(const std::string& path)>;
  static constexpr double kMinReadInterval = 1.0;
  static constexpr double kFreshSeconds = 30.0;

  // `makeStore` answers null when the database cannot be opened.
  OpenCodeV2Reader(MakeStore makeStore, SubmitWork submit);
  OpenCodeV2Reader(const OpenCodeV2Reader&) = delete;
  OpenCodeV2Reader& operator=(const OpenCodeV2Reader&) = delete;

  // Starts a read when one is due, then answers at once: absent without a
  // readable read yet, the rows of a read begun at most 30 s ago, else none.
  std::optional<std::vector<OpenCodeV2Sessions::Row>> rows(const std::string& forPath,
                                                           base::Instant now);
  void retain(const std::set<std::string>& paths);

  // The default store: a read-only snapshot (a verified private copy).
  static std::shared_ptr<SessionDatabaseReading> openSnapshot(const std::string& path);

 private:
  struct Entry {
    std::optional<std::vector<OpenCodeV2Sessions::Row>> rows;
    base::Instant readAt;
  };
  struct State {
    MakeStore makeStore;
    std::mutex lock;
    std::map<std::string, Entry> latest;
    std::set<std::string> inFlight;
    std::map<std::string, base::Instant> requestedAt;
  };
  void scheduleIfDue(const std::string& path, base::Instant now);

  std::shared_ptr<State> state_;
  SubmitWork submit_;
};

}  // namespace oskel::engine

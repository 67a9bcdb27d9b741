#pragma once
// Task details of OpenCode rows: which session the row's process works on
// (an explicit session option on its command line, else the one session of
// its current observed runs), that session's title, model, tokens and latest
// time from the data folder's session database, the observed run's phase and
// activity, its helper sub-sessions, and the process's log. Two rows that
// claim one session get none of its data. The database is outside input:
// table names come only from fixed lists, every value is bound.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/access/session_database_reading.h"
#include "engine/core/access/staged_wal_copies.h"
#include "engine/core/sources_api/task_detail_collecting.h"
#include "engine/sources/observed/opencode_observed_run_store.h"
#include "engine/sources/taskdetail/database_helper_collector.h"

namespace oskel::engine {

class OpenCodeTaskDetailCollector : public TaskDetailCollecting {
 public:
  using Store = std::shared_ptr<SessionDatabaseReading>;
  using MakeStore = std::function<DatabaseResult<Store>(const std::string& path)>;
  using OpenFiles = std::function<OpenFileInventory::Result(std::int32_t pid)>;
  using ArgumentsOf = std::function<std::vector<std::string>(std::int32_t pid)>;
  using Folders = std::function<std::vector<std::string>(const std::string& home)>;
  using Folder = std::function<std::string(const std::string& home)>;

  struct Options {
    OpenFiles vnodePaths;                  // default: always unavailable
    ArgumentsOf argumentsOf;               // default: the live process table
    Folders configuredDirectories;         // default: OpenCode's configured data folders
    Folder observedRunsDirectory;          // default: the user's observed-runs folder
    MakeStore makeStore;                   // default: a session database cache of its own
    const FileSystemFacade* fm = nullptr;  // default: the system's
    std::optional<bool> collectHelpers;    // default: on exactly when ORMLET_ENGINE_STORE is "1"
  };

  // What the database tells about one session.
  struct BoundSession {
    std::optional<HelperSummary> helpers;
    std::optional<std::string> title;
    std::optional<RecordedTokens> tokens;
    std::optional<std::string> modelID;
    std::optional<base::Instant> lastEvent;
    bool operator==(const BoundSession&) const = default;
  };

  static const std::set<std::string>& aggregateRequired();
  static const std::set<std::string>& messageRequired();
  // The options of OpenCode's command line that take the next argument.
  static const std::set<std::string>& valueOptions();

  static constexpr std::int64_t kMessageWindow = 4096;
  static constexpr std::int64_t kMessageRows = 200;
  static constexpr int kMaxMessageWindows = 8;
  static constexpr double kFreshSlack = 30;

  OpenCodeTaskDetailCollector() : OpenCodeTaskDetailCollector(Options{}) {}
  explicit OpenCodeTaskDetailCollector(Options options);

  AgentKind kind() const override { return AgentKind::opencode; }
  Results collect(const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
                  ExecutionBudget& budget) override;

  // The session a command line (program first) names, or none.
  static std::optional<std::string> explicitSession(const std::vector<std::string>& in);

  // The data folder's database: "opencode.db", else the first channel
  // database by name.
  static std::optional<std::string> pickDatabase(const std::string& in, const FileSystemFacade& fm,
                                                 ExecutionBudget& budget);
  // The session's row from "session" or "session_v2", with its messages'
  // model and latest time; none for a session id that matches two rows or,
  // with `requireFresh`, one created well before the process.
  static std::optional<BoundSession> bindSession(SessionDatabaseReading& store,
                                                 const std::set<std::string>& tables,
                                                 const std::string& sessionID,
                                                 const TaskDetailTarget& target, bool requireFresh,
                                                 ExecutionBudget& budget);
  static void readMessages(SessionDatabaseReading& store, const std::set<std::string>& tables,
                           const std::string& sessionID, ExecutionBudget& budget,
                           BoundSession& into);
  // The message query of one window of row numbers.
  static std::string messageStatement(const std::string& table,
                                      const std::set<std::string>& columns, std::int64_t lo,
                                      std::int64_t hi);

  bool collectsHelpers() const { return helperCollector_ != nullptr; }

 private:
  struct Pending {
    TaskDetailTarget target;
    std::string sessionID;
    AgentTaskDetails details;
    std::vector<std::string> rootKeys;
    std::optional<OpenCodeObservedRun> run;
  };

  Options options_;
  StagedWALCopies staging_;
  TargetRotation rotation_;
  std::unordered_set<AgentTaskBinding> boundReadOK_;
  std::unique_ptr<DatabaseHelperCollector> helperCollector_;
};

}  // namespace oskel::engine

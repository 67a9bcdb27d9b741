#pragma once
// Task details of Devin rows, from the Devin CLI's own state folder as the
// CLI leaves it: the session database ("sessions.db": title, model, context
// size, the tool call running now and the 30-minute strip), the session's
// lock (which state folder is the row's), its log in "logs", and for a
// finished task the token totals of its transcript. A state folder is the
// row's only when the row's live Devin process provably owns the session's
// lock there; that folder is remembered for the task so that, once
// finished, it is still read after the process and lock are gone.
//
// Everything here is another program's: the lock, log and transcript are
// read as capped regular files without following links, JSON is decoded
// with depth limits, and SQL statements take ids only as bound parameters.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/access/session_database_reading.h"
#include "engine/core/access/staged_wal_copies.h"
#include "engine/core/model/process.h"
#include "engine/core/sources_api/task_detail_collecting.h"

namespace oskel::engine {

class DevinTaskDetailCollector : public TaskDetailCollecting {
 public:
  using Store = std::shared_ptr<SessionDatabaseReading>;
  using MakeStore = std::function<DatabaseResult<Store>(const std::string& path)>;
  using OpenFiles = std::function<OpenFileInventory::Result(std::int32_t pid)>;
  using Processes = std::function<std::vector<ProcessRecord>()>;
  using IsDevinProcess = std::function<bool(const ProcessRecord&)>;
  using OpenFilesTable = std::function<std::unique_ptr<ScanFDTable>()>;

  struct Options {
    OpenFiles vnodePaths;  // default: always unavailable
    MakeStore makeStore;   // default: a session database cache of its own
    std::function<std::string(const std::string& home)>
        dataDirectory;                     // default: ".local/share/devin"
    const FileSystemFacade* fm = nullptr;  // default: the system's
    // The processes a lock's owner is proved among, and the Devin test.
    // Defaults: the live processes that name Devin, and agent detection.
    Processes processes;
    IsDevinProcess isDevinProcess;
    OpenFilesTable openFiles;  // default: the live open-file table, one per collection
  };

  static constexpr std::size_t kSessionBatch = 400;
  static constexpr std::int64_t kMaxTranscriptBytes = 67'108'864;
  static constexpr std::int64_t kTranscriptHead = 262'144;
  static constexpr std::int64_t kTranscriptTail = 524'288;
  static constexpr double kLogStartSlack = 1.0;

  static constexpr double kRecent = 1'800;
  static constexpr std::int64_t kWindow = 4'096;
  static constexpr int kMaxWindows = 12;
  static constexpr std::size_t kMaxOpenCalls = 4'096;
  static constexpr std::size_t kStateBatch = 500;

  DevinTaskDetailCollector() : DevinTaskDetailCollector(Options{}) {}
  explicit DevinTaskDetailCollector(Options options);

  AgentKind kind() const override { return AgentKind::devin; }
  Results collect(const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
                  ExecutionBudget& budget) override;

  // "devin:session:<slug>[@…]" gives the slug.
  static std::optional<std::string> slug(const std::string& fromRowID);
  // The text before its first "_".
  static std::optional<std::string> toolPrefix(const std::string& of);

  // Reads one session's messages and tool calls; true when anything of the
  // session was read.
  static bool readSessionDetail(SessionDatabaseReading& store, const std::string& slug,
                                const std::optional<SessionDatabaseReading::Row>& sessionRow,
                                const std::set<std::string>& nodeCols,
                                const TaskDetailTarget& target, const TaskDetailContext& context,
                                ExecutionBudget& budget, AgentTaskDetails& into);
  // The token totals of a finished session's transcript.
  static void readATIFMetrics(const std::string& root, const std::string& slug,
                              ExecutionBudget& budget, AgentTaskDetails& into);

  const std::unordered_map<AgentTaskBinding, std::string>& rootByBinding() const {
    return rootByBinding_;
  }

 private:
  struct Pending {
    TaskDetailTarget target;
    std::string slug;
    std::string root;
    AgentTaskDetails details;
  };
  struct Database {
    Store store;
    std::map<std::string, SessionDatabaseReading::Row> sessions;
    std::set<std::string> nodeCols;
  };

  std::optional<std::string> confirmedRoot(const TaskDetailTarget& target, const std::string& slug,
                                           const TaskDetailContext& context);
  std::optional<std::string> logPath(const TaskDetailTarget& target,
                                     const std::optional<std::string>& root,
                                     const TaskDetailContext& context, ExecutionBudget& budget);
  std::optional<Database> openDatabase(const std::string& root,
                                       const std::vector<std::string>& slugs,
                                       ExecutionBudget& budget);
  std::string cliRoot(const std::string& home) const;

  Options options_;
  std::unordered_map<AgentTaskBinding, std::string> rootByBinding_;
  std::unordered_set<AgentTaskBinding> sessionReadOK_;
  StagedWALCopies staging_;
  TargetRotation rotation_;
  std::map<std::string, std::vector<std::string>> logNamesByRoot_;
  // For the lock-owner proof, gathered once per collection when needed.
  std::optional<std::vector<ProcessRecord>> devinProcesses_;
  std::unique_ptr<ScanFDTable> fdTable_;
};

}  // namespace oskel::engine

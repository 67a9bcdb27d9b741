#pragma once
// Task details of Codex rows: the thread's row in Codex's state database
// (title, model, working folder, update time, rollout path), the thread's
// rollout followed with a cursor (current operation, context window use,
// activity strip), and the helper threads the database links to it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/access/session_database_reading.h"
#include "engine/core/sources_api/task_detail_collecting.h"
#include "engine/sources/codex/codex_lock_holder_cache.h"
#include "engine/sources/taskdetail/codex_rollout_lines.h"
#include "engine/sources/taskdetail/database_helper_collector.h"

namespace oskel::engine {

class CodexTaskDetailCollector : public TaskDetailCollecting {
 public:
  using Cursor = CodexTaskDetailCursor;
  using Store = std::shared_ptr<SessionDatabaseReading>;
  using MakeStore = std::function<DatabaseResult<Store>(const std::string& path)>;
  using OpenFiles = std::function<OpenFileInventory::Result(std::int32_t pid)>;
  using CodexDirectory = std::function<std::string(const std::string& home)>;

  static constexpr double kStartRetention = 2'700;
  static constexpr std::size_t kMaxStarts = 65'536;
  static constexpr std::size_t kMaxCachedThreads = 256;

  // `makeStore` absent: a session database cache of the collector's own.
  // `codexDirectory` absent: ".codex" in the home folder. `collectHelpers`
  // absent: on exactly when ORMLET_ENGINE_STORE is "1". `lockHolders`, when
  // given, tells which process holds each thread's writer lock (it is asked
  // only for what it remembers, never to probe).
  CodexTaskDetailCollector(MakeStore makeStore, OpenFiles vnodePaths, CodexDirectory codexDirectory,
                           const FileSystemFacade& fm,
                           std::optional<bool> collectHelpers = std::nullopt,
                           const CodexLockHolderCache* lockHolders = nullptr);

  AgentKind kind() const override { return AgentKind::codex; }
  Results collect(const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
                  ExecutionBudget& budget) override;

  // "codex:<tid>" gives the tid when it is a plain id.
  static std::optional<std::string> tid(const std::string& rowID);

  bool collectsHelpers() const { return helperCollector_ != nullptr; }
  const std::unordered_map<AgentTaskBinding, Cursor>& cursors() const { return cursors_; }

  // The state database's `threads` table, with caches that belong to one
  // store object.
  class ThreadsTable {
   public:
    explicit ThreadsTable(MakeStore makeStore) : makeStore_(std::move(makeStore)) {}
    Store store(const std::string& path);
    std::optional<std::set<std::string>> columns(SessionDatabaseReading& store);
    DatabaseResult<SessionDatabaseReading::Rows> rows(const std::string& tid,
                                                      SessionDatabaseReading& store,
                                                      const std::string& sql);
    // "SELECT id, <the wanted columns the table has> FROM threads WHERE id = ?".
    static std::string threadStatement(const std::set<std::string>& columns);

   private:
    MakeStore makeStore_;
    std::optional<std::pair<std::string, Store>> opened_;
    std::optional<std::set<std::string>> columns_;
    std::unordered_map<std::string, SessionDatabaseReading::Rows> threadRows_;
  };

 private:
  std::optional<AgentTaskDetails> detail(const TaskDetailTarget& target,
                                         const TaskDetailContext& context,
                                         const std::set<std::string>& topLevelSessions,
                                         ExecutionBudget& budget);
  // Fills the details from the thread's row; returns its rollout path.
  std::optional<std::string> readThread(SessionDatabaseReading& store, const std::string& tid,
                                        AgentTaskDetails& into);
  void evaluate(const std::string& rollout, const TaskDetailTarget& target,
                const TaskDetailContext& context, ExecutionBudget& budget, AgentTaskDetails& into);

  MakeStore makeStore_;
  OpenFiles vnodePaths_;
  const FileSystemFacade& fm_;
  CodexDirectory codexDirectory_;
  std::unordered_map<AgentTaskBinding, Cursor> cursors_;
  std::unordered_map<AgentTaskBinding, std::string> rolloutByBinding_;
  TargetRotation rotation_;
  std::unique_ptr<DatabaseHelperCollector> helperCollector_;
  std::unique_ptr<ThreadsTable> threads_;
  const CodexLockHolderCache* lockHolders_;
};

}  // namespace oskel::engine

#pragma once
// Helper sub-agents recorded in an agent's own SQLite session database:
// Codex links a parent thread to the threads it spawned, OpenCode links a
// session to its parent session. One instance serves the rows of one
// collector; children are cached per row and the schema per database
// snapshot, so an unchanged database costs no queries.
//
// The database is outside input: names found in it are checked to be plain
// ids before they go into a statement (quoted, and only as index names), and
// every value is bound as a parameter.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/access/session_database_reading.h"
#include "engine/core/model/agent_kind.h"
#include "engine/core/model/helper_records.h"
#include "engine/core/model/task_binding.h"
#include "engine/core/sources_api/execution_budget.h"
#include "engine/core/sources_api/task_detail_context.h"

namespace oskel::engine {

class DatabaseHelperCollector {
 public:
  static constexpr std::size_t kMaxEntries = 256;
  static constexpr std::size_t kMaxChildren = 128;
  static constexpr std::size_t kMaxRecords = 64;
  static constexpr std::size_t kSchemaMemo = 17;

  struct Child {
    std::string id;
    base::Instant start;
    std::optional<base::Instant> end;
    bool completed = false;
    bool operator==(const Child&) const = default;
  };
  struct Schema {
    std::string childIndex;
    std::set<std::string> columns;
    std::optional<std::string> messageIndex;
    bool status = false;
    bool operator==(const Schema&) const = default;
  };
  struct Entry {
    std::string source;
    std::optional<std::string> generation;
    std::vector<Child> children;
    base::Instant observedAt;
    std::set<std::string> excludedSessions;
  };

  // Codex or OpenCode.
  explicit DatabaseHelperCollector(AgentKind kind);
  AgentKind kind() const { return kind_; }

  void retain(const std::vector<AgentTaskBinding>& bindings);
  static std::set<std::string> topLevelSessions(AgentKind kind, const TaskDetailContext& context);

  // The helpers of the parent session `sessionID`; absent when the binding
  // has no start, the store names no snapshot, or the database cannot answer.
  std::optional<HelperSummary> summary(SessionDatabaseReading& store, const std::string& source,
                                       const std::string& sessionID,
                                       const AgentTaskBinding& binding,
                                       const std::set<std::string>& topLevelSessions,
                                       base::Instant now, ExecutionBudget& budget);

  // The children statement for a schema: built from fixed text and the
  // schema's (checked) index names; the parent id is its one parameter.
  std::string childrenStatement(const Schema& schema) const;
  std::size_t queryCount() const { return queries_; }

 private:
  std::optional<std::vector<Child>> read(SessionDatabaseReading& store,
                                         const std::optional<std::string>& generation,
                                         const std::string& sessionID, ExecutionBudget& budget);
  // Absent when the database has no usable schema; an error when a query failed.
  base::Expected<std::optional<Schema>> schema(SessionDatabaseReading& store,
                                               ExecutionBudget& budget);
  base::Expected<std::optional<std::set<std::string>>> columns(const std::string& table,
                                                               SessionDatabaseReading& store,
                                                               ExecutionBudget& budget);
  base::Expected<std::optional<std::string>> index(const std::string& table,
                                                   const std::vector<std::string>& prefix,
                                                   SessionDatabaseReading& store,
                                                   ExecutionBudget& budget);
  SessionDatabaseReading::QueryResult run(SessionDatabaseReading& store,
                                          const std::string& statement,
                                          const std::vector<std::string>& parameters);

  AgentKind kind_;
  std::unordered_map<AgentTaskBinding, Entry> entries_;
  std::unordered_map<std::string, Schema> schemas_;
  std::set<std::string> unavailableGenerations_;
  std::size_t queries_ = 0;
};

}  // namespace oskel::engine
